/*
 * Builds the detail pane's three floating layers and binds them to ContentViewModel. The heads-up
 * chip sits in a top-right CornerLayer and fades in whenever the inspector closes. The swarm
 * cockpit fills its own layer, and the round toggle sits in a bottom-right CornerLayer. The
 * lambdas capture the model by reference, so it has to outlive these overlays.
 */
#include "VivirovVizivurad/Views/App/Columns/CockpitOverlays.h"

#include "VivirovVizivurad/Views/App/Columns/CockpitToggle.h"
#include "VivirovVizivurad/Views/App/Columns/CornerLayer.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/RuzorAvirHUDChip.h"
#include "VivirovVizivurad/Views/App/Columns/SwarmCockpitOverlay.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"

namespace vivirov {

void installCockpitOverlays(DetailPane& pane, ContentViewModel& model) {
    // The chip: top right, 16 from the side and 12 from the top, only while the inspector is hidden.
    auto* chip = new RuzorAvirHUDChip(VizivuradEngine::shared(), model.swarm());
    auto* hud = new CornerLayer(chip, CornerLayer::Corner::topRight, {16, 12}, &pane);
    hud->setObjectName(QStringLiteral("hud-layer"));
    // It comes and goes with the inspector, fading on the window's spring;
    // a leaving chip takes no more clicks.
    const MotionCurve spring = MotionCurve::spring(Theme::springModel);
    auto* presence = new MotionPresence(hud, spring, spring);
    // The first placement is immediate and matches the model's current state, with no fade.
    presence->placeAtOnce(!model.isInspectorPresented());
    QObject::connect(&model, &ContentViewModel::inspectorPresentedChanged, presence, [presence, chip, &model] {
        const bool present = !model.isInspectorPresented();
        // A fading chip is still drawn, so it ignores the mouse until it returns.
        chip->setAttribute(Qt::WA_TransparentForMouseEvents, !present);
        presence->setPresent(present);
    });
    // A click opens the inspector, and the inspector's change signal then hides the chip.
    QObject::connect(chip, &QAbstractButton::clicked, &model, [&model] { model.setInspectorPresented(true); });
    pane.placeOverlay(DetailPane::Layer::hud, hud);

    pane.placeOverlay(DetailPane::Layer::cockpit, new SwarmCockpitOverlay(model, {}, &pane));

    // The toggle's widget holds the shadow around its circle.
    auto* toggle = new CockpitToggle;
    // Insets that put the circle itself at the margins: the 66-point widget sits 22 − 10 = 12 from
    // the right and 86 − 15 = 71 from the bottom, with the circle 10 and 15 inside those edges.
    const QPoint inset(CockpitToggle::rightMargin - CockpitToggle::shadowPad,
                       CockpitToggle::bottomMargin - CockpitToggle::shadowBelow);
    auto* corner = new CornerLayer(toggle, CornerLayer::Corner::bottomRight, inset, &pane);
    corner->setObjectName(QStringLiteral("cockpit-toggle-layer"));
    // Starts in the model's state. Later the model's changes reach the toggle through
    // showCockpitChanged, and clicks go back through toggleCockpit.
    toggle->setOpen(model.showCockpit());
    QObject::connect(toggle, &QAbstractButton::clicked, &model, &ContentViewModel::toggleCockpit);
    QObject::connect(&model, &ContentViewModel::showCockpitChanged, toggle,
                     [toggle, &model] { toggle->setOpen(model.showCockpit()); });
    pane.placeOverlay(DetailPane::Layer::cockpitToggle, corner);
}

} // namespace vivirov
