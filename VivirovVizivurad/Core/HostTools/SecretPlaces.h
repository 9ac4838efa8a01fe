#pragma once
#include <string>
#include <vector>

namespace vivirov {

// Where the user's keys and credentials lie: one list for every guard. The
// sandbox hides these places from the agent's commands, and the app's own
// tools ask before they read or write one.
class SecretPlaces {
public:
    // Places below the home folder, relative to it, from one table by kind
    // (keys, password stores, cloud tokens, container, package-registry and
    // build-tool credentials, messenger keys, …): a folder stands for all
    // it holds. The last part may be a glob (`*`, `?`), as in ".*_history".
    static const std::vector<std::string>& inHome();
    // The app's own key files, absolute.
    static std::vector<std::string> appKeyFiles();
    // True when a file of this name holds a secret wherever it lies (private
    // keys, token and credential files).
    static bool isSecretName(const std::string& fileName);
    // True when `realPath` (absolute, links already resolved) is or lies in
    // one of the places above, is an app key file, or has a secret's name.
    // `home` is the home folder, as written or resolved.
    static bool isSecretPath(const std::string& realPath, const std::string& home);
    // The places above that exist under this home, absolute, globs expanded
    // and links resolved, sorted: what a sandbox hides.
    static std::vector<std::string> existing(const std::string& home);

    SecretPlaces() = delete;
};

} // namespace vivirov
