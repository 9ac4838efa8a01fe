/*
 * Paints a label's text cut to its contents width, by ShownName::elided for name labels and by the
 * font metrics' elision in the chosen mode otherwise. The Ignored horizontal policy and zero-width
 * minimum let layouts shrink it freely; only the height of one font line is kept.
 */
#include "VivirovVizivurad/Views/ChatColumn/ElidedLabel.h"

#include <QPainter>

#include "VivirovVizivurad/Core/Support/ShownName.h"

namespace vivirov {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

ElidedLabel* ElidedLabel::forName(QWidget* parent) {
    auto* label = new ElidedLabel(Qt::ElideLeft, parent);
    label->name_ = true;
    return label;
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // QLabel's own painting is replaced entirely, so only the text is drawn here, in the palette's
    // window-text colour.
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    // Unclipped to the box: a glyph's ink may reach past the font's rounded line height.
    painter.drawText(area, int(alignment()) | Qt::AlignVCenter | Qt::TextDontClip,
                     name_ ? ShownName::elided(text(), fontMetrics(), area.width())
                           : fontMetrics().elidedText(text(), mode_, area.width()));
}

} // namespace vivirov
