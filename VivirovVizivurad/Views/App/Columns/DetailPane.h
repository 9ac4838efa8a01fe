#pragma once
#include <QWidget>

#include <map>
#include <set>

#include "VivirovVizivurad/Core/Navigation/AppRoute.h"

class QSettings;

namespace vivirov {

class CodeWorkspaceModel;
class ContentViewModel;
class CornerClearance;
class DeepReadBadge;
class GodModeChrome;
class KillSwitchLayer;
class PillarStack;

// The window's centre column: the route screens at the back and the
// window's overlays above them in a fixed order. Decorative layers (the
// god-mode chrome, the deep-read badge) never take input. The buttons that
// float in the bottom right corner (the cockpit toggle, the kill switch)
// stand above the controls the screen in view keeps along its bottom there,
// and the permission card leaves their column free. A change of look
// keeps the pane: screens that restyle themselves stay as they are, the
// screen in view and the overlays are built afresh, and the other screens
// are built afresh when next opened.
class DetailPane : public QWidget {
    Q_OBJECT
public:
    // Full-pane layers other work lays over the screens, back to front.
    enum class Layer { hud = 2, godChrome = 3, cockpit = 4, commandCard = 5, cockpitToggle = 6 };

    // `settings` keeps the integrations page's switches; `code` is the code
    // screen's workspace, which outlives the pane.
    DetailPane(ContentViewModel& model, QSettings& settings, CodeWorkspaceModel* code = nullptr,
               QWidget* parent = nullptr);

    PillarStack* pillars() const { return pillars_; }
    GodModeChrome* godChrome() const { return godChrome_; }
    KillSwitchLayer* killSwitch() const { return killSwitch_; }
    DeepReadBadge* deepReadBadge() const { return badge_; }
    // Puts `overlay` in its layer over the whole pane, replacing what was there.
    void placeOverlay(Layer layer, QWidget* overlay);
    QWidget* overlay(Layer layer) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // A scrolled view of the pane shown or resized (a file opened in the
    // editor, a page built late) is given its room clear of the floaters.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restack();
    void restyle();
    void buildOverlays();
    QWidget* makeScreen(AppRoute route);
    void openRoute(AppRoute route);
    void syncKillSwitch();
    void syncGodMode();
    void syncDeepRead();
    void followScreen();
    void placeCorner();
    void giveEndRoom();
    // The code screen's toolbar keeps the heads-up chip's corner free.
    void clearHeadsUp();
    void placePillars();

    ContentViewModel& model_;
    QSettings& settings_;
    CodeWorkspaceModel* code_;
    // Routes whose screen still has the look it was built in.
    std::set<AppRoute> stale_;
    PillarStack* pillars_;
    GodModeChrome* godChrome_;
    KillSwitchLayer* killSwitch_;
    DeepReadBadge* badge_;
    CornerClearance* clearance_;
    std::map<Layer, QWidget*> overlays_;
    bool godShown_ = false;
    bool roomPending_ = false;
};

} // namespace vivirov
