#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vivirov {

struct ModelRef;

// A rough figure of how much memory a local GGUF model of a given size and
// quantisation takes, against a budget the user sets. It counts what Browse
// lists: the model file, whose weights loading maps into memory (the
// context's cache comes on top). Each size stands for the catalogue's model
// of that size, so its figure at the file's own quantisation is the size
// Browse shows; another quantisation scales it by bits per weight.
struct MemoryEstimate {
    enum class Quant { q4_K_M, q5_K_M, q8_0 };
    static constexpr std::array<Quant, 3> allQuants = {Quant::q4_K_M, Quant::q5_K_M, Quant::q8_0};
    static constexpr std::array<double, 4> paramPresets = {0.5, 2, 3, 7};
    static constexpr double minBudgetGB = 4, maxBudgetGB = 192, budgetStepGB = 4;

    static const char* rawValue(Quant quant);
    static std::optional<Quant> quantFromRaw(std::string_view raw);
    // The bits one weight takes in a GGUF file of the quantisation, on average
    // over the file's mix of tensor types.
    static double bitsPerWeight(Quant quant);
    // The catalogue's model that a size preset stands for.
    static const ModelRef& presetModel(double paramsB);
    // What the estimator and Browse both say, in one place.
    static constexpr const char* countsText =
        "The model file, as Browse lists it: its weights, all mapped into memory. The context's cache comes on top.";
    // "0.5B" below one billion, else the whole billions: "2B", "7B".
    static std::string presetLabel(double paramsB);
    // The machine's memory rounded down to a whole step, within the stepper's range.
    static double startBudgetGB(int64_t totalRAMGB);

    double paramsB = 3.0;
    Quant quant = Quant::q4_K_M;
    double budgetGB = 24.0;

    // The preset's model file scaled to the quantisation, in bytes.
    int64_t estimatedBytes() const;
    // The same in GiB (the labels say "GB", as Browse's do).
    double estimatedGB() const;
    // Strictly above the budget; an estimate equal to it fits.
    bool overBudget() const;
    // The part of the bar the estimate fills, 0 to 1.
    double fillRatio() const;
    // The filled width of a bar `width` wide: never below 4.
    double fillWidth(double width) const;
    // The estimate as a whole percentage of the budget, truncated, not capped.
    int64_t percentOfBudget() const;
};

} // namespace vivirov
