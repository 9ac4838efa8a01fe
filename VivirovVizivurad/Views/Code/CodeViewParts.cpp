/*
 * Factory functions that build the small labels, buttons and rules the code views share. Colours
 * come from a widget's window text at a fixed alpha, and fonts from the system's fixed-width font
 * scaled by the theme. The shown widgets are made without a parent, so the layout they join takes
 * them over.
 */
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Support/ShownName.h"
#include "VivirovVizivurad/Views/ChatColumn/ElidedLabel.h"

namespace vivirov::CodeViewParts {
namespace {

// With no widget the colour falls back to opaque white before the alpha is applied, so
// faded(nullptr, 0.4) is white at 40% rather than an invalid colour.
QColor faded(const QWidget* widget, double alpha) {
    QColor colour = widget ? widget->palette().color(QPalette::WindowText) : QColor(Qt::white);
    colour.setAlphaF(float(alpha));
    return colour;
}

class Rule : public QWidget {
public:
    // Only one axis is fixed at one pixel. The other is left to the layout, so the rule stretches
    // along the row or column it sits in.
    explicit Rule(bool vertical) {
        if (vertical) setFixedWidth(1);
        else setFixedHeight(1);
    }

protected:
    // The colour is taken from the current palette on every paint, so the rule follows a palette
    // change without being rebuilt.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), faded(this, 0.12)); }
};

} // namespace

QFont monospace(double size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The size is rounded and floored at 1. For example, 12 at scale 1.5 gives 18 pixels, and a
    // product of 0.2 still gives 1, because Qt ignores a pixel size below 1.
    font.setPixelSize(qMax(1, qRound(size * ThemeSnapshot::scale)));
    return font;
}

QColor secondary(const QWidget* widget) { return faded(widget, 0.6); }
QColor tertiary(const QWidget* widget) { return faded(widget, 0.4); }

namespace {
QLabel* shaped(ElidedLabel* label, const QString& text, const QFont& font) {
    // As wide as its text where there is room, down to nothing where not.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label->setFont(font);
    label->setText(text);
    return label;
}
} // namespace

QLabel* elided(const QString& text, Qt::TextElideMode mode, const QFont& font) {
    return shaped(new ElidedLabel(mode), text, font);
}

QLabel* elidedName(const QString& shown, const QFont& font) { return shaped(ElidedLabel::forName(), shown, font); }

QLabel* symbol(const QString& name, int pixels, const QColor& colour) {
    auto* label = new QLabel;
    label->setPixmap(Symbols::pixmap(name, pixels, colour));
    label->setFixedSize(pixels, pixels);
    // Keeps the symbol's name on the widget, so code holding only the label can read back which
    // symbol it shows.
    label->setProperty("symbol", name);
    return label;
}

QToolButton* iconButton(const QString& name, int pixels, const QColor& colour, const QString& help) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(name, colour, pixels));
    button->setIconSize(QSize(pixels, pixels));
    button->setToolTip(help);
    // The help text doubles as the accessible name, because the button shows no text of its own
    // for assistive tools to read.
    button->setAccessibleName(help);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("symbol", name);
    return button;
}

QWidget* divider(bool vertical) { return new Rule(vertical); }

QString abbreviateHome(std::string_view path) {
    // The home folder is first turned into the platform's file-name encoding, so it is compared
    // with the byte path in the same encoding.
    return ShownName::of(CodePath::tildeAbbreviated(path, QFile::encodeName(QDir::homePath()).toStdString()));
}

} // namespace vivirov::CodeViewParts
