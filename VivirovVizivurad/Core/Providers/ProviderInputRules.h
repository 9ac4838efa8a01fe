#pragma once
// What the provider settings accept from the user, shared by the editors,
// the add form and the custom provider store, so that what is checked is
// exactly what is kept.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vivirov::providerinput {

inline constexpr const char* kBadScheme = "The base URL must start with http:// or https://.";
inline constexpr const char* kNoHost = "The base URL has no host name.";
inline constexpr const char* kBadKey = "An API key is one line without spaces.";
inline constexpr const char* kKeyringFailed = "The keyring could not be updated; nothing was changed.";

// Blanks and line breaks (Unicode white space) gone from both ends.
std::string trimmedField(const std::string& text);
// trimmedField, then every trailing "/" removed.
std::string cleanedBaseURL(const std::string& text);
// The problem with a cleaned base URL, none when it is usable.
std::optional<std::string> baseURLProblem(const std::string& cleaned);
// The problem with a trimmed key, none when it is usable (the empty key too).
std::optional<std::string> keyProblem(const std::string& trimmed);
// How many characters (code points) an edit from `before` to `after`
// inserted in one go: one for a keystroke, a key's length for a paste.
size_t insertedAtOnce(std::string_view before, std::string_view after);

} // namespace vivirov::providerinput
