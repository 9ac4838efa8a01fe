#pragma once
// The end of a chat turn's answer on the GUI thread: the answer settles in
// its rows and is saved. An answer of any size costs the GUI thread only
// what it does not copy: a large one is checked and copied on the save queue.
#include <string>

#include "VivirovKit/Support/UUID.h"

namespace vivirov {
class PillarContext;
}

namespace vivirov::turn {

// Of a large answer's text, what a settled turn keeps at hand on the GUI
// thread (its log line shows far less).
inline constexpr size_t kHeldAnswerBytes = 64 * 1024;

struct SettledAnswer {
    // The answer with its catalogue notice; of a large answer only its start.
    std::string text;
    // A large answer: its catalogue check runs as it is saved (saveTurn),
    // and the notice, when due, comes under it a moment later.
    bool checkOnSave = false;
};

// When the answer came only as the response's content (`returned`), it fills
// the row; then the catalogue notice is added when due. The answer is the
// text of every answer row of the turn (text after a tool call stands in a
// row of its own, below that call). When the rows are gone, `returned` is
// the answer.
SettledAnswer settleAnswer(PillarContext& pillar, const UUID& assistantID, const std::string& returned);

// The row the app's notices at the end of a turn go under: its answer, or,
// when the answer is longer than its bubble shows, a row of their own below
// it, where they are seen. A failed turn's runaway answer (of
// PillarContext::largeText or more) first lets go of all but the start its
// bubble shows, saying so, so that it costs what it shows.
UUID noticeRow(PillarContext& pillar, const UUID& assistantID, bool failed);

// Saves the turn's rows as they stand: its answers (a failed one with the
// app's notice under what the model said, so a reload still shows why), its
// tool calls and their results, in their order. When the rows are gone (the
// transcript was replaced meanwhile), `fallback` is saved as the answer.
// `checkOnSave`: the answer's catalogue check runs with the save.
// Returns the start of the turn's answer text, notices included.
std::string saveTurn(PillarContext& pillar, const UUID& assistantID, const UUID& convoID,
                     const std::string& fallback, bool checkOnSave = false);

// Lets a text go: a large one (the provider's copy of a runaway answer) is
// freed on a worker, since handing hundreds of megabytes back to the system
// takes the GUI thread tens of milliseconds.
void releaseAside(std::string text);

} // namespace vivirov::turn
