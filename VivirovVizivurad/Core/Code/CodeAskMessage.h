#pragma once
#include <QString>

#include <optional>
#include <utility>

#include "VivirovVizivurad/Core/Code/CodeLanguage.h"

namespace vivirov {

// The text "Ask Vivirov" writes into the chat composer for the open file.
namespace CodeAskMessage {
inline constexpr int kExcerptLimit = 1500; // user-perceived characters

// The fence tag of a language; none for plain text.
QString fenceTag(CodeLanguage language);
// "line 12", "lines 3–5", or "selection" without a span.
QString placeLabel(const std::optional<std::pair<int, int>>& span);
// With selected text, the excerpt form in a fenced block; otherwise the
// attached form, which ends in "— ".
QString compose(const QString& fileName, CodeLanguage language, const std::optional<QString>& selection,
                const std::optional<std::pair<int, int>>& span);
} // namespace CodeAskMessage

} // namespace vivirov
