#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Look/ThemePalette.h"

namespace vivirov {

// A small badge under the last message saying what the turn does while no
// text appears: an icon and a label in the badge's colour role of the current
// look (read as it paints) on the regular material. The tool badge's border pulses; the synthesizing badge wears a
// moving highlight that brightens only its glyphs. Nothing moves under
// Reduce Motion.
class ActivityBadge : public QWidget {
    Q_OBJECT
public:
    enum class Motion { pulse, shimmer };

    QString label() const { return label_; }
    QString symbol() const { return symbol_; }
    double borderOpacity() const;
    // The highlight band's position, -1 to 1.
    double shimmerPhase() const;
    bool isAnimating() const { return motionDriver_.isLooping(); }
    const MotionDriver& motion() const { return motionDriver_; }

    QSize sizeHint() const override;

    static constexpr int shimmerMilliseconds = 1350;
    static constexpr int pulseMilliseconds = 700;

protected:
    ActivityBadge(QString symbol, QString label, QColor ThemePalette::*tint, Motion motion, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;

private:
    void paintGlyphs(QPainter& painter, const QRectF& area) const;
    void paintShimmer(QPainter& painter, const QRectF& area) const;
    QColor color() const;

    QString symbol_;
    QString label_;
    QColor ThemePalette::*tint_;
    Motion motion_;
    // The pulse's breath or the band's run, from the start each time the
    // badge comes on screen.
    MotionDriver motionDriver_{this};
};

// "Executing <name>…" while a host tool runs.
class ToolBadge final : public ActivityBadge {
    Q_OBJECT
public:
    explicit ToolBadge(const QString& name, QWidget* parent = nullptr);
};

// "Synthesizing Architecture…" while a code transaction is open.
class SynthesizingBadge final : public ActivityBadge {
    Q_OBJECT
public:
    explicit SynthesizingBadge(QWidget* parent = nullptr);
};

} // namespace vivirov
