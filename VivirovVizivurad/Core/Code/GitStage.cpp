/*
 * Classifies a git porcelain status code into a stage and names each stage for display.
 */
#include "VivirovVizivurad/Core/Code/GitStage.h"

namespace vivirov {

GitStage gitStage(std::string_view code) {
    if (code == "??" || code.size() != 2) return GitStage::untracked;
    // A space means no change in that column. For example, "M " is staged, " M" is unstaged and
    // "MM" is both.
    const bool staged = code[0] != ' ', unstaged = code[1] != ' ';
    if (staged && unstaged) return GitStage::both;
    return staged ? GitStage::staged : GitStage::unstaged;
}

std::string gitStageWord(GitStage stage) {
    switch (stage) {
    case GitStage::untracked: return "untracked";
    case GitStage::staged: return "staged";
    case GitStage::unstaged: return "unstaged";
    case GitStage::both: return "staged + unstaged";
    }
    // Reached only for a value outside the enum.
    return {};
}

} // namespace vivirov
