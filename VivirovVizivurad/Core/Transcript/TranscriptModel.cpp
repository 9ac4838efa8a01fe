/*
 * Mirrors a PillarContext's messages as rows for the chat list, batching the pillar's signals into
 * at most one published Update per frame. Each signal only sets a dirty flag or queues a row
 * index, then starts the single-shot frame timer. `flush` then rebuilds every row on a structural
 * change or a size mismatch, or else refreshes just the queued rows and the streaming row. After
 * that it recomputes the footer, badge and followed mark, and emits `updated` only if something
 * changed. A second single-shot timer re-runs `schedule` about once a second while a whole-answer
 * wait shows, so the footer's count ticks.
 */
#include "VivirovVizivurad/Core/Transcript/TranscriptModel.h"

#include <QStringList>

#include <algorithm>
#include <unordered_map>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Transcript/BubbleContent.h"

namespace vivirov {
namespace {

// Compares everything a row draws from. `contentBytes` carries the whole text's size, so a runaway
// answer that keeps growing still reads as changed even when its shown excerpt is identical.
bool sameInputs(const TranscriptRow& a, const TranscriptRow& b) {
    const ChatMessage& x = a.message;
    const ChatMessage& y = b.message;
    return a.streaming == b.streaming && a.comesWhole == b.comesWhole &&
           x.role == y.role && x.toolExecuting == y.toolExecuting && a.contentBytes == b.contentBytes &&
           x.content == y.content && x.toolName == y.toolName && x.toolArgsPreview == y.toolArgsPreview &&
           x.toolResult == y.toolResult && x.attachedFiles == y.attachedFiles;
}

} // namespace

TranscriptModel::TranscriptModel(PillarContext& pillar, QObject* parent, Clock* clock)
    : QObject(parent), pillar_(pillar), clock_(clock) {
    frameTimer_.setSingleShot(true);
    frameTimer_.setInterval(frameMilliseconds);
    connect(&frameTimer_, &QTimer::timeout, this, &TranscriptModel::flush);
    waitTick_.setSingleShot(true);
    connect(&waitTick_, &QTimer::timeout, this, &TranscriptModel::schedule);
    connect(&pillar_, &PillarContext::messagesChanged, this, [this] {
        structuralDirty_ = true;
        schedule();
    });
    connect(&pillar_, &PillarContext::messageChanged, this, [this](int index) {
        // Negative indexes are dropped. A repeated index is harmless, since `refreshRow` names
        // each row once.
        if (index >= 0) dirtyRows_.push_back(size_t(index));
        schedule();
    });
    connect(&pillar_, &PillarContext::isStreamingChanged, this, [this] {
        streamDirty_ = true;
        schedule();
    });
    // Needs no flag of its own: every flush recomputes the badge.
    connect(&pillar_, &PillarContext::transactionStateChanged, this, &TranscriptModel::schedule);

    Update initial;
    // The first rows are built with a throwaway Update, so nothing is emitted from the
    // constructor; the list reads `rows()` directly.
    rebuildRows(initial);
    badge_ = TranscriptRules::badgeFor(pillar_.transactionState());
    followed_ = TranscriptRules::followedContent(pillar_.messages());
}

void TranscriptModel::schedule() {
    // Starting only when idle publishes a burst of changes once, a frame after the first of them,
    // rather than pushing the flush back with each new change.
    if (!frameTimer_.isActive()) frameTimer_.start();
}

void TranscriptModel::flushNow() {
    frameTimer_.stop();
    flush();
}

TranscriptRow TranscriptModel::rowAt(size_t index) const {
    const auto& messages = pillar_.messages();
    const bool streaming = TranscriptRules::isStreamingRow(messages, index, pillar_.isStreaming());
    const ChatMessage& message = messages[index];
    const bool whole = streaming && pillar_.answerComesWhole();
    const std::string_view shown = BubbleContent::excerpt(message.content, streaming);
    // When the excerpt is the whole text, the message is kept as is; `contentBytes` is the full
    // size in both branches.
    if (shown.size() == message.content.size()) return {message, streaming, whole, message.content.size()};
    // Every field but the text, which would be copied whole at every frame.
    ChatMessage row{message.id,          message.role,       std::string(shown),      message.toolName,
                    message.toolArgsPreview, message.toolResult, message.toolExecuting, std::nullopt,
                    message.attachedFiles};
    return {std::move(row), streaming, whole, message.content.size()};
}

void TranscriptModel::rebuildRows(Update& update) {
    const auto& messages = pillar_.messages();
    std::vector<TranscriptRow> rows;
    rows.reserve(messages.size());
    // Holds only when the counts match, and the loop clears it at the first position whose id
    // differs.
    bool sameIds = messages.size() == rows_.size();
    streamingRow_.reset();
    for (size_t i = 0; i < messages.size(); ++i) {
        rows.push_back(rowAt(i));
        if (rows.back().streaming) streamingRow_ = i;
        if (sameIds && rows_[i].message.id != messages[i].id) sameIds = false;
    }
    // With every id in place, changes are found by index alone and the update is not structural.
    if (sameIds) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (!sameInputs(rows[i], rows_[i])) update.changedRows.push_back(int(i));
    } else {
        // Rows kept across the change are matched by id: only those whose
        // inputs differ are named, besides the rows that came or went.
        update.structural = true;
        // If ids repeat, `emplace` keeps the first position seen.
        std::unordered_map<UUID, size_t> before;
        for (size_t i = 0; i < rows_.size(); ++i) before.emplace(rows_[i].message.id, i);
        for (size_t i = 0; i < rows.size(); ++i) {
            auto found = before.find(rows[i].message.id);
            if (found != before.end() && !sameInputs(rows[i], rows_[found->second]))
                update.changedRows.push_back(int(i));
        }
    }
    rows_ = std::move(rows);
}

void TranscriptModel::refreshRow(size_t index, Update& update) {
    // Guards `rowAt` against a queued index past the end; on this path `rows_` and the messages
    // have the same size.
    if (index >= rows_.size()) return;
    TranscriptRow row = rowAt(index);
    if (sameInputs(row, rows_[index])) return;
    rows_[index] = std::move(row);
    // An index queued twice, or refreshed both as dirty and as the streaming row, is named only
    // once.
    if (std::find(update.changedRows.begin(), update.changedRows.end(), int(index)) == update.changedRows.end())
        update.changedRows.push_back(int(index));
}

void TranscriptModel::flush() {
    Update update;
    const auto& messages = pillar_.messages();
    // A size mismatch forces a rebuild even without `messagesChanged`, so per-index refreshes
    // never run against rows of another length.
    if (structuralDirty_ || messages.size() != rows_.size()) {
        rebuildRows(update);
    } else {
        for (size_t index : dirtyRows_) refreshRow(index, update);
        // When streaming starts or stops, the streaming flag can move between the old streaming
        // row and the last row, so both are refreshed. Then the streaming row is found again, and
        // only the last row can stream.
        if (streamDirty_) {
            if (streamingRow_) refreshRow(*streamingRow_, update);
            if (!rows_.empty()) refreshRow(rows_.size() - 1, update);
            streamingRow_.reset();
            if (!rows_.empty() && rows_.back().streaming) streamingRow_ = rows_.size() - 1;
        }
    }
    // Flags are cleared only after this flush has used them; changes that arrive later schedule a
    // new frame.
    structuralDirty_ = streamDirty_ = false;
    dirtyRows_.clear();
    refreshFooter(update);

    auto badge = TranscriptRules::badgeFor(pillar_.transactionState());
    if (badge != badge_) {
        badge_ = std::move(badge);
        update.badgeChanged = true;
    }
    auto followed = TranscriptRules::followedContent(messages);
    if (followed != followed_) {
        // Scrolling is asked only when a mark exists. A list that becomes empty updates the mark
        // without scrolling.
        update.scrollToBottom = followed.has_value();
        followed_ = std::move(followed);
    }
    if (update.structural || !update.changedRows.empty() || update.badgeChanged || update.scrollToBottom ||
        update.footerChanged)
        emit updated(update);
}

void TranscriptModel::refreshFooter(Update& update) {
    const WholeAnswerWait& wait = pillar_.wholeAnswerWait();
    // Uses the injected clock when there is one, or else the process clock.
    const uint64_t now = (clock_ ? *clock_ : Clock::current()).uptimeNanos();
    QStringList lines;
    // Lines show only while the pillar streams, so the footer goes empty otherwise and the tick
    // below stops.
    if (pillar_.isStreaming()) {
        for (const auto& notice : pillar_.turnNotices())
            lines << QString::fromUtf8(warningNoticeLead.data(), qsizetype(warningNoticeLead.size())).trimmed() + QLatin1Char(' ') + QString::fromStdString(notice);
        if (const QString waiting = wait.line(now); !waiting.isEmpty()) lines << waiting;
    }
    QString line = lines.join(QLatin1Char('\n'));
    if (line != footer_) {
        footer_ = std::move(line);
        update.footerChanged = true;
    }
    if (!wait.waiting || footer_.isEmpty()) return waitTick_.stop();
    // The next look falls just past the next whole second waited, so the
    // count moves once a second and never skips one.
    constexpr uint64_t second = 1'000'000'000;
    const uint64_t waited = now > wait.sinceNanos ? now - wait.sinceNanos : 0;
    // For example, after 2.3 s waited the remainder is 0.7 s, giving 700 + 5 = 705 ms. The next
    // look then lands at 3.005 s, just past the third second. The 5 ms margin covers the
    // millisecond floor and timer jitter, so the same count is never shown twice.
    waitTick_.start(int((second - waited % second) / 1'000'000) + 5);
}

} // namespace vivirov
