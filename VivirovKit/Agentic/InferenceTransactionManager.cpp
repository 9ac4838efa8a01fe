/*
 * Runs one generation by pulling pieces from the session bridge and routing each through ingest()
 * according to the current state. In prose, a complete tool-call envelope is cut out and run, with
 * its result injected back into the session. A complete fence line instead snapshots the session
 * and switches to collecting code. Once the closing fence arrives, resolve() commits the block or
 * rolls back and retries. The block fields (prose_, codeBuffer_, fenceType_, snapshotId_,
 * retryCount_) belong to the run holding runMutex_. Only state_ is shared with other threads,
 * under stateMutex_.
 */
#include "VivirovKit/Agentic/InferenceTransactionManager.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "VivirovKit/Agentic/GraphemeText.h"
#include "VivirovKit/Agentic/ToolCallEnvelope.h"
#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov {

namespace {

constexpr std::string_view fence = "```";
constexpr std::string_view envelopeTag = "<tool_call>";
// flushProse keeps this many user-perceived characters unsent, so a fence or a "<tool_call>" tag
// (11 characters) split across pieces is still whole in prose_ when the next piece arrives.
constexpr size_t heldCharacters = 12;
// Injected after a rollback when the verifier's result carries no penalty string of its own.
const std::string defaultPenalty = "\n// ERROR: invalid syntax, regenerate.\n";

// Trims only spaces and tabs, so "  cpp \t" gives "cpp"; an all-blank text gives an empty string.
std::string trimmedOfBlanks(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

} // namespace

// ---- Tool-call envelopes -----------------------------------------------------

std::optional<InferenceTransactionManager::ToolInvocation>
InferenceTransactionManager::detectToolCall(std::string_view in) {
    GraphemeText text(in);
    auto envelope = ToolCallEnvelope::find(text);
    if (!envelope) return std::nullopt;
    return ToolInvocation{
        std::string(in.substr(0, envelope->tagStart)),
        std::string(in.substr(envelope->innerStart, envelope->innerEnd - envelope->innerStart)),
        std::string(in.substr(envelope->suffixStart)),
    };
}

// ---- Transactions ------------------------------------------------------------

InferenceTransactionManager::InferenceTransactionManager(std::shared_ptr<SessionBridging> bridge,
                                                         std::shared_ptr<CodeVerifier> verifier, int64_t maxRetries,
                                                         OnText onText, OnState onState, ToolHandler toolHandler)
    : bridge_(std::move(bridge)),
      verifier_(std::move(verifier)),
      maxRetries_(std::max<int64_t>(0, maxRetries)),
      onText_(std::move(onText)),
      onState_(std::move(onState)),
      toolHandler_(std::move(toolHandler)) {}

// Returns a copy taken under the lock, so a caller on another thread never sees a state that
// setState is halfway through writing.
InferenceTransactionManager::TransactionState InferenceTransactionManager::state() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

void InferenceTransactionManager::cancel() { cancelled_ = true; }

bool InferenceTransactionManager::stopRequested(const std::stop_token& stop) const {
    return cancelled_ || stop.stop_requested();
}

void InferenceTransactionManager::run(const std::string& prompt, int32_t nCtx, float temperature, float topP,
                                      uint32_t seed, const std::vector<Image>& images, std::stop_token stop) {
    // Held for the whole generation, so the block fields below are touched by one run at a time.
    std::lock_guard runLock(runMutex_);
    // Clears whatever block a previous run left behind before anything is decoded.
    resetBlock();
    generationOver_ = false;

    // On failure the state is left untouched and no images are injected.
    if (!bridge_ || !bridge_->beginSession(prompt, nCtx, temperature, topP, seed)) {
        emitText("[engine error: session begin failed]");
        return;
    }
    try {
        for (const Image& image : images) bridge_->injectImage(image.rgb, image.width, image.height);
        setState(TransactionState::decodingProse());

        // Cancellation is checked only between pieces; a piece already decoded is still ingested
        // in full.
        while (!stopRequested(stop)) {
            SessionBridging::Decoded next = bridge_->decodeNext();
            if (next.finished) break;
            // No yield between pieces: cancel() and state() never wait for
            // the run, so nothing is starved by a tight loop here.
            ingest(next.piece);
        }

        // Blocks that closed within a piece after another block wait in the
        // prose for the next piece; with none to come, they are judged now,
        // so that no complete block reaches the reader unexamined.
        generationOver_ = true;
        // Each found fence may resolve at once and leave its after-close text as new prose, which
        // can hold another fence, so the loop repeats. With generationOver_ set, an invalid block
        // is force-committed instead of retried. A block that never closes leaves the state
        // transactionOpen and ends the loop.
        while (state().kind == TransactionState::Kind::decodingProse) {
            auto open = detectOpenFence(prose_);
            if (!open) break;
            openTransaction(std::move(*open));
        }

        // A block still open at the end is committed as written, with the failure note; nothing
        // follows it.
        if (state().kind == TransactionState::Kind::transactionOpen) {
            forceCommit(codeBuffer_, "");
        } else {
            flushProse(true);
        }
        bridge_->releaseSnapshot();
        bridge_->endSession();
        setState(TransactionState::idle());
    } catch (...) {
        // Leave the session closed and the manager ready for another run.
        try {
            // Cleanup failures are swallowed so the original exception is the one rethrown.
            bridge_->releaseSnapshot();
            bridge_->endSession();
        } catch (...) {
        }
        resetBlock();
        {
            // Set directly, so onState is not called on the failure path.
            std::lock_guard lock(stateMutex_);
            state_ = TransactionState::idle();
        }
        throw;
    }
}

void InferenceTransactionManager::resetBlock() {
    prose_.clear();
    codeBuffer_.clear();
    fenceType_.clear();
    snapshotId_ = -1;
    retryCount_ = 0;
}

void InferenceTransactionManager::setState(TransactionState next) {
    {
        std::lock_guard lock(stateMutex_);
        state_ = next;
    }
    if (onState_) onState_(next);
}

void InferenceTransactionManager::emitText(const std::string& text) {
    if (onText_) onText_(text);
}

void InferenceTransactionManager::ingest(const std::string& piece) {
    // The state is read once; a mid-step state cannot occur here, because setState returns to
    // decodingProse or transactionOpen before ingest is called again.
    switch (state().kind) {
    case TransactionState::Kind::transactionOpen: {
        codeBuffer_ += piece;
        // The whole buffer is searched on each piece, so a closing fence split across two pieces
        // is found once its last backtick arrives.
        size_t close = codeBuffer_.find(fence);
        if (close != std::string::npos)
            resolve(codeBuffer_.substr(0, close), codeBuffer_.substr(close + fence.size()));
        return;
    }
    case TransactionState::Kind::idle:
    case TransactionState::Kind::decodingProse:
        prose_ += piece;
        // When an envelope or fence was consumed, the remaining prose is neither flushed nor
        // examined until the next piece.
        if (!handleCallOrFence()) flushProse(false);
        return;
    default:
        return; // mid-step states take no text
    }
}

// Only the first envelope or fence line is handled; whatever follows it is
// examined when the next piece arrives.
bool InferenceTransactionManager::handleCallOrFence() {
    // The envelope detector needs the opening tag; looking for it first keeps
    // plain prose cheap.
    if (toolHandler_ && prose_.find(envelopeTag) != std::string::npos) {
        // The text before the envelope goes out before the tool runs; the text after it becomes
        // the new prose.
        if (auto call = detectToolCall(prose_)) {
            if (!call->prefix.empty()) emitText(call->prefix);
            prose_ = std::move(call->suffix);
            runTool(call->inner);
            return true;
        }
    }
    if (auto open = detectOpenFence(prose_)) {
        openTransaction(std::move(*open));
        return true;
    }
    return false;
}

void InferenceTransactionManager::openTransaction(OpenFence open) {
    if (!open.prefix.empty()) emitText(open.prefix);
    fenceType_ = std::move(open.language);
    prose_.clear();
    codeBuffer_ = std::move(open.rest);
    // The snapshot is taken before the state turns transactionOpen, and every retry of this block
    // rolls back to this same id.
    snapshotId_ = bridge_->takeSnapshot();
    retryCount_ = 0;
    setState(TransactionState::transactionOpen(snapshotId_, fenceType_));
    // The text after the fence line may already hold the whole block, so the close is checked now
    // rather than on the next piece.
    size_t close = codeBuffer_.find(fence);
    if (close != std::string::npos) resolve(codeBuffer_.substr(0, close), codeBuffer_.substr(close + fence.size()));
}

void InferenceTransactionManager::runTool(const std::string& json) {
    setState(TransactionState::executingTool(extractToolName(json)));
    std::string result;
    try {
        // Exceptions become result text, so a failing tool neither ends the run nor leaves the
        // model without a tool_result.
        result = toolHandler_(json);
    } catch (const std::exception& error) {
        result = std::string("error: ") + error.what();
    } catch (...) {
        result = "error: the tool failed";
    }
    // These are the same tags FabricationGuard::splitToolResults treats as backing text.
    bridge_->injectText("\n<tool_result>\n" + result + "\n</tool_result>\n");
    setState(TransactionState::decodingProse());
}

void InferenceTransactionManager::resolve(std::string body, std::string afterClose) {
    setState(TransactionState::validating(fenceType_));
    ValidationResult verdict = verifier_ ? verifier_->validateCodeBlock(body, fenceType_) : ValidationResult{};
    if (verdict.isValid) {
        emitText(std::string(fence) + fenceType_ + "\n" + body + std::string(fence));
        endTransaction(std::move(afterClose));
        return;
    }
    // Once the session has stopped generating, nothing could rewrite the block.
    if (retryCount_ < maxRetries_ && !generationOver_) {
        ++retryCount_;
        setState(TransactionState::rollingBack(retryCount_));
        bridge_->rollback(snapshotId_);
        bridge_->injectText(verdict.penaltyString.value_or(defaultPenalty));
        // Any code decoded after the snapshot is discarded together with the rejected attempt.
        codeBuffer_.clear();
        setState(TransactionState::penaltyInjected(retryCount_));
        // The rejected text after the closing fence goes with the attempt.
        setState(TransactionState::transactionOpen(snapshotId_, fenceType_));
        return;
    }
    forceCommit(body, std::move(afterClose));
}

void InferenceTransactionManager::forceCommit(const std::string& body, std::string afterClose) {
    std::string text = std::string(fence) + fenceType_ + "\n" + body;
    // Ensures the failure note starts on its own line.
    if (!text::endsWith(body, "\n")) text += "\n";
    text += "[SYSTEM: Code validation failed after " + std::to_string(maxRetries_ + 1) + " attempts]\n";
    text += fence;
    emitText(text);
    endTransaction(std::move(afterClose));
}

void InferenceTransactionManager::endTransaction(std::string afterClose) {
    bridge_->releaseSnapshot();
    snapshotId_ = -1;
    codeBuffer_.clear();
    // The after-close text is examined only when the next piece arrives, or in run's final fence
    // loop.
    prose_ = std::move(afterClose);
    setState(TransactionState::decodingProse());
}

void InferenceTransactionManager::flushProse(bool all) {
    if (all) {
        // A final flush emits everything, including a tail or a partial tag or fence.
        if (!prose_.empty()) emitText(std::exchange(prose_, {}));
    } else if (prose_.find(envelopeTag) != std::string::npos) {
        // The envelope may still complete.
    } else if (size_t at = prose_.find(fence); at != std::string::npos) {
        // The text before an incomplete fence line goes out now; from the fence on, it waits until
        // the line completes.
        if (at > 0) emitText(prose_.substr(0, at));
        prose_.erase(0, at);
    } else {
        GraphemeText chars(prose_);
        if (chars.size() > heldCharacters) {
            // With 20 characters buffered, the first 8 are emitted and the last 12 stay.
            size_t cut = chars.byteStart(chars.size() - heldCharacters);
            emitText(prose_.substr(0, cut));
            prose_.erase(0, cut);
        }
    }
    setState(TransactionState::decodingProse());
}

std::string InferenceTransactionManager::extractToolName(std::string_view jsonText) {
    auto parsed = json::parse(text::trimmed(jsonText));
    if (!parsed || !parsed->is_object()) return "tool";
    auto tool = json::stringMember(*parsed, "tool");
    if (!tool) return "tool";
    if (*tool == "execute_bash") return "Bash";
    if (*tool == "read_file") return "Read File";
    if (*tool == "write_file") return "Write File";
    return *tool;
}

std::optional<InferenceTransactionManager::OpenFence> InferenceTransactionManager::detectOpenFence(std::string_view text) {
    // A fence counts only once the line feed ending its line has arrived. For "see\n```cpp\nint
    // x;", the prefix is "see\n", the language "cpp" and the rest "int x;".
    size_t at = text.find(fence);
    if (at == std::string_view::npos) return std::nullopt;
    size_t lineEnd = text.find('\n', at + fence.size());
    if (lineEnd == std::string_view::npos) return std::nullopt;
    return OpenFence{std::string(text.substr(0, at)),
                     trimmedOfBlanks(text.substr(at + fence.size(), lineEnd - at - fence.size())),
                     std::string(text.substr(lineEnd + 1))};
}

} // namespace vivirov
