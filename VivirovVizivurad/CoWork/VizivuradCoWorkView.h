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

    QuintoraViewModel& vm_;
    VizivuradNavigator* navigator_;
    QWidget* hairline_;
    VizivuradStage* stage_;
    QWidget* shadow_;
    bool showNavigator_ = true;
};

} // namespace vivirov
