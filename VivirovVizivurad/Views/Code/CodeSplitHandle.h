#pragma once
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace vivirov {

// How a drag on a split handle turns into a size: the translation from the
// press, added to the size captured when the drag started, clamped. A press
// that moves less than one pixel is no drag at all.
class CodeSplitDrag {
public:
    enum class Axis { vertical, horizontal };

    CodeSplitDrag(Axis axis, double lower, double upper) : axis_(axis), lower_(lower), upper_(upper) {}

    void press(QPointF at) { pressedAt_ = at; }
    // The value to write for the pointer at `at`, or none before the drag has
    // started; `current` is the bound value, captured at the first change.
    std::optional<double> move(QPointF at, double current);
    // True when a drag ended (the owner then stores the layout).
    bool release();
    bool dragging() const { return dragging_; }
    Axis axis() const { return axis_; }

private:
    Axis axis_;
    double lower_, upper_;
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
    double base_ = 0;
};

// The code screen's draggable divider: a 1-pixel line with a 7-pixel grab
// strip laid over it (reaching 3 pixels over each neighbour) that shows the
// resize cursor. Every move writes the clamped size through `write`; `onEnd`
// runs once when a drag ends.
class CodeSplitHandle : public QWidget {
    Q_OBJECT
public:
    using Axis = CodeSplitDrag::Axis;
    static constexpr int kStrip = 7;

    CodeSplitHandle(Axis axis, double lower, double upper, std::function<double()> read,
                    std::function<void(double)> write, std::function<void()> onEnd, QWidget* parent = nullptr);
    ~CodeSplitHandle() override;

    QWidget* hitArea() const { return strip_; }
    bool hovering() const { return hovering_; }
    bool dragging() const { return drag_.dragging(); }
    // The line's opacity: 0.22 while dragging, 0.14 while hovered, else 0.07.
    double lineOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void placeStrip();

    CodeSplitDrag drag_;
    std::function<double()> read_;
    std::function<void(double)> write_;
    std::function<void()> onEnd_;
    QPointer<QWidget> strip_; // a sibling over the line; the parent may delete it first
    bool hovering_ = false;
};

} // namespace vivirov
