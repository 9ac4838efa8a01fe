#include "VivirovVizivurad/Core/HostTools/SecretFiles.h"

#include <filesystem>

#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"
#include "VivirovVizivurad/Core/HostTools/SecretPlaces.h"

namespace vivirov {

namespace {

namespace fs = std::filesystem;

// The file a written path names, expanded and clean; none for a web address.
std::optional<std::string> fileNamed(const std::string& written) {
    std::string path = text::trimmed(written);
    if (text::startsWith(path, "file://")) path = path.substr(7);
    if (path.empty() || path.find("://") != std::string::npos) return std::nullopt;
    path = fs::path(DocumentTools::expand(path)).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

bool SecretFiles::isSecret(const std::string& written) {
    const auto path = fileNamed(written);
    if (!path) return false;
    const std::string home = fs::path(paths::home()).lexically_normal().string();
    if (SecretPlaces::isSecretPath(*path, home)) return true;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(*path, ec);
    return !ec && resolved.string() != *path && SecretPlaces::isSecretPath(resolved.string(), home);
}

std::optional<std::string> SecretFiles::namedIn(const std::map<std::string, std::string>& arguments) {
    for (const char* key : {"path", "url", "root", "output", "file"}) {
        auto it = arguments.find(key);
        if (it != arguments.end() && isSecret(it->second)) return fileNamed(it->second);
    }
    return std::nullopt;
}

} // namespace vivirov
