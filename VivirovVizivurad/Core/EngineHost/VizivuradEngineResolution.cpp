// Which model file a bootstrap loads. Runs on the caller's thread; the header
// probe reads one small block per unclassified candidate.
#include <QCoreApplication>

#include <algorithm>
#include <filesystem>

#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/EngineHost/FastLaneAdvisor.h"
#include "VivirovVizivurad/Core/EngineHost/GGUFArchitectureProbe.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"

namespace vivirov {

namespace fs = std::filesystem;

// Matched by exact path equality in routeCandidate, so this shard routes to deepseek4 without its
// header being read.
const char* const VizivuradEngine::deepSeekV4ModelPath =
    "/opt/vivirov-dev/models/DeepSeek-V4-Flash-GGUF/Q4_K_M-XL/DeepSeek-V4-Flash-Q4_K_M-XL-00001-of-00004.gguf";

namespace {

// Only the file name counts: "/x/Models/ZOV4-Core-Only.gguf" gives "ZOV4-Core-Only.gguf", which
// feeds both the name match and the fast-lane summary.
std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

// Only a regular file is a model: opening a named pipe would wait for a
// writer, and a device or folder has nothing to load.
bool isExistingFile(const std::string& path) {
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Only the two live kinds reach this; every kind but qwen2GGUF gets the deepseek4 summary.
VizivuradEngine::ResolvedModel resolved(VizivuradEngine::ResolvedModel::Kind kind, const std::string& path) {
    using Kind = VizivuradEngine::ResolvedModel::Kind;
    VizivuradEngine::ResolvedModel out;
    out.kind = kind;
    out.path = path;
    out.summary = kind == Kind::qwen2GGUF
                      ? "qwen2 GGUF at " + path + " (LIVE \xE2\x86\x92 vivirov_vm_v2_create)"
                      : "deepseek4 GGUF at " + path + " (LIVE \xE2\x86\x92 vivirov_vm_v2_create \xE2\x86\x92 ZOV4Forward)";
    return out;
}

} // namespace

std::string VizivuradEngine::deepSeekV4CoreOnlyPath() {
    return paths::home() + "/models/DeepSeek-V4-Core/ZOV4-Core-Only.gguf";
}

std::string VizivuradEngine::installedDataDir() {
    // applicationDirPath needs an application object; the empty result tells resolveModelPath to
    // skip the installed folder.
    if (QCoreApplication::instance() == nullptr) return {};
    return QCoreApplication::applicationDirPath().toStdString() + "/../share/vivirov/";
}

std::optional<VizivuradEngine::ResolvedModel> VizivuradEngine::routeCandidate(const std::string& path,
                                                                                const std::string& coreOnly) {
    // The existence check comes first, so an absent file is never probed.
    if (!isExistingFile(path)) {
        logLine("[vizivurad-engine] skip missing path: " + path);
        return std::nullopt;
    }
    const std::string name = text::lowercased(lastComponent(path));
    // The name match is case-insensitive and beats the header: "ZOV4-Core-Only.gguf" lowercases to
    // contain "zov4" and routes to deepseek4 with no read.
    if (path == coreOnly || path == deepSeekV4ModelPath || name.find("zov4") != std::string::npos ||
        name.find("deepseek-v4") != std::string::npos || name.find("deepseek4") != std::string::npos ||
        name.find("core-only") != std::string::npos)
        return resolved(ResolvedModel::Kind::deepseek4GGUF, path);

    // Read only when the name gives no hint; an unreadable header or another architecture yields
    // nullopt, and the caller moves on to its next candidate.
    const std::optional<std::string> arch = readGGUFArchitecture(path);
    logLine("[vizivurad-engine] probe arch=" + arch.value_or("(unreadable)") + " path=" + path);
    if (arch == "qwen2" || arch == "qwen") return resolved(ResolvedModel::Kind::qwen2GGUF, path);
    if (arch == "deepseek4" || arch == "deepseek") return resolved(ResolvedModel::Kind::deepseek4GGUF, path);
    return std::nullopt;
}

std::optional<std::string> VizivuradEngine::defaultGGUF(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return std::nullopt;
    // The listing order is the file system's; by name it is the same on every run.
    std::vector<std::string> names;
    // increment(ec) ends the loop on a read error, keeping the names found so far.
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The extension test ignores case ("A.GGUF" counts), but the stored name keeps its case.
        if (text::endsWith(text::lowercased(name), ".gguf")) names.push_back(std::move(name));
    }
    if (names.empty()) return std::nullopt;
    std::string folderPath = folder;
    if (!text::endsWith(folderPath, "/")) folderPath += "/";
    // Plain byte order: "a.gguf" beats "b.gguf", and shard "-00001-of-" sorts before "-00002-of-".
    return folderPath + *std::min_element(names.begin(), names.end());
}

VizivuradEngine::ResolvedModel VizivuradEngine::resolveModelPath(const std::optional<std::string>& explicitPath) {
    const std::string coreOnly = deepSeekV4CoreOnlyPath();
    int tried = 0;

    std::vector<std::string> explicitCandidates;
    // An empty value, such as a variable set to "", counts as unset and adds nothing to `tried`.
    for (const auto& value : {explicitPath, env::string("VIVIROV_VM_MODEL"), env::string("VIVIROV_MODEL_PATH")})
        if (value && !value->empty()) explicitCandidates.push_back(*value);
    for (const std::string& path : explicitCandidates) {
        ++tried;
        // The first explicit candidate that routes wins, and the fast lane never replaces it.
        if (auto found = routeCandidate(path, coreOnly)) return *found;
    }

    std::vector<std::string> defaults;
    // Defaults are listed whether or not they exist; existence is checked later, when each one is
    // routed.
    for (const auto& value : {std::optional<std::string>(coreOnly), std::optional<std::string>(deepSeekV4ModelPath),
                              defaultGGUF(paths::home() + "/Models"),
                              installedDataDir().empty() ? std::nullopt : defaultGGUF(installedDataDir())})
        if (value && !value->empty()) defaults.push_back(*value);

    // The fast lane applies only when the first existing default needs more memory than the
    // machine has in total.
    if (env::isDefaultOnEnabled("VIVIROV_FASTLANE") && !defaults.empty()) {
        auto first = std::find_if(defaults.begin(), defaults.end(), isExistingFile);
        if (first != defaults.end()) {
            const int64_t ram = FastLaneAdvisor::totalRAMBytes();
            if (ram < FastLaneAdvisor::needBytes(FastLaneAdvisor::fileSizeBytes(*first))) {
                for (const FastLaneVerdict& v : FastLaneAdvisor::assessInstalled(ram)) {
                    // Only instant verdicts other than the swap-bound file are tried, and each
                    // must still pass routeCandidate.
                    if (v.lane != FastLaneVerdict::Lane::instant || v.path == *first) continue;
                    auto accepted = routeCandidate(v.path, coreOnly);
                    if (!accepted) continue;
                    logLine("[vizivurad-engine] fast-lane: chose " + v.path + " over swap-bound " + *first);
                    accepted->summary += " \xC2\xB7 fast-lane (over swap-bound " + lastComponent(*first) + ")";
                    return *accepted;
                }
            }
        }
    }

    // Here `tried` grows only after a miss, so with the explicit loop it counts failed candidates;
    // fast-lane attempts are not counted.
    for (const std::string& path : defaults) {
        if (auto found = routeCandidate(path, coreOnly)) return *found;
        ++tried;
    }

    // A default-made ResolvedModel is the scaffold kind with an empty path.
    ResolvedModel scaffold;
    scaffold.summary = "no live GGUF resolved \xE2\x86\x92 scaffold://no-model (tried " + std::to_string(tried) +
                       " candidates)";
    return scaffold;
}

} // namespace vivirov
