/*
 * A provider with a fixed identity and reply, and a key and model that may change. The key and
 * model sit behind one mutex, so they can be set from another thread while a turn streams. stream
 * answers every request with the same reply.
 */
#include "VivirovVizivurad/SelfTest/StubAgenticProvider.h"

namespace vivirov {

// The initialiser list follows the members' declaration order (id, name, reply, key, model), not
// the parameter order.
StubAgenticProvider::StubAgenticProvider(std::string id, std::string displayName, std::optional<std::string> apiKey,
                                         std::string model, std::string reply)
    : id_(std::move(id)), displayName_(std::move(displayName)), reply_(std::move(reply)), apiKey_(std::move(apiKey)),
      model_(std::move(model)) {}

std::shared_ptr<StubAgenticProvider> StubAgenticProvider::withReply(std::string reply) {
    // The id "stub-agentic", no key and the model "stub" are fixed; only the reply varies.
    return std::make_shared<StubAgenticProvider>("stub-agentic", "Stub (E2E)", std::nullopt, "stub", std::move(reply));
}

std::optional<std::string> StubAgenticProvider::apiKey() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so a concurrent setApiKey cannot change it mid-read.
    return apiKey_;
}

void StubAgenticProvider::setApiKey(std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    apiKey_ = std::move(key);
}

std::string StubAgenticProvider::model() const {
    std::lock_guard lock(mutex_);
    return model_;
}

void StubAgenticProvider::setModel(std::string model) {
    std::lock_guard lock(mutex_);
    model_ = std::move(model);
}

ProviderResponse StubAgenticProvider::stream(const std::vector<ProviderChatMessage>&, const std::vector<ToolSchema>&,
                                             double, const OnDelta& onDelta, std::stop_token) {
    // The whole reply goes out as one delta when a callback is given, and again as the response
    // content, so readers of either see the same text; the cancel token is never checked.
    if (onDelta) onDelta(StreamDelta::text(reply_));
    ProviderResponse response;
    response.content = reply_;
    response.stopReason = StopReason::endTurn();
    return response;
}

} // namespace vivirov
