#pragma once
#include <QScrollArea>

#include <vector>

#include "VivirovVizivurad/Core/Store/ChatSearchHit.h"

class QLabel;
class QVBoxLayout;

namespace vivirov {

class SearchResultRow;

// The sidebar's search results in place of the recent sessions: one row per
// hit, newest first, one of them current for the keyboard (the first at
// each new list). A search that found nothing says so.
class SearchResultsView : public QScrollArea {
    Q_OBJECT
public:
    static inline const QString kNoResults = QStringLiteral("No chat mentions that");

    explicit SearchResultsView(QWidget* parent = nullptr);

    // `answered` false while the store has not answered the current text.
    void setResults(const std::vector<ChatSearchHit>& hits, bool answered);
    const std::vector<SearchResultRow*>& rows() const { return rows_; }
    int currentIndex() const { return current_; }
    // Moves the current row by `step`, kept in the list and in view.
    void moveCurrent(int step);
    // Opens the current row's hit (nothing when there is none).
    void openCurrent();
    QLabel* emptyLabel() const { return empty_; }
    void restyle();

signals:
    void opened(const vivirov::ChatSearchHit& hit);

private:
    void setCurrent(int index);

    QWidget* canvas_;
    QVBoxLayout* layout_;
    QLabel* empty_;
    std::vector<SearchResultRow*> rows_;
    int current_ = -1;
};

} // namespace vivirov
