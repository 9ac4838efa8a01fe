#pragma once
#include <QWidget>

#include <array>
#include <map>
#include <set>

#include "VivirovVizivurad/App/AppRoute.h"
#include "VivirovVizivurad/ChatColumn/TranscriptView.h"

class QSettings;

namespace vivirov {

class CodeWorkspaceModel;
class ContentViewModel;
class DeepReadBadge;
class GodModeChrome;
class KillSwitchLayer;
class PillarStack;

// The window's centre column: the route screens at the back and the
// window's overlays above them in a fixed order. Decorative layers (the
// god-mode chrome, the deep-read badge) never take input.
class DetailPane : public QWidget {
    Q_OBJECT
public:
    // Full-pane layers other work lays over the screens, back to front.
    enum class Layer { hud = 2, godChrome = 3, cockpit = 4, commandCard = 5, cockpitToggle = 6 };

    // One slot per route, in route order.
    using Screens = std::array<QWidget*, 4>;

    // `settings` keeps the integrations page's switches; `code` is the code
    // screen's workspace, which outlives the pane. `kept` are screens of an
    // earlier pane (built in an older look) that this one shows until their
    // route is next opened, then builds afresh; empty slots are built now.
    DetailPane(ContentViewModel& model, QSettings& settings, CodeWorkspaceModel* code = nullptr,
               QWidget* parent = nullptr, Screens kept = {});

    // Hands over the screens of the routes not shown, for the pane that
    // replaces this one; until then they sit hidden under `keeper`.
    Screens takeHiddenScreens(QWidget* keeper);
    // The reader's place in the chat screen, for a rebuilt pane to keep.
    std::optional<TranscriptView::ReadingPlace> chatReadingPlace() const;
    void keepChatReadingPlace(const std::optional<TranscriptView::ReadingPlace>& place);

    PillarStack* pillars() const { return pillars_; }
    GodModeChrome* godChrome() const { return godChrome_; }
    KillSwitchLayer* killSwitch() const { return killSwitch_; }
    DeepReadBadge* deepReadBadge() const { return badge_; }
    // Puts `overlay` in its layer over the whole pane, replacing what was there.
    void placeOverlay(Layer layer, QWidget* overlay);
    QWidget* overlay(Layer layer) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restack();
    void openRoute(AppRoute route);
    void syncKillSwitch();
    void syncGodMode();
    void syncDeepRead();

    ContentViewModel& model_;
    QSettings& settings_;
    CodeWorkspaceModel* code_;
    // Routes whose screen still has the look it was built in.
    std::set<AppRoute> stale_;
    PillarStack* pillars_;
    GodModeChrome* godChrome_;
    KillSwitchLayer* killSwitch_;
    DeepReadBadge* badge_;
    std::map<Layer, QWidget*> overlays_;
    bool godShown_ = false;
};

} // namespace vivirov
