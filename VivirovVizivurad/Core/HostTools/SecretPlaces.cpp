/*
 * Keeps the one table of secret places below a home and the name rules for key and token files,
 * and answers two questions from them: is one path secret, and which secret places exist under a
 * home. isSecretPath tries the app's key files, then the file name, then the place below the home
 * as written and as resolved. existing expands each table entry, globbing only its last part, and
 * resolves links. Both read the table through inHome, which flattens it once in row order.
 */
#include "VivirovVizivurad/Core/HostTools/SecretPlaces.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fnmatch.h>

#include "VivirovKit/Support/Paths.h"
#include "VivirovVizivurad/Core/HostTools/FolderPaths.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov {

namespace {

namespace fs = std::filesystem;
using folderpaths::clean;
using folderpaths::within;

// Whole file names of secrets.
constexpr std::array kSecretNames{".netrc", ".pgpass", ".git-credentials", ".npmrc", ".pypirc", "credentials",
                                  "apivault.json", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk",
                                  "id_ed25519_sk", ".env", "deploy_key", "rclone.conf", "key3.db", "key4.db",
                                  ".vault-token", ".s3cfg", "auth.json", ".dockercfg"};
// Endings of key files.
constexpr std::array kSecretEndings{".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".kdbx", ".gpg", ".asc",
                                    ".ppk", ".secret", ".token", "_history"};
// Words in a file name that name a secret.
constexpr std::array kSecretWords{"token", "secret", "password", "passwd", "credential", "private_key",
                                  "privatekey", "apikey", "api_key"};

// Splits a relative path into its parts: ".config/gh/hosts.yml" gives ".config", "gh",
// "hosts.yml".
std::vector<std::string> parts(const std::string& relative) {
    std::vector<std::string> out;
    for (const auto& part : fs::path(relative)) out.push_back(part.string());
    return out;
}

// `relative` (below the home folder) is the place `pattern` or lies in it.
bool inPlace(const std::vector<std::string>& path, const std::string& pattern) {
    const auto want = parts(pattern);
    // The path must be at least as deep as the pattern: ".config" does not lie in ".config/gh",
    // but ".config/gh/hosts.yml" does, and any parts below the place are ignored.
    if (path.size() < want.size()) return false;
    // Each part is matched as a glob, and FNM_PERIOD lets a leading dot match only a literal dot,
    // so ".*_history" matches ".bash_history" while "*" alone would not match a hidden name.
    for (size_t i = 0; i < want.size(); ++i)
        if (::fnmatch(want[i].c_str(), path[i].c_str(), FNM_PERIOD) != 0) return false;
    return true;
}

bool inSecretPlace(const std::string& path, const std::string& home) {
    // An empty or root home is never matched, and the home itself lies in no place, so these cases
    // answer false.
    if (home.empty() || home == "/" || !within(path, home) || path == home) return false;
    // Drops the home and its slash: home "/home/u" and path "/home/u/.ssh/config" give ".ssh",
    // "config".
    const auto relative = parts(path.substr(home.size() + 1));
    return std::any_of(SecretPlaces::inHome().begin(), SecretPlaces::inHome().end(),
                       [&](const std::string& pattern) { return inPlace(relative, pattern); });
}

} // namespace

namespace {

// The one table of where keys and credentials lie below a home, by kind:
// the sandbox hides each place, and the app's file tools ask before they
// read or write one. A new store of a known kind belongs in its row.
struct SecretKind {
    // A label for the row; the shown code reads only places.
    const char* kind;
    std::vector<std::string> places;
};

// Built once, on first use, and shared by every caller.
const std::vector<SecretKind>& secretTable() {
    static const std::vector<SecretKind> table = {
        {"keys and agents", {".ssh", ".gnupg", ".pki"}},
        {"password stores",
         {".password-store", ".local/share/keyrings", ".local/share/kwalletd", ".config/Bitwarden CLI", ".config/op",
          ".op", ".config/keepassxc", ".local/share/gopass", ".config/gopass"}},
        {"cloud tokens",
         {".aws", ".azure", ".config/gcloud", ".kube", ".s3cfg", ".boto", ".oci", ".config/doctl", ".config/hcloud",
          ".config/linode-cli", ".fly", ".config/exoscale", ".terraform.d/credentials.tfrc.json", ".vault-token",
          ".config/rclone"}},
        {"container credentials",
         {".docker", ".config/containers/auth.json", ".config/containers/auth", ".local/share/containers/auth.json"}},
        {"package-registry credentials",
         {".npmrc", ".yarnrc.yml", ".pypirc", ".config/pip/pip.conf", ".pip/pip.conf", ".gem/credentials",
          ".local/share/gem/credentials", ".cargo/credentials", ".cargo/credentials.toml", ".nuget/NuGet/NuGet.Config",
          ".config/NuGet/NuGet.Config", ".composer/auth.json", ".config/composer/auth.json", ".config/hex",
          ".config/pypoetry/auth.toml", ".local/share/pypoetry/auth.toml"}},
        {"build-tool credentials",
         {".m2/settings.xml", ".m2/settings-security.xml", ".gradle/gradle.properties", ".ivy2/.credentials",
          ".sbt/credentials", ".sbt/1.0/credentials.sbt"}},
        {"code-host and network credentials",
         {".netrc", ".git-credentials", ".config/git/credentials", ".config/gh", ".config/hub", ".config/glab-cli",
          ".pgpass", ".my.cnf"}},
        {"messenger keys",
         {".config/Signal", ".local/share/TelegramDesktop", ".config/Element", ".config/Slack", ".config/discord",
          ".purple", ".config/Wire", ".local/share/fractal", ".config/Keybase"}},
        // Browser and mail profiles: cookies, saved passwords, sessions.
        {"browser and mail profiles",
         {".mozilla", ".thunderbird", "snap/firefox", "snap/chromium", ".config/google-chrome*", ".config/chromium",
          ".config/BraveSoftware", ".config/microsoft-edge*", ".config/vivaldi*", ".config/opera*",
          ".var/app/org.mozilla.firefox", ".var/app/com.google.Chrome", ".var/app/org.chromium.Chromium",
          ".var/app/com.brave.Browser"}},
        // Typed passwords and tokens.
        {"shell and interpreter histories",
         {".*_history", ".histfile", ".lesshst", ".local/share/fish/fish_history"}},
    };
    return table;
}

} // namespace

const std::vector<std::string>& SecretPlaces::inHome() {
    static const std::vector<std::string> places = [] {
        std::vector<std::string> out;
        // Rows are joined in table order into one flat list, the only form the rest of this code
        // reads.
        for (const auto& row : secretTable()) out.insert(out.end(), row.places.begin(), row.places.end());
        return out;
    }();
    return places;
}

// Rebuilt on each call from the app's data folder.
std::vector<std::string> SecretPlaces::appKeyFiles() { return {paths::appData() + "/apivault.json"}; }

bool SecretPlaces::isSecretName(const std::string& fileName) {
    // Compared lowercased, so "ID_RSA" and "Credentials" count too.
    const std::string name = text::lowercased(fileName);
    for (auto n : kSecretNames)
        if (name == n) return true;
    // ".env.local" counts, and so does any "id_" name with no dot, such as "id_work"; "id_rsa.pub"
    // fails this test and every later one.
    if (text::startsWith(name, ".env.") ||
        (text::startsWith(name, "id_") && !text::endsWith(name, ".pub") && name.find('.') == std::string::npos))
        return true;
    for (auto e : kSecretEndings)
        if (text::endsWith(name, e)) return true;
    // A word anywhere in the name counts, so "my_password_list.txt" is secret.
    for (auto w : kSecretWords)
        if (name.find(w) != std::string::npos) return true;
    return false;
}

bool SecretPlaces::isSecretPath(const std::string& realPath, const std::string& home) {
    const std::string path = clean(realPath);
    for (const auto& key : appKeyFiles())
        if (path == clean(key)) return true;
    // A secret name counts wherever the file lies, before its place is looked at.
    if (isSecretName(fs::path(path).filename().string())) return true;
    const std::string written = clean(home);
    if (inSecretPlace(path, written)) return true;
    std::error_code ec;
    // The home is tried again resolved, so a home reached through a link still matches paths whose
    // links are resolved.
    const std::string resolved = fs::weakly_canonical(written, ec).string();
    return !ec && resolved != written && inSecretPlace(path, clean(resolved));
}

std::vector<std::string> SecretPlaces::existing(const std::string& home) {
    std::vector<std::string> out;
    std::error_code ec;
    auto add = [&](const fs::path& place) {
        std::error_code e;
        // Checked without following links too, so a dangling link is still listed.
        if (!fs::exists(fs::symlink_status(place, e)) && !fs::exists(place, e)) return;
        const fs::path real = fs::canonical(place, e);
        // Where the link cannot be resolved, the place is listed as written.
        out.push_back(e ? place.string() : real.string());
    };
    const fs::path root(clean(home));
    for (const auto& pattern : inHome()) {
        const fs::path relative(pattern);
        const std::string last = relative.filename().string();
        // Only the last part may be a glob, and a pattern without one is added as it stands.
        if (last.find_first_of("*?[") == std::string::npos) {
            add(root / relative);
            continue;
        }
        const fs::path folder = root / relative.parent_path();
        // A missing parent folder sets ec and yields no entries, while ".config/google-chrome*"
        // picks up "google-chrome-beta" beside "google-chrome".
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (::fnmatch(last.c_str(), entry.path().filename().c_str(), FNM_PERIOD) == 0) add(entry.path());
    }
    for (const auto& key : appKeyFiles()) add(key);
    // Sorted, then duplicates dropped, as when two places resolve to the same real folder.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace vivirov
