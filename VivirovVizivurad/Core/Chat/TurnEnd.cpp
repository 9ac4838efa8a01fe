#include "VivirovVizivurad/Core/Chat/TurnEnd.h"

#include "VivirovKit/Providers/ThinkStreamParser.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"
#include "VivirovVizivurad/Core/Transcript/BubbleContent.h"

namespace vivirov::turn {

SettledAnswer settleAnswer(PillarContext& pillar, const UUID& assistantID, const std::string& returned) {
    if (!pillar.message(assistantID)) return {returned, false};
    const UUID tail = pillar.lastAnswerRow(assistantID);
    // The returned text carries the reasoning in think tags; unless thinking
    // is to be shown, only its answer part may stand in for the answer.
    if (pillar.answerBytes(assistantID) == 0 && !returned.empty()) {
        const std::string answer = ThinkStreamParser().surfaceReasoning()
                                       ? returned
                                       : text::trimmed(ThinkStreamParser::withoutReasoning(returned));
        if (!answer.empty()) {
            pillar.append(answer, tail);
        } else if (!text::trimmed(returned).empty()) {
            // Reasoning alone (a think tag never closed, or nothing after
            // it) leaves no answer: the row says so instead of a bare "…".
            const std::string notice = std::string(warningNoticeLead) + "The model gave only its reasoning and no answer.";
            pillar.appendNotice(notice, tail);
            return {notice, false};
        }
    }
    // A runaway answer is hundreds of megabytes, and this runs on the GUI
    // thread: it is neither copied nor scanned here.
    if (pillar.answerBytes(assistantID) >= PillarContext::largeText)
        return {pillar.answerText(assistantID, kHeldAnswerBytes), true};
    std::string content = pillar.answerText(assistantID);
    const std::string note = fabricationNote(content);
    if (note.empty()) return {std::move(content), false};
    pillar.appendNotice(note, tail);
    return {content + note, false};
}

UUID noticeRow(PillarContext& pillar, const UUID& assistantID, bool failed) {
    if (!pillar.message(assistantID)) return assistantID;
    const size_t bytes = pillar.answerBytes(assistantID);
    if (bytes <= BubbleContent::maxShownBytes) return assistantID;
    if (failed && bytes >= PillarContext::largeText) {
        pillar.keepAnswerStart(assistantID, BubbleContent::maxShownBytes);
        pillar.appendNotice("\n\n\u2026 shown in part: the rest of the " +
                                QString::number(double(bytes) / (1 << 20), 'f', 1).toStdString() +
                                " MB answer was not kept",
                            pillar.lastAnswerRow(assistantID));
    }
    return pillar.appendNoticeRow();
}

std::string saveTurn(PillarContext& pillar, const UUID& assistantID, const UUID& convoID,
                     const std::string& fallback, bool checkOnSave) {
    if (!pillar.message(assistantID)) {
        if (!fallback.empty()) pillar.persist(Role::assistant, fallback, convoID);
        return fallback;
    }
    std::function<std::string(std::string_view)> check;
    if (checkOnSave) check = fabricationNote;
    pillar.persistTurn(assistantID, convoID, std::move(check));
    return pillar.answerWithNotice(assistantID, kHeldAnswerBytes);
}

void releaseAside(std::string text) {
    if (text.size() < PillarContext::largeText) return;
    WorkerPool::shared().submit([text = std::move(text)] {});
}

} // namespace vivirov::turn
