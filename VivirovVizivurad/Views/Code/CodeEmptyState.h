#pragma once
#include <QWidget>

class QLabel;

namespace vivirov {

// The panes' calm placeholder: a symbol in the theme's gradient, a title
// and a centred hint, in the middle of whatever space it is given.
class CodeEmptyState : public QWidget {
    Q_OBJECT
public:
    CodeEmptyState(const QString& symbol, const QString& title, const QString& hint, QWidget* parent = nullptr);
    void setContent(const QString& symbol, const QString& title, const QString& hint);
    QString symbolName() const { return symbol_; }
    QString title() const;
    QString hint() const;

private:
    QString symbol_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* hint_;
};

// A symbol filled with the cyan, violet and orange gradient, top-left to
// bottom-right.
QPixmap gradientSymbol(const QString& name, int pixels);

} // namespace vivirov
