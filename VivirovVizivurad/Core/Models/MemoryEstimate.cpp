/*
 * Estimates a model's memory by taking the catalogue file of the nearest preset size and scaling
 * it by the ratio of bits per weight between the chosen quantisation and the file's own. The
 * estimate is then compared with a budget in GB to give the figures of a fill bar. rawValue and
 * quantFromRaw convert quantisations to and from their names.
 */
#include "VivirovVizivurad/Core/Models/MemoryEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include "VivirovVizivurad/Core/Models/ModelCatalogue.h"
#include "VivirovVizivurad/Core/Models/ModelRef.h"

namespace vivirov {

const char* MemoryEstimate::rawValue(Quant quant) {
    switch (quant) {
    case Quant::q4_K_M: return "Q4_K_M";
    case Quant::q5_K_M: return "Q5_K_M";
    case Quant::q8_0: return "Q8_0";
    }
    return "";
}

std::optional<MemoryEstimate::Quant> MemoryEstimate::quantFromRaw(std::string_view raw) {
    // A linear search; an unknown name gives none.
    for (Quant quant : allQuants)
        if (raw == rawValue(quant)) return quant;
    return std::nullopt;
}

double MemoryEstimate::bitsPerWeight(Quant quant) {
    switch (quant) {
    case Quant::q4_K_M: return 4.89;
    case Quant::q5_K_M: return 5.70;
    case Quant::q8_0: return 8.50;
    }
    return 0;
}

const ModelRef& MemoryEstimate::presetModel(double paramsB) {
    // The catalogue's Q4_K_M model of each size; 7B is Qwen2.5 7B.
    static const std::pair<double, std::string_view> models[] = {
        {0.5, "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf"},
        {2, "gemma-2-2b-it-Q4_K_M.gguf"},
        {3, "Qwen2.5-3B-Instruct-Q4_K_M.gguf"},
        {7, "Qwen2.5-7B-Instruct-Q4_K_M.gguf"},
    };
    // Sizes above every preset use the last entry. Otherwise the first size at or above paramsB
    // wins, so 1.5 picks the 2B file.
    std::string_view file = models[std::size(models) - 1].second;
    for (const auto& [size, name] : models)
        if (paramsB <= size) {
            file = name;
            break;
        }
    const auto& catalogue = modelCatalogue();
    auto found = std::find_if(catalogue.begin(), catalogue.end(), [&](const ModelRef& ref) { return ref.file == file; });
    // A file missing from the catalogue falls back to its first entry.
    return found != catalogue.end() ? *found : catalogue.front();
}

int64_t MemoryEstimate::estimatedBytes() const {
    const ModelRef& model = presetModel(paramsB);
    // The file's own quantisation is named in its name, "…-Q4_K_M.gguf".
    Quant own = Quant::q4_K_M;
    // The last quantisation named in the file name wins; with none named, Q4_K_M is assumed.
    for (Quant q : allQuants)
        if (model.file.find(rawValue(q)) != std::string::npos) own = q;
    // Asking Q8_0 of a Q4_K_M file scales its size by 8.50 / 4.89, about 1.74, then rounds.
    return int64_t(std::llround(double(model.approxBytes) * bitsPerWeight(quant) / bitsPerWeight(own)));
}

std::string MemoryEstimate::presetLabel(double paramsB) {
    char text[32];
    // Below 1 the label keeps one decimal, "0.5B". Otherwise the value is truncated, so 2.5 gives
    // "2B".
    if (paramsB < 1)
        std::snprintf(text, sizeof text, "%.1fB", paramsB);
    else
        std::snprintf(text, sizeof text, "%lldB", static_cast<long long>(paramsB));
    return text;
}

double MemoryEstimate::startBudgetGB(int64_t totalRAMGB) {
    // The RAM is floored to a multiple of budgetStepGB, then clamped into the minimum and maximum
    // budget.
    const double stepped = std::floor(double(totalRAMGB) / budgetStepGB) * budgetStepGB;
    return std::clamp(stepped, minBudgetGB, maxBudgetGB);
}

// One GB here is 2^30 bytes.
double MemoryEstimate::estimatedGB() const { return double(estimatedBytes()) / 1073741824.0; }

bool MemoryEstimate::overBudget() const { return estimatedGB() > budgetGB; }

// A budget of zero or less gives 0. The ratio is capped at 1 so the bar never overflows.
double MemoryEstimate::fillRatio() const { return budgetGB > 0 ? std::min(estimatedGB() / budgetGB, 1.0) : 0; }

// The fill is at least 4 wide, so even a tiny estimate stays visible.
double MemoryEstimate::fillWidth(double width) const { return std::max(4.0, width * fillRatio()); }

int64_t MemoryEstimate::percentOfBudget() const {
    // Unlike fillRatio this is not capped: an estimate of twice the budget gives 200.
    return budgetGB > 0 ? int64_t(estimatedGB() / budgetGB * 100) : 0;
}

} // namespace vivirov
