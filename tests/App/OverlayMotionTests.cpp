#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>

#include <cctype>
#include <cmath>
#include <string>
#include <functional>

#include <QApplication>
#include <QEnterEvent>
#include <QSplitter>

#include "VivirovVizivurad/Views/App/Columns/DeepReadBadge.h"
#include "VivirovVizivurad/Views/App/Columns/InspectorReveal.h"
#include "VivirovVizivurad/Views/App/Columns/KillSwitchLayer.h"
#include "VivirovVizivurad/Views/App/Columns/PillarTransition.h"
#include "VivirovVizivurad/Views/App/LoadingToast.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// The pane's overlays that come and go with a fade, each driven the way its
// owner drives it.
struct Overlay {
    const char* name;
    MotionCurve curve;
    std::function<QWidget*(QWidget& pane)> make;
    std::function<void(QWidget*, bool)> setPresent;
    std::function<double(QWidget*)> presence;
};

const Overlay overlays[] = {
    {"deep-read badge", DeepReadBadge::curve,
     [](QWidget& pane) {
         auto* badge = new DeepReadBadge(&pane);
         badge->place(pane.size());
         return badge;
     },
     [](QWidget* w, bool on) { static_cast<DeepReadBadge*>(w)->setShown(on); },
     [](QWidget* w) { return static_cast<DeepReadBadge*>(w)->presence(); }},
    {"kill switch", KillSwitchLayer::curve,
     [](QWidget& pane) {
         auto* layer = new KillSwitchLayer({}, &pane);
         layer->place(pane.size());
         return layer;
     },
     [](QWidget* w, bool on) { static_cast<KillSwitchLayer*>(w)->setPresent(on, true); },
     [](QWidget* w) { return static_cast<KillSwitchLayer*>(w)->presence(); }},
    {"loading toast", MotionCurve::spring(Theme::springModel),
     [](QWidget& pane) { return new LoadingToast(&pane); },
     [](QWidget* w, bool on) {
         static_cast<LoadingToast*>(w)->showStatus(on ? QStringLiteral("Loading local model") : QString());
     },
     [](QWidget* w) { return static_cast<LoadingToast*>(w)->presence().value(); }},
};

double effectOpacity(QWidget* w) {
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    return fade ? fade->opacity() : -1;
}

class OverlayMotion : public ::testing::TestWithParam<Overlay> {
protected:
    OverlayMotion() {
        qtApp();
        pane.resize(600, 500);
        pane.show();
        widget = GetParam().make(pane);
    }
    double presence() { return GetParam().presence(widget); }
    void set(bool on) { GetParam().setPresent(widget, on); }
    double at(double seconds) { return GetParam().curve.at(seconds); }
    // Runs the clock past the curve's end (a spring outlasts a short ease).
    void settle() { clock.runFor(GetParam().curve.durationSeconds() + 0.05); }

    MotionClock clock;
    QWidget pane;
    QWidget* widget;
};

// In: shown at once and faded in along its curve; the effect goes at rest.
// Out, turned back half-way: it starts back from where it stands.
TEST_P(OverlayMotion, FadesAlongItsCurveAndTurnsBackFromWhereItStands) {
    ASSERT_TRUE(widget->isHidden());
    set(true);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(presence(), 0);
    clock.advanceMs(100);
    EXPECT_NEAR(presence(), at(0.1), 1e-9);
    EXPECT_NEAR(effectOpacity(widget), at(0.1), 1e-9);
    settle();
    EXPECT_EQ(presence(), 1);
    EXPECT_EQ(widget->graphicsEffect(), nullptr);

    set(false);
    clock.advanceMs(50);
    const double standing = presence();
    EXPECT_NEAR(standing, 1 - at(0.05), 1e-9);
    set(true);
    EXPECT_NEAR(presence(), standing, 1e-9) << "no jump when turned back";
    settle();
    EXPECT_EQ(presence(), 1);

    set(false);
    settle();
    EXPECT_TRUE(widget->isHidden()) << "faded out, then gone";
}

TEST_P(OverlayMotion, HiddenPaneOrReduceMotionLandsAtOnce) {
    set(true);
    clock.advanceMs(50);
    pane.hide();
    EXPECT_EQ(presence(), 1);
    EXPECT_EQ(widget->graphicsEffect(), nullptr);

    pane.show();
    ReduceMotion::force(true);
    set(false);
    EXPECT_EQ(presence(), 0);
    EXPECT_TRUE(widget->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Pane, OverlayMotion, ::testing::ValuesIn(overlays), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// A changed status springs the capsule from the width it stands at to the
// new words' width; a toast that arrives, or any change under Reduce Motion,
// comes at its width at once.
TEST(LoadingToastMotion, AChangedStatusSpringsTheCapsuleToItsNewWidth) {
    qtApp();
    MotionClock clock;
    QWidget pane;
    pane.resize(600, 500);
    pane.show();
    auto* toast = new LoadingToast(&pane);
    toast->showStatus(QStringLiteral("Loading"));
    const int narrow = toast->sizeHint().width();
    EXPECT_EQ(toast->width(), narrow) << "arrives at its own width";
    clock.runFor(1);

    toast->showStatus(QStringLiteral("Loading local model weights into memory"));
    const int wide = toast->sizeHint().width();
    ASSERT_GT(wide, narrow + 50);
    clock.advanceMs(200);
    const double share = MotionCurve::spring(Theme::springModel).at(0.2);
    EXPECT_NEAR(toast->width(), narrow + (wide - narrow) * share, 1);
    EXPECT_EQ(toast->x(), (pane.width() - toast->width()) / 2) << "stays centred as it grows";
    EXPECT_EQ(toast->y(), pane.height() - toast->height() - 24);
    clock.runFor(1);
    EXPECT_EQ(toast->width(), wide);

    ReduceMotion::force(true);
    toast->showStatus(QStringLiteral("Loading"));
    EXPECT_EQ(toast->width(), narrow);
}

// The hover tint eases in and out over 0.15 s; the active row shows none
// even under the pointer, and Reduce Motion lands it at once.
TEST(SidebarRowMotion, TheHoverTintEasesInAndOut) {
    qtApp();
    MotionClock clock;
    SidebarRow row({QStringLiteral("bubble.left")}, QStringLiteral("Chat"));
    row.show();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&row, &enter);
    EXPECT_EQ(row.hoverTint(), 0);
    clock.advanceMs(75);
    EXPECT_NEAR(row.hoverTint(), SidebarRow::hoverCurve.at(0.075), 1e-9);
    EXPECT_NEAR(row.hoverTint(), 0.5, 1e-6) << "an ease in and out is half-way at its middle";
    clock.advanceMs(75);
    EXPECT_EQ(row.hoverTint(), 1);

    row.setLook(true, Qt::cyan, Qt::white, QFont::DemiBold);
    EXPECT_EQ(row.hoverTint(), 0) << "the active row is never tinted";
    row.setLook(false, Qt::gray, Qt::white, QFont::Normal);
    EXPECT_EQ(row.hoverTint(), 1);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    clock.advanceMs(75);
    EXPECT_NEAR(row.hoverTint(), 1 - SidebarRow::hoverCurve.at(0.075), 1e-9);
    clock.advanceMs(75);
    EXPECT_EQ(row.hoverTint(), 0);

    ReduceMotion::force(true);
    QApplication::sendEvent(&row, &enter);
    EXPECT_EQ(row.hoverTint(), 1);
}

// The kill switch grows from its centre with its fade: half-way through the
// curve its square is that share of its size, about the same centre.
TEST(KillSwitchMotion, GrowsFromItsCentre) {
    qtApp();
    MotionClock clock;
    QWidget pane;
    pane.resize(600, 500);
    pane.show();
    KillSwitchLayer layer({}, &pane);
    layer.place(pane.size());
    const QRect home = layer.geometry();
    layer.setPresent(true, true);
    clock.advanceMs(100);
    EXPECT_EQ(layer.width(), int(std::lround(home.width() * KillSwitchLayer::curve.at(0.1))));
    EXPECT_LE((layer.geometry().center() - home.center()).manhattanLength(), 1);
    clock.advanceMs(100);
    EXPECT_EQ(layer.geometry(), home);
}

// The inspector column closes on the window's spring while the centre takes
// what it leaves; turned back part-way, it opens again from where it stands.
TEST(InspectorMotion, TheColumnClosesOnTheSpringAndTheCentreTakesItsShare) {
    qtApp();
    MotionClock clock;
    QSplitter row;
    auto* left = new QWidget(&row);
    auto* centre = new QWidget(&row);
    auto* column = new QWidget(&row);
    auto* inspector = new QWidget(column);
    (void)left;
    row.resize(1200, 600);
    row.setSizes({300, 600, 300});
    row.show();
    InspectorReveal reveal(row, *column, {260, 300, 360, 480});
    reveal.setShown(true, inspector);
    ASSERT_EQ(column->width(), 300);
    const int shared = centre->width() + column->width();

    reveal.setShown(false, inspector);
    clock.advanceMs(96);
    const double open = 1 - Theme::springModel.value(0.096);
    EXPECT_NEAR(reveal.value(), open, 1e-9);
    EXPECT_EQ(column->width(), int(std::lround(300 * open)));
    EXPECT_EQ(centre->width() + column->width(), shared);
    EXPECT_TRUE(inspector->isVisible()) << "its content shows while it closes";

    reveal.setShown(true, inspector);
    EXPECT_NEAR(reveal.value(), open, 1e-9) << "turned back from where it stands";
    reveal.setShown(false, inspector);
    clock.runFor(Theme::springModel.settleSeconds());
    EXPECT_EQ(column->width(), 0);
    EXPECT_FALSE(inspector->isVisible());

    ReduceMotion::force(true);
    reveal.setShown(true, inspector);
    EXPECT_EQ(column->width(), 300);
    EXPECT_TRUE(inspector->isVisible());
}

// A route change is drawn on the route spring over the screens, then the
// drawing and its pictures go; with Reduce Motion it is over at once.
TEST(PillarMotion, ARouteChangeRunsOnTheRouteSpringThenGoes) {
    qtApp();
    MotionClock clock;
    QWidget pane;
    pane.resize(400, 300);
    pane.show();
    PillarTransition transition(&pane);
    transition.setGeometry(pane.rect());
    QImage from(pane.size(), QImage::Format_ARGB32_Premultiplied), to(from);
    from.fill(Qt::red);
    to.fill(Qt::blue);

    transition.start(from, to);
    EXPECT_TRUE(transition.isVisible());
    EXPECT_EQ(transition.position(), 0);
    clock.advanceMs(96);
    EXPECT_NEAR(transition.position(), PillarTransition::spring.value(0.096), 1e-9);
    transition.start(to, from);
    EXPECT_EQ(transition.position(), 0) << "a new change starts from its own start";
    clock.runFor(PillarTransition::spring.settleSeconds());
    EXPECT_FALSE(transition.isRunning());
    EXPECT_TRUE(transition.isHidden());

    ReduceMotion::force(true);
    transition.start(from, to);
    EXPECT_FALSE(transition.isRunning());
    EXPECT_TRUE(transition.isHidden());
}

} // namespace
} // namespace vivirov::test
