#pragma once
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Status/OrbState.h"

namespace vivirov {

class Clock;
class OrbFrameTimer;

// The engine's status orb: a glowing disc in the state's palette colour, a
// ring that grows and brightens with the tension, and a dot circling once
// every four seconds. While shown, its frame timer ticks on a thread of its
// own, every 8 ms while an agent runs and every 83 ms otherwise; hidden, it
// has no timer, and under Reduce Motion the dot stays at twelve o'clock.
// The dot keeps a frame clock of its own rather than the shared animation
// frame so its cadence can follow the agent. `scale` draws the 64-point orb larger; `glow` adds a soft
// shadow in the state's colour around it.
class StatusOrbView : public QWidget {
    Q_OBJECT
public:
    static constexpr double side = 64;

    StatusOrbView(OrbState state, double tension, QWidget* parent = nullptr, double scale = 1.0, bool glow = false,
                  Clock* clock = nullptr, std::function<bool()> isRunning = {});
    ~StatusOrbView() override;

    OrbState state() const { return state_; }
    double tension() const { return tension_; }
    void setState(OrbState state);
    void setTension(double tension);

    // The dot's angle in degrees, in [0, 360) once a tick has arrived.
    double orbitAngle() const { return orbitAngle_; }
    bool hasTimer() const { return timer_ != nullptr; }
    // The timer's interval, 0 when there is none.
    uint64_t timerIntervalNanos() const;
    // Ticks handled on the GUI thread since construction.
    int ticks() const { return ticks_; }

    // "generating, tension 42 percent".
    static QString accessibleValue(OrbState state, double tension);
    // The ring's opacity and scale for a tension.
    static double ringOpacity(double tension) { return 0.25 + 0.4 * tension; }
    static double ringScale(double tension) { return 1 + 0.18 * tension; }

    QSize sizeHint() const override;
    // One frame of the orb into a painter over the widget's rectangle.
    void paintOrb(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void attachTimer();
    void detachTimer();
    void onTick(double angle, int generation);
    double margin() const;
    const QImage& stillLayers(qreal ratio) const;

    OrbState state_;
    double tension_;
    double scale_;
    bool glow_;
    Clock* clock_;
    std::function<bool()> isRunning_;
    std::unique_ptr<OrbFrameTimer> timer_;
    bool hot_ = true;
    int generation_ = 0;
    double orbitAngle_ = 0;
    int ticks_ = 0;
    // The ring's tension as drawn: it eases out to a new value in 0.18 s.
    MotionDriver tensionMotion_{this};
    MotionDriver::Channel shownTension_ = tensionMotion_.add(tension_);
    struct StillKey {
        QRgb colour = 0;
        double tension = -1;
        qreal ratio = 0;
        bool operator==(const StillKey&) const = default;
    };
    mutable StillKey stillKey_;
    mutable QImage still_;
};

} // namespace vivirov
