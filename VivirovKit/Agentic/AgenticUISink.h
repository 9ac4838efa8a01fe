#pragma once
#include <string>

namespace vivirov {

// Where a run's visible answer goes: streamed text and tool-call starts and
// results. Calls come one at a time, in order, from the run's threads; an
// implementation that touches the UI hops to the GUI thread itself.
class AgenticUISink {
public:
    virtual ~AgenticUISink() = default;
    virtual void surfaceText(const std::string& text) = 0;
    virtual void surfaceToolStart(const std::string& label) = 0;
    virtual void surfaceToolResult(const std::string& displayName, const std::string& result) = 0;
    // The provider asked for the whole answer at once: nothing streams until
    // it is done. `progress` tells how far the server has got, when known.
    virtual void surfaceAnswerComesWhole(const std::string& progress) { (void)progress; }
    // A notice of the client for the user (not the model's words), once per event.
    virtual void surfaceNotice(const std::string& text) { (void)text; }
};

} // namespace vivirov
