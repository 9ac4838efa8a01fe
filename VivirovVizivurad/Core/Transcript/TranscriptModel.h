#pragma once
#include <QObject>
#include <QTimer>

#include <optional>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Transcript/TranscriptRules.h"
#include "VivirovVizivurad/Core/Store/ChatMessage.h"

namespace vivirov {

class Clock;
class PillarContext;

// One transcript row as the list draws it.
struct TranscriptRow {
    // The message with only the part of its text the row shows (see
    // BubbleContent::excerpt): a runaway answer is never copied whole.
    ChatMessage message;
    bool streaming = false;
    bool comesWhole = false; // a streaming row whose answer arrives whole, not streamed
    size_t contentBytes = 0; // the size of the message's whole text
};

// The chat list's state over a pillar: its rows keyed by message id with
// their streaming flags, the badge row and the follow-the-end scroll rule.
// The pillar may change 120 times a second; the model gathers its changes
// and publishes them at most once a frame, naming only what changed, so the
// list touches only those rows.
class TranscriptModel : public QObject {
    Q_OBJECT
public:
    struct Update {
        bool structural = false;      // rows were added, removed or reordered
        std::vector<int> changedRows; // rows whose inputs changed, by index
        bool badgeChanged = false;
        bool scrollToBottom = false;  // the last message's text changed
        bool footerChanged = false;
    };

    static constexpr int frameMilliseconds = 16;

    // `clock` (the process clock when null) times the wait line.
    explicit TranscriptModel(PillarContext& pillar, QObject* parent = nullptr, Clock* clock = nullptr);

    const std::vector<TranscriptRow>& rows() const { return rows_; }
    const TranscriptRules::BadgeRow& badge() const { return badge_; }
    // What shows under the last row while a turn runs: the provider's
    // notices from the moment they come, then the line of a round that
    // waits for an answer that comes whole (see WholeAnswerWait), which
    // ticks each second of the process clock; empty otherwise.
    const QString& footer() const { return footer_; }
    PillarContext& pillar() { return pillar_; }

    // Publishes what is pending now instead of at the next frame.
    void flushNow();
    bool hasPending() const { return frameTimer_.isActive(); }

signals:
    void updated(const vivirov::TranscriptModel::Update& update);

private:
    void schedule();
    void flush();
    void rebuildRows(Update& update);
    void refreshRow(size_t index, Update& update);
    void refreshFooter(Update& update);
    TranscriptRow rowAt(size_t index) const;

    PillarContext& pillar_;
    Clock* clock_;
    std::vector<TranscriptRow> rows_;
    TranscriptRules::BadgeRow badge_;
    std::optional<std::string> followed_;
    std::optional<size_t> streamingRow_;
    bool structuralDirty_ = false;
    bool streamDirty_ = false;
    std::vector<size_t> dirtyRows_;
    QTimer frameTimer_;
    QString footer_;
    QTimer waitTick_;
};

} // namespace vivirov
