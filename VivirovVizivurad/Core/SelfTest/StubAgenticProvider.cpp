/*
 * Implements a provider whose every stream call returns its fixed reply.
 */
#include "VivirovVizivurad/Core/SelfTest/StubAgenticProvider.h"

namespace vivirov {

StubAgenticProvider::StubAgenticProvider(std::string id, std::string displayName, std::optional<std::string> apiKey,
                                         std::string model, std::string reply)
    : ProviderBase(std::move(apiKey), std::move(model)), id_(std::move(id)), displayName_(std::move(displayName)),
      reply_(std::move(reply)) {}

std::shared_ptr<StubAgenticProvider> StubAgenticProvider::withReply(std::string reply) {
    // The id, display name and model are fixed and no API key is given, so instances differ only
    // in their reply.
    return std::make_shared<StubAgenticProvider>("stub-agentic", "Stub (E2E)", std::nullopt, "stub", std::move(reply));
}

ProviderResponse StubAgenticProvider::stream(const std::vector<ProviderChatMessage>&, const std::vector<ToolSchema>&,
                                             double, const OnDelta& onDelta, std::stop_token) {
    // A missing delta callback only skips the delta; the full reply is still returned with an
    // end-of-turn stop.
    if (onDelta) onDelta(StreamDelta::text(reply_));
    ProviderResponse response;
    response.content = reply_;
    response.stopReason = StopReason::endTurn();
    return response;
}

} // namespace vivirov
