#pragma once
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace vivirov {

// A band across the top of the editor pane telling why the file just
// clicked did not open. It shows while it has a text; the close button
// runs `onDismiss`.
class CodeEditorNotice : public QWidget {
    Q_OBJECT
public:
    explicit CodeEditorNotice(std::function<void()> onDismiss, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    QLabel* textLabel() const { return text_; }
    QToolButton* dismissButton() const { return dismiss_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* text_;
    QToolButton* dismiss_;
};

} // namespace vivirov
