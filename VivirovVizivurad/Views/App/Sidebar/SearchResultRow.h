#pragma once
#include <QAbstractButton>

#include "VivirovVizivurad/Core/Store/ChatSearchHit.h"

class QLabel;

namespace vivirov {

// One search result: the chat's title and the message's time on the first
// line, the matching words in context below. The whole row takes clicks.
class SearchResultRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit SearchResultRow(const ChatSearchHit& hit, QWidget* parent = nullptr);

    const ChatSearchHit& hit() const { return hit_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* snippetLabel() const { return snippet_; }
    QLabel* timeLabel() const { return time_; }
    // The row the keyboard would open, tinted like a hovered row.
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    void restyle();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChatSearchHit hit_;
    QLabel* title_;
    QLabel* time_;
    QLabel* snippet_;
    bool current_ = false;
};

} // namespace vivirov
