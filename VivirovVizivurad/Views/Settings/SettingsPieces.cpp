/*
 * Shared building blocks for the settings tabs: label factories that set the system font, a card
 * header row, a capsule badge, the hint for an empty list, and three widgets. SectionHeader builds
 * on cardHeader and slots a spinner with a text before its trailing stretch. RowFrame and
 * CardFrame paint themselves through paintMaterialCard, differing only in corner radius and in how
 * the outline colour is chosen.
 */
#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

namespace {

// White at 6 % opacity, the outline both frames fall back to when no other colour applies.
QColor faintRing() { return ViewPaint::withAlpha(Qt::white, 0.06); }

// Regular material in a rounded rectangle with a 1-point outline.
void paintMaterialCard(QWidget* widget, double corner, const QColor& ring) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1-pixel pen runs through pixel centres inside the widget rather
    // than being clipped at its edges.
    const QPainterPath shape = ViewPaint::rounded(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner);
    painter.fillPath(shape, ViewPaint::regularMaterial(widget));
    painter.setPen(QPen(ring, 1));
    painter.drawPath(shape);
}

} // namespace

// The layout is returned with no parent; the caller must install it or nest it in another layout,
// as SectionHeader does with setLayout.
QHBoxLayout* cardHeader(const QString& icon, const QString& title, QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(symbolLabel(icon, 13, ThemeSnapshot::palette.cyan, parent));
    auto* label = new QLabel(title, parent);
    label->setFont(systemFont(15, QFont::Bold, FontDesign::rounded));
    row->addWidget(label);
    row->addStretch();
    return row;
}

QLabel* capsuleBadge(const QString& text, const QColor& fill, const QColor& ink, QWidget* parent) {
    auto* badge = fixedLabel(text, 10, QFont::DemiBold, parent);
    badge->setContentsMargins(8, 2, 8, 2);
    badge->setStyleSheet(QStringLiteral("QLabel { border-radius: 8px; background: %1; color: %2; }")
                             .arg(fill.name(QColor::HexArgb), ink.name(QColor::HexArgb)));
    return badge;
}

QLabel* fixedLabel(const QString& text, double pixels, QFont::Weight weight, QWidget* parent, bool monospaced) {
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(pixels, weight, monospaced ? FontDesign::monospaced : FontDesign::standard));
    return label;
}

QLabel* symbolLabel(const QString& name, int pixels, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The pixmap is drawn once, at the label's device pixel ratio when it is created; the symbol
    // name also becomes the object name, so the label can be found by it.
    label->setPixmap(Symbols::pixmap(name, pixels, color, label->devicePixelRatioF()));
    label->setObjectName(name);
    return label;
}

SectionHeader::SectionHeader(const QString& title, const QString& icon, std::optional<QString> trailing,
                             QWidget* parent)
    : QWidget(parent) {
    // cardHeader adds the symbol, the title and then the stretch, which is why the trailing box is
    // inserted at index 2 below.
    QHBoxLayout* row = cardHeader(icon, title, this);
    setLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    trailingBox_ = new QWidget(this);
    auto* box = new QHBoxLayout(trailingBox_);
    box->setContentsMargins(6, 0, 0, 0);
    box->setSpacing(5);
    auto* spinner = new QProgressBar(trailingBox_);
    spinner->setRange(0, 0); // busy
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 6);
    box->addWidget(spinner);
    trailingText_ = fixedLabel({}, 11, QFont::Normal, trailingBox_);
    ViewPaint::setForeground(trailingText_, ViewPaint::secondary(this));
    box->addWidget(trailingText_);
    row->insertWidget(2, trailingBox_); // after the title, before the space
    setTrailing(std::move(trailing));
}

void SectionHeader::setTrailing(std::optional<QString> trailing) {
    // An empty string still shows the box and its spinner; only nullopt hides them.
    trailingText_->setText(trailing.value_or(QString()));
    trailingBox_->setVisible(trailing.has_value());
}

std::optional<QString> SectionHeader::trailing() const {
    // isHidden reflects only the explicit hide from setTrailing, so the answer holds even while
    // the header itself is not yet shown.
    if (trailingBox_->isHidden()) return std::nullopt;
    return trailingText_->text();
}

RowFrame::RowFrame(bool highlight, QWidget* parent) : QWidget(parent), highlight_(highlight) {}

void RowFrame::setHighlight(bool highlight) {
    // Skips the repaint when nothing changes, whereas setRing repaints on every call.
    if (highlight_ == highlight) return;
    highlight_ = highlight;
    update();
}

void RowFrame::paintEvent(QPaintEvent*) {
    // Rows use corner 12 and a half-opaque cyan outline when highlighted.
    paintMaterialCard(this, 12,
                      highlight_ ? ViewPaint::withAlpha(ThemeSnapshot::palette.cyan, 0.5) : faintRing());
}

CardFrame::CardFrame(QWidget* parent) : QWidget(parent) {}

void CardFrame::setRing(std::optional<QColor> ring) {
    ring_ = ring;
    update();
}

// Cards use corner 16 and the set ring, or the faint ring when none was set.
void CardFrame::paintEvent(QPaintEvent*) { paintMaterialCard(this, 16, ring_.value_or(faintRing())); }

QLabel* emptyHint(const QString& text, QWidget* parent) {
    auto* hint = fixedLabel(text, 12, QFont::Normal, parent);
    // The object name lets the hint be found by name among a tab's children.
    hint->setObjectName(QStringLiteral("empty-hint"));
    hint->setContentsMargins(0, 8, 0, 8);
    hint->setWordWrap(true);
    ViewPaint::setForeground(hint, ViewPaint::secondary(hint));
    return hint;
}

} // namespace vivirov
