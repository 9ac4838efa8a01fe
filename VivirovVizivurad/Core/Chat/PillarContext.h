#pragma once
#include <atomic>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "VivirovKit/Agentic/AgenticUISink.h"
#include "VivirovKit/Agentic/ArtifactEngine.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Chat/TransactionState.h"
#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovVizivurad/Core/EngineHost/StreamCoalescer.h"
#include "VivirovVizivurad/Core/Store/ChatMessage.h"
#include "VivirovVizivurad/Core/Store/StoreRecords.h"
#include "VivirovVizivurad/Core/Transcript/ToolOutcome.h"
#include "VivirovVizivurad/Core/Transcript/WholeAnswerWait.h"

namespace vivirov {

class AgentActivityModel;
class DatabaseManager;
class SwarmOrchestrator;

// The transcript of one kind of conversation (chat or co-work): its rows,
// the conversation they belong to, the streaming state of the current turn,
// the drain that moves streamed text into the assistant row at a readable
// pace, and the saving of rows to the store.
//
// GUI thread only, except the coalescer, which producers append to from any
// thread with the epoch startStream() returned.
class PillarContext : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString input READ inputText WRITE setInputText NOTIFY inputChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(float cognitiveEntropy READ cognitiveEntropy WRITE setCognitiveEntropy NOTIFY cognitiveEntropyChanged)
    Q_PROPERTY(QString lastStats READ lastStatsText NOTIFY lastStatsChanged)
    Q_PROPERTY(QString activeConversationID READ activeConversationText NOTIFY activeConversationIDChanged)

public:
    enum class FlushRate { none, hot, cold };

    // Grapheme clusters a smooth tick moves; the rate is 480 a second at most.
    static constexpr int smoothTickChars = 4;
    // 1/120 s while the pillar streams or an agent runs, 1/12 s otherwise.
    static constexpr std::chrono::milliseconds hotInterval{8};
    static constexpr std::chrono::milliseconds coldInterval{83};

    // `db` outlives the pillar: saves still queued when it is destroyed are
    // written first. The meter and the activity model default to the
    // process-wide ones.
    PillarContext(ConversationKind kind, DatabaseManager& db, SwarmOrchestrator* swarm = nullptr,
                  AgentActivityModel* activity = nullptr, QObject* parent = nullptr);
    ~PillarContext() override;

    ConversationKind kind() const { return kind_; }
    DatabaseManager& database() const { return db_; }

    // Rows, oldest first.
    const std::vector<ChatMessage>& messages() const { return messages_; }
    const ChatMessage* message(const UUID& id) const;
    void appendMessage(ChatMessage row);
    void setMessages(std::vector<ChatMessage> rows);
    // A tool or summary row of the running turn, placed in the order of
    // events: after the answer text shown so far (later text then goes into
    // a new answer row below it), or before the answer row while that is
    // still empty.
    void appendTurnRow(ChatMessage row);
    // The answer rows of the turn whose first answer row is `first`: it and
    // the assistant rows after it up to the next user row.
    // Their model text, joined; at most its first `maxBytes` (cut at a character).
    std::string answerText(const UUID& first, size_t maxBytes = std::string::npos) const;
    // Their whole text, the app's notice included; at most its first `maxBytes`.
    std::string answerWithNotice(const UUID& first, size_t maxBytes = std::string::npos) const;
    // The size of their model text, counted without copying it.
    size_t answerBytes(const UUID& first) const;
    // Puts text taken from the coalescer into the row it was streamed for.
    void placeStreamed(const std::string& text, const std::optional<UUID>& target);
    // A turn row is on its way to the GUI thread (callable from any thread):
    // until it is placed, the drain holds later text back so it cannot land above it.
    // The text written before the row was taken with it, so the row's own
    // placing drains nothing either: what waits in the coalescer came after.
    void rowPosted() { rowsInFlight_.fetch_add(1); }
    void rowPlaced() { rowsInFlight_.fetch_sub(1); }
    UUID lastAnswerRow(const UUID& first) const;

    const std::string& input() const { return input_; }
    void setInput(std::string input);
    const std::optional<Artifact>& currentArtifact() const { return currentArtifact_; }
    void clearArtifact();
    // Shows an artifact that no turn produced (until the next turn's own).
    void showArtifact(const Artifact& artifact);
    bool isStreaming() const { return isStreaming_; }
    void setStreaming(bool streaming);
    const TransactionState& transactionState() const { return transactionState_; }
    void setTransactionState(TransactionState state);
    float cognitiveEntropy() const { return cognitiveEntropy_; }
    void setCognitiveEntropy(float entropy);
    const std::string& lastStats() const { return lastStats_; }
    void setLastStats(std::string stats);
    const std::vector<std::string>& synapticRecall() const { return synapticRecall_; }
    const std::vector<uint32_t>& synapticRecallIDs() const { return synapticRecallIDs_; }
    void setSynapticRecall(std::vector<std::string> titles, std::vector<uint32_t> ids);
    const std::optional<UUID>& activeConversationID() const { return activeConversationID_; }
    void setActiveConversationID(std::optional<UUID> id);
    const std::optional<UUID>& turnConversationID() const { return turnConvoID_; }

    StreamCoalescer& coalescer() { return coalescer_; }
    int turnEpoch() const { return turnEpoch_; }
    FlushRate flushRate() const;
    // The armed timer (a new one each time the rate changes); null when none.
    const QTimer* flushTimer() const { return flushTimer_.get(); }

    // The conversation of the starting turn: the active one, or a new id.
    UUID beginTurnConversation();
    // Appends text to the row with that id; nothing when there is none.
    void append(std::string_view text, const UUID& id);
    // Appends a notice of the app to the row: shown with it, never sent back
    // to a model as the row's own words; saved with the answer of a turn that
    // failed, so the failure outlives a reload.
    void appendNotice(std::string_view text, const UUID& id);
    // An empty row below the turn's rows for the app's notices alone (they
    // are never the model's words); returns its id.
    UUID appendNoticeRow();
    // Keeps of each answer row of the turn whose first answer row is
    // `first` only its first `bytes` (cut at a character; a notice already
    // under it stays) and lets the rest go off this thread.
    void keepAnswerStart(const UUID& first, size_t bytes);
    // Adds an executing tool row and returns its id.
    UUID appendToolStart(const std::string& name, const std::string& argsPreview);
    // Puts a result into the latest executing row of that tool (an empty
    // name takes the latest executing row), else into the latest executing row.
    void completeTool(const std::string& name, const std::string& result);

    // Each call of the running turn has one row, found by its slot (its
    // round and its place in the round), so parallel calls of one tool keep
    // their own arguments and results.
    // Its arguments stream in: the row, made at the first fragment, names
    // what the call acts on as soon as that has arrived ("assembling…" till then).
    void showToolArguments(ToolCallSlot slot, const std::string& name, const std::string& partialArgs);
    // The loop takes it up: the row (made now when nothing streamed) takes
    // the tool's display name and the header of its whole arguments. It
    // waits for its verdict, so the badge does not say it executes yet.
    void showToolTakenUp(ToolCallSlot slot, const std::string& displayName, const std::string& header);
    // The verdict let the call run.
    void showToolRunning(const std::string& name);
    // Its result, into its own row (completeTool() when it has none).
    void showToolFinished(ToolCallSlot slot, const std::string& displayName, const std::string& result);
    // The result a row gets when its turn ended without running it, and when
    // the turn was stopped while it ran.
    static constexpr const char* toolNotRun = ToolOutcome::notRunResult;
    static constexpr const char* toolStopped = ToolOutcome::stoppedResult;

    // Notices the provider gave while the turn ran (a server that runs no
    // tools): shown under the last row from the moment they come, kept until
    // the turn's answer settles or is stopped, then shown under it.
    void noteTurnNotice(std::string text);
    const std::vector<std::string>& turnNotices() const { return turnNotices_; }
    std::vector<std::string> takeTurnNotices() { return std::exchange(turnNotices_, {}); }
    // The running round's answer comes whole, not streamed: until it arrives
    // the answer row says it is on its way, and a line under the last row
    // says which round waits and how long. `progress` tells how far the
    // server has got with that answer.
    void setAnswerComesWhole(bool whole, std::string progress = {});
    bool answerComesWhole() const { return wait_.waiting; }
    const WholeAnswerWait& wholeAnswerWait() const { return wait_; }
    // A new round of the turn sends its request at `sentNanos` (uptime): an
    // earlier round's wait is over.
    void beginRound(int round, uint64_t sentNanos);

    // A turn's rows exist: the pillar streams, and `assistantRow` is the
    // turn's answer from now on, also while nothing streams into it yet (a
    // kill during the recall still saves it beside its question).
    void beginAnswer(const UUID& assistantRow);
    // Starts streaming into `assistantRow`; producers tag their appends with
    // the returned epoch.
    int startStream(const UUID& assistantRow);
    // Normal end: everything buffered reaches the row first.
    void endTurn();
    // What cut a turn short: the kill switch (or the user leaving the
    // session), or the app's quit.
    enum class StopCause { stopped, quit };
    // The mark a stopped turn's answer gets.
    static std::string stopNotice(StopCause cause);
    // Kill-switch end: buffered and late text is dropped; a streaming turn's
    // rows are saved as they stand, its answer marked as stopped.
    void voidTurn(StopCause cause = StopCause::stopped);

    // Saves a row in the background. Rows of one pillar reach the store in
    // the order of these calls, each stamped with the time of its call.
    void persist(Role role, const std::string& content, const UUID& conversationID);
    // The same for a row with what it shows beyond its text.
    void persist(const ChatMessage& row, const UUID& conversationID);
    // Saves every row of the turn `answerRow` belongs to (the rows after
    // its prompt, up to the next prompt), in their order, in one write: the
    // answers, the tool calls with their results and the summaries.
    // A text of largeText bytes or more is not copied on the calling thread:
    // the save copies it on its own queue, and the row keeps it unchanged
    // until then. `noteOnSave`, when given, runs there over the turn's answer
    // (its model text); what it returns is put under the answer as the app's
    // notice, in the save and then in the row.
    void persistTurn(const UUID& answerRow, const UUID& conversationID,
                     std::function<std::string(std::string_view)> noteOnSave = {});
    static constexpr size_t largeText = size_t(1) << 20;
    // The same, into the turn's conversation (begun here when there is none).
    void persist(Role role, const std::string& content);
    // Titles a conversation of this kind in the background, after the saves
    // asked for before; a failure is ignored.
    void persistTitle(const UUID& conversationID, const std::string& title);
    // Deletes a conversation with everything stored under it, after the
    // saves asked for before (so none of them brings it back); a failure is logged.
    void deleteConversation(const UUID& conversationID);
    // Blocks until every save asked for so far is written (or has failed).
    void waitForSaves();

    // Shows the stored conversation `preferred` when it is still there, else
    // the newest of this kind; `done` runs on the GUI thread afterwards, also
    // when nothing changed.
    void loadFromDatabase(std::function<void()> done = {}, std::optional<UUID> preferred = std::nullopt);
    // Shows one stored conversation, unless another was chosen meanwhile.
    void load(const UUID& conversationID, std::function<void()> done = {});

    // The drain: (re)arm the timer, move buffered text, one timer tick.
    void armFlush(bool hot);
    void drain(bool smooth);
    void flushTick();

signals:
    // Any published change (lets an owner forward its observers).
    void changed();
    // Rows were added, removed or replaced.
    void messagesChanged();
    // The row at `index` changed in place (text appended, tool finished).
    void messageChanged(int index);
    void inputChanged();
    void currentArtifactChanged();
    void isStreamingChanged(bool streaming);
    void transactionStateChanged();
    void cognitiveEntropyChanged();
    void lastStatsChanged();
    void synapticRecallChanged();
    void activeConversationIDChanged();

private:
    QString inputText() const { return QString::fromStdString(input_); }
    void setInputText(const QString& text) { setInput(text.toStdString()); }
    QString lastStatsText() const { return QString::fromStdString(lastStats_); }
    QString activeConversationText() const;

    std::optional<size_t> indexOf(const UUID& id) const;
    // Where text coalesced for `target` goes: the turn's newest answer row.
    std::optional<size_t> textRow(const UUID& target);
    std::vector<size_t> answerRows(const UUID& first) const;
    // Saves `rows` in the background, in place of the stored messages
    // `replacing` (in one write); returns the stored ids given to the rows.
    std::vector<UUID> persistRows(std::vector<ChatMessage> rows, const UUID& conversationID,
                                  std::vector<UUID> replacing = {});
    // Saves, in their order, the running turn's rows that settled since the
    // last call (a tool call with its result, an answer row text no longer
    // goes into), so a crash mid-turn loses at most the row still being
    // written; the turn's final save takes their place.
    void saveSettledRows();
    void appendToRow(size_t index, std::string_view text);
    // Moves what the coalescer holds onto the end of row `index` in one step.
    void placeRest(size_t index);
    // Puts a notice that arrived after the row was saved under the row.
    void placeNotice(const UUID& row, const std::string& notice);
    // Waits until no save still copies `text`, a row's text about to change.
    void settleLoan(const std::string& text);
    void rebuildIndex();
    void refreshArtifact(bool streaming);
    void stopFlush();
    void finishTurnState();
    // Ends every spinner the turn left: no row stays executing after it.
    void settleTools(const char* result);
    void setToolRow(size_t index, const std::function<void(ChatMessage&)>& change);

    ConversationKind kind_;
    std::vector<ChatMessage> messages_;
    std::unordered_map<UUID, size_t> rowIndex_; // id -> index into messages_
    std::string input_;
    std::optional<Artifact> currentArtifact_;
    bool isStreaming_ = false;
    WholeAnswerWait wait_;
    std::vector<std::string> turnNotices_;
    TransactionState transactionState_;
    float cognitiveEntropy_ = 0;
    std::string lastStats_;
    std::vector<std::string> synapticRecall_;
    std::vector<uint32_t> synapticRecallIDs_;
    std::optional<UUID> activeConversationID_;
    std::optional<UUID> turnConvoID_;
    StreamCoalescer coalescer_;
    int turnEpoch_ = 0;
    // The running turn's tool rows by their calls' slots.
    std::map<ToolCallSlot, UUID> slotRows_;
    std::optional<UUID> streamRow_; // the first answer row of the latest turn
    std::optional<UUID> answerTail_; // the answer row its text now goes into
    bool answerBehindRows_ = false;  // a turn row came after the tail's text
    // The running turn's rows saved as they settled: row id, stored id.
    std::vector<std::pair<UUID, UUID>> settledSaved_;
    std::atomic<int> rowsInFlight_{0};
    // Row texts saves copy on their queue, with the latch each save counts
    // down once it has its copies (see persistTurn).
    struct Loan {
        const char* text;
        std::shared_ptr<std::latch> copied;
    };
    std::vector<Loan> loans_;
    std::unique_ptr<QTimer> flushTimer_;
    bool flushHot_ = true;
    DatabaseManager& db_;
    SwarmOrchestrator& swarm_;
    AgentActivityModel& activity_;
    GuiLife<PillarContext> life_{this};
    // Last: destroyed first, so pending saves finish while the rest exists.
    SerialQueue saves_;
};

} // namespace vivirov
