#pragma once
#include <memory>
#include <optional>
#include <string>

#include "VivirovKit/Providers/ProviderBase.h"

namespace vivirov {

// A provider with one canned answer, for checks that drive a real turn
// without a model: always ready, one text delta, then the end of the turn.
class StubAgenticProvider final : public ProviderBase {
public:
    StubAgenticProvider(std::string id, std::string displayName, std::optional<std::string> apiKey,
                        std::string model, std::string reply);

    std::string id() const override { return id_; }
    std::string displayName() const override { return displayName_; }
    bool isReady() const override { return true; }
    bool supportsVision() const override { return false; }
    // Ignores its input; never fails, never waits, never calls a tool.
    ProviderResponse stream(const std::vector<ProviderChatMessage>& messages, const std::vector<ToolSchema>& tools,
                            double temperature, const OnDelta& onDelta, std::stop_token cancel = {}) override;

    // The stand-in both turn checks install.
    static std::shared_ptr<StubAgenticProvider> withReply(std::string reply);

private:
    const std::string id_;
    const std::string displayName_;
    const std::string reply_;
};

} // namespace vivirov
