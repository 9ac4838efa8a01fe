#pragma once
#include <functional>
#include <string>

#include "VivirovKit/Agentic/AgenticUISink.h"

namespace vivirov {

// Hands an agentic run's visible output to closures. The closures are
// called on the run's threads; whoever builds them hops to the GUI thread
// for what the GUI owns. A loop holds its sink weakly: the builder keeps the
// box alive for the whole run.
class AgenticUISinkBox final : public AgenticUISink {
public:
    using OnText = std::function<void(const std::string&)>;
    // A call's slot and two texts: its name and streamed arguments, its
    // display name and arguments' header, or its display name and result.
    using OnTool = std::function<void(ToolCallSlot, const std::string&, const std::string&)>;
    struct ToolHooks {
        OnTool arguments; // optional
        OnTool takenUp;   // optional
        OnTool finished;  // optional
    };

    AgenticUISinkBox(OnText onText, ToolHooks tools);

    void surfaceText(const std::string& text) override;
    // Every call is told with its slot; the bare forms are not used.
    void surfaceToolStart(const std::string&) override {}
    void surfaceToolResult(const std::string&, const std::string&) override {}
    void surfaceToolArguments(ToolCallSlot slot, const std::string& name, const std::string& partialArgs) override;
    void surfaceToolTakenUp(ToolCallSlot slot, const std::string& displayName, const std::string& header) override;
    void surfaceToolFinished(ToolCallSlot slot, const std::string& displayName, const std::string& result) override;
    void surfaceAnswerComesWhole(const std::string& progress) override;
    void surfaceNotice(const std::string& text) override;
    // Optional: where the provider's word about the answer goes.
    void setOnAnswerComesWhole(OnText f) { onWhole_ = std::move(f); }
    void setOnNotice(OnText f) { onNotice_ = std::move(f); }

private:
    const OnText onText_;
    const ToolHooks tools_;
    OnText onWhole_;
    OnText onNotice_;
};

} // namespace vivirov
