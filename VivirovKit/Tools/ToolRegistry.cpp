/*
 * Keeps tool schemas and handlers behind one mutex. hostTools_ holds in-process registrations,
 * tools_ holds what dispatch uses, and plugins_ and pluginOwner_ record which plug-in holds each
 * name. Registering a host tool takes the name back from any plug-in. A later plug-in set shadows
 * both the host and earlier plug-ins. When a plug-in gives a name up, the newest other plug-in
 * listing it inherits the name, else the host entry returns. dispatch copies the handler out under
 * the lock and runs it unlocked.
 */
#include "VivirovKit/Tools/ToolRegistry.h"

#include <exception>

#include "VivirovKit/Tools/ToolVocabulary.h"

namespace vivirov {

void ToolRegistry::registerTool(ToolSchema schema, ToolHandler handler) {
    // An empty handler still registers the schema, and dispatch then reports the tool as unknown.
    if (!handler) return registerTool(std::move(schema), CallToolHandler());
    registerTool(std::move(schema), CallToolHandler([handler = std::move(handler)](const ProviderToolCall& call,
                                                                                   std::stop_token stop) {
                     // The adapter passes on only the call's arguments and the stop token.
                     return handler(call.arguments, std::move(stop));
                 }));
}

void ToolRegistry::registerTool(ToolSchema schema, CallToolHandler handler) {
    // A shared pointer lets dispatch keep a handler alive after a re-registration replaces it
    // mid-call.
    Entry entry{std::move(schema), std::make_shared<const CallToolHandler>(std::move(handler))};
    std::lock_guard guard(lock_);
    const std::string name = entry.schema.name;
    // The host copy is kept so it can be restored later. Erasing the owner means no plug-in's
    // later release can remove this registration.
    hostTools_[name] = entry;
    tools_[name] = std::move(entry);
    pluginOwner_.erase(name);
}

void ToolRegistry::registerTool(ToolSchema schema, PlainToolHandler handler) {
    // An empty plain handler becomes an empty ToolHandler, which in turn registers an empty
    // CallToolHandler.
    if (!handler) return registerTool(std::move(schema), ToolHandler());
    registerTool(std::move(schema),
                 ToolHandler([handler = std::move(handler)](const std::map<std::string, std::string>& args,
                                                           std::stop_token) { return handler(args); }));
}

std::string ToolRegistry::dispatch(const ProviderToolCall& call, std::stop_token stop) const {
    std::shared_ptr<const CallToolHandler> handler;
    {
        std::lock_guard guard(lock_);
        auto it = tools_.find(call.name);
        if (it != tools_.end()) handler = it->second.handler;
    }
    // A missing name and an empty handler give the same unknown-tool text.
    if (!handler || !*handler) return "error: unknown tool '" + call.name + "'";
    // Exceptions become error text, so one throwing tool cannot unwind into the caller.
    try {
        return (*handler)(call, std::move(stop));
    } catch (const std::exception& e) {
        return "error: " + call.name + " threw: " + e.what();
    } catch (...) {
        return "error: " + call.name + " threw: unknown error";
    }
}

std::vector<ToolSchema> ToolRegistry::schema() const {
    std::lock_guard guard(lock_);
    std::vector<ToolSchema> out;
    out.reserve(tools_.size());
    for (const auto& [name, entry] : tools_) out.push_back(entry.schema);
    return out;
}

// The entry's handler returns the same fixed text on every call.
ToolRegistry::Entry ToolRegistry::pluginEntry(const ToolSchema& schema, const std::string& pluginID) {
    // Plug-in tools run outside this process; calling one here only explains that.
    std::string text = "error: '" + schema.name + "' is a plugin tool (" + pluginID +
                       ") with no in-process handler; route via the host MCP server.";
    auto handler =
        std::make_shared<const CallToolHandler>([text](const ProviderToolCall&, std::stop_token) { return text; });
    return Entry{schema, std::move(handler)};
}

// Called with lock_ held. The releasing plug-in must already be out of plugins_, or it could
// inherit its own name back; setPluginTools extracts it first.
void ToolRegistry::releaseName(const std::string& name, const std::string& pluginID) {
    auto owner = pluginOwner_.find(name);
    // Stored by someone else since (a host registration or another plug-in): keep it.
    if (owner == pluginOwner_.end() || owner->second != pluginID) return;

    const std::string* heir = nullptr;
    const ToolSchema* heirSchema = nullptr;
    uint64_t newest = 0;
    for (const auto& [id, set] : plugins_) {
        auto it = set.tools.find(name);
        // The highest generation wins: if plug-ins A (generation 2) and B (generation 5) both list
        // "x", B inherits it.
        if (it != set.tools.end() && (!heir || set.generation > newest)) {
            heir = &id;
            heirSchema = &it->second;
            newest = set.generation;
        }
    }
    if (heir) {
        tools_[name] = pluginEntry(*heirSchema, *heir);
        owner->second = *heir;
        return;
    }
    // With no plug-in left listing the name, the host entry returns if one exists; otherwise the
    // name is dropped.
    pluginOwner_.erase(owner);
    if (auto host = hostTools_.find(name); host != hostTools_.end())
        tools_[name] = host->second;
    else
        tools_.erase(name);
}

void ToolRegistry::setPluginTools(const std::vector<ToolSchema>& tools, const std::string& pluginID) {
    std::lock_guard guard(lock_);
    // Extracting the old set before releasing its names keeps this plug-in from being chosen as
    // its own heir.
    if (auto old = plugins_.extract(pluginID)) {
        for (const auto& [name, schema] : old.mapped().tools) releaseName(name, pluginID);
    }
    // An empty list only withdraws the plug-in, so pluginEnabled becomes false.
    if (tools.empty()) return;

    PluginSet set;
    // Generations only grow, so the set stored last ranks newest in releaseName.
    set.generation = ++generation_;
    for (const auto& schema : tools) {
        // This shadows any host entry in tools_; hostTools_ still keeps that entry for when the
        // plug-in lets the name go.
        tools_[schema.name] = pluginEntry(schema, pluginID);
        pluginOwner_[schema.name] = pluginID;
        set.tools[schema.name] = schema;
    }
    plugins_[pluginID] = std::move(set);
}

bool ToolRegistry::pluginEnabled(const std::string& pluginID) const {
    std::lock_guard guard(lock_);
    auto it = plugins_.find(pluginID);
    return it != plugins_.end() && !it->second.tools.empty();
}

// Labels come from ToolVocabulary.
std::string ToolRegistry::displayName(std::string_view toolName) { return ToolVocabulary::label(toolName); }

} // namespace vivirov
