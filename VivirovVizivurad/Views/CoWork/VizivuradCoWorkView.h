#pragma once
#include <QWidget>

#include <memory>

#include "VivirovVizivurad/Core/Dictation/DictationController.h"
#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

class QuintoraViewModel;
class SwarmOrchestrator;
class VizivuradNavigator;
class VizivuradStage;

// The co-work route's screen: the navigator at the leading edge, a hairline,
// then the stage. A dispatch opened in the navigator becomes the
// controller's focused dispatch, which the stage shows as a result. Whether
// the navigator shows is this screen's own state and starts true; it slides
// out to the leading edge, or in from it, fading, on the window's spring,
// and the stage widens or narrows with it.
class VizivuradCoWorkView : public QWidget {
    Q_OBJECT
public:
    static constexpr int navWidth = 268;
    // Narrower than this beside the navigator, the stage would cut its hero
    // and composer: the navigator steps aside until the screen widens again
    // or the user brings it back.
    static constexpr int minStageWidth = 320;

    // `dictation` is the composer's microphone (none: one that says it is unavailable).
    VizivuradCoWorkView(QuintoraViewModel& vm, SwarmOrchestrator& swarm,
                        std::unique_ptr<DictationController> dictation = nullptr, QWidget* parent = nullptr);

    VizivuradNavigator* navigator() const { return navigator_; }
    VizivuradStage* stage() const { return stage_; }
    QWidget* hairline() const { return hairline_; }
    bool navigatorShown() const { return showNavigator_; }
    void setNavigatorShown(bool shown);
    // How far the navigator is in, 0 (out) to 1 (in place).
    double navigatorReveal() const { return motion_.value(reveal_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeShadow();
    void fitNavigator();
    void followReveal();

    QuintoraViewModel& vm_;
    VizivuradNavigator* navigator_;
    QWidget* navigatorSlot_; // the navigator's share of the row
    QWidget* hairline_;
    VizivuradStage* stage_;
    QWidget* shadow_;
    bool showNavigator_ = true;
    bool hiddenForRoom_ = false; // hidden by fitNavigator, not by the user
    bool keptByUser_ = false;    // brought back by the user on a narrow screen
    MotionDriver motion_{this};
    MotionDriver::Channel reveal_ = motion_.add(1);
};

} // namespace vivirov
