/*
 * Builds a placeholder that sits centred in whatever space it gets: a symbol filled with a
 * gradient, a title, and a wrapped hint, with stretches above and below. The constructor builds
 * and styles the three labels once. It then hands the content to setContent, which replaces both
 * texts on every call but draws the symbol again only when its name changes.
 */
#include "VivirovVizivurad/Views/Code/CodeEmptyState.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"

namespace vivirov {

QPixmap gradientSymbol(const QString& name, int pixels) {
    // The symbol is drawn in white so that its alpha alone carries the shape. SourceIn then keeps
    // that alpha and replaces every covered pixel with the gradient, leaving transparent pixels
    // clear.
    QPixmap shape = Symbols::pixmap(name, pixels, Qt::white, 2.0);
    // When Symbols yields no pixmap, the null pixmap is returned as is, with no painting.
    if (shape.isNull()) return shape;
    QPainter painter(&shape);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QLinearGradient gradient(0, 0, pixels, pixels);
    gradient.setColorAt(0, ThemeSnapshot::palette.cyan);
    gradient.setColorAt(0.5, ThemeSnapshot::palette.violet);
    gradient.setColorAt(1, ThemeSnapshot::palette.orange);
    painter.fillRect(QRectF(0, 0, pixels, pixels), gradient);
    return shape;
}

CodeEmptyState::CodeEmptyState(const QString& symbol, const QString& title, const QString& hint, QWidget* parent)
    : QWidget(parent), icon_(new QLabel), title_(new QLabel), hint_(new QLabel) {
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(8);
    stack->addStretch(1);
    icon_->setAlignment(Qt::AlignCenter);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(ThemeSnapshot::ui(12, QFont::Medium, FontDesign::rounded));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    hint_->setFont(ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard));
    hint_->setStyleSheet(QStringLiteral("color:%1;").arg(CodeViewParts::secondary(this).name(QColor::HexArgb)));
    stack->addWidget(icon_);
    stack->addWidget(title_);
    stack->addWidget(hint_);
    stack->addStretch(1);
    setContent(symbol, title, hint);
}

void CodeEmptyState::setContent(const QString& symbol, const QString& title, const QString& hint) {
    // Comparing against the stored name avoids rendering and painting the 26-pixel gradient again
    // when only the title or hint changes.
    if (symbol != symbol_) {
        symbol_ = symbol;
        icon_->setPixmap(gradientSymbol(symbol, 26));
    }
    title_->setText(title);
    hint_->setText(hint);
}

QString CodeEmptyState::title() const { return title_->text(); }
QString CodeEmptyState::hint() const { return hint_->text(); }

} // namespace vivirov
