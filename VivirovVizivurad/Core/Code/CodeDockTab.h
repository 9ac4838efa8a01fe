#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vivirov {

// The dock's tabs, in the order they are shown; the raw value is what the
// stored layout holds.
enum class CodeDockTab { terminal, preview, diff };

namespace CodeDockTabs {
inline constexpr std::array<CodeDockTab, 3> allCases{CodeDockTab::terminal, CodeDockTab::preview,
                                                     CodeDockTab::diff};
inline std::string rawValue(CodeDockTab tab) {
    switch (tab) {
    case CodeDockTab::preview: return "Preview";
    case CodeDockTab::diff: return "Diff";
    case CodeDockTab::terminal: break;
    }
    return "Terminal";
}
// The case whose raw value is exactly `raw`.
inline std::optional<CodeDockTab> fromRaw(std::string_view raw) {
    for (CodeDockTab tab : allCases)
        if (rawValue(tab) == raw) return tab;
    return std::nullopt;
}
} // namespace CodeDockTabs

} // namespace vivirov
