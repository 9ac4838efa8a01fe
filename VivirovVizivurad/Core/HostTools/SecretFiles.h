#pragma once
#include <map>
#include <optional>
#include <string>

namespace vivirov {

// Files that hold the user's secrets (see SecretPlaces): everything under ~/.ssh, ~/.gnupg,
// the key stores' folders and the browsers' profiles, and files named like
// keys and tokens anywhere. Reading one asks the user first, whatever the
// tool. Paths are judged as written and as resolved (links followed).
class SecretFiles {
public:
    // True when the path (absolute or starting with ~) names such a file.
    static bool isSecret(const std::string& path);
    // The first argument of a call that names a secret file, expanded, if any.
    static std::optional<std::string> namedIn(const std::map<std::string, std::string>& arguments);

    SecretFiles() = delete;
};

} // namespace vivirov
