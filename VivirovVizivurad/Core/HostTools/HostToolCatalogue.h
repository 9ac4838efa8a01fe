#pragma once
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovVizivurad/Core/HostTools/DocumentOperations.h"
#include "VivirovVizivurad/Core/HostTools/FileToolPlaces.h"
#include "VivirovVizivurad/Core/HostTools/FleetReadings.h"
#include "VivirovVizivurad/Core/HostTools/HostToolBackends.h"
#include "VivirovVizivurad/Core/HostTools/ToolCallApprover.h"

namespace vivirov {

class ToolExecutionManager;
class ToolRegistry;

// The 25 host tools every agent loop of the chat controller is offered:
// the executor's shell, file, browser, web, swarm and clone tools; the
// document and workspace tools; the fleet report; the image stub; the
// research pass. Handlers never throw: every problem is a result text.
//
// The executor tools are gated at their handler, whoever calls them: a call
// an agent loop's gate has already given its verdict on runs on that
// verdict, so the user meets one card per call; any other call asks here.
class HostToolCatalogue {
public:
    struct Services {
        std::shared_ptr<ToolExecutionManager> executor;
        // The controller's side; the executor tools answer that the
        // assistant is unavailable once it is gone.
        std::shared_ptr<ToolCallApprover> approver;
        std::shared_ptr<DocumentOperations> documents;
        std::shared_ptr<FleetReadings> fleet;
        // Absent: the tool answers that the research swarm is unavailable.
        std::shared_ptr<ResearchSwarm> research;
    };
    // Documents and fleet from the kit; no executor, approver or research swarm.
    static Services kitServices();

    // Adds (or replaces) the 25 tools in `registry`.
    static void registerHostTools(ToolRegistry& registry, Services services);
    // The schemas, in registration order.
    static std::vector<ToolSchema> schemas();

    // {"tool": name, "args": {...}} with "args" left out for no arguments;
    // bytes that are not UTF-8 are replaced, so the text is always written.
    static std::string encodeToolCall(const std::string& name, const std::map<std::string, std::string>& args);
    // Runs one executor call on the loop's verdict on it, else on the
    // card's; refused, it runs nothing.
    static std::string gatedToolHandler(const ProviderToolCall& call, ToolExecutionManager& executor,
                                        ToolCallApprover& approver, std::stop_token stop);
    // Whether a call needs the user's verdict: every call that is not
    // read-only, and every call that asks in every mode.
    static bool needsVerdict(const std::string& tool, const std::map<std::string, std::string>& arguments,
                             const FileToolPlaces& places);
    // Why a call asks the user in every mode, God included, as the card's
    // first line: it writes a start-up file or outside the work and scratch
    // folders, it reads a secret file, or its command wipes, resets or locks
    // the work folder as a whole; "" when the mode decides.
    static std::string whyAlwaysAsk(const std::string& tool, const std::map<std::string, std::string>& arguments,
                                    const FileToolPlaces& places);
    // The file a call writes, as written; none for a call that writes no file.
    static std::optional<std::string> writtenPath(const std::string& tool,
                                                  const std::map<std::string, std::string>& arguments);
    // Tools whose work runs as commands, contained in the sandbox.
    static bool runsCommand(const std::string& tool);
    // The card's body with the reason it asks in every mode first.
    static std::string cardBody(const std::string& body, const std::string& whyAlwaysAsk);
    // The executor tools, gated at their handler.
    static const std::vector<std::string>& executorTools();
    static std::string fleetStatus(FleetReadings& fleet);
    static std::string imageGenerate(FleetReadings& fleet, const std::string& prompt);
};

} // namespace vivirov
