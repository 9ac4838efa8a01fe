#pragma once
// A local server writing an answer whole sends nothing until it is done, which
// on a CPU can take many minutes. While such a request waits, this watch reads
// the server's /slots (llama-server's view of its work: the tokens decoded so
// far) on its own thread. The request waits as long as the server keeps the
// connection and makes progress; tokens that stop growing for `stallSeconds`
// mean the server is stuck. A server that has no /slots shows no progress and
// is never called stuck: the user's Stop ends that wait.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vivirov {

class ServerProgressWatch {
public:
    // Long enough for a CPU server to read a long prompt between two tokens.
    static constexpr double kStallSeconds = 120;

    struct Progress {
        std::optional<int64_t> tokens; // decoded so far; none while unknown
        double elapsedSeconds = 0;
        bool stalled = false;
    };

    // `baseURL` is the server's origin ("http://127.0.0.1:8080"). Time is read
    // and waited through Clock::current().
    explicit ServerProgressWatch(std::string baseURL, double stallSeconds = kStallSeconds,
                                 double pollSeconds = 1.0);
    ~ServerProgressWatch();
    ServerProgressWatch(const ServerProgressWatch&) = delete;
    ServerProgressWatch& operator=(const ServerProgressWatch&) = delete;

    Progress progress() const;
    double stallSeconds() const { return stallSeconds_; }

    // "212 tokens written so far"; empty while no count is known.
    static std::string describe(const Progress& progress);
    // "42 s", "1 min 24 s".
    static std::string elapsedText(double seconds);
    // What a /slots answer says: whether any slot is working and the tokens
    // its busiest slot has decoded; none when the body is not such a list.
    struct Slots {
        bool working = false;
        int64_t tokens = 0;
    };
    static std::optional<Slots> readSlots(const std::string& slotsBody);

private:
    void run(std::stop_token stop);
    void observe(std::optional<Slots> slots);

    const std::string slotsURL_;
    const double stallSeconds_;
    const double pollSeconds_;
    const uint64_t start_;
    mutable std::mutex mutex_;
    std::optional<int64_t> tokens_;
    uint64_t lastProgress_;
    bool stalled_ = false;
    std::jthread thread_;
};

} // namespace vivirov
