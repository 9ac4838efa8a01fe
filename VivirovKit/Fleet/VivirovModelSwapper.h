#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VivirovKit/Fleet/VivirovModelInfo.h"

namespace vivirov {

class RunningProcess;

// Lists the model files under <home>/models and restarts the primary local
// server (llama-server on loopback port 8080) on a chosen model. Both block:
// run them off the GUI thread. Waits run on the process clock. Keeps no
// state: the next swap finds the running server by its port.
class VivirovModelSwapper {
public:
    static constexpr int kPort = 8080;
    static constexpr int64_t kMinimumModelBytes = 50'000'000;

    // Paths under the home folder ($HOME), read at each call.
    static std::string modelsRoot();   // <home>/models
    // The app's own model library, where its downloads go: <data>/com.dudive.vivirov/models.
    static std::string libraryRoot();
    static std::string llamaServer();  // <home>/repos/llama.cpp/build/bin/llama-server
    // The llama-server a swap starts: the first "llama-server" on PATH that
    // can be run, else llamaServer() when it can; none when neither is there.
    static std::optional<std::string> locateLlamaServer();
    // What the swap menu says when no llama-server is found.
    static constexpr const char* kNoServerAdvice =
        "No llama-server found (looked on PATH and in ~/repos/llama.cpp/build/bin). Install llama.cpp's "
        "llama-server, or build it from github.com/ggml-org/llama.cpp, and put it on PATH.";
    static std::string startScript();  // <home>/models/Rizeru-27B-gguf/start_vivirov_clean.sh
    static std::string serverLogPath(); // <home>/models/Rizeru-27B-gguf/server_clean.log

    // Model files (".gguf", ".tcm") of at least 50,000,000 bytes under the
    // models folder and the library, without projector ("mmproj") and draft
    // ("mtp-") files: Rizeru models in Q1_0 first, then other Rizeru models,
    // other Q1_0 models, the rest; by name within each group. A file reached
    // from both folders is listed once.
    static std::vector<VivirovModelInfo> listModels();

    // Stops what listens on port 8080, starts llama-server on the model with
    // its output in the server log (rewritten from empty) and waits up to
    // 90 s for its health answer. Answers "ok: swapped to <path> in <s.ss>s
    // (pid <pid>)" or an "error: ..." text; a started server is left running
    // in its own process group either way. Once `stop` is set (the app
    // quits) the waits end with "error: swap stopped".
    static std::string swapModel(const std::string& modelPath, int nCtx, const std::atomic<bool>* stop = nullptr);

    // The server is the app's: the last one a swap of this process started
    // is stopped when the app quits (SIGTERM to its process group, SIGKILL
    // after a few seconds), so no ~1 GB server outlives the window. Returns
    // its pid, none when no such server runs.
    static std::optional<int> stopStartedServer();
    // The pid of the server the last swap started while it runs, else none.
    static std::optional<int> startedServer();

    // "Q1_0", "Q4_K", "Q8_0", "IQ2" (first found, in that order) or "gguf".
    static std::string quantHint(std::string_view fileName);
    // "~" or a leading "~/" becomes the home folder.
    static std::string expandTilde(const std::string& path);

    // The server's arguments for a model, keeping only the options that the
    // server's `--help` text names (an older server refuses one it does not
    // know and exits); an empty help text keeps them all. -m, --host and
    // --port are always given. `dropped` receives the options left out.
    static std::vector<std::string> serverArguments(const std::string& modelPath, int nCtx, const std::string& help,
                                                    std::vector<std::string>* dropped = nullptr);
    // The `--help` text of a server program, read once per program for the
    // life of the process (empty when it cannot be read).
    static std::string serverHelp(const std::string& program);

private:
    static void keepStarted(std::shared_ptr<RunningProcess> process);
    static void killPort(int port);
    static bool portListening(int port);
    static bool probeHealth(int port);
    static void listRoot(const std::string& root, std::vector<VivirovModelInfo>& models);
};

} // namespace vivirov
