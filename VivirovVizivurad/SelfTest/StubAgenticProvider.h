#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VivirovKit/Providers/ProviderTypes.h"

namespace vivirov {

// A provider with one canned answer, for checks that drive a real turn
// without a model: always ready, one text delta, then the end of the turn.
class StubAgenticProvider final : public LLMProvider {
public:
    StubAgenticProvider(std::string id, std::string displayName, std::optional<std::string> apiKey,
                        std::string model, std::string reply);

    std::string id() const override { return id_; }
    std::string displayName() const override { return displayName_; }
    bool isReady() const override { return true; }
    bool supportsVision() const override { return false; }
    std::optional<std::string> apiKey() const override;
    void setApiKey(std::optional<std::string> key) override;
    std::string model() const override;
    void setModel(std::string model) override;
    // Ignores its input; never fails, never waits, never calls a tool.
    ProviderResponse stream(const std::vector<ProviderChatMessage>& messages, const std::vector<ToolSchema>& tools,
                            double temperature, const OnDelta& onDelta, std::stop_token cancel = {}) override;

    // The stand-in both turn checks install.
    static std::shared_ptr<StubAgenticProvider> withReply(std::string reply);

private:
    const std::string id_;
    const std::string displayName_;
    const std::string reply_;
    mutable std::mutex mutex_; // the key and model may be set while a turn streams
    std::optional<std::string> apiKey_;
    std::string model_;
};

} // namespace vivirov
