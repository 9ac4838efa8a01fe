/*
 * Finds model files on disk and restarts the local llama-server on one of them. listModels walks
 * the home models folder and the app library through listRoot, drops library files that are the
 * same file as a home one, and orders the rest by sortGroup and name. swapModel locates a server
 * binary, keeps only the options its --help text names (serverHelp caches that text per program),
 * kills whatever listens on port 8080, starts the server with its output in the log and polls its
 * health endpoint. The started process sits in a process-wide record guarded by a mutex, which
 * startedServer reads and stopStartedServer empties before stopping it.
 */
#include "VivirovKit/Fleet/VivirovModelSwapper.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <unistd.h>

#include "VivirovKit/Fleet/HealthProbe.h"
#include "VivirovKit/Fleet/PortListeners.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov {

namespace fs = std::filesystem;

namespace {

constexpr HealthProbe::Timing kSwapProbeTiming{std::chrono::milliseconds(800), std::chrono::milliseconds(1000)};
// The durations below are in nanoseconds, the unit of Clock::uptimeNanos, so 5'000 * kMillisecond
// is 5 s.
constexpr uint64_t kMillisecond = 1'000'000;
constexpr uint64_t kPortFreeWait = 5'000 * kMillisecond;
constexpr uint64_t kPortPollInterval = 150 * kMillisecond;
constexpr uint64_t kHealthWait = 90'000 * kMillisecond;
constexpr uint64_t kHealthPollInterval = 400 * kMillisecond;
constexpr uint64_t kKillGrace = 300 * kMillisecond;
constexpr uint64_t kQuitGrace = 5'000 * kMillisecond;
constexpr uint64_t kQuitPoll = 50 * kMillisecond;

// Holds the server that a swap of this process started last. The mutex guards process, which a
// later swap replaces and stopStartedServer takes out.
struct StartedServer {
    std::mutex mutex;
    std::shared_ptr<RunningProcess> process;
};

StartedServer& startedServerRecord() {
    // Allocated once and never deleted, so the record is not destroyed during static destruction
    // and can still be read at exit.
    static StartedServer* record = new StartedServer; // read at exit
    return *record;
}

// The options of a swapped server, each with its value (if any), in order.
// "--spec-type none" is llama-server's own switch that turns speculative
// decoding off.
struct ServerOption {
    const char* flag;
    std::vector<std::string> values;
};

// The flags come in the order they are passed, and serverArguments may drop any of them except -m,
// --host and --port. nCtx is only turned into text, so 8192 gives "-c 8192".
std::vector<ServerOption> serverOptions(const std::string& modelPath, int nCtx) {
    return {{"-m", {modelPath}},          {"--host", {"127.0.0.1"}},    {"--port", {"8080"}},
            {"-ngl", {"99"}},             {"-c", {std::to_string(nCtx)}}, {"--cache-type-k", {"q4_0"}},
            {"--cache-type-v", {"q4_0"}}, {"--flash-attn", {"on"}},     {"--jinja", {}},
            {"--reasoning", {"off"}},     {"--alias", {"vivirov-swapped"}}, {"-np", {"1"}},
            {"--cont-batching", {}},      {"--threads", {"8"}},         {"-b", {"512"}},
            {"-ub", {"64"}},              {"--cache-prompt", {}},       {"--n-predict", {"4096"}},
            {"--spec-type", {"none"}}};
}

// Letters, digits, '-' and '_' count as part of a flag, so a match that touches one of them is
// part of a longer word.
bool isFlagCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// Where the help text names the flag as a word of its own ("-c" is not "-cb"), or npos.
size_t flagAt(const std::string& help, std::string_view flag) {
    // Every occurrence is tried, not just the first. For "-c", the hit inside "--cache-prompt" at
    // index 1 follows a '-', and in "-cb" it is followed by 'b', so neither counts and the search
    // moves on by one character.
    for (size_t at = help.find(flag); at != std::string::npos; at = help.find(flag, at + 1)) {
        const bool startsWord = at == 0 || !isFlagCharacter(help[at - 1]);
        const size_t end = at + flag.size();
        if (startsWord && (end == help.size() || !isFlagCharacter(help[end]))) return at;
    }
    return std::string::npos;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Removes every occurrence of an ASCII `needle`, ignoring letter case.
std::string removingAllIgnoringCase(std::string text, std::string_view needle) {
    const std::string lowerNeedle = asciiLower(needle);
    // The text is lowered again on each pass because erasing shifts it, and the search resumes at
    // the erased position. With needle ".gguf", "A.GGUF.gguf" loses both copies and gives "A".
    size_t at = 0;
    while ((at = asciiLower(text).find(lowerNeedle, at)) != std::string::npos) text.erase(at, needle.size());
    return text;
}

// format must take exactly one double, the seconds since startNanos on the uptime clock. snprintf
// cuts any output longer than 63 characters.
std::string elapsedText(const char* format, uint64_t startNanos) {
    const double seconds = double(Clock::current().uptimeNanos() - startNanos) / 1e9;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, seconds);
    return buffer;
}

// 0 Rizeru in Q1_0, 1 other Rizeru, 2 other Q1_0, 3 the rest.
int sortGroup(const VivirovModelInfo& model) {
    // For "Rizeru-27B-Q1_0" with quantHint "Q1_0" the group is 0 + 0 = 0, and for "Llama-Q4_K" it
    // is 2 + 1 = 3. The name test ignores case, but the quant test compares exactly.
    return (text::containsCaseInsensitive(model.displayName, "rizeru") ? 0 : 2) + (model.quantHint == "Q1_0" ? 0 : 1);
}

} // namespace

// Both roots are rebuilt from the current home and data folders on every call.
std::string VivirovModelSwapper::modelsRoot() { return paths::home() + "/models"; }
std::string VivirovModelSwapper::libraryRoot() { return paths::appData() + "/models"; }

std::optional<std::string> VivirovModelSwapper::locateLlamaServer() {
    const std::string pathList = env::string("PATH").value_or("");
    for (size_t from = 0; from <= pathList.size();) {
        // The loop runs once past the last colon so that the final entry is read, and a missing
        // colon makes end the string's length. For PATH "/usr/bin:bin:" it checks "/usr/bin" and
        // skips both "bin" and the empty tail. An unset PATH gives one empty entry and falls
        // through to the built path.
        const size_t end = std::min(pathList.find(':', from), pathList.size());
        const std::string folder = pathList.substr(from, end - from);
        from = end + 1;
        if (folder.empty() || folder.front() != '/') continue; // a relative entry depends on where the app runs
        const std::string candidate = folder + "/llama-server";
        // access with X_OK also succeeds for a searchable directory, so directories are excluded
        // separately.
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    }
    const std::string built = llamaServer();
    if (::access(built.c_str(), X_OK) == 0) return built;
    return std::nullopt;
}

std::string VivirovModelSwapper::serverHelp(const std::string& program) {
    static std::mutex mutex;
    static std::map<std::string, std::string> read;
    {
        std::lock_guard lock(mutex);
        // Results are cached per program path for the life of the process, empty text included.
        // The lock is not held while --help runs, so two threads may both run it, and emplace
        // keeps whichever result was stored first.
        if (auto known = read.find(program); known != read.end()) return known->second;
    }
    ProcessRequest request;
    request.program = program;
    request.arguments = {"--help"};
    request.timeLimit = std::chrono::seconds(10);
    // The output is capped at 1 MiB (1 << 20 bytes) and the run at 10 s. A run that timed out or
    // never started yields empty help.
    request.maxOutputBytes = 1u << 20;
    const ProcessRunResult result = ProcessRunner::run(request);
    // Some builds print their usage on standard error.
    std::string help = result.started && !result.timedOut ? result.stdoutData + "\n" + result.stderrData : "";
    // Output that is only whitespace is stored as empty, which serverArguments treats as keeping
    // every option.
    if (text::trimmed(help).empty()) help.clear();
    std::lock_guard lock(mutex);
    return read.emplace(program, std::move(help)).first->second;
}

std::vector<std::string> VivirovModelSwapper::serverArguments(const std::string& modelPath, int nCtx,
                                                              const std::string& help,
                                                              std::vector<std::string>* dropped) {
    std::vector<std::string> arguments;
    for (auto& option : serverOptions(modelPath, nCtx)) {
        const std::string_view flag = option.flag;
        const bool always = flag == "-m" || flag == "--host" || flag == "--port";
        // With empty help, at is 0 and nothing is dropped. Otherwise at is where the flag stands
        // as a word of its own. For example, help that lacks "--spec-type" puts that flag into
        // dropped and leaves out both it and its value "none".
        const size_t at = help.empty() ? 0 : flagAt(help, flag);
        if (!always && at == std::string::npos) {
            if (dropped) dropped->push_back(option.flag);
            continue;
        }
        // Older servers take --flash-attn as a switch; newer ones want on, off or auto.
        if (flag == "--flash-attn" && !help.empty()) {
            // The flag's help line runs from its position to the next newline, or to the end of
            // the text. Unless that line contains both "on" and "off", --flash-attn is passed with
            // no value.
            const std::string line = help.substr(at, help.find('\n', at) - at);
            if (line.find("on") == std::string::npos || line.find("off") == std::string::npos) option.values.clear();
        }
        arguments.push_back(option.flag);
        // The values can be moved because serverOptions returned a fresh temporary list.
        for (auto& value : option.values) arguments.push_back(std::move(value));
    }
    return arguments;
}
std::string VivirovModelSwapper::llamaServer() { return paths::home() + "/repos/llama.cpp/build/bin/llama-server"; }
std::string VivirovModelSwapper::startScript() {
    return paths::home() + "/models/Rizeru-27B-gguf/start_vivirov_clean.sh";
}
std::string VivirovModelSwapper::serverLogPath() { return paths::home() + "/models/Rizeru-27B-gguf/server_clean.log"; }

std::string VivirovModelSwapper::expandTilde(const std::string& path) {
    if (path == "~") return paths::home();
    if (path.rfind("~/", 0) == 0) return paths::home() + path.substr(1);
    return path;
}

std::string VivirovModelSwapper::quantHint(std::string_view fileName) {
    const std::string upper = text::uppercased(fileName);
    for (const char* hint : {"Q1_0", "Q4_K", "Q8_0", "IQ2"})
        if (upper.find(hint) != std::string::npos) return hint;
    return "gguf";
}

std::vector<VivirovModelInfo> VivirovModelSwapper::listModels() {
    std::vector<VivirovModelInfo> models;
    listRoot(modelsRoot(), models);
    const size_t fromHome = models.size();
    listRoot(libraryRoot(), models);
    // A file the models folder links to from the library (or the other way) is one model.
    std::error_code error;
    // Home entries come first and are always kept; only library entries are tested against them.
    // When an entry is erased, i stays put so that the entry shifted into its place is tested
    // next.
    for (size_t i = fromHome; i < models.size();) {
        // If fs::equivalent reports an error, for example for a missing file, it yields false and
        // the entry is kept.
        const auto same = [&](const VivirovModelInfo& m) { return fs::equivalent(m.path, models[i].path, error); };
        if (std::any_of(models.begin(), models.begin() + long(fromHome), same)) models.erase(models.begin() + long(i));
        else ++i;
    }
    // stable_sort keeps the earlier order among entries with equal group and name: home before
    // library, each in sorted relative-path order.
    std::stable_sort(models.begin(), models.end(), [](const VivirovModelInfo& a, const VivirovModelInfo& b) {
        const int ga = sortGroup(a), gb = sortGroup(b);
        return ga != gb ? ga < gb : a.displayName < b.displayName;
    });
    return models;
}

void VivirovModelSwapper::listRoot(const std::string& root, std::vector<VivirovModelInfo>& models) {
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    // An unreadable root adds nothing. An error during the walk ends it but keeps the paths
    // already collected.
    if (error) return;
    // Directory order is arbitrary here; a sorted walk keeps ties stable.
    std::vector<std::string> relativePaths;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        relativePaths.push_back(it->path().lexically_relative(root).string());
    }
    std::sort(relativePaths.begin(), relativePaths.end());

    for (const std::string& relative : relativePaths) {
        const std::string lower = text::lowercased(relative);
        // The extension test and the exclusions use the lower-cased relative path. So "Model.GGUF"
        // passes, and "mmproj" anywhere or a file or folder starting with "mtp-" at any depth is
        // skipped.
        if (!text::endsWith(lower, ".gguf") && !text::endsWith(lower, ".tcm")) continue;
        if (lower.find("mmproj") != std::string::npos || lower.find("/mtp-") != std::string::npos ||
            text::startsWith(lower, "mtp-"))
            continue;

        std::string path = root + "/" + relative;
        if (fs::is_symlink(path, error)) {
            const std::string target = fs::read_symlink(path, error).string();
            if (error) continue;
            // A relative target is taken against the models folder itself.
            path = text::startsWith(target, "/") ? target : root + "/" + target;
        }
        const uintmax_t size = fs::file_size(path, error);
        // A directory, an unreadable file or anything under kMinimumModelBytes (50,000,000 bytes)
        // is skipped.
        if (error || size < static_cast<uintmax_t>(kMinimumModelBytes)) continue;

        const std::string fileName = fs::path(relative).filename().string();
        VivirovModelInfo model;
        model.path = path;
        // Both extensions are removed wherever they appear in the name, ignoring case, so
        // "Rizeru.Q1_0.GGUF" becomes "Rizeru.Q1_0".
        model.displayName = removingAllIgnoringCase(removingAllIgnoringCase(fileName, ".gguf"), ".tcm");
        model.quantHint = quantHint(fileName);
        model.sizeBytes = static_cast<int64_t>(size);
        model.isTCM = text::endsWith(lower, ".tcm");
        models.push_back(std::move(model));
    }
}

// An early return before the server starts leaves nothing started. After the start, every return
// leaves the new server running and recorded.
std::string VivirovModelSwapper::swapModel(const std::string& modelPath, int nCtx, const std::atomic<bool>* stop) {
    // A null stop pointer means the swap cannot be stopped.
    const auto stopped = [stop] { return stop && stop->load(); };
    const std::string stoppedAnswer = "error: swap stopped";
    Clock& clock = Clock::current();
    const uint64_t start = clock.uptimeNanos();
    const std::string expanded = expandTilde(modelPath);
    std::error_code error;
    if (!fs::exists(expanded, error)) return "error: model not found: " + expanded;
    // Found and asked before the running server is stopped: without one, nothing is stopped.
    const std::optional<std::string> program = locateLlamaServer();
    if (!program) return "error: failed to start llama-server: " + std::string(kNoServerAdvice);
    std::vector<std::string> unknown;
    // The help text comes from the located program itself, so which options get dropped depends on
    // that binary.
    std::vector<std::string> arguments = serverArguments(expanded, nCtx, serverHelp(*program), &unknown);
    if (!unknown.empty()) {
        std::string list;
        for (const auto& flag : unknown) list += (list.empty() ? "" : ", ") + flag;
        logLine("[swap] " + *program + " does not know " + list + ": started without them");
    }

    killPort(kPort);
    // Listeners are killed first, then the port is polled every 150 ms for up to 5 s. A set stop
    // flag ends the wait before any server is started.
    const uint64_t freeBy = clock.uptimeNanos() + kPortFreeWait;
    bool busy = portListening(kPort);
    while (busy && clock.uptimeNanos() < freeBy) {
        if (stopped()) return stoppedAnswer;
        clock.sleepFor(kPortPollInterval);
        busy = portListening(kPort);
    }
    if (busy) return "error: port 8080 still busy after kill";
    if (stopped()) return stoppedAnswer;

    // Truncated, so the log shows only this server's lines.
    const std::string logPath = serverLogPath();
    // Its folder is the default model's, which a user who never had that model lacks.
    paths::ensureDirectory(fs::path(logPath).parent_path().string());
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) return "error: cannot open server log " + logPath + ": " + std::strerror(errno);

    ProcessRequest request;
    request.program = *program;
    request.arguments = std::move(arguments);
    request.tiedToParent = true; // no ~1 GB server outlives the app, however it ends
    const ProcessStart started = ProcessRunner::start(request, logFd);
    ::close(logFd);
    if (!started.started) return "error: failed to start llama-server: " + started.startError;
    // The process is recorded before the health wait, so stopStartedServer can still find it if
    // that wait times out or is stopped.
    keepStarted(started.process);

    const uint64_t healthyBy = clock.uptimeNanos() + kHealthWait;
    // Each pass probes first, so a server that is healthy at the deadline still succeeds. After
    // that, an exited process, the 90 s deadline or the stop flag ends the wait, with 400 ms
    // between passes.
    while (true) {
        if (probeHealth(kPort))
            return "ok: swapped to " + expanded + " in " + elapsedText("%.2f", start) + "s (pid " +
                   std::to_string(started.process->pid()) + ")";
        if (!started.process->isRunning()) return "error: llama-server exited early (see server_clean.log)";
        if (clock.uptimeNanos() >= healthyBy) return elapsedText("error: health timeout after %.1fs", start);
        if (stopped()) return stoppedAnswer;
        clock.sleepFor(kHealthPollInterval);
    }
}

void VivirovModelSwapper::keepStarted(std::shared_ptr<RunningProcess> process) {
    std::lock_guard lock(startedServerRecord().mutex);
    // This replaces any earlier record without stopping that server. In a swap, killPort has
    // already targeted whatever held the port.
    startedServerRecord().process = std::move(process);
}

std::optional<int> VivirovModelSwapper::startedServer() {
    std::lock_guard lock(startedServerRecord().mutex);
    const auto& process = startedServerRecord().process;
    // A recorded process that has exited reports none but stays recorded.
    if (!process || !process->isRunning()) return std::nullopt;
    return process->pid();
}

std::optional<int> VivirovModelSwapper::stopStartedServer() {
    std::shared_ptr<RunningProcess> process;
    {
        std::lock_guard lock(startedServerRecord().mutex);
        // The process is taken out under the lock and stopped outside it, so the waits below never
        // block startedServer or keepStarted. The record is empty afterwards even if the process
        // had already exited.
        process = std::exchange(startedServerRecord().process, nullptr);
    }
    if (!process || !process->isRunning()) return std::nullopt;
    // Its own process group: whatever it started goes with it.
    const int pid = process->pid();
    ::kill(-pid, SIGTERM);
    Clock& clock = Clock::current();
    // A negative pid addresses the process group with that id. The group gets SIGTERM and up to 5
    // s in 50 ms steps, then SIGKILL and one more wait of up to 5 s. The pid is returned without
    // checking whether that last wait ended the process.
    const auto waitForExit = [&] {
        const uint64_t until = clock.uptimeNanos() + kQuitGrace;
        while (process->isRunning() && clock.uptimeNanos() < until) clock.sleepFor(kQuitPoll);
    };
    waitForExit();
    if (process->isRunning()) {
        ::kill(-pid, SIGKILL);
        waitForExit();
    }
    logLine("[swap] stopped the llama-server this app started (pid " + std::to_string(pid) + ")");
    return pid;
}

void VivirovModelSwapper::killPort(int port) {
    // A failed lookup counts as no listeners. Each pid that is not spared gets SIGTERM, then 300
    // ms, then SIGKILL regardless, so n listeners take about n × 300 ms.
    const std::vector<int> pids = PortListeners::pids(port).value_or(std::vector<int>{});
    for (int pid : pids) {
        if (PortListeners::isSpared(pid)) continue;
        ::kill(pid, SIGTERM);
        Clock::current().sleepFor(kKillGrace);
        ::kill(pid, SIGKILL);
    }
}

bool VivirovModelSwapper::portListening(int port) { return PortListeners::anyListening(port); }

bool VivirovModelSwapper::probeHealth(int port) {
    // Makes one probe of the port's health URL with the swap's probe timing.
    return HealthProbe::probe(HealthProbe::healthURL(port), kSwapProbeTiming);
}

} // namespace vivirov
