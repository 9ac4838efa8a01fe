#pragma once
// Decodes the server-sent event stream of one OpenAI-style chat-completions
// call, line by line: text and reasoning (split by ThinkStreamParser), tool
// call fragments with argument progress, finish reason and usage; then
// assembles the turn's ProviderResponse.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovKit/Providers/ThinkStreamParser.h"
#include "VivirovKit/Support/Json.h"

namespace vivirov {

class OpenAIStreamDecoder {
public:
    // Bytes of argument text a progress event carries: the arguments' head,
    // where the command or path a call acts on stands.
    static constexpr size_t kProgressHead = 1024;

    // `providerID` decides the Rizeru clean-up of the final content;
    // `surfaceReasoning` none follows VIVIROV_THINKING.
    OpenAIStreamDecoder(std::string providerID, OnDelta onDelta, std::optional<bool> surfaceReasoning = std::nullopt);

    // One line of the body, without its terminator. Returns false once the
    // stream has said "[DONE]": nothing after it is read. An event nested past
    // the stated depth throws LLMProviderError::decoding.
    bool consumeLine(std::string_view line);
    // The end of the stream: flushes held-back text, emits the assembled tool
    // calls and returns the turn. A call whose arguments nest past the stated
    // depth throws LLMProviderError::decoding: it is never run without them.
    ProviderResponse finish();

    static StopReason mapFinishReason(const std::string& reason);

private:
    void handleChunk(const json::Value& chunk);
    void handleToolFragment(const json::Value& fragment);
    void emitPieces(const std::vector<ThinkStreamParser::Piece>& pieces);

    std::string providerID_;
    OnDelta onDelta_;
    ThinkStreamParser think_;
    std::string answer_;
    std::map<int64_t, std::string> ids_, names_, arguments_;
    int64_t largestIndex_ = -1;
    bool toolCallsSeen_ = false;
    StopReason stopReason_ = StopReason::endTurn();
    int64_t promptTokens_ = 0, completionTokens_ = 0;
};

} // namespace vivirov
