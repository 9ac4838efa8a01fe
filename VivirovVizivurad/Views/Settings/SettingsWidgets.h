#pragma once
// Small pieces the provider settings views share: fixed-size labels, symbol
// labels, the secondary text colour and the rounded entry field look.
#include <QColor>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QFont>
#include <QLabel>
#include <QLineEdit>

#include "VivirovVizivurad/Core/Look/SystemFont.h"

namespace vivirov::settingsui {

QColor primary();
QColor secondary();
QLabel* label(const QString& text, double pixels, QFont::Weight weight = QFont::Normal, bool secondaryStyle = false,
              QWidget* parent = nullptr, FontDesign design = FontDesign::standard);
QLabel* symbol(const QString& name, int pixels, const QColor& color, QWidget* parent = nullptr);
// A rounded-border one-line field in the monospaced system font at 11.5.
QLineEdit* entryField(const QString& placeholder, QWidget* parent = nullptr);
// A row (spacing 8) that starts with `title` in secondary 11 at a fixed width.
QHBoxLayout* titledRow(QWidget* owner, const QString& title, int titleWidth = 52);
// A margin-free column (spacing 4) as the owner's layout.
QVBoxLayout* editorColumn(QWidget* owner);
// A wrapping red line for the user's error texts, hidden while empty.
QLabel* errorLine(QWidget* parent = nullptr);
void showError(QLabel* line, const QString& text);

} // namespace vivirov::settingsui
