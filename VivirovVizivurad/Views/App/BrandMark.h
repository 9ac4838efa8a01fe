#pragma once
#include <QImage>
#include <QWidget>

#include <optional>

namespace vivirov {

class VisibilityGate;

// The app's animated mark: the bird picture (or, without one, two vector
// birds facing each other) under a slowly turning colour sheen and a
// sweeping glint, lit by a cyan glow and, while a turn streams, an orange
// one. Everything faster and brighter while `active`. It animates only while
// it can be seen.
class BrandMark : public QWidget {
    Q_OBJECT
public:
    // Seconds from the Unix epoch to 1 January 2001, the animation's zero.
    static constexpr double referenceOffset = 978307200.0;

    BrandMark(bool active, int size, QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return active_; }
    bool isAnimating() const;
    // Frames painted so far.
    int frames() const { return frames_; }

    // The sheen's start angle in degrees and the glint's phase in [0, 1)
    // at `t` seconds from the reference date.
    static double sheenAngle(double t, bool active);
    static double glintPhase(double t, bool active);
    // The mark at time `t`, `side` device pixels square.
    QImage render(double t, int side) const;

    // Clears the light box around a picture: every near-white pixel (each
    // of red, green and blue at least 209, alpha at least 10) that is
    // 4-connected to the border through such pixels or through transparent
    // ones (alpha below 10, left as they are) gets alpha 0. Light areas
    // enclosed by the drawing keep their colour. The result is
    // non-premultiplied RGBA8888; an empty picture gives none.
    static std::optional<QImage> stripBackgroundBox(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage bareMark(int side) const;

    bool active_;
    VisibilityGate* gate_;
    int frames_ = 0;
};

} // namespace vivirov
