/*
 * Factory helpers that build settings widgets with the shared fonts and colours. Each returns a
 * new widget or layout parented as given, and showError drives the line that errorLine builds.
 */
#include "VivirovVizivurad/Views/Settings/SettingsWidgets.h"

#include <QApplication>
#include <QPalette>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/Theme.h"

namespace vivirov::settingsui {

// Read from the application palette, not a widget's, so it ignores per-widget palette changes.
QColor primary() { return QApplication::palette().color(QPalette::WindowText); }

QColor secondary() {
    QColor c = primary();
    // The primary colour at 60 % opacity.
    c.setAlphaF(0.6f);
    return c;
}

QLabel* label(const QString& text, double pixels, QFont::Weight weight, bool secondaryStyle, QWidget* parent,
              FontDesign design) {
    auto* l = new QLabel(text, parent);
    l->setFont(systemFont(pixels, weight, design));
    // A secondary label overrides only its own WindowText colour.
    if (secondaryStyle) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, secondary());
        l->setPalette(p);
    }
    return l;
}

QLabel* symbol(const QString& name, int pixels, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(Symbols::pixmap(name, pixels, color, l->devicePixelRatioF()));
    // Two pixels larger than the pixmap, which is centred inside it.
    l->setFixedSize(pixels + 2, pixels + 2);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QLineEdit* entryField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(systemFont(11.5, QFont::Normal, FontDesign::monospaced));
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid palette(mid); border-radius: 5px;"
                                        " padding: 1px 4px; background: palette(base); }"));
    return field;
}

QHBoxLayout* titledRow(QWidget* owner, const QString& title, int titleWidth) {
    // The row is not installed on owner. The caller must add it to a layout; owner only parents
    // the heading.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* heading = label(title, 11, QFont::Normal, true, owner);
    heading->setFixedWidth(titleWidth);
    row->addWidget(heading);
    return row;
}

QVBoxLayout* editorColumn(QWidget* owner) {
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    return column;
}

QLabel* errorLine(QWidget* parent) {
    // Starts hidden, in the theme's danger colour, and wraps long messages.
    auto* l = label(QString(), 10.5, QFont::Medium, false, parent);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Theme::danger());
    l->setPalette(p);
    l->setWordWrap(true);
    l->hide();
    return l;
}

// A non-empty text shows the line; an empty one both clears and hides it.
void showError(QLabel* line, const QString& text) {
    line->setText(text);
    line->setVisible(!text.isEmpty());
}

} // namespace vivirov::settingsui
