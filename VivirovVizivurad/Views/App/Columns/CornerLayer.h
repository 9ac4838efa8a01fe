#pragma once
#include <QWidget>

namespace vivirov {

// A full-pane layer that holds one small widget in a corner and takes the
// pointer only over that widget: the screens below keep every other click.
class CornerLayer : public QWidget {
    Q_OBJECT
public:
    enum class Corner { topRight, bottomRight };

    // `inset` is the distance from the corner's two edges: right, then top or bottom.
    CornerLayer(QWidget* content, Corner corner, QPoint inset, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    // Moves the content this much further from the corner's horizontal
    // edge (up for a bottom corner), out of the way of what lies there.
    void setLift(int lift);
    int lift() const { return lift_; }
    // Lays the content out again (after its size changed).
    void place();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The content asked for another size.
    bool event(QEvent* event) override;

private:
    QWidget* content_;
    Corner corner_;
    QPoint inset_;
    int lift_ = 0;
};

} // namespace vivirov
