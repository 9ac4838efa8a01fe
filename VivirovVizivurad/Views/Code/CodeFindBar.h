#pragma once
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace vivirov {

// The editor's find bar: Ctrl+F shows it, typing searches as it goes,
// Return and Shift+Return step forward and back, Escape hides it.
class CodeFindBar : public QWidget {
    Q_OBJECT

public:
    explicit CodeFindBar(QPlainTextEdit* editor, QWidget* parent = nullptr);

    void open();
    // Selects the next (or previous) match of the field's text after the
    // selection, wrapping at the ends; false when there is none.
    bool find(bool backward = false);
    QLineEdit* field() const { return field_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* editor_;
    QLineEdit* field_;
    QLabel* status_;
};

} // namespace vivirov
