#include "VivirovVizivurad/Core/HostTools/SecretFiles.h"

#include <array>
#include <filesystem>
#include <string_view>

#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"

namespace vivirov {

namespace {

namespace fs = std::filesystem;

// Folders below the home folder whose whole content is secret.
constexpr std::array kSecretFolders{
    ".ssh", ".gnupg", ".password-store", ".local/share/keyrings", ".local/share/kwalletd", ".aws", ".kube",
    ".docker", ".config/gh", ".mozilla", ".thunderbird", "snap/firefox", ".config/google-chrome",
    ".config/chromium", ".config/BraveSoftware", ".config/microsoft-edge", ".config/vivaldi", ".config/opera",
    ".var/app/org.mozilla.firefox", ".var/app/com.google.Chrome", ".var/app/org.chromium.Chromium",
    ".local/share/com.dudive.vivirov/apivault.json"};

// Whole file names of secrets.
constexpr std::array kSecretNames{".netrc", ".pgpass", ".git-credentials", ".npmrc", ".pypirc", "credentials",
                                  "apivault.json", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk",
                                  "id_ed25519_sk", ".env"};
// Endings of key files.
constexpr std::array kSecretEndings{".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".kdbx", ".gpg", ".asc",
                                    ".ppk", ".secret", ".token"};
// Words in a file name that name a secret.
constexpr std::array kSecretWords{"token", "secret", "password", "passwd", "credential", "private_key",
                                  "privatekey", "apikey", "api_key"};

bool within(const std::string& inner, const std::string& outer) {
    return inner == outer ||
           (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/');
}

bool secretName(std::string name) {
    name = text::lowercased(name);
    for (auto n : kSecretNames)
        if (name == n) return true;
    if (text::startsWith(name, ".env.") || (text::startsWith(name, "id_") && !text::endsWith(name, ".pub") &&
                                            name.find('.') == std::string::npos))
        return true;
    for (auto e : kSecretEndings)
        if (text::endsWith(name, e)) return true;
    for (auto w : kSecretWords)
        if (name.find(w) != std::string::npos) return true;
    return false;
}

bool secretPath(const std::string& path, const std::string& home) {
    for (auto folder : kSecretFolders)
        if (within(path, home + "/" + std::string(folder))) return true;
    return secretName(fs::path(path).filename().string());
}

} // namespace

namespace {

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
    if (secretPath(*path, home)) return true;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(*path, ec);
    return !ec && resolved.string() != *path && secretPath(resolved.string(), home);
}

std::optional<std::string> SecretFiles::namedIn(const std::map<std::string, std::string>& arguments) {
    for (const char* key : {"path", "url", "root", "output", "file"}) {
        auto it = arguments.find(key);
        if (it != arguments.end() && isSecret(it->second)) return fileNamed(it->second);
    }
    return std::nullopt;
}

} // namespace vivirov
