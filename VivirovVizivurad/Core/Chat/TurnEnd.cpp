#include "VivirovVizivurad/Core/Chat/TurnEnd.h"

#include "VivirovKit/Providers/ThinkStreamParser.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"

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
        if (!answer.empty()) pillar.append(answer, tail);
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
