#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"

#include <QAbstractScrollArea>
#include <QApplication>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "VivirovVizivurad/Views/App/Columns/CockpitOverlays.h"
#include "VivirovVizivurad/Views/App/Columns/CockpitToggle.h"
#include "VivirovVizivurad/Views/App/Columns/CornerClearance.h"
#include "VivirovVizivurad/Views/App/Columns/CornerLayer.h"
#include "VivirovVizivurad/Views/App/Columns/DeepReadBadge.h"
#include "VivirovVizivurad/Views/App/Columns/FloatingEndRoom.h"
#include "VivirovVizivurad/Views/App/Columns/KillSwitchLayer.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/App/RoutePlaceholder.h"
#include "VivirovVizivurad/Core/Navigation/SidebarModel.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/ChatColumn/AttachmentPills.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/ChatColumn/SynapticRecallStrip.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/CoWork/CoWorkComposer.h"
#include "VivirovVizivurad/Views/Code/CodeDock.h"
#include "VivirovVizivurad/Views/Code/CodeEditorToolbar.h"
#include "VivirovVizivurad/Views/Code/CodeSplitHandle.h"
#include "VivirovVizivurad/Views/CoWork/VizivuradCoWorkView.h"
#include "VivirovVizivurad/Views/Code/VizivuradCodeView.h"
#include "VivirovVizivurad/Views/CoWork/VizivuradStage.h"
#include "VivirovVizivurad/Core/Dictation/SpeechDictation.h"
#include "VivirovVizivurad/Views/Permission/CommandCardOverlay.h"
#include "VivirovVizivurad/Views/Permission/GodModeChrome.h"
#include "VivirovVizivurad/Views/Settings/VizivuradEcosystemView.h"

namespace vivirov {
namespace {

QWidget* makePillar(AppRoute route, QuintoraViewModel* vm, QSettings& settings, SwarmOrchestrator& swarm,
                    NavigationRouter& router, CodeWorkspaceModel* code) {
    if (route == AppRoute::chat && vm) return new VizivuradChatView(*vm, SpeechDictation::makeDefault());
    if (route == AppRoute::cowork && vm) return new VizivuradCoWorkView(*vm, swarm, SpeechDictation::makeDefault());
    if (route == AppRoute::code && vm && code) return new VizivuradCodeView(*vm, router, *code);
    if (route == AppRoute::nexus && vm) return new VizivuradEcosystemView(vm->toolRegistry(), settings);
    // Without a controller (or a code model) a route stands in with its symbol and title.
    return new RoutePlaceholder(SidebarModel::routeSymbol(route), routeTitle(route));
}

bool isGod(QuintoraViewModel* vm) { return vm && vm->permissionMode() == QuintoraViewModel::PermissionMode::god; }

// Room kept between the kill switch and the pane's top edge.
constexpr int floatingGap = 8;
// How far above the pane's bottom edge the toggle's widget (its circle's
// shadow included, which takes the pointer too) starts before any lift.
constexpr int toggleFloor = CockpitToggle::bottomMargin - CockpitToggle::shadowBelow;

// The controls a screen keeps along its bottom edge, under the corner the
// floating buttons start from: the composer (and what grows above it), or
// the code screen's dock and its handle.
QList<QWidget*> bottomControls(QWidget* screen) {
    if (auto* chat = qobject_cast<VizivuradChatView*>(screen))
        return {chat->composer(), chat->attachmentPills(), chat->recallStrip()};
    if (auto* cowork = qobject_cast<VizivuradCoWorkView*>(screen)) return {cowork->stage()->composer()};
    if (auto* code = qobject_cast<VizivuradCodeView*>(screen)) return {code->dock(), code->dockHandle()};
    return {};
}

} // namespace

DetailPane::DetailPane(ContentViewModel& model, QSettings& settings, CodeWorkspaceModel* code, QWidget* parent)
    : QWidget(parent), model_(model), settings_(settings), code_(code), pillars_(new PillarStack(model.router().currentRoute(), this)),
      godChrome_(nullptr), killSwitch_(new KillSwitchLayer(
                                         [&model] {
                                             if (QuintoraViewModel* vm = model.controller()) vm->hardStop();
                                         },
                                         this)),
      badge_(new DeepReadBadge(this)), clearance_(new CornerClearance(this)) {
    for (AppRoute route : allRoutes) pillars_->setPillar(route, makeScreen(route));

    connect(&model_.router(), &NavigationRouter::currentRouteChanged, pillars_,
            [this](AppRoute, AppRoute to) { openRoute(to); });
    connect(&model_, &ContentViewModel::killSwitchVisibleChanged, this, &DetailPane::syncKillSwitch);
    connect(&model_, &ContentViewModel::inspectorPresentedChanged, this, &DetailPane::clearHeadsUp);
    if (QuintoraViewModel* vm = model_.controller()) {
        connect(vm, &QuintoraViewModel::permissionModeChanged, this, &DetailPane::syncGodMode);
        connect(vm, &QuintoraViewModel::deepReadModeChanged, this, &DetailPane::syncDeepRead);
    }
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &DetailPane::restyle);
    killSwitch_->setPresent(model_.killSwitchVisible(), false);
    syncDeepRead();
    connect(clearance_, &CornerClearance::changed, this, &DetailPane::placeCorner);
    buildOverlays();
    followScreen();
    qApp->installEventFilter(this);
}

bool DetailPane::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Resize) && !roomPending_) {
        auto* area = qobject_cast<QAbstractScrollArea*>(watched);
        // A view inside another's content (a message's text) moves with the outer one.
        bool nested = false;
        for (QWidget* w = area ? area->parentWidget() : nullptr; w && w != this && !nested; w = w->parentWidget())
            nested = qobject_cast<QAbstractScrollArea*>(w) != nullptr;
        if (area && !nested && isAncestorOf(area)) {
            // Once for a burst of them, after the layout has settled.
            roomPending_ = true;
            QMetaObject::invokeMethod(this, [this] {
                roomPending_ = false;
                giveEndRoom();
            }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* DetailPane::makeScreen(AppRoute route) {
    return makePillar(route, model_.controller(), settings_, model_.swarm(), model_.router(), code_);
}

void DetailPane::buildOverlays() {
    delete godChrome_;
    godChrome_ = new GodModeChrome(false, this);
    godChrome_->setObjectName(QStringLiteral("god-mode-chrome"));
    godChrome_->setAttribute(Qt::WA_TransparentForMouseEvents);
    godChrome_->setFocusPolicy(Qt::NoFocus);
    godChrome_->setGeometry(rect());
    godShown_ = isGod(model_.controller());
    godChrome_->setActive(godShown_);
    godChrome_->setVisible(godShown_);
    placePillars();
    // The permission card lies over the whole detail pane, whatever the route.
    if (QuintoraViewModel* vm = model_.controller()) {
        auto* card = new CommandCardOverlay(*vm, this);
        // The floating buttons' column (the kill switch is the wider) stays free of the card.
        card->setRightClearance(killSwitch_->reach());
        // It never comes up over the screen's composer, where the user types next.
        card->setKeepClear([this] { return bottomControls(pillars_->pillar(pillars_->current())); });
        placeOverlay(Layer::commandCard, card);
    }
    installCockpitOverlays(*this, model_);
    restack();
    placeCorner();
}

void DetailPane::restyle() {
    for (AppRoute route : allRoutes) {
        if (qobject_cast<VizivuradChatView*>(pillars_->pillar(route))) continue;
        if (route == pillars_->current()) pillars_->setPillar(route, makeScreen(route));
        else stale_.insert(route);
    }
    buildOverlays();
    followScreen();
    killSwitch_->update();
    badge_->update();
}

void DetailPane::openRoute(AppRoute route) {
    // A screen left in an older look is built afresh before it is seen.
    if (stale_.erase(route) > 0) pillars_->setPillar(route, makeScreen(route));
    pillars_->showRoute(route);
    followScreen();
}

void DetailPane::followScreen() {
    QWidget* screen = pillars_->pillar(pillars_->current());
    // The co-work composer leaves the floating buttons room beside it or
    // above it: higher up, the stage's suggestions and results would lie
    // under them.
    if (auto* cowork = qobject_cast<VizivuradCoWorkView*>(screen))
        cowork->stage()->setCornerReserve(killSwitch_->reach(), killSwitch_->rise() - toggleFloor);
    clearance_->watch(bottomControls(screen));
    clearHeadsUp();
}

void DetailPane::clearHeadsUp() {
    auto* code = qobject_cast<VizivuradCodeView*>(pillars_->pillar(pillars_->current()));
    if (!code) return;
    auto* hud = qobject_cast<CornerLayer*>(overlay(Layer::hud));
    const bool shown = hud && hud->content() && !model_.isInspectorPresented();
    // The chip's width and its inset from the pane's right edge.
    code->toolbar()->setTrailingReserve(shown ? hud->content()->sizeHint().width() + 16 : 0);
}

void DetailPane::placeCorner() {
    // The toggle stands above the screen's bottom controls where they reach
    // its column, the kill switch keeps its place above the toggle, and both
    // stay inside the pane.
    const int below = clearance_->heightWithin(width() - killSwitch_->reach(), width() - 1);
    // The toggle's widget (its circle's shadow included) takes the pointer.
    const int needed = below - toggleFloor;
    const int room = height() - killSwitch_->rise() - floatingGap;
    const int lift = std::clamp(needed, 0, std::max(0, room));
    if (auto* toggle = qobject_cast<CornerLayer*>(overlay(Layer::cockpitToggle))) toggle->setLift(lift);
    killSwitch_->place(size(), lift);
    giveEndRoom();
}

void DetailPane::giveEndRoom() {
    QRect floaters;
    if (auto* toggle = qobject_cast<CornerLayer*>(overlay(Layer::cockpitToggle)); toggle && toggle->content())
        floaters = QRect(toggle->content()->mapTo(this, QPoint(0, 0)), toggle->content()->size());
    if (killSwitch_->isPresent())
        floaters |= QRect(killSwitch_->button()->mapTo(this, QPoint(0, 0)), killSwitch_->button()->size());
    QWidget* screen = pillars_->pillar(pillars_->current());
    if (screen) FloatingEndRoom::give(screen, floaters.translated(-screen->mapTo(this, QPoint(0, 0))));
}

void DetailPane::placePillars() {
    // The god-mode banner keeps its band at the top: the screens start below
    // it, so it hides none of their controls.
    const int banner = godShown_ ? godChrome_->bannerHeight() : 0;
    pillars_->setGeometry(rect().adjusted(0, banner, 0, 0));
    badge_->place(size(), banner);
}

void DetailPane::placeOverlay(Layer layer, QWidget* overlay) {
    auto found = overlays_.find(layer);
    if (found != overlays_.end()) delete found->second;
    overlays_[layer] = overlay;
    // An overlay that hid itself (a card with nothing to ask) stays hidden;
    // one merely made inside the shown pane (not shown yet) is shown.
    const bool keepHidden = overlay->testAttribute(Qt::WA_WState_ExplicitShowHide) && overlay->isHidden();
    overlay->setParent(this);
    overlay->setGeometry(rect());
    if (!keepHidden) overlay->show();
    restack();
}

QWidget* DetailPane::overlay(Layer layer) const {
    auto found = overlays_.find(layer);
    return found == overlays_.end() ? nullptr : found->second;
}

void DetailPane::restack() {
    // Back to front: screens, HUD, god chrome, cockpit, card, toggle, kill switch, badge.
    pillars_->lower();
    for (Layer layer : {Layer::hud, Layer::godChrome, Layer::cockpit, Layer::commandCard, Layer::cockpitToggle}) {
        if (layer == Layer::godChrome) godChrome_->raise();
        if (auto found = overlays_.find(layer); found != overlays_.end()) found->second->raise();
    }
    killSwitch_->raise();
    badge_->raise();
}

void DetailPane::syncGodMode() {
    // Only a change of god mode grows or shrinks the button; streaming flips it at once.
    godShown_ = isGod(model_.controller());
    godChrome_->setActive(godShown_);
    godChrome_->setVisible(godShown_);
    placePillars();
    killSwitch_->setPresent(model_.killSwitchVisible(), true);
    giveEndRoom();
}

void DetailPane::syncKillSwitch() {
    const bool godChanged = isGod(model_.controller()) != godShown_;
    if (godChanged) return syncGodMode();
    killSwitch_->setPresent(model_.killSwitchVisible(), false);
    giveEndRoom();
}

void DetailPane::syncDeepRead() {
    QuintoraViewModel* vm = model_.controller();
    badge_->setShown(vm && vm->deepReadMode());
}

void DetailPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePillars();
    godChrome_->setGeometry(rect());
    for (auto& [layer, overlay] : overlays_) overlay->setGeometry(rect());
    placeCorner();
}

} // namespace vivirov
