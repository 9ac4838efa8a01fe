#pragma once
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Chat/PendingCommand.h"

class QLabel;
class QPushButton;
class QShortcut;
class QTextBrowser;

namespace vivirov {

class Clock;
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
// A card that has just appeared is not yet armed: for `armingDelayMs`, read
// on the app's clock, it takes no click and no Return, and a press it
// swallowed never finishes on it. Return approves only once the card took
// the focus after it armed, so a click that landed on it as it appeared
// does not turn the user's next Return into a verdict.
//
// The card never comes up over the fields the user types in (the screen's
// composer and whatever text field has the focus) nor under the pointer: it
// rises above them, or clear of the pointer, and says which run asks.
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

    // The widgets the card must leave uncovered (the screen's composer and
    // what grows above it), asked afresh each time the card is placed.
    void setKeepClear(std::function<QList<QWidget*>()> widgets);

    // Keeps the card (its shadow included) this far from the pane's right
    // edge, where other buttons float; it stays centred while it has room.
    void setRightClearance(int clearance);

    // The clock the arming delay is read on (none: the app's); restarts the delay.
    void setClock(Clock* clock);
    // True once the shown request may be answered by a click.
    bool isArmed() const;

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
    // "Asked by …": the run whose call waits.
    QLabel* askerLabel() const { return asker_; }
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
    // The lowest the bottom edge of a card of that size may lie: above the
    // bottom padding and above the fields to keep clear.
    int restingBottom(int left, int width, int height) const;
    // Where the card rests (its top left) with that bottom: there, or off
    // the pointer when it would come up under it.
    QPoint restingPlace(int left, int width, int height, int bottom) const;
    QList<QRect> fieldsToKeepClear() const;

    uint64_t now() const;

    QuintoraViewModel& vm_;
    Clock* clock_ = nullptr;
    std::optional<PendingCommand> shown_;
    QWidget* card_;
    DraggablePanel* drag_;
    QLabel* tool_;
    QLabel* asker_;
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
    std::function<QList<QWidget*>()> keepClear_;
    uint64_t shownAt_ = 0;          // uptime when the shown request came up
    uint64_t focusedAt_ = 0;        // uptime when the card last took the focus
    bool swallowingPress_ = false;  // a press the unarmed card took: its release goes nowhere either
    QPoint home_;
    int rightClearance_ = 0;
    MotionDriver motion_{this};
    MotionDriver::Channel entrance_ = motion_.add(0);
};

} // namespace vivirov
