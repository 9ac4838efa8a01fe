#pragma once
#include <QObject>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "VivirovVizivurad/Core/Providers/ProviderRowRules.h"

namespace vivirov {

class LLMProvider;

// Whether the local endpoints the window shows answer right now: each base
// URL asked for is probed ("<base>/health"; any HTTP answer below 500 counts,
// as some servers have no health page) every few seconds on a worker, and
// the answers are published on the GUI thread. A dot or chip of a local
// provider is green only while its endpoint answers here.
class EndpointReachability : public QObject {
    Q_OBJECT
public:
    static constexpr int intervalMillis = 3000;
    static constexpr int requestMillis = 800;

    // Made on first use on the GUI thread; stops when the application quits.
    static EndpointReachability& shared();
    EndpointReachability();
    ~EndpointReachability() override;

    // GUI thread. The last answer for the base, none before its first probe;
    // asking starts watching it (a first probe follows at once).
    std::optional<bool> answers(const std::string& base);
    // The same for a provider that is a keyless local endpoint; none for
    // any other (no probe speaks for a cloud provider).
    std::optional<bool> answers(const LLMProvider& provider);
    // The same as a row's reach (notLocal for a provider no probe speaks for).
    Reach reach(const LLMProvider& provider);
    Reach reach(const std::string& base);
    // An answer learnt elsewhere (a swap saw the server healthy).
    void note(const std::string& base, bool answering);
    void stop();

signals:
    void changed();

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::set<std::string> watched_;  // guarded
    std::map<std::string, bool> answers_; // GUI thread
    bool stopped_ = false; // after quit nothing starts the probe again
    std::jthread loop_;
};

} // namespace vivirov
