/*
 * Merges up to kMaxPackets proposal packets into one result. A softmax over their scores gives
 * each packet a weight. Those weights form a weighted mean of the latents and are summed per
 * proposed expert id to rank the candidates.
 */
#include "vm_cabi_v2/model/latent_vote.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace vm::latent {

VoteResult vote(const LatentPacket* packets, int count, float temperature) {
    VoteResult r;
    // A null array or a count below 1 returns an all-zero result with packets_voted 0.
    if (!packets || count < 1) return r;
    const int n = std::min(count, kMaxPackets);
    r.packets_voted = n;
    // Subtracting the highest score keeps every exponent at or below 0, so the top packet weighs
    // exactly 1 before scaling. Example: scores 2 and 1 at temperature 1 give 1 and 0.368, scaled
    // to 0.731 and 0.269.
    float f = packets[0].score;
    for (int i = 1; i < n; ++i) f = std::max(f, packets[i].score);
    const float rate = 1.0f / std::max(temperature, 1e-6f);
    std::vector<float> w(static_cast<size_t>(n));
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        w[size_t(i)] = std::exp(rate * (packets[i].score - f));
        sum += double(w[size_t(i)]);
    }
    const float scale = sum > 0.0 ? float(1.0 / sum) : 1.0f / float(n);
    for (float& v : w) v *= scale;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < kLatentWidth; ++j)
            r.mean_latent[j] = std::fma(w[size_t(i)], packets[i].latent[j], r.mean_latent[j]);
        r.max_weight = std::max(r.max_weight, w[size_t(i)]);
    }
    std::vector<std::pair<int32_t, float>> tally;
    for (int i = 0; i < n; ++i) {
        // Each candidate list is cut to kMaxCandidates, and an id repeated within one packet adds
        // that packet's weight once per repeat.
        const int m = std::min<int>(packets[i].n_candidates, kMaxCandidates);
        for (int c = 0; c < m; ++c) {
            const int32_t e = packets[i].candidates[c];
            // A linear search keeps the tally in the order ids were first seen.
            auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& p) { return p.first == e; });
            if (it == tally.end())
                tally.emplace_back(e, w[size_t(i)]);
            else
                it->second += w[size_t(i)];
        }
    }
    // The stable sort keeps first-seen order among equal weights, so a tie goes to the id proposed
    // earlier.
    std::stable_sort(tally.begin(), tally.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    r.count = int32_t(std::min<size_t>(tally.size(), kMaxCandidates));
    for (int i = 0; i < r.count; ++i) r.experts[i] = tally[size_t(i)].first;
    return r;
}

} // namespace vm::latent
