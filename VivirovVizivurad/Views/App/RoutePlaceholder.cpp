/*
 * Shows a placeholder for a route: a 48 px symbol in the theme's cyan above the title, set in
 * demibold at size 20. Stretches above and below keep both in the vertical middle.
 */
#include "VivirovVizivurad/Views/App/RoutePlaceholder.h"

#include <QLabel>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {

RoutePlaceholder::RoutePlaceholder(const QString& symbol, const QString& title, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* icon = new QLabel(this);
    // The pixmap is rendered once, at the device pixel ratio the widget has when it is built.
    icon->setPixmap(Symbols::pixmap(symbol, 48, ThemeSnapshot::palette.cyan, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    title_ = new QLabel(title, this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(ThemeSnapshot::ui(20, QFont::DemiBold, FontDesign::standard));
    layout->addWidget(title_);
    layout->addStretch();
}

// Reads the title back from its label.
QString RoutePlaceholder::title() const { return title_->text(); }

} // namespace vivirov
