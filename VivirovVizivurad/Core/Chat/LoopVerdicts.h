#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/HostTools/ToolCallApprover.h"

namespace vivirov {

// The verdicts agent loops' gates gave on executor calls, waiting for the
// handler that runs the call: so a call the user approved on the loop's
// card is not asked about again, while a call that no loop asked about
// (any other caller of the registry) still asks. A verdict is taken once,
// by the handler of the call it answers: the same id, tool and arguments
// from the same run (known by the run's stop token), so two runs making the
// same call at once each get their own. The gate that gave it withdraws
// what is left when its run ends. Thread-safe.
class LoopVerdicts {
public:
    void record(const void* gate, const ProviderToolCall& call, const std::stop_token& run, CallVerdict verdict);
    std::optional<CallVerdict> take(const ProviderToolCall& call, const std::stop_token& run);
    void withdraw(const void* gate);
    size_t size() const;

private:
    struct Entry {
        const void* gate;
        ProviderToolCall call;
        std::stop_token run;
        CallVerdict verdict;
    };
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

} // namespace vivirov
