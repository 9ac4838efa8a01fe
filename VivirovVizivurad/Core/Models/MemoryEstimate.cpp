#include "VivirovVizivurad/Core/Models/MemoryEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
    for (Quant quant : allQuants)
        if (raw == rawValue(quant)) return quant;
    return std::nullopt;
}

double MemoryEstimate::bytesPerParameter(Quant quant) {
    switch (quant) {
    case Quant::q4_K_M: return 0.55;
    case Quant::q5_K_M: return 0.68;
    case Quant::q8_0: return 1.06;
    }
    return 0;
}

std::string MemoryEstimate::presetLabel(double paramsB) {
    char text[32];
    if (paramsB < 1)
        std::snprintf(text, sizeof text, "%.1fB", paramsB);
    else
        std::snprintf(text, sizeof text, "%lldB", static_cast<long long>(paramsB));
    return text;
}

double MemoryEstimate::startBudgetGB(int64_t totalRAMGB) {
    const double stepped = std::floor(double(totalRAMGB) / budgetStepGB) * budgetStepGB;
    return std::clamp(stepped, minBudgetGB, maxBudgetGB);
}

double MemoryEstimate::estimatedGB() const {
    return paramsB * 1'000'000'000.0 * bytesPerParameter(quant) / 1073741824.0;
}

bool MemoryEstimate::overBudget() const { return estimatedGB() > budgetGB; }

double MemoryEstimate::fillRatio() const { return budgetGB > 0 ? std::min(estimatedGB() / budgetGB, 1.0) : 0; }

double MemoryEstimate::fillWidth(double width) const { return std::max(4.0, width * fillRatio()); }

int64_t MemoryEstimate::percentOfBudget() const {
    return budgetGB > 0 ? int64_t(estimatedGB() / budgetGB * 100) : 0;
}

} // namespace vivirov
