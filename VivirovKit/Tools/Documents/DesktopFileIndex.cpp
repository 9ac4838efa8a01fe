#include "VivirovKit/Tools/Documents/DesktopFileIndex.h"

#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/ChildProgram.h"
#include "VivirovKit/Tools/Documents/FileURI.h"

namespace vivirov {

namespace {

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

} // namespace

std::string DesktopFileIndex::sparql(const std::string& root, const std::string& query, size_t limit) {
    std::string folder = root;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string prefix = FileURI::fromPath(folder == "/" ? "" : folder) + "/";
    // Folders are indexed too; only files count, as with find -type f.
    std::string q = "SELECT DISTINCT ?url WHERE { ?f a nfo:FileDataObject ; nie:url ?url ; nfo:fileName ?name . "
                    "FILTER NOT EXISTS { ?e nie:isStoredAs ?f ; a nfo:Folder } "
                    "FILTER (STRSTARTS(?url, " + sparqlLiteral(prefix) + ")) ";
    if (!query.empty()) q += "FILTER (CONTAINS(LCASE(?name), LCASE(" + sparqlLiteral(query) + "))) ";
    // The index stops at the limit: a blank query over a home folder would
    // otherwise list everything it holds.
    return q + "} ORDER BY ?url LIMIT " + std::to_string(limit);
}

std::optional<std::vector<std::string>> DesktopFileIndex::search(const std::string& root, const std::string& query,
                                                                  size_t limit) {
    const std::string tracker = ProgramPaths::path("tracker3");
    if (limit == 0 || !isExecutableFile(tracker)) return std::nullopt;
    ProcessRunResult r = ChildProgram::run(
        tracker, {"sparql", "--dbus-service", "org.freedesktop.Tracker3.Miner.Files", "-q", sparql(root, query, limit)});
    if (!r.started || r.timedOut || r.signaled || r.exitStatus != 0) return std::nullopt;
    // "Results:" and then one indented URI per line ("None" when there is none).
    std::vector<std::string> paths;
    for (const std::string& line : ChildProgram::lines(r.stdoutData, SIZE_MAX)) {
        if (paths.size() >= limit) break;
        if (auto path = FileURI::toPath(text::trimmed(line))) paths.push_back(ChildProgram::decodeListing(*path));
    }
    return paths;
}

} // namespace vivirov
