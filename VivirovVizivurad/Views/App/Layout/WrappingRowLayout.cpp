/*
 * Lays controls out in rows that wrap. arrange walks the non-empty items greedily and fills each
 * row while widths plus spacing fit. It either only measures the height, for heightForWidth, or
 * also places each item, for setGeometry. sizeHint reports everything on one row, and minimumSize
 * reports the widest single control.
 */
#include "VivirovVizivurad/Views/App/Layout/WrappingRowLayout.h"

#include <QWidget>

#include <algorithm>

namespace vivirov {

WrappingRowLayout::WrappingRowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), horizontal_(horizontalSpacing), vertical_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, so each one is taken out and deleted.
WrappingRowLayout::~WrappingRowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrappingRowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* WrappingRowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* WrappingRowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int WrappingRowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return arrange(QRect(0, 0, width, 0), false) + m.top() + m.bottom();
}

QSize WrappingRowLayout::sizeHint() const {
    // One row holding everything.
    int width = 0, height = 0, shown = 0;
    for (QLayoutItem* item : items_) {
        // Hidden widgets count as empty: they take no space and add no spacing.
        if (item->isEmpty()) continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    // Three shown items 60, 80 and 40 wide with 8 px spacing give 180 + 2 × 8 = 196.
    return {width + std::max(0, shown - 1) * horizontal_ + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize WrappingRowLayout::minimumSize() const {
    // The widest control alone on its row.
    QSize size;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void WrappingRowLayout::setGeometry(const QRect& rect) {
    // The base call records the rectangle; the items are then placed inside the margins.
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

int WrappingRowLayout::arrange(const QRect& rect, bool apply) const {
    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) shown.push_back(item);
    int y = rect.y();
    size_t first = 0;
    while (first < shown.size()) {
        // As many items as fit on this row (always at least one).
        size_t end = first + 1;
        int used = shown[first]->sizeHint().width();
        // In a row 150 wide with spacing 8, items 60, 80 and 40 wide fit the first two (60 + 8 +
        // 80 = 148) and wrap the third, since 148 + 8 + 40 = 196 exceeds 150.
        while (end < shown.size() && used + horizontal_ + shown[end]->sizeHint().width() <= rect.width()) {
            used += horizontal_ + shown[end]->sizeHint().width();
            ++end;
        }
        int rowHeight = 0;
        for (size_t i = first; i < end; ++i) rowHeight = std::max(rowHeight, shown[i]->sizeHint().height());
        if (apply) {
            int x = rect.x();
            for (size_t i = first; i < end; ++i) {
                const QSize hint = shown[i]->sizeHint();
                // A control wider than the row is narrowed to the row's width.
                const int width = std::min(hint.width(), rect.width());
                // The last control keeps to the trailing edge.
                if (i + 1 == shown.size()) x = std::max(x, rect.right() + 1 - width);
                shown[i]->setGeometry(QRect(x, y + (rowHeight - hint.height()) / 2, width, hint.height()));
                x += width + horizontal_;
            }
        }
        y += rowHeight;
        first = end;
        // Vertical spacing goes only between rows, so the returned height has no trailing gap.
        if (first < shown.size()) y += vertical_;
    }
    return y - rect.y();
}

} // namespace vivirov
