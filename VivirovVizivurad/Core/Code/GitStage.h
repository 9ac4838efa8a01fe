#pragma once
#include <string>
#include <string_view>

namespace vivirov {

// Where a change stands in git, from a porcelain status code: only in the
// folder (unstaged), added to the index (staged), both, or a file git does
// not follow yet. The tree's dot and the diff's cards show it alike.
enum class GitStage { untracked, staged, unstaged, both };

GitStage gitStage(std::string_view code);
// "untracked", "staged", "unstaged" or "staged + unstaged".
std::string gitStageWord(GitStage stage);

} // namespace vivirov
