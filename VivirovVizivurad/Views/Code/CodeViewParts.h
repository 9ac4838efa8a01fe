#pragma once
#include <QColor>
#include <QFont>
#include <QString>

#include <string_view>

class QLabel;
class QToolButton;
class QWidget;

namespace vivirov {

// Small building blocks the code screen's views share.
namespace CodeViewParts {

// The monospaced system font at `size` × the theme's scale.
QFont monospace(double size);
// The window text at the platform's secondary (0.6) or tertiary (0.4) strength.
QColor secondary(const QWidget* widget);
QColor tertiary(const QWidget* widget);
// A one-line label that elides `mode`-wise when squeezed.
QLabel* elided(const QString& text, Qt::TextElideMode mode, const QFont& font);
// The same for a shown name or path: squeezed, it keeps the file's own name.
QLabel* elidedName(const QString& shown, const QFont& font);
// A label holding one symbol drawn `pixels` high.
QLabel* symbol(const QString& name, int pixels, const QColor& colour);
// A plain, frameless button showing one symbol, with its help text.
QToolButton* iconButton(const QString& name, int pixels, const QColor& colour, const QString& help);
// A one-pixel rule at opacity 0.12, horizontal unless `vertical`.
QWidget* divider(bool vertical = false);
// A path as shown (ShownName), the home folder written as "~".
QString abbreviateHome(std::string_view path);

} // namespace CodeViewParts

} // namespace vivirov
