/*
 * Shows search hits as rows in a scroll area. The canvas layout holds the empty label first, the
 * result rows after it and a stretch last. setResults rebuilds every row and makes the first one
 * current. The sidebar's key filter drives moveCurrent and openCurrent. A click and openCurrent
 * both end in the opened signal.
 */
#include "VivirovVizivurad/Views/App/Sidebar/SearchResultsView.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "VivirovVizivurad/Views/App/Sidebar/SearchResultRow.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {

SearchResultsView::SearchResultsView(QWidget* parent) : QScrollArea(parent), canvas_(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    // A resizable widget lets the canvas follow the viewport's width, so rows never scroll
    // sideways.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout_ = new QVBoxLayout(canvas_);
    layout_->setContentsMargins(8, 0, 8, 8);
    layout_->setSpacing(2);
    empty_ = new QLabel(kNoResults, canvas_);
    empty_->setContentsMargins(12, 6, 12, 6);
    QFont font = empty_->font();
    font.setPixelSize(qRound(12 * ThemeSnapshot::scale));
    empty_->setFont(font);
    empty_->hide();
    layout_->addWidget(empty_);
    // The final stretch keeps the rows at the top when there are only a few.
    layout_->addStretch(1);
    setWidget(canvas_);
    canvas_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    restyle();
}

void SearchResultsView::setResults(const std::vector<ChatSearchHit>& hits, bool answered) {
    // Old rows are deleted later, not at once, in case one of them is emitting the click that led
    // here.
    for (SearchResultRow* row : rows_) row->deleteLater();
    rows_.clear();
    current_ = -1;
    // Inserting from index 1 keeps the rows below the empty label and above the stretch.
    int at = 1; // after the empty label
    for (const ChatSearchHit& hit : hits) {
        auto* row = new SearchResultRow(hit, canvas_);
        connect(row, &SearchResultRow::clicked, this, [this, row] { emit opened(row->hit()); });
        layout_->insertWidget(at++, row);
        rows_.push_back(row);
    }
    // The empty label shows only for an answered search with no hits, never while the store has
    // not answered.
    empty_->setVisible(answered && hits.empty());
    setCurrent(rows_.empty() ? -1 : 0);
}

void SearchResultsView::setCurrent(int index) {
    // Any index outside the rows, such as -1, leaves no row current.
    for (int i = 0; i < int(rows_.size()); ++i) rows_[size_t(i)]->setCurrent(i == index);
    current_ = index;
    if (index >= 0) ensureWidgetVisible(rows_[size_t(index)], 0, 0);
}

void SearchResultsView::moveCurrent(int step) {
    if (rows_.empty()) return;
    // Clamped to the list: Up on the first row and Down on the last row stay put.
    setCurrent(std::clamp(current_ + step, 0, int(rows_.size()) - 1));
}

void SearchResultsView::openCurrent() {
    // Does nothing when no row is current.
    if (current_ >= 0) emit opened(rows_[size_t(current_)]->hit());
}

void SearchResultsView::restyle() {
    QPalette palette = empty_->palette();
    palette.setColor(QPalette::WindowText, SidebarRow::tertiary(this));
    empty_->setPalette(palette);
    for (SearchResultRow* row : rows_) row->restyle();
}

} // namespace vivirov
