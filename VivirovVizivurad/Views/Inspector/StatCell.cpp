/*
 * A single figure: a label over a RollingText value. The label font is set once here. The value's
 * monospaced font and cyan colour come from restyle, which the constructor calls and the owner
 * calls again on a look change. paintEvent draws only a half-pixel line along the bottom edge at
 * 6% of the primary colour; the child widgets paint themselves.
 */
#include "VivirovVizivurad/Views/Inspector/StatCell.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/Appearance/RollingText.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

StatCell::StatCell(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(2);
    label_ = new QLabel(label, this);
    label_->setFont(systemFont(9, QFont::DemiBold, FontDesign::rounded));
    label_->setForegroundRole(QPalette::PlaceholderText);
    value_ = new RollingText(this);
    // Styles the value view before it is laid out, so its first size hint uses the monospaced
    // font.
    restyle();
    layout->addWidget(label_);
    layout->addWidget(value_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StatCell::restyle() {
    value_->setFont(systemFont(12, QFont::Normal, FontDesign::monospaced));
    value_->setColor(ThemeSnapshot::palette.cyan);
}

void StatCell::setValue(const QString& value) { value_->setText(value); }
QString StatCell::label() const { return label_->text(); }
QString StatCell::value() const { return value_->text(); }

void StatCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The rectangle starts half a pixel above the bottom, so the line hugs the cell's lower edge.
    painter.fillRect(QRectF(0, height() - 0.5, width(), 0.5),
                     ViewPaint::primary(this, 0.06));
}

} // namespace vivirov
