#pragma once
#include <QWidget>

#include <optional>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Chat/PendingCommand.h"

class QLabel;
class QPushButton;
class QShortcut;
class QTimer;
class QTextBrowser;

namespace vivirov {

class DraggablePanel;
class QuintoraViewModel;
class VerdictButton;

// The permission card, laid over the detail pane while the controller
// waits for a verdict: the tool, the command coloured, Deny and Execute
// (commands run in the sandbox), and, for a command, the separate choice
// to run it outside the sandbox, which asks once more before it runs. A
// command that no sandbox can hold says that it runs with full access.
// Each verdict answers the request the card shows. Escape denies from
// anywhere in the window; Return executes only while the card has the
// keyboard focus, so a Return meant for the composer never approves a
// command the user has not looked at. Outside the card, clicks reach the
// pane below. The card slides up from the bottom edge while fading in, on
// its own spring, and leaves the same way.
//
// A card that has just appeared is not yet armed: it takes no click and no
// Return until the pointer has been released over it after it appeared, or
// until `armingDelayMs` has passed. So the second half of a double-click,
// or a click that began on the card before it, never approves the request
// that replaced it.
class CommandCardOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxCardWidth = 560;
    static constexpr int bottomPadding = 104;
    static constexpr int sidePadding = 24;
    static constexpr int topPadding = 16;           // kept free above a card that fills the pane
    static constexpr int minimumCommandHeight = 48; // the command box never shrinks below this

    static constexpr int armingDelayMs = 600;
    static constexpr SpringEasing spring{0.34, 0.82};

    explicit CommandCardOverlay(QuintoraViewModel& vm, QWidget* parent);

    // Keeps the card (its shadow included) this far from the pane's right
    // edge, where other buttons float; it stays centred while it has room.
    void setRightClearance(int clearance);

    // True once the shown request may be answered by a click or Return.
    bool isArmed() const { return armed_; }

    // The request on screen, if any.
    const std::optional<PendingCommand>& shown() const { return shown_; }
    QWidget* card() const { return card_; }
    VerdictButton* denyButton() const { return deny_; }
    VerdictButton* executeButton() const { return execute_; }
    // Shown for commands a sandbox holds: asks whether to run this one
    // outside it, with the confirming and the cancelling answer.
    VerdictButton* outsideButton() const { return outside_; }
    QLabel* outsideQuestion() const { return question_; }
    VerdictButton* confirmOutsideButton() const { return confirmOutside_; }
    VerdictButton* cancelOutsideButton() const { return cancelOutside_; }
    bool asksAboutOutside() const { return !confirm_->isHidden(); }
    // "… will run with full access to your files", where no sandbox can be made.
    QLabel* fullAccessNote() const { return fullAccess_; }
    QLabel* toolLabel() const { return tool_; }
    QTextBrowser* commandText() const { return command_; }
    // The entrance, 0 (below the bottom edge, transparent) to 1 (in place).
    double entrance() const { return motion_.value(entrance_); }
    // Where the card rests before any drag.
    QPoint cardHome() const { return home_; }
    const MotionDriver& motion() const { return motion_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void place();
    void answer(bool approved, bool outsideSandbox = false);
    void askAboutOutside(bool asking);
    void disarm();
    void applyEntrance();
    bool gatePointer(QEvent* event);

    QuintoraViewModel& vm_;
    std::optional<PendingCommand> shown_;
    QWidget* card_;
    DraggablePanel* drag_;
    QLabel* tool_;
    QTextBrowser* command_;
    VerdictButton* deny_;
    VerdictButton* execute_;
    QWidget* verdicts_;
    VerdictButton* outside_;
    QWidget* confirm_;
    QLabel* question_;
    VerdictButton* confirmOutside_;
    VerdictButton* cancelOutside_;
    QLabel* fullAccess_;
    QShortcut* escape_;
    QTimer* arming_;
    bool armed_ = false;
    QPoint home_;
    int rightClearance_ = 0;
    MotionDriver motion_{this};
    MotionDriver::Channel entrance_ = motion_.add(0);
};

} // namespace vivirov
