#pragma once
#include <QFrame>

class QLabel;

namespace vivirov {

class VerdictButton;

// The question before God mode is switched on: what it means, and the
// choice to turn it on or to keep the mode as it was. Laid over the window
// beside the picker that asked.
class GodModeConfirmation : public QFrame {
    Q_OBJECT
public:
    explicit GodModeConfirmation(QWidget* parent);

    // Shows the question next to `anchor` (above it, else below).
    void showBeside(QWidget* anchor);

    QLabel* question() const { return question_; }
    VerdictButton* confirmButton() const { return confirm_; }
    VerdictButton* cancelButton() const { return cancel_; }

signals:
    void answered(bool confirmed);

private:
    QLabel* question_;
    VerdictButton* confirm_;
    VerdictButton* cancel_;
};

} // namespace vivirov
