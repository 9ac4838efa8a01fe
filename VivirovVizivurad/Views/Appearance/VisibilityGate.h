#pragma once
#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QTimer;
class QWidget;

namespace vivirov {

// Tells a continuously animated view when it can be seen: it has a window,
// neither it nor an ancestor is hidden, its window is neither minimised nor
// reported unexposed by the platform, and the application is active. The
// rule is re-applied when the view or an ancestor is shown, hidden or
// re-parented, when the window's state or exposure changes and when the
// application's state changes; `onChange` runs only when the answer changes.
class VisibilityGate : public QObject {
    Q_OBJECT
public:
    VisibilityGate(QWidget* view, std::function<void(bool visible)> onChange);

    // A gate that repaints `target` (by default `view`) every `frameMillis`
    // while `view` can be seen and stops its timer otherwise; under Reduce
    // Motion it repaints only when the view comes into sight. `onChange`,
    // when given, runs first. (These views keep a frame of their own rather
    // than the shared animation frame: GL surfaces at their own cadence that
    // also rest while the application is inactive.)
    static VisibilityGate* frameLoop(QWidget* view, int frameMillis, std::function<void(bool visible)> onChange = {},
                                     QWidget* target = nullptr);

    bool isVisible() const { return visible_; }
    // The part of the rule that does not depend on the application's state:
    // shown, with shown ancestors, in a window that is not minimised.
    static bool onScreen(const QWidget* view);
    // Whether the frame loop's timer runs.
    bool isAnimating() const;
    // Whether the frame loop may run at all (on by default): a view that
    // only draws stills turns it off and repaints when it changes.
    void setLooping(bool looping);
    // Applies the rule now.
    void reapply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchAncestors();

    QWidget* view_;
    std::function<void(bool)> onChange_;
    QTimer* frames_ = nullptr;
    std::vector<QPointer<QWidget>> watched_;
    QPointer<QObject> watchedWindow_;
    bool looping_ = true;
    bool exposed_ = true;
    bool appActive_;
    bool visible_ = false;
};

} // namespace vivirov
