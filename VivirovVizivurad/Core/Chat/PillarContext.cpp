#include "VivirovVizivurad/Core/Chat/PillarContext.h"

#include <algorithm>

#include "VivirovKit/Agentic/ToolCallPreview.h"
#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/Chat/Publish.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "VivirovVizivurad/Core/Store/StoredRow.h"

namespace vivirov {

namespace {

// An executing tool row, as every tool start makes it.
// A streamed call's header until what it acts on has arrived.
constexpr const char* assemblingHeader = "assembling\xE2\x80\xA6";

ChatMessage toolRow(const std::string& name, const std::string& argsPreview) {
    ChatMessage row;
    row.id = UUID::random();
    row.role = Role::toolCall;
    row.toolName = name;
    row.toolArgsPreview = argsPreview;
    row.toolExecuting = true;
    return row;
}

// The role's name as the persistence failure line spells it.
const char* roleCaseName(Role role) {
    switch (role) {
    case Role::user: return "user";
    case Role::assistant: return "assistant";
    case Role::toolCall: return "toolCall";
    }
    return "assistant";
}

// Appends `text` to `out` while `out` is shorter than `maxBytes`, cut at a
// character.
void appendUpTo(std::string& out, std::string_view text, size_t maxBytes) {
    if (out.size() >= maxBytes) return;
    size_t take = std::min(text.size(), maxBytes - out.size());
    if (take < text.size())
        while (take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
    out.append(text.substr(0, take));
}

// The record a save writes of `row`, with `content` as its text.
Message storedRecord(const ChatMessage& row, std::string content, const UUID& conversationID, double time) {
    Message record(UUID::random(), conversationID, databaseRoleText(row.role), std::move(content), std::nullopt,
                   std::nullopt, time);
    record.detail = storedRow::detail(row);
    return record;
}

// Writes the records of one save; a failure is logged.
void writeRecords(DatabaseManager& db, ConversationKind kind, Role role, const UUID& conversationID,
                  const std::vector<Message>& records, const std::vector<UUID>& replacing) {
    try {
        db.ensureConversation(conversationID, kind, "");
        if (replacing.empty()) db.appendMessageBatch(records);
        else db.replaceMessages(replacing, records);
    } catch (const std::exception& e) {
        logLine(std::string("[vivirov] [pillar:") + conversationKindText(kind) + "] persist FAILED (role=" +
                roleCaseName(role) + "): " + e.what());
    }
}

std::vector<ChatMessage> mappedRows(const std::vector<Message>& stored) {
    std::vector<ChatMessage> rows;
    rows.reserve(stored.size());
    for (const auto& m : stored) rows.push_back(storedRow::transcriptRow(m));
    return rows;
}

} // namespace

PillarContext::PillarContext(ConversationKind kind, DatabaseManager& db, SwarmOrchestrator* swarm,
                             AgentActivityModel* activity, QObject* parent)
    : QObject(parent),
      kind_(kind),
      db_(db),
      swarm_(swarm ? *swarm : SwarmOrchestrator::shared()),
      activity_(activity ? *activity : AgentActivityModel::shared()),
      saves_(std::string("com.dudive.vivirov.pillar.") + conversationKindText(kind)) {}

PillarContext::~PillarContext() = default;

// MARK: rows and published state

const ChatMessage* PillarContext::message(const UUID& id) const {
    auto index = indexOf(id);
    return index ? &messages_[*index] : nullptr;
}

std::optional<size_t> PillarContext::indexOf(const UUID& id) const {
    auto it = rowIndex_.find(id);
    if (it == rowIndex_.end()) return std::nullopt;
    return it->second;
}

void PillarContext::rebuildIndex() {
    rowIndex_.clear();
    rowIndex_.reserve(messages_.size());
    // The first row with an id wins, as a search from the start would find.
    for (size_t i = 0; i < messages_.size(); ++i) rowIndex_.try_emplace(messages_[i].id, i);
}

void PillarContext::appendMessage(ChatMessage row) {
    rowIndex_.try_emplace(row.id, messages_.size());
    messages_.push_back(std::move(row));
    emit messagesChanged();
    emit changed();
}

void PillarContext::appendTurnRow(ChatMessage row) {
    drain(false); // text the model wrote before this row stands above it
    const auto tail = answerTail_ ? indexOf(*answerTail_) : std::nullopt;
    if (tail && *tail + 1 == messages_.size() && messages_[*tail].content.empty()) {
        messages_.insert(messages_.begin() + std::ptrdiff_t(*tail), std::move(row));
        rebuildIndex();
        emit messagesChanged();
        emit changed();
        return;
    }
    if (tail) answerBehindRows_ = true;
    appendMessage(std::move(row));
}

std::optional<size_t> PillarContext::textRow(const UUID& target) {
    if (!streamRow_ || target != *streamRow_ || !answerTail_) return indexOf(target);
    if (answerBehindRows_) {
        answerBehindRows_ = false;
        ChatMessage next;
        next.id = UUID::random();
        next.role = Role::assistant;
        answerTail_ = next.id;
        appendMessage(std::move(next));
        saveSettledRows(); // the answer above the new row is done
    }
    return indexOf(*answerTail_);
}

std::vector<size_t> PillarContext::answerRows(const UUID& first) const {
    std::vector<size_t> rows;
    auto start = indexOf(first);
    if (!start) return rows;
    for (size_t i = *start; i < messages_.size(); ++i) {
        if (messages_[i].role == Role::user) break;
        if (messages_[i].role == Role::assistant) rows.push_back(i);
    }
    return rows;
}

std::string PillarContext::answerText(const UUID& first, size_t maxBytes) const {
    std::string text;
    // Appended straight from the rows: a runaway answer is copied once.
    for (size_t i : answerRows(first)) {
        const ChatMessage& row = messages_[i];
        appendUpTo(text, std::string_view(row.content).substr(0, row.noticeAt.value_or(std::string::npos)), maxBytes);
    }
    return text;
}

std::string PillarContext::answerWithNotice(const UUID& first, size_t maxBytes) const {
    std::string text;
    for (size_t i : answerRows(first)) appendUpTo(text, messages_[i].content, maxBytes);
    return text;
}

size_t PillarContext::answerBytes(const UUID& first) const {
    size_t bytes = 0;
    for (size_t i : answerRows(first))
        bytes += std::min(messages_[i].content.size(), messages_[i].noticeAt.value_or(std::string::npos));
    return bytes;
}

UUID PillarContext::lastAnswerRow(const UUID& first) const {
    auto rows = answerRows(first);
    return rows.empty() ? first : messages_[rows.back()].id;
}

void PillarContext::setMessages(std::vector<ChatMessage> rows) {
    std::erase_if(loans_, [](const Loan& loan) { return loan.copied->try_wait(); });
    if (!loans_.empty()) {
        // Texts a save still copies go with the rows they are in, freed on
        // the save queue after it (and not here).
        auto gone = std::make_shared<std::vector<ChatMessage>>(std::exchange(messages_, std::move(rows)));
        saves_.async([gone] {});
        loans_.clear();
    } else {
        messages_ = std::move(rows);
    }
    rebuildIndex();
    emit messagesChanged();
    emit changed();
}

void PillarContext::settleLoan(const std::string& text) {
    std::erase_if(loans_, [&](const Loan& loan) {
        if (loan.text != text.data()) return loan.copied->try_wait();
        loan.copied->wait();
        return true;
    });
}

void PillarContext::appendToRow(size_t index, std::string_view text) {
    std::string& content = messages_[index].content;
    settleLoan(content);
    // A runaway answer grows to the stream's bound in one step: doubling
    // would copy hundreds of megabytes inside a frame, and capacity never
    // written costs no memory.
    constexpr size_t largeRow = size_t(1) << 20;
    const size_t needed = content.size() + text.size();
    if (needed > content.capacity() && needed > largeRow) content.reserve(std::max(LLMProviderSupport::kMaxStreamBytes, 2 * needed));
    content.append(text);
    emit messageChanged(int(index));
    emit changed();
}

void PillarContext::setInput(std::string input) {
    publish(*this, input_, std::move(input), &PillarContext::inputChanged);
}

void PillarContext::clearArtifact() {
    publish(*this, currentArtifact_, std::optional<Artifact>{}, &PillarContext::currentArtifactChanged);
}

void PillarContext::showArtifact(const Artifact& artifact) {
    publish(*this, currentArtifact_, std::optional<Artifact>(artifact), &PillarContext::currentArtifactChanged);
}

void PillarContext::setStreaming(bool streaming) {
    if (streaming == isStreaming_) return;
    isStreaming_ = streaming;
    emit isStreamingChanged(streaming);
    emit changed();
}

void PillarContext::setTransactionState(TransactionState state) {
    publish(*this, transactionState_, std::move(state), &PillarContext::transactionStateChanged);
}

void PillarContext::setCognitiveEntropy(float entropy) {
    publish(*this, cognitiveEntropy_, entropy, &PillarContext::cognitiveEntropyChanged);
}

void PillarContext::setLastStats(std::string stats) {
    publish(*this, lastStats_, std::move(stats), &PillarContext::lastStatsChanged);
}

void PillarContext::setSynapticRecall(std::vector<std::string> titles, std::vector<uint32_t> ids) {
    synapticRecall_ = std::move(titles);
    synapticRecallIDs_ = std::move(ids);
    emit synapticRecallChanged();
    emit changed();
}

void PillarContext::setActiveConversationID(std::optional<UUID> id) {
    // Published even when unchanged: choosing the same conversation again is news to observers.
    activeConversationID_ = id;
    emit activeConversationIDChanged();
    emit changed();
}

QString PillarContext::activeConversationText() const {
    return activeConversationID_ ? QString::fromStdString(activeConversationID_->string()) : QString();
}

// MARK: turns

UUID PillarContext::beginTurnConversation() {
    UUID id = activeConversationID_.value_or(UUID::random());
    setActiveConversationID(id);
    turnConvoID_ = id;
    return id;
}

void PillarContext::append(std::string_view text, const UUID& id) {
    if (auto index = indexOf(id)) appendToRow(*index, text);
}

void PillarContext::appendNotice(std::string_view text, const UUID& id) {
    // Of a turn's answer, the notice goes under the last thing that happened.
    auto index = textRow(id);
    if (!index) return;
    if (!messages_[*index].noticeAt) messages_[*index].noticeAt = messages_[*index].content.size();
    appendToRow(*index, text);
}

UUID PillarContext::appendNoticeRow() {
    ChatMessage row;
    row.id = UUID::random();
    row.role = Role::assistant;
    row.noticeAt = 0;
    const UUID id = row.id;
    appendMessage(std::move(row));
    return id;
}

void PillarContext::keepAnswerStart(const UUID& first, size_t bytes) {
    for (size_t i : answerRows(first)) {
        ChatMessage& row = messages_[i];
        const size_t modelBytes = row.noticeAt.value_or(row.content.size());
        if (modelBytes <= bytes) continue;
        settleLoan(row.content);
        size_t end = bytes;
        while (end > 0 && (static_cast<unsigned char>(row.content[end]) & 0xC0) == 0x80) --end;
        std::string kept = row.content.substr(0, end);
        if (row.noticeAt) {
            kept.append(row.content, modelBytes);
            row.noticeAt = end;
        }
        // Handing hundreds of megabytes back to the system is left to the save queue.
        auto gone = std::make_shared<std::string>(std::exchange(row.content, std::move(kept)));
        saves_.async([gone] {});
        emit messageChanged(int(i));
    }
    emit changed();
}

UUID PillarContext::appendToolStart(const std::string& name, const std::string& argsPreview) {
    ChatMessage row = toolRow(name, argsPreview);
    UUID id = row.id;
    appendTurnRow(std::move(row));
    setTransactionState(TransactionState::executingTool(name));
    return id;
}

void PillarContext::completeTool(const std::string& name, const std::string& result) {
    auto executing = [](const ChatMessage& m) { return m.role == Role::toolCall && m.toolExecuting; };
    std::optional<size_t> target;
    for (size_t i = messages_.size(); i-- > 0 && !target;) {
        const auto& m = messages_[i];
        if (executing(m) && (name.empty() || m.toolName == name)) target = i;
    }
    for (size_t i = messages_.size(); i-- > 0 && !target;)
        if (executing(messages_[i])) target = i;
    if (target) {
        messages_[*target].toolExecuting = false;
        emit messageChanged(int(*target));
        messages_[*target].toolResult = result;
        emit messageChanged(int(*target));
        emit changed();
        saveSettledRows();
    }
    setTransactionState(TransactionState::decodingProse());
}

void PillarContext::setToolRow(size_t index, const std::function<void(ChatMessage&)>& change) {
    change(messages_[index]);
    emit messageChanged(int(index));
    emit changed();
    if (!messages_[index].toolExecuting) saveSettledRows();
}

void PillarContext::showToolArguments(ToolCallSlot slot, const std::string& name, const std::string& partialArgs) {
    // A client names the call "tool" until its name arrives.
    constexpr const char* unnamed = "tool";
    std::string header = ToolCallPreview::partialHeader(partialArgs);
    if (header.empty()) header = assemblingHeader;
    if (auto found = slotRows_.find(slot); found != slotRows_.end()) {
        const auto index = indexOf(found->second);
        if (!index) return;
        const ChatMessage& row = messages_[*index];
        const bool named = name != unnamed && row.toolName == unnamed;
        // Most fragments change nothing the row shows.
        if (!named && row.toolArgsPreview == header) return;
        setToolRow(*index, [&](ChatMessage& changed) {
            if (named) changed.toolName = name;
            changed.toolArgsPreview = header;
        });
        return;
    }
    ChatMessage row = toolRow(name, header);
    slotRows_[slot] = row.id;
    appendTurnRow(std::move(row));
}

void PillarContext::showToolTakenUp(ToolCallSlot slot, const std::string& displayName, const std::string& header) {
    if (auto found = slotRows_.find(slot); found != slotRows_.end()) {
        if (auto index = indexOf(found->second)) {
            setToolRow(*index, [&](ChatMessage& row) {
                row.toolName = displayName;
                row.toolArgsPreview = header;
            });
            return;
        }
    }
    ChatMessage row = toolRow(displayName, header);
    slotRows_[slot] = row.id;
    appendTurnRow(std::move(row));
}

void PillarContext::showToolRunning(const std::string& name) {
    setTransactionState(TransactionState::executingTool(name));
}

void PillarContext::showToolFinished(ToolCallSlot slot, const std::string& displayName, const std::string& result) {
    auto found = slotRows_.find(slot);
    auto index = found == slotRows_.end() ? std::nullopt : indexOf(found->second);
    if (!index || !messages_[*index].toolExecuting) return completeTool(displayName, result);
    setToolRow(*index, [&](ChatMessage& row) {
        row.toolExecuting = false;
        row.toolResult = result;
    });
    setTransactionState(TransactionState::decodingProse());
}

void PillarContext::settleTools(const char* result) {
    slotRows_.clear();
    for (size_t i = 0; i < messages_.size(); ++i)
        if (messages_[i].role == Role::toolCall && messages_[i].toolExecuting)
            setToolRow(i, [&](ChatMessage& row) {
                row.toolExecuting = false;
                row.toolResult = result;
            });
}

void PillarContext::beginAnswer(const UUID& assistantRow) {
    if (streamRow_ != assistantRow) settledSaved_.clear();
    streamRow_ = assistantRow;
    answerTail_ = assistantRow;
    answerBehindRows_ = false;
    setStreaming(true);
}

void PillarContext::noteTurnNotice(std::string text) {
    if (std::find(turnNotices_.begin(), turnNotices_.end(), text) != turnNotices_.end()) return;
    turnNotices_.push_back(std::move(text));
    // Shown under the rows at once, not only once the answer settles.
    if (!messages_.empty()) emit messageChanged(int(messages_.size() - 1));
    emit changed();
}

void PillarContext::setAnswerComesWhole(bool whole, std::string progress) {
    if (!whole) progress.clear();
    if (wait_.waiting == whole && wait_.progress == progress) return;
    wait_.waiting = whole;
    wait_.progress = std::move(progress);
    if (!messages_.empty()) emit messageChanged(int(messages_.size() - 1));
    emit changed();
}

void PillarContext::beginRound(int round, uint64_t sentNanos) {
    setAnswerComesWhole(false);
    wait_.round = round;
    wait_.sinceNanos = sentNanos;
}

int PillarContext::startStream(const UUID& assistantRow) {
    beginRound(1, Clock::current().uptimeNanos());
    turnNotices_.clear();
    slotRows_.clear();
    if (streamRow_ != assistantRow) settledSaved_.clear();
    streamRow_ = assistantRow;
    answerTail_ = assistantRow;
    answerBehindRows_ = false;
    ++turnEpoch_;
    coalescer_.begin(assistantRow, turnEpoch_);
    setStreaming(true);
    armFlush(true);
    return turnEpoch_;
}

void PillarContext::placeRest(size_t index) {
    settleLoan(messages_[index].content);
    coalescer_.takeAllOnto(messages_[index].content);
    emit messageChanged(int(index));
    emit changed();
}

void PillarContext::placeNotice(const UUID& row, const std::string& notice) {
    const auto index = indexOf(row);
    if (!index) return; // the rows were replaced: the save has the notice
    if (!messages_[*index].noticeAt) messages_[*index].noticeAt = messages_[*index].content.size();
    appendToRow(*index, notice);
}

void PillarContext::endTurn() {
    // The paced drain leaves most of a runaway answer here: it joins its row
    // without being copied.
    while (!coalescer_.isEmpty()) {
        const auto target = coalescer_.target();
        const auto index = target ? textRow(*target) : std::nullopt;
        if (index) placeRest(*index);
        else coalescer_.takeAll();
    }
    refreshArtifact(false);
    stopFlush();
    settleTools(toolNotRun);
    finishTurnState();
}

std::string PillarContext::stopNotice(StopCause cause) {
    return std::string(stopNoticeLead) +
           (cause == StopCause::quit ? "Stopped when Vivirov quit." : "Stopped before it finished.");
}

void PillarContext::voidTurn(StopCause cause) {
    drain(true);
    const bool wasStreaming = isStreaming_;
    ++turnEpoch_;
    coalescer_.reset(); // epoch 0 belongs to no turn: the voided producer's appends are refused
    stopFlush();
    settleTools(toolStopped);
    // The answer row, also when tool rows came after it.
    const auto answer = streamRow_ ? indexOf(*streamRow_) : std::nullopt;
    if (wasStreaming && answer && messages_[*answer].role == Role::assistant) {
        // What the provider said during the turn stands above the stop.
        for (const auto& notice : takeTurnNotices()) appendNotice(std::string(warningNoticeLead) + notice, *streamRow_);
        appendNotice(stopNotice(cause), *streamRow_);
        persistTurn(*streamRow_, turnConvoID_ ? *turnConvoID_ : beginTurnConversation());
    }
    // Saved once: a later stop must not save this turn's answer into another turn.
    streamRow_.reset();
    answerTail_.reset();
    finishTurnState();
}

void PillarContext::finishTurnState() {
    setAnswerComesWhole(false);
    setStreaming(false);
    setTransactionState(TransactionState::idle());
    setCognitiveEntropy(0);
    swarm_.endTurn();
}

// MARK: saving and loading

void PillarContext::persist(Role role, const std::string& content, const UUID& conversationID) {
    ChatMessage row;
    row.role = role;
    row.content = content;
    persistRows({std::move(row)}, conversationID);
}

void PillarContext::persist(const ChatMessage& row, const UUID& conversationID) {
    persistRows({row}, conversationID);
}

void PillarContext::persistTurn(const UUID& answerRow, const UUID& conversationID,
                                std::function<std::string(std::string_view)> noteOnSave) {
    const auto at = indexOf(answerRow);
    if (!at) return;
    size_t begin = *at;
    while (begin > 0 && messages_[begin - 1].role != Role::user) --begin;
    size_t end = *at;
    while (end < messages_.size() && messages_[end].role != Role::user) ++end;
    // Rows of this turn saved as they settled give way to the whole turn.
    std::vector<UUID> replacing;
    std::erase_if(settledSaved_, [&](const std::pair<UUID, UUID>& saved) {
        const auto row = indexOf(saved.first);
        if (!row || *row < begin || *row >= end) return false;
        replacing.push_back(saved.second);
        return true;
    });
    // The records, with the large texts left for the save to copy on its
    // queue: on this thread a copy of a runaway answer would stall the window.
    std::vector<Message> records;
    std::vector<std::pair<size_t, std::string_view>> lent;
    std::vector<std::pair<size_t, size_t>> answers; // record, the size of its model text
    std::optional<size_t> tail;                     // the record of the answer row notices go under
    std::string tailDetail;                         // its detail once a notice is under it
    const UUID tailRow = lastAnswerRow(answerRow);
    for (size_t i = begin; i < end; ++i) {
        const ChatMessage& row = messages_[i];
        const bool large = row.content.size() >= largeText;
        if (large) lent.emplace_back(records.size(), row.content);
        if (row.role == Role::assistant) answers.emplace_back(records.size(), row.noticeAt.value_or(row.content.size()));
        if (row.id == tailRow && noteOnSave) {
            tail = records.size();
            ChatMessage noted{row.id, row.role, {}, row.toolName, row.toolArgsPreview, row.toolResult,
                              row.toolExecuting, row.noticeAt.value_or(row.content.size()), row.attachedFiles,
                              row.attachedText};
            tailDetail = storedRow::detail(noted);
        }
        records.push_back(storedRecord(row, large ? std::string() : row.content, conversationID,
                                       db_.nextMessageTime(conversationID.string())));
    }
    if (records.empty()) return;
    auto copied = std::make_shared<std::latch>(1);
    for (const auto& [record, text] : lent) loans_.push_back({text.data(), copied});
    saves_.async([db = &db_, kind = kind_, role = messages_[begin].role, conversationID, records = std::move(records),
                  lent = std::move(lent),
                  copied, answers = std::move(answers), tail, tailDetail = std::move(tailDetail), tailRow,
                  noteOnSave = std::move(noteOnSave), replacing = std::move(replacing),
                  self = life_.weak()]() mutable {
        for (const auto& [record, text] : lent) records[record].content.assign(text);
        copied->count_down();
        if (noteOnSave && tail) {
            std::string joined;
            std::string_view answer;
            if (answers.size() == 1) {
                answer = std::string_view(records[answers[0].first].content).substr(0, answers[0].second);
            } else {
                for (const auto& [record, bytes] : answers) joined.append(records[record].content, 0, bytes);
                answer = joined;
            }
            const std::string notice = noteOnSave(answer);
            if (!notice.empty()) {
                records[*tail].content += notice;
                records[*tail].detail = std::move(tailDetail);
                postToGui([self, tailRow, notice] {
                    if (auto* pillar = GuiLife<PillarContext>::resolve(self)) pillar->placeNotice(tailRow, notice);
                });
            }
        }
        writeRecords(*db, kind, role, conversationID, records, replacing);
    });
}

void PillarContext::saveSettledRows() {
    if (!isStreaming_ || !streamRow_ || !turnConvoID_) return;
    const auto at = indexOf(*streamRow_);
    if (!at) return;
    size_t i = *at;
    while (i > 0 && messages_[i - 1].role != Role::user) --i;
    for (; i < messages_.size() && messages_[i].role != Role::user; ++i) {
        const ChatMessage& row = messages_[i];
        const bool saved = std::any_of(settledSaved_.begin(), settledSaved_.end(),
                                       [&](const std::pair<UUID, UUID>& s) { return s.first == row.id; });
        if (saved) continue;
        // The tail's text is done once a turn row stands below it: more
        // text opens a row of its own. A tool call followed by a slow round
        // must not hold the call back.
        const bool openTail = answerTail_ && row.id == *answerTail_ && !answerBehindRows_;
        const bool settled = row.role == Role::toolCall ? !row.toolExecuting : !openTail;
        // In order: a row still open holds back the rows after it.
        if (!settled) return;
        settledSaved_.emplace_back(row.id, persistRows({row}, *turnConvoID_).front());
    }
}

std::vector<UUID> PillarContext::persistRows(std::vector<ChatMessage> rows, const UUID& conversationID,
                                             std::vector<UUID> replacing) {
    if (rows.empty()) return {};
    // The times are taken now, and the store makes each later than the
    // conversation's previous row; the serial queue keeps the writes in the
    // same order, so a reload shows the rows as they were added.
    std::vector<Message> records;
    records.reserve(rows.size());
    for (auto& row : rows) {
        // The rows are this save's own copies: their text moves on rather than being copied again.
        std::string content = std::move(row.content);
        records.push_back(storedRecord(row, std::move(content), conversationID,
                                       db_.nextMessageTime(conversationID.string())));
    }
    std::vector<UUID> ids;
    for (const auto& record : records) ids.push_back(record.uuid());
    const Role role = rows.front().role;
    saves_.async([db = &db_, kind = kind_, role, records = std::move(records), replacing = std::move(replacing),
                  conversationID] { writeRecords(*db, kind, role, conversationID, records, replacing); });
    return ids;
}

void PillarContext::persist(Role role, const std::string& content) {
    UUID id = turnConvoID_ ? *turnConvoID_ : beginTurnConversation();
    persist(role, content, id);
}

void PillarContext::persistTitle(const UUID& conversationID, const std::string& title) {
    saves_.async([db = &db_, kind = kind_, conversationID, title] {
        // Each step on its own: the title is still tried when the row exists already.
        try {
            db->ensureConversation(conversationID, kind, "");
        } catch (const std::exception&) {
        }
        try {
            db->updateTitle(conversationID, title);
        } catch (const std::exception&) {
        }
    });
}

void PillarContext::deleteConversation(const UUID& conversationID) {
    saves_.async([db = &db_, kind = kind_, conversationID] {
        try {
            db->deleteConversation(conversationID);
        } catch (const std::exception& e) {
            logLine(std::string("[vivirov] [pillar:") + conversationKindText(kind) + "] delete FAILED: " + e.what());
        }
    });
}

void PillarContext::waitForSaves() {
    saves_.sync([] {});
}


void PillarContext::loadFromDatabase(std::function<void()> done, std::optional<UUID> preferred) {
    // A turn begun while the store is read owns the transcript: the load
    // then changes nothing.
    const int epoch = turnEpoch_;
    const std::optional<UUID> turn = turnConvoID_;
    auto untouched = [epoch, turn](const PillarContext& pillar) {
        return pillar.turnEpoch_ == epoch && pillar.turnConvoID_ == turn && !pillar.isStreaming_;
    };
    WorkerPool::shared().submit([db = &db_, kind = kind_, self = life_.weak(), untouched, preferred,
                                 done = std::move(done)]() mutable {
        std::optional<Conversation> newest;
        try {
            auto list = db->conversations(kind);
            if (!list.empty()) newest = list.front();
            for (const Conversation& each : list)
                if (preferred && each.uuid() == *preferred) newest = each;
        } catch (const std::exception&) {
        }
        if (!newest) {
            postToGui([done] { if (done) done(); });
            return;
        }
        const UUID id = newest->uuid();
        std::optional<std::vector<Message>> stored;
        try {
            stored = db->messages(id);
        } catch (const std::exception&) {
        }
        postToGui([self, id, untouched, stored = std::move(stored), done] {
            auto* pillar = GuiLife<PillarContext>::resolve(self);
            if (pillar && untouched(*pillar)) {
                pillar->setActiveConversationID(id);
                if (stored) pillar->setMessages(mappedRows(*stored));
            }
            if (done) done();
        });
    });
}

void PillarContext::load(const UUID& conversationID, std::function<void()> done) {
    setActiveConversationID(conversationID);
    WorkerPool::shared().submit([db = &db_, conversationID, self = life_.weak(), done = std::move(done)]() mutable {
        std::optional<std::vector<Message>> stored;
        try {
            stored = db->messages(conversationID);
        } catch (const std::exception&) {
        }
        postToGui([self, conversationID, stored = std::move(stored), done] {
            // Another conversation chosen meanwhile wins, whichever read ended first.
            auto* pillar = GuiLife<PillarContext>::resolve(self);
            if (pillar && pillar->activeConversationID_ == conversationID)
                pillar->setMessages(stored ? mappedRows(*stored) : std::vector<ChatMessage>{});
            if (done) done();
        });
    });
}

// MARK: drain

PillarContext::FlushRate PillarContext::flushRate() const {
    if (!flushTimer_) return FlushRate::none;
    return flushHot_ ? FlushRate::hot : FlushRate::cold;
}

void PillarContext::armFlush(bool hot) {
    flushHot_ = hot;
    flushTimer_ = std::make_unique<QTimer>();
    flushTimer_->setTimerType(Qt::PreciseTimer);
    flushTimer_->setInterval(hot ? hotInterval : coldInterval);
    // Queued: the tick runs in its own turn of the loop and may replace the
    // timer that fired it.
    connect(flushTimer_.get(), &QTimer::timeout, this, &PillarContext::flushTick, Qt::QueuedConnection);
    flushTimer_->start();
}

void PillarContext::stopFlush() {
    flushTimer_.reset();
}

void PillarContext::flushTick() {
    drain(true);
    if (isStreaming_) {
        if (!flushHot_) armFlush(true);
        return;
    }
    const bool running = activity_.isRunning();
    if (running != flushHot_) armFlush(running);
}

void PillarContext::drain(bool smooth) {
    if (rowsInFlight_.load() > 0) return;
    auto taken = coalescer_.drain(smooth ? smoothTickChars : 0);
    placeStreamed(taken.text, taken.target);
}

void PillarContext::placeStreamed(const std::string& text, const std::optional<UUID>& target) {
    if (text.empty() || !target) return;
    auto index = textRow(*target);
    if (!index) return; // the row is gone (transcript replaced): the text goes with it
    // An answer that came whole is paced out here: its pace is not the
    // server's speed, which only a stream shows.
    if (!wait_.waiting) swarm_.noteToken(text);
    appendToRow(*index, text);
    if (messages_[*index].role == Role::assistant) refreshArtifact(true);
}

void PillarContext::refreshArtifact(bool streaming) {
    if (kind_ != ConversationKind::cowork) return;
    const ChatMessage* last = nullptr;
    for (size_t i = messages_.size(); i-- > 0;) {
        if (messages_[i].role == Role::assistant) {
            last = &messages_[i];
            break;
        }
    }
    if (!last) return;
    auto artifact = ArtifactEngine::current(last->content, streaming);
    if (!artifact) return;
    // The id and title do not count: a re-extracted block is the same artifact.
    if (currentArtifact_ && currentArtifact_->kind == artifact->kind &&
        currentArtifact_->content == artifact->content && currentArtifact_->isStreaming == artifact->isStreaming)
        return;
    currentArtifact_ = std::move(artifact);
    emit currentArtifactChanged();
    emit changed();
}

} // namespace vivirov
