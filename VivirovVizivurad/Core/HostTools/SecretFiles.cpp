/*
 * Decides whether a tool's path or file URL names a secret file: the text becomes the absolute
 * path the file tools would use, and SecretPlaces judges it as written and again with links
 * resolved. namedIn scans a call's arguments under fixed keys and returns the first secret one.
 */
#include "VivirovVizivurad/Core/HostTools/SecretFiles.h"

#include <filesystem>

#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/HostTools/SecretPlaces.h"
#include "VivirovVizivurad/Core/HostTools/UrlTarget.h"

namespace vivirov {

namespace {

namespace fs = std::filesystem;

// The file a written path or file URL names, absolute and clean; none for
// a web address.
std::optional<std::string> fileNamed(const std::string& written, const FileToolPlaces& places) {
    const std::string trimmed = text::trimmed(written);
    std::optional<std::string> path = UrlTarget::filePath(trimmed);
    if (!path) {
        // A plain relative name, not an address of another scheme.
        if (trimmed.empty() || !UrlTarget::scheme(trimmed).empty() || trimmed.find("://") != std::string::npos)
            return std::nullopt;
        path = trimmed;
    }
    if (path->empty()) return std::nullopt;
    return places.readable(*path);
}

} // namespace

bool SecretFiles::isSecret(const std::string& written, const FileToolPlaces& places) {
    const auto path = fileNamed(written, places);
    if (!path) return false;
    const std::string home = fs::path(paths::home()).lexically_normal().string();
    if (SecretPlaces::isSecretPath(*path, home)) return true;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(*path, ec);
    // The resolved form is judged only when resolution succeeds and changes the path, so a link in
    // the work folder that leads into ~/.ssh is still caught.
    return !ec && resolved.string() != *path && SecretPlaces::isSecretPath(resolved.string(), home);
}

std::optional<std::string> SecretFiles::namedIn(const std::map<std::string, std::string>& arguments,
                                                const FileToolPlaces& places) {
    for (const char* key : {"path", "url", "root", "output", "file"}) {
        auto it = arguments.find(key);
        if (it != arguments.end() && isSecret(it->second, places)) return fileNamed(it->second, places);
    }
    return std::nullopt;
}

} // namespace vivirov
