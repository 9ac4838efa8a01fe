/*
 * Answers file-name searches from the desktop's tracker3 index instead of walking the disk.
 * coversWhole reads the indexer's settings through gsettings and resolves the folder values with
 * the same $HOME, ~ and &NAME rules. It then checks that no hidden or ignored folder lies between
 * an indexed folder and the asked root, so a caller can tell whether the index's answer is
 * complete. search builds a SPARQL query with escaped literals, runs it through ChildProgram under
 * the current call's deadline, and turns the returned file URIs back into escaped paths.
 */
#include "VivirovKit/Tools/Documents/DesktopFileIndex.h"

#include <algorithm>
#include <fstream>

#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Paths.h"

#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/ChildProgram.h"
#include "VivirovKit/Tools/Documents/FileURI.h"

namespace vivirov {

namespace {

// Escapes backslash, double quote, line feed, carriage return and tab, so a value can never end
// the literal early. For example, a"b becomes "a\"b" with its quotes. All other bytes pass through
// unchanged.
std::string sparqlLiteral(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

constexpr const char* kSettingsSchema = "org.freedesktop.Tracker3.Miner.Files";

// A value of the indexer's settings, as gsettings prints it; none when it cannot be read.
std::optional<std::string> setting(const std::string& key) {
    const std::string gsettings = ProgramPaths::path("gsettings");
    if (!isExecutableFile(gsettings)) return std::nullopt;
    ProcessRunResult r = ChildProgram::run(gsettings, {"get", kSettingsSchema, key});
    if (!r.succeeded()) return std::nullopt;
    // The raw output still has its trailing line feed and GVariant quoting; strings() only reads
    // what lies inside quotes, so neither matters to it.
    return r.stdoutData;
}

// The user folder an &NAME value stands for (&DOCUMENTS is XDG_DOCUMENTS_DIR
// of user-dirs.dirs); none when the user has no such folder.
std::optional<std::string> userFolder(std::string name) {
    // Underscores are removed before the key is built: "PUBLIC_SHARE" looks up XDG_PUBLICSHARE_DIR
    // in user-dirs.dirs.
    name.erase(std::remove(name.begin(), name.end(), '_'), name.end()); // &PUBLIC_SHARE
    const std::string home = paths::home();
    std::string config = env::string("XDG_CONFIG_HOME").value_or("");
    if (config.empty()) config = home + "/.config";
    std::ifstream dirs(config + "/user-dirs.dirs");
    const std::string key = "XDG_" + name + "_DIR=\"";
    for (std::string line; std::getline(dirs, line);) {
        // Only lines of the form XDG_<NAME>_DIR="…" count. The first matching line wins, and an
        // empty line fails at the prefix test before back() is reached.
        if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // A user folder set to the home folder itself means "none".
        if (value.empty() || value == home || value == home + "/") return std::nullopt;
        return value;
    }
    // When user-dirs.dirs has no line for it, only the desktop falls back to a default folder.
    if (name == "DESKTOP") return home + "/Desktop";
    return std::nullopt;
}

// Trailing slashes on `folder` are ignored. With folder "/home/a", both "/home/a" and "/home/a/x"
// match but "/home/ab" does not. Folder "/" matches every absolute path.
bool atOrBelow(const std::string& path, std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == "/") return !path.empty() && path.front() == '/';
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

} // namespace

// Scans for a single or double quote and reads up to the same quote, and a backslash takes the
// next character as it is. "['a', \"b'c\"]" gives "a" and "b'c", and "@as []" gives nothing. An
// unclosed quote runs to the end.
std::vector<std::string> DesktopFileIndex::strings(const std::string& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.size(); ++i) {
        const char quote = list[i];
        if (quote != '\'' && quote != '"') continue;
        std::string value;
        for (++i; i < list.size() && list[i] != quote; ++i) {
            if (list[i] == '\\' && i + 1 < list.size()) ++i;
            value += list[i];
        }
        out.push_back(std::move(value));
    }
    return out;
}

// Values that are still not absolute after expansion are dropped, as are &NAME values with no
// folder.
std::vector<std::string> DesktopFileIndex::folders(const std::string& list) {
    std::vector<std::string> out;
    for (std::string value : strings(list)) {
        if (value.rfind("$HOME", 0) == 0) value = paths::home() + value.substr(5);
        else if (value.rfind("~", 0) == 0) value = paths::home() + value.substr(1);
        else if (value.rfind("&", 0) == 0) {
            auto folder = userFolder(value.substr(1));
            if (!folder) continue;
            value = *folder;
        }
        if (!value.empty() && value.front() == '/') out.push_back(value);
    }
    return out;
}

// Returns true as soon as any one recursive folder covers the whole root. The program must be
// installed and the recursive-folder setting readable; an unreadable ignored list counts as empty.
bool DesktopFileIndex::coversWhole(const std::string& root) {
    if (!isExecutableFile(ProgramPaths::path("tracker3"))) return false;
    const auto recursive = setting("index-recursive-directories");
    if (!recursive) return false;
    const auto ignored = strings(setting("ignored-directories").value_or(""));
    for (const std::string& folder : folders(*recursive)) {
        if (!atOrBelow(root, folder)) continue;
        // The indexer skips hidden folders and those it is told to ignore,
        // with everything inside them.
        std::string below = root.substr(std::min(root.size(), folder.size()));
        bool skipped = false;
        for (size_t start = 0; start < below.size() && !skipped;) {
            size_t end = below.find('/', start);
            if (end == std::string::npos) end = below.size();
            const std::string name = below.substr(start, end - start);
            skipped = !name.empty() && (name.front() == '.' ||
                                        std::find(ignored.begin(), ignored.end(), name) != ignored.end());
            start = end + 1;
        }
        if (!skipped) return true;
    }
    return false;
}

std::string DesktopFileIndex::sparql(const std::string& root, const std::string& query, size_t limit) {
    std::string folder = root;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Trailing slashes are stripped first, so the prefix ends in exactly one "/". STRSTARTS then
    // matches "/home/a/x" but neither "/home/ab/x" nor the root itself.
    const std::string prefix = FileURI::fromPath(folder == "/" ? "" : folder) + "/";
    // Folders are indexed too; only files count, as with find -type f.
    std::string q = "SELECT DISTINCT ?url WHERE { ?f a nfo:FileDataObject ; nie:url ?url ; nfo:fileName ?name . "
                    "FILTER NOT EXISTS { ?e nie:isStoredAs ?f ; a nfo:Folder } "
                    "FILTER (STRSTARTS(?url, " + sparqlLiteral(prefix) + ")) ";
    // Both sides are lowercased, so the name match ignores letter case. An empty query adds no
    // filter and lists every file under the prefix.
    if (!query.empty()) q += "FILTER (CONTAINS(LCASE(?name), LCASE(" + sparqlLiteral(query) + "))) ";
    // The index stops at the limit: a blank query over a home folder would
    // otherwise list everything it holds.
    return q + "} ORDER BY ?url LIMIT " + std::to_string(limit);
}

std::optional<std::vector<std::string>> DesktopFileIndex::search(const std::string& root, const std::string& query,
                                                                  size_t limit) {
    const std::string tracker = ProgramPaths::path("tracker3");
    // A zero limit returns none, not an empty list, so callers fall back as they would when the
    // index is unavailable.
    if (limit == 0 || !isExecutableFile(tracker)) return std::nullopt;
    ProcessRunResult r = ChildProgram::run(
        tracker, {"sparql", "--dbus-service", "org.freedesktop.Tracker3.Miner.Files", "-q", sparql(root, query, limit)});
    // Any failure, including an out-of-memory stop, yields none rather than a partial list.
    if (!r.started || r.timedOut || r.signaled || r.exitStatus != 0) return std::nullopt;
    // "Results:" and then one indented URI per line ("None" when there is none).
    std::vector<std::string> paths;
    for (const std::string& line : ChildProgram::lines(r.stdoutData, SIZE_MAX)) {
        if (paths.size() >= limit) break;
        // Each trimmed line that FileURI::toPath turns into a path is kept, escaped like
        // pathRecords names; a line it returns none for is skipped. The check on `limit` repeats
        // the query's own LIMIT.
        if (auto path = FileURI::toPath(text::trimmed(line))) paths.push_back(text::escapedName(*path));
    }
    return paths;
}

} // namespace vivirov
