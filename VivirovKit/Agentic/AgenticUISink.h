#pragma once
#include <compare>
#include <string>

#include "VivirovKit/Support/Text.h"

namespace vivirov {

// Which call of a run a tool row is for: the run's round, and the call's
// place among that round's calls (in the order their arguments began to
// stream, which is the order the model wrote them). Parallel calls of one
// tool are told apart by it.
struct ToolCallSlot {
    int round = 0;
    int index = 0;
    auto operator<=>(const ToolCallSlot&) const = default;
};

// Where a run's visible answer goes: streamed text and tool-call starts and
// results. Calls come one at a time, in order, from the run's threads; an
// implementation that touches the UI hops to the GUI thread itself.
class AgenticUISink {
public:
    virtual ~AgenticUISink() = default;
    virtual void surfaceText(const std::string& text) = 0;
    virtual void surfaceToolStart(const std::string& label) = 0;
    virtual void surfaceToolResult(const std::string& displayName, const std::string& result) = 0;
    // The same three steps of one call, told with its slot: its arguments
    // as they stream (at most their first part), the loop taking it up
    // (with the preview of its whole arguments), and its result. A sink that
    // keeps no slots hears them as the calls above.
    virtual void surfaceToolArguments(ToolCallSlot slot, const std::string& name, const std::string& partialArgs) {
        (void)slot;
        surfaceToolStart(name + " \xC2\xB7 " + text::graphemePrefix(partialArgs, 80));
    }
    virtual void surfaceToolTakenUp(ToolCallSlot slot, const std::string& displayName, const std::string& argsPreview) {
        (void)slot;
        (void)argsPreview;
        surfaceToolStart(displayName);
    }
    virtual void surfaceToolFinished(ToolCallSlot slot, const std::string& displayName, const std::string& result) {
        (void)slot;
        surfaceToolResult(displayName, result);
    }
    // The provider asked for the whole answer at once: nothing streams until
    // it is done. `progress` tells how far the server has got, when known.
    virtual void surfaceAnswerComesWhole(const std::string& progress) { (void)progress; }
    // A notice of the client for the user (not the model's words), once per event.
    virtual void surfaceNotice(const std::string& text) { (void)text; }
};

} // namespace vivirov
