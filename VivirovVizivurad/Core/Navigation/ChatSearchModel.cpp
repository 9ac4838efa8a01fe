/*
 * Runs the sidebar search. setQuery bumps a generation and queues a read on a serial queue; the
 * worker skips or discards work whose generation is no longer the latest. On the GUI thread,
 * answer keeps only the current generation's hits, minus any dropped chats. latest_ is shared with
 * the worker so it can check for staleness without touching the model, and the weak handle from
 * life_ is resolved on the GUI thread before answer is called.
 */
#include "VivirovVizivurad/Core/Navigation/ChatSearchModel.h"

#include <QLocale>
#include <QTimeZone>

#include "VivirovKit/Support/Log.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"

namespace vivirov {

ChatSearchModel::ChatSearchModel(DatabaseManager& store, QObject* parent) : QObject(parent), store_(store) {}

ChatSearchModel::~ChatSearchModel() {
    // Texts still queued are skipped, so the queue's join is short.
    latest_->store(UINT64_MAX);
}

void ChatSearchModel::setQuery(const QString& text) {
    if (text == query_) return;
    query_ = text;
    // generation_ lives on the GUI side, and latest_ mirrors it for the worker.
    const uint64_t generation = ++generation_;
    latest_->store(generation);
    if (!isActive()) {
        // A blank text is answered at once with no hits, so isSearching turns false and the old
        // results clear.
        answer(generation, {});
        return;
    }
    // The task captures a copy of the text and the shared counter, not this, so it never reads the
    // model's members.
    queue_.async([db = &store_, latest = latest_, weak = life_.weak(), generation, text = text.toStdString()] {
        if (latest->load() != generation) return; // a newer text came before this one's turn
        std::vector<ChatSearchHit> hits;
        try {
            hits = db->searchChats(text, resultLimit);
        } catch (const std::exception& error) {
            logLine(std::string("[vivirov] chat search failed: ") + error.what());
        }
        // Checked again after the read, so text typed during a slow search drops this answer
        // without posting it.
        if (latest->load() != generation) return;
        postToGui([weak, generation, hits = std::move(hits)]() mutable {
            if (auto* self = GuiLife<ChatSearchModel>::resolve(weak)) self->answer(generation, std::move(hits));
        });
    });
}

void ChatSearchModel::answer(uint64_t generation, std::vector<ChatSearchHit> hits) {
    if (generation != generation_) return; // the field has moved on
    answered_ = generation;
    // dropped_ is never cleared, so every later answer also filters out those ids.
    std::erase_if(hits, [&](const ChatSearchHit& hit) { return dropped_.count(hit.conversationId) > 0; });
    results_ = std::move(hits);
    emit resultsChanged();
}

void ChatSearchModel::dropConversation(const std::string& conversationId) {
    dropped_.insert(conversationId);
    if (std::erase_if(results_, [&](const ChatSearchHit& hit) { return hit.conversationId == conversationId; }))
        emit resultsChanged();
}

void ChatSearchModel::retitleConversation(const std::string& conversationId, const std::string& title) {
    bool changed = false;
    for (auto& hit : results_)
        if (hit.conversationId == conversationId && hit.title != title) {
            hit.title = title;
            changed = true;
        }
    if (changed) emit resultsChanged();
}

QString ChatSearchModel::snippetHtml(const std::string& snippet) {
    QString html;
    QString run;
    auto flush = [&] {
        html += run.toHtmlEscaped();
        run.clear();
    };
    bool bold = false;
    for (QChar c : QString::fromStdString(snippet)) {
        if (c == QChar(ChatSearchHit::matchStart) || c == QChar(ChatSearchHit::matchEnd)) {
            const bool opens = c == QChar(ChatSearchHit::matchStart);
            // A start while already bold, or an end while not bold, is ignored, so the tags always
            // nest. For example, start, start, x, end gives <b>x</b>.
            if (opens == bold) continue; // a stray mark
            flush();
            html += opens ? QStringLiteral("<b>") : QStringLiteral("</b>");
            bold = opens;
        } else {
            // Newlines and tabs become spaces so the snippet stays on one line.
            run += c.isSpace() ? QChar(' ') : c;
        }
    }
    flush();
    // Closes a bold run that the snippet left open.
    if (bold) html += QStringLiteral("</b>");
    return html;
}

QString ChatSearchModel::timeText(double createdAt, const QDateTime& now) {
    // createdAt is in seconds since the epoch and is shown in now's time zone. The C locale keeps
    // the month names in English.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(createdAt * 1000), now.timeZone());
    const QLocale locale = QLocale::c();
    if (when.date() == now.date()) return locale.toString(when.time(), QStringLiteral("HH:mm"));
    if (when.date().year() == now.date().year()) return locale.toString(when.date(), QStringLiteral("d MMM"));
    return locale.toString(when.date(), QStringLiteral("d MMM yyyy"));
}

} // namespace vivirov
