#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <set>
#include <vector>

#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovVizivurad/Core/Store/ChatSearchHit.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"

namespace vivirov {

class DatabaseManager;

// The sidebar's search over every chat's messages, as the user types. Each
// new text replaces the last: the store is read on a queue of its own, a
// text replaced before its turn is never searched, and the answer to a
// replaced text is dropped, so the results always belong to the field's text.
class ChatSearchModel : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t resultLimit = 50;

    explicit ChatSearchModel(DatabaseManager& store, QObject* parent = nullptr);
    ~ChatSearchModel() override;

    // A blank text ends the search at once (no results, nothing read).
    void setQuery(const QString& text);
    const QString& query() const { return query_; }
    bool isActive() const { return !query_.trimmed().isEmpty(); }
    // True while the store has not yet answered the current text.
    bool isSearching() const { return answered_ != generation_; }
    const std::vector<ChatSearchHit>& results() const { return results_; }
    // A deleted chat leaves the results, also those of searches already
    // under way; a renamed one shows its new title.
    void dropConversation(const std::string& conversationId);
    void retitleConversation(const std::string& conversationId, const std::string& title);

    // The hit's words in context as rich text: escaped, on one line, the
    // matching words in bold.
    static QString snippetHtml(const std::string& snippet);
    // "14:05" today, "3 Mar" earlier this year, "3 Mar 2023" before.
    static QString timeText(double createdAt, const QDateTime& now = QDateTime::currentDateTime());

signals:
    void resultsChanged();

private:
    void answer(uint64_t generation, std::vector<ChatSearchHit> hits);

    DatabaseManager& store_;
    QString query_;
    std::vector<ChatSearchHit> results_;
    std::set<std::string> dropped_;
    uint64_t generation_ = 0;
    uint64_t answered_ = 0;
    std::shared_ptr<std::atomic<uint64_t>> latest_ = std::make_shared<std::atomic<uint64_t>>(0);
    GuiLife<ChatSearchModel> life_{this};
    SerialQueue queue_{"vivirov.chat-search"}; // last: joined before the rest goes
};

} // namespace vivirov
