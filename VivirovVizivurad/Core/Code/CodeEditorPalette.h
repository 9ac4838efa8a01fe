#pragma once
#include <QColor>
#include <QFont>

namespace vivirov {

// The roles a coloured stretch of source can take; each maps to a colour of
// the current theme.
enum class CodeColorRole { text, keyword, string, comment, number, type };
// The base monospaced face, its italic (comments) and its semibold
// (Markdown headings and bold).
enum class CodeFontRole { base, italic, semibold };

namespace CodeEditorPalette {
QColor background();
QColor text();
QColor currentLine();
QColor gutterBackground();
QColor gutterText();
QColor gutterCurrentText();
QColor keyword();
QColor string();
QColor comment();
QColor number();
QColor type();

QColor color(CodeColorRole role);
// Monospaced system font at 12.5 pt times the text scale, in the given cut.
QFont font(CodeFontRole role);
} // namespace CodeEditorPalette

} // namespace vivirov
