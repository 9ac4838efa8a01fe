#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/HostTools/ToolCallApprover.h"

namespace vivirov {

// The verdicts agent loops' gates gave on executor calls, waiting for the
// handler that runs the call: so a call the user approved on the loop's
// card is not asked about again, while a call that no loop asked about
// (any other caller of the registry) still asks. A verdict is taken once,
// by the first handler of the same tool with the same arguments; the gate
// that gave it withdraws what is left when its run ends. Thread-safe.
class LoopVerdicts {
public:
    using Arguments = std::map<std::string, std::string>;

    void record(const void* gate, const std::string& tool, const Arguments& arguments, CallVerdict verdict);
    std::optional<CallVerdict> take(const std::string& tool, const Arguments& arguments);
    void withdraw(const void* gate);
    size_t size() const;

private:
    struct Entry {
        const void* gate;
        std::string tool;
        Arguments arguments;
        CallVerdict verdict;
    };
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

} // namespace vivirov
