#pragma once
#include <map>
#include <optional>
#include <string>

#include "VivirovVizivurad/Core/HostTools/FileToolPlaces.h"

namespace vivirov {

// Files that hold the user's secrets (see SecretPlaces): everything under ~/.ssh, ~/.gnupg,
// the key stores' folders and the browsers' profiles, and files named like
// keys and tokens anywhere. Reading one asks the user first, whatever the
// tool. Paths are judged as written and as resolved (links followed); a
// file URL in any letter case or behind "view-source:" is judged by its path.
class SecretFiles {
public:
    // True when the path or file URL names such a file; a relative path is
    // taken from the places' work folder.
    static bool isSecret(const std::string& path, const FileToolPlaces& places);
    // The first argument of a call that names a secret file, absolute, if any.
    static std::optional<std::string> namedIn(const std::map<std::string, std::string>& arguments,
                                              const FileToolPlaces& places);

    SecretFiles() = delete;
};

} // namespace vivirov
