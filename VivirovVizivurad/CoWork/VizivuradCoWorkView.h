#pragma once
#include <QWidget>

namespace vivirov {

class QuintoraViewModel;
class SwarmOrchestrator;
class VizivuradNavigator;
class VizivuradStage;

// The co-work route's screen: the navigator at the leading edge, a hairline,
// then the stage. A dispatch opened in the navigator becomes the
// controller's focused dispatch, which the stage shows as a result. Whether
// the navigator shows is this screen's own state and starts true.
class VizivuradCoWorkView : public QWidget {
    Q_OBJECT
public:
    static constexpr int navWidth = 268;
    // Narrower than this beside the navigator, the stage would cut its hero
    // and composer: the navigator steps aside until the screen widens again
    // or the user brings it back.
    static constexpr int minStageWidth = 520;

    VizivuradCoWorkView(QuintoraViewModel& vm, SwarmOrchestrator& swarm, QWidget* parent = nullptr);

    VizivuradNavigator* navigator() const { return navigator_; }
    VizivuradStage* stage() const { return stage_; }
    QWidget* hairline() const { return hairline_; }
    bool navigatorShown() const { return showNavigator_; }
    void setNavigatorShown(bool shown);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeShadow();
    void fitNavigator();

    QuintoraViewModel& vm_;
    VizivuradNavigator* navigator_;
    QWidget* hairline_;
    VizivuradStage* stage_;
    QWidget* shadow_;
    bool showNavigator_ = true;
    bool hiddenForRoom_ = false; // hidden by fitNavigator, not by the user
    bool keptByUser_ = false;    // brought back by the user on a narrow screen
};

} // namespace vivirov
