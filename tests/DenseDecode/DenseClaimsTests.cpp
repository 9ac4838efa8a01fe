// The claims of a pool job over weight rows: every claim is taken exactly
// once whichever participants come, each takes its own stretch from the front
// in memory order, and pieces come first and alone, the last few of them
// kept for participant 0.
#include "engine/vm_v2/dense_claims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using vivirov::dense::Claims;

namespace {

struct Take {
    int32_t first, end;
};

struct ClaimsCase {
    int participants;
    std::vector<int> coming; // the participants that take claims
    int32_t pieces, claims, most;
    int32_t for_caller = 0; // pieces participant 0 keeps (it comes)
};

} // namespace

TEST(DenseClaims, EveryClaimIsTakenOnceWhoeverComes) {
    const ClaimsCase cases[] = {
        {1, {0}, 0, 1, 4},
        {4, {0, 1, 2, 3}, 3, 400, 4},
        {4, {2}, 2, 37, 4},           // one alone takes every stretch
        {6, {0, 5}, 0, 1000, 8},      // four never come
        {8, {0, 1, 2, 3, 4, 5, 6, 7}, 5, 5, 1}, // fewer claims than participants: empty stretches
        {3, {0, 1, 2}, 1, 10000, 1},
        {4, {0, 1, 2, 3}, 9, 400, 4, 4},
        {3, {0, 2}, 2, 50, 4, 4},     // fewer pieces than participant 0 keeps
        {2, {0}, 6, 8, 2, 4},
    };
    for (const ClaimsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.participants << " participants, " << c.coming.size() << " coming, "
                                        << c.claims << " claims");
        std::vector<int32_t> bound(size_t(c.participants) + 1);
        for (int t = 0; t <= c.participants; ++t) bound[size_t(t)] = c.pieces + int32_t(int64_t(c.claims) * t / c.participants);
        Claims claims(c.pieces, bound.data(), c.participants, c.most, c.for_caller);
        std::vector<std::vector<Take>> taken(c.coming.size());
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (size_t k = 0; k < c.coming.size(); ++k)
            threads.emplace_back([&, k] {
                ready.fetch_add(1);
                while (ready.load() < int(c.coming.size())) std::this_thread::yield();
                for (Take t; claims.take(c.coming[k], t.first, t.end);) taken[k].push_back(t);
            });
        for (std::thread& t : threads) t.join();

        std::vector<int> times(size_t(c.pieces + c.claims), 0);
        for (size_t k = 0; k < taken.size(); ++k) {
            for (const Take& t : taken[k]) {
                ASSERT_LT(t.first, t.end);
                ASSERT_LE(t.end, c.pieces + c.claims);
                ASSERT_LE(t.end - t.first, t.first < c.pieces ? 1 : c.most);
                for (int32_t i = t.first; i < t.end; ++i) ++times[size_t(i)];
            }
        }
        for (size_t i = 0; i < times.size(); ++i) ASSERT_EQ(times[i], 1) << "claim " << i;
        // Alone, a participant takes its whole stretch from its front before any other's.
        if (c.coming.size() == 1) {
            const int p = c.coming[0];
            int32_t at = bound[size_t(p)];
            for (const Take& t : taken[0])
                if (t.first >= c.pieces && at < bound[size_t(p) + 1]) {
                    EXPECT_EQ(t.first, at);
                    at = t.end;
                }
            EXPECT_EQ(at, bound[size_t(p) + 1]);
        }
    }
}

TEST(DenseClaims, PiecesComeBeforeAnyRows) {
    // Participant 0 takes pieces from the front, the others from the back,
    // leaving participant 0 the last `for_caller` of them.
    struct Case {
        int32_t for_caller;
        std::vector<int32_t> second; // the pieces participant 1 takes
        std::vector<int32_t> first;  // then those participant 0 takes
    };
    const Case cases[] = {{0, {5, 4, 3, 2, 1, 0}, {}}, {2, {5, 4, 3, 2}, {0, 1}}, {8, {}, {0, 1, 2, 3, 4, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.for_caller << " kept for participant 0");
        const int32_t bound[] = {6, 20, 40};
        Claims claims(6, bound, 2, 4, c.for_caller);
        int32_t first = -1, end = -1;
        for (int32_t piece : c.second) {
            ASSERT_TRUE(claims.take(1, first, end));
            EXPECT_EQ(first, piece);
            EXPECT_EQ(end, piece + 1);
        }
        ASSERT_TRUE(claims.take(1, first, end));
        EXPECT_EQ(first, 20); // participant 1's stretch, from its front
        for (int32_t piece : c.first) {
            ASSERT_TRUE(claims.take(0, first, end));
            EXPECT_EQ(first, piece);
        }
        ASSERT_TRUE(claims.take(0, first, end));
        EXPECT_EQ(first, 6); // participant 0's stretch
    }
}
