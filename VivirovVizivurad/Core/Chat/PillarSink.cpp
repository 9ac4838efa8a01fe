/*
 * Carries an agentic run's callbacks, which may arrive on any thread, into changes of a
 * PillarContext made on the GUI thread. Streamed text goes straight into the pillar's coalescer
 * under the turn's epoch. Row changes and provider notices are posted with postToGui and act only
 * if `alive()` still holds when they run there. Rows that may be new go through placeToolRow,
 * which drains the coalescer first and brackets the post with rowPosted and rowPlaced. Each
 * closure holds a raw pointer to the pillar, and rowPlaced is called on it even after `alive()`
 * has turned false.
 */
#include "VivirovVizivurad/Core/Chat/PillarSink.h"

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"

namespace vivirov {

namespace {
constexpr const char* kSummaryMarker = "\xF0\x9F\x93\x9D Summarized:";

// A row that may be new goes in after the text streamed before it: that
// text is taken now, in the run's order, so that text the run writes later
// cannot land above the row.
void placeToolRow(PillarContext* target, const std::function<bool()>& alive, std::function<void()> show) {
    // The drain happens on the calling thread before the post, so text appended after this point
    // stays in the coalescer and lands below the row.
    auto before = target->coalescer().takeAll();
    // Paired with rowPlaced inside the posted closure, which runs whether or not `alive()` holds,
    // so every rowPosted is matched.
    target->rowPosted();
    postToGui([target, alive, before, show = std::move(show)] {
        if (alive()) {
            // The taken text goes to the target it was coalesced for, ahead of the row that show()
            // adds.
            target->placeStreamed(before.text, before.target);
            show();
        }
        target->rowPlaced();
    });
}

} // namespace

void showProviderWord(PillarContext& pillar, const StreamDelta& delta, std::function<bool()> alive) {
    const auto* word = std::get_if<StreamDelta::Notice>(&delta.value);
    // Only Notice deltas are handled; any other delta returns here without posting.
    if (!word) return;
    PillarContext* target = &pillar;
    // The notice is copied into the closure because the delta need not outlive the post.
    postToGui([target, alive = std::move(alive), word = *word] {
        if (!alive()) return;
        // An answerComesWhole notice sets the wait flag with its progress text; every other kind
        // is kept as a turn notice.
        if (word.kind == StreamDelta::Notice::Kind::answerComesWhole) target->setAnswerComesWhole(true, word.text);
        else target->noteTurnNotice(word.text);
    });
}

std::shared_ptr<AgenticUISinkBox> makePillarSink(PillarContext& pillar, int epoch, std::function<bool()> alive) {
    PillarContext* target = &pillar;
    auto box = std::make_shared<AgenticUISinkBox>(
        [target, epoch, alive](const std::string& text) {
            // Text without the summary marker is ordinary stream output, appended on the calling
            // thread rather than posted.
            if (text.find(kSummaryMarker) == std::string::npos) {
                target->coalescer().append(text, epoch);
                return;
            }
            // A chunk holding the marker is never appended to the stream: it becomes its own
            // tool-call row named context_summary, whose content keeps the raw text and whose
            // result is the trimmed copy.
            placeToolRow(target, alive, [target, text] {
                ChatMessage row;
                row.id = UUID::random();
                row.role = Role::toolCall;
                row.content = text;
                row.toolName = "context_summary";
                row.toolArgsPreview = "compacted";
                row.toolResult = text::trimmed(text);
                target->appendTurnRow(std::move(row));
            });
        },
        AgenticUISinkBox::ToolHooks{
            [target, alive](ToolCallSlot slot, const std::string& name, const std::string& partialArgs) {
                placeToolRow(target, alive, [target, slot, name, partialArgs] {
                    target->setAnswerComesWhole(false); // the round's answer is here
                    target->showToolArguments(slot, name, partialArgs);
                });
            },
            [target, alive](ToolCallSlot slot, const std::string& displayName, const std::string& header) {
                placeToolRow(target, alive, [target, slot, displayName, header] {
                    // Being taken up also ends any wait for a whole answer, just as arguments
                    // streaming in do.
                    target->setAnswerComesWhole(false);
                    target->showToolTakenUp(slot, displayName, header);
                });
            },
            [target, alive](ToolCallSlot slot, const std::string& displayName, const std::string& result) {
                // Finishing only refers to the call's slot, so it neither drains the coalescer nor
                // is bracketed by rowPosted and rowPlaced.
                postToGui([target, alive, slot, displayName, result] {
                    if (alive()) target->showToolFinished(slot, displayName, result);
                });
            }});
    box->setOnAnswerComesWhole([target, alive](const std::string& progress) {
        // Both box callbacks are rebuilt as StreamDeltas so that they share showProviderWord's
        // GUI-thread handling with deltas from the stream.
        showProviderWord(*target, StreamDelta::answerComesWhole(progress), alive);
    });
    box->setOnNotice([target, alive](const std::string& text) {
        showProviderWord(*target, StreamDelta::notice(text), alive);
    });
    return box;
}

} // namespace vivirov

namespace vivirov {

std::function<void(const std::string&)> pillarToolRunning(PillarContext& pillar, std::function<bool()> alive) {
    PillarContext* target = &pillar;
    // Each call posts its own copy of the display name.
    return [target, alive = std::move(alive)](const std::string& name) {
        postToGui([target, alive, name] {
            if (alive()) target->showToolRunning(name);
        });
    };
}

} // namespace vivirov

namespace vivirov {

std::function<void(const AgentEvent&)> pillarRounds(PillarContext& pillar, int epoch, std::function<bool()> alive) {
    PillarContext* target = &pillar;
    return [target, epoch, alive = std::move(alive)](const AgentEvent& event) {
        const auto* round = std::get_if<AgentEvent::RoundUpdated>(&event.value);
        if (!round) return;
        // The time is read when the event arrives on the run's thread, not when the GUI thread
        // gets to the post, so the round counts from its report.
        postToGui([target, epoch, alive, n = round->n, sent = Clock::current().uptimeNanos()] {
            // A round from an older turn's epoch, or one arriving after streaming stopped, is
            // dropped.
            if (alive() && target->turnEpoch() == epoch && target->isStreaming()) target->beginRound(n, sent);
        });
    };
}

} // namespace vivirov
