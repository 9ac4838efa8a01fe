/*
 * Holds the agents' activity state and its bounded history on the GUI thread. feed() is the only
 * entry point from other threads: it posts each event as a job that calls ingest(). ingest()
 * switches on the event's kind; it updates the scalar properties through assign()-guarded setters
 * and edits the history through append(), updateTool() and endOneTurn(). Each history change emits
 * entriesChanged plus a narrower signal (appended, dropped from the front, or updated at an
 * index), so a view can patch itself instead of reloading. The QPointer makes a job whose model is
 * gone do nothing.
 */
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"

#include <QPointer>

#include <algorithm>

#include "VivirovVizivurad/Core/Support/GuiThread.h"

namespace vivirov {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";    // …
constexpr const char* kMiddleDot = " \xC2\xB7 ";     // " · "

// Stores `value` and says whether it differed, so equal values notify nobody.
template <class T>
bool assign(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

} // namespace

AgentActivityModel& AgentActivityModel::shared() {
    // Allocated and never deleted, so the instance outlives every queued job. As a parentless
    // QObject, it belongs to the thread that first calls shared().
    static auto* instance = new AgentActivityModel();
    return *instance;
}

AgentActivityModel::AgentActivityModel(QObject* parent) : QObject(parent) {}

void AgentActivityModel::feed(const AgentEvent& event) {
    // One queued job per event: jobs posted by one thread run in the order it
    // posted them.
    postToGuiThread([model = QPointer<AgentActivityModel>(this), event] {
        if (model) model->ingest(event);
    });
}

void AgentActivityModel::trimHistory(int count) {
    // A negative count clamps to 0 and empties the history. For example, 300 entries with count
    // 100 drop the 200 oldest, while a count at or above the size drops nothing.
    const int excess = int(entries_.size()) - std::max(count, 0);
    if (excess > 0) dropFront(excess);
}

void AgentActivityModel::ingest(const AgentEvent& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, AgentEvent::TurnStarted>) {
                // Counts overlapping turns, so isRunning stays true until the last one ends. The
                // count changes on every start, so activeTurnsChanged always fires here.
                ++activeTurns_;
                emit activeTurnsChanged();
                if (assign(isRunning_, true)) emit isRunningChanged(true);
                // The model and source keep the values of the most recent start and are not
                // cleared when the turn ends.
                if (assign(currentModel_, std::optional(e.model))) emit currentModelChanged();
                if (assign(currentSource_, e.source)) emit currentSourceChanged();
                setNowStatus("Starting " + e.model + kEllipsis);
                append(Entry::TurnStarted{e.model, e.source});
            } else if constexpr (std::is_same_v<E, AgentEvent::Thinking>) {
                // The status changes only while a turn runs, so a Thinking event that arrives
                // after the last turn ended cannot bring back a status line.
                if (isRunning_) setNowStatus(e.status);
            } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallStarted>) {
                if (isRunning_) setNowStatus("Running " + e.name + kEllipsis);
                // A tool row is appended even when no turn runs. Its callID is the key that later
                // progress and finish events look up.
                append(ToolRow{e.id, e.name, e.argsPreview, ToolRow::Running{}});
            } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallProgress>) {
                // Progress or a finish for an unknown callID finds no row and changes nothing,
                // signals included.
                updateTool(e.id, [&](ToolRow& row) { row.state = ToolRow::Running{e.partialOutputPreview}; });
            } else if constexpr (std::is_same_v<E, AgentEvent::ToolCallFinished>) {
                updateTool(e.id,
                           [&](ToolRow& row) { row.state = ToolRow::Done{e.ok, e.durationMs, e.outputPreview}; });
                if (isRunning_) setNowStatus(std::string("Drafting") + kEllipsis);
            } else if constexpr (std::is_same_v<E, AgentEvent::RoundUpdated>) {
                if (isRunning_)
                    setNowStatus(std::string("Drafting") + kMiddleDot + "round " + std::to_string(e.n) + "/" +
                                 std::to_string(e.of));
                append(Entry::Round{e.n, e.of});
            } else if constexpr (std::is_same_v<E, AgentEvent::TokenRate>) {
                if (assign(lastTokenRate_, e.tps)) emit lastTokenRateChanged();
            } else if constexpr (std::is_same_v<E, AgentEvent::TurnFinished>) {
                append(Entry::TurnFinished{e.summary});
                endOneTurn();
            } else if constexpr (std::is_same_v<E, AgentEvent::TurnFailed>) {
                append(Entry::TurnFailed{e.reason});
                endOneTurn();
            }
        },
        event.value);
    emit eventFed(event);
}

void AgentActivityModel::append(Entry::Content content) {
    entries_.push_back(Entry{UUID::random(), QDateTime::currentDateTime(), std::move(content)});
    emit entryAppended();
    emit entriesChanged();
    // Trimming comes after the append signals, so a view sees the row added first and then the
    // front removed. With cap 500, the 501st entry drops entry 0.
    if (int(entries_.size()) > cap) dropFront(int(entries_.size()) - cap);
}

void AgentActivityModel::dropFront(int count) {
    // Callers pass 0 < count <= size. Every remaining entry's index shifts down by count.
    entries_.erase(entries_.begin(), entries_.begin() + count);
    emit entriesDroppedFromFront(count);
    emit entriesChanged();
}

void AgentActivityModel::endOneTurn() {
    // Clamped at zero, so an unmatched finish or failure cannot drive the count negative.
    if (assign(activeTurns_, std::max(activeTurns_ - 1, 0))) emit activeTurnsChanged();
    // Only the end of the last overlapping turn clears the running flag and the status and settles
    // stray tool rows.
    if (activeTurns_ > 0) return;
    if (assign(isRunning_, false)) emit isRunningChanged(false);
    setNowStatus(std::nullopt);
    // No turn runs: a call still shown as running was stopped with its turn
    // (the kill switch, a failed round) and will never report back.
    bool settled = false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        auto* row = std::get_if<ToolRow>(&entries_[i].content);
        if (!row || !std::holds_alternative<ToolRow::Running>(row->state)) continue;
        // The row is marked failed with zero duration and the output "stopped". It keeps its index
        // and id, so entryUpdated can name it.
        row->state = ToolRow::Done{false, 0, "stopped"};
        emit entryUpdated(int(i));
        settled = true;
    }
    // One entriesChanged covers every settled row and follows their individual entryUpdated
    // signals.
    if (settled) emit entriesChanged();
}

template <class Edit>
void AgentActivityModel::updateTool(const std::string& callID, Edit edit) {
    // Newest first: the running calls sit at the end of the history.
    for (int i = int(entries_.size()) - 1; i >= 0; --i) {
        auto* row = std::get_if<ToolRow>(&entries_[size_t(i)].content);
        // The search runs newest first, so only the newest row with this callID is edited; an
        // older row with the same id is left untouched.
        if (!row || row->callID != callID) continue;
        edit(*row);
        emit entryUpdated(i);
        emit entriesChanged();
        return;
    }
}

void AgentActivityModel::setNowStatus(std::optional<std::string> status) {
    if (assign(nowStatus_, std::move(status))) emit nowStatusChanged();
}

} // namespace vivirov
