#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>

#include "VivirovVizivurad/Core/Status/AvatarActivity.h"
#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

class CockpitView;
class ContentViewModel;
class LivingAvatarView;

// The swarm cockpit over the detail pane while the model's showCockpit is
// on: a black veil at 30 % that takes the clicks meant for the screens below,
// the living avatar, and the engine cockpit as a 340 × 480 panel at the top
// right that the user can drag (double-click puts it back). It fades in and
// out; a closed cockpit lets every click through at once, and the next one
// starts again from home.
class SwarmCockpitOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int fadeMs = 280;
    static constexpr int panelWidth = 340, panelHeight = 480, panelPadding = 20;
    using CockpitFactory = std::function<CockpitView*(QWidget* parent)>;

    // Without a factory the cockpit reads the app's swarm and scheduler.
    SwarmCockpitOverlay(ContentViewModel& model, CockpitFactory makeCockpit = {}, QWidget* parent = nullptr);

    CockpitView* cockpit() const;
    LivingAvatarView* avatar() const { return avatar_; }
    // Where the panel sits before any drag.
    QPoint panelHome() const;
    // The fade's current opacity, 0 to 1.
    double opacity() const { return motion_.value(fade_); }
    const MotionDriver& motion() const { return motion_; }
    AvatarActivity avatarActivity() const { return activity_; }
    bool avatarDimmed() const { return dimmed_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void sync();
    void syncAvatar();
    void applyOpacity();

    ContentViewModel& model_;
    CockpitFactory makeCockpit_;
    LivingAvatarView* avatar_;
    QPointer<CockpitView> cockpit_;
    MotionDriver motion_{this};
    MotionDriver::Channel fade_ = motion_.add(0);
    AvatarActivity activity_ = AvatarActivity::idle;
    bool dimmed_ = false;
};

} // namespace vivirov
