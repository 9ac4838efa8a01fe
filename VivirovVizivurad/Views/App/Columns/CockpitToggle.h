#pragma once
#include <QAbstractButton>

namespace vivirov {

// The round button at the pane's bottom right that opens and closes the
// swarm cockpit: a chip icon in cyan while closed, a white cross while open.
class CockpitToggle : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 46;
    // The circle's place in the pane: from its right and bottom edges.
    static constexpr int rightMargin = 22;
    static constexpr int bottomMargin = 86;
    // Room around the circle for its shadow (10 points, 5 down).
    static constexpr int shadowPad = 10;
    // Of which the widget holds this much below the circle.
    static constexpr int shadowBelow = shadowPad + 5;

    explicit CockpitToggle(QWidget* parent = nullptr);
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    QString symbol() const;
    QSize sizeHint() const override { return {side + 2 * shadowPad, side + 2 * shadowPad}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QRectF circle() const;
    bool open_ = false;
};

} // namespace vivirov
