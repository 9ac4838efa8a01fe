/*
 * Owns the Quick Ask panel and its draft, shows and hides the panel with animated opacity and
 * height, and listens for the summon key in up to three ways: an application-wide event filter, an
 * X11 raw key monitor, and the desktop portal as a fallback. show and hide only set targets on a
 * MotionDriver; its advanced signal reaches followMotion, which applies opacity and height and
 * hides the window once a fade-out has finished. commit passes the trimmed draft to onSubmit. The
 * screens, pointer and primaryScreen callbacks feed panel placement and can be replaced.
 */
#include "VivirovVizivurad/Views/QuickAsk/QuickAskController.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "VivirovVizivurad/Views/QuickAsk/PortalGlobalShortcut.h"
#include "VivirovVizivurad/Views/QuickAsk/QuickAskPanel.h"
#include "VivirovVizivurad/Views/QuickAsk/QuickAskTrigger.h"
#include "VivirovVizivurad/Views/QuickAsk/X11RawKeyMonitor.h"

namespace vivirov {
namespace {

QList<QuickAskLayout::Screen> desktopScreens() {
    QList<QuickAskLayout::Screen> out;
    // One entry per screen, with its full and its available geometry.
    for (QScreen* screen : QGuiApplication::screens()) out.append({screen->geometry(), screen->availableGeometry()});
    return out;
}

std::optional<int> desktopPrimary() {
    const int index = int(QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen()));
    // Empty when the primary screen is not in the screen list.
    return index >= 0 ? std::optional(index) : std::nullopt;
}

} // namespace

QuickAskController::QuickAskController(QObject* parent)
    : QObject(parent), screens(&desktopScreens), pointer([] { return QCursor::pos(); }),
      primaryScreen(&desktopPrimary) {}

QuickAskController::~QuickAskController() {
    // Removes the filter and monitors before the panel is deleted.
    teardownMonitors();
    delete panel_;
}

void QuickAskController::setDraft(const QString& draft) {
    if (draft == draft_) return;
    draft_ = draft;
    emit draftChanged();
}

void QuickAskController::setVisibleFlag(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    emit visibleChanged();
}

void QuickAskController::installGlobalHotkey() {
    // Clears earlier monitors first, so calling this again does not stack filters or portals.
    teardownMonitors();
    qApp->installEventFilter(this);
    localMonitor_ = true;
    // A press in another application arrives here; one in our own windows
    // is the filter's, so it never toggles twice.
    globalMonitor_ = X11RawKeyMonitor::open([self = QPointer(this)] {
        if (!self || QGuiApplication::focusWindow()) return;
        QMetaObject::invokeMethod(self, [self] { if (self) self->toggle(); }, Qt::QueuedConnection);
    });
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    // The portal is used only when the X11 monitor could not open, and only on Wayland or when a
    // bus was supplied.
    if (!globalMonitor_ && (wayland || portalBus_)) {
        // The compositor takes the key for itself, so our windows never see it twice.
        portal_ = new PortalGlobalShortcut(portalBus_ ? *portalBus_ : QDBusConnection::sessionBus(),
                                           [this] { toggle(); }, this);
    }
}

void QuickAskController::usePortalBus(const QDBusConnection& bus) {
    // Takes effect only for a later installGlobalHotkey.
    portalBus_ = std::make_unique<QDBusConnection>(bus);
}

bool QuickAskController::watchesOtherApplications() const {
    return globalMonitor_ != nullptr || (portal_ && portal_->isBound());
}

void QuickAskController::teardownMonitors() {
    // qApp may already be gone when the controller is destroyed late.
    if (localMonitor_ && qApp) qApp->removeEventFilter(this);
    localMonitor_ = false;
    globalMonitor_.reset();
    delete portal_;
    portal_ = nullptr;
}

bool QuickAskController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (QuickAskTrigger::matches(key->key(), key->modifiers())) {
            // Auto-repeats are swallowed without toggling, so holding the keys toggles once.
            if (!key->isAutoRepeat()) toggle();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void QuickAskController::makePanel() {
    if (panel_) return;
    panel_ = new QuickAskPanel(*this);
    motion_ = std::make_unique<MotionDriver>(panel_);
    // Opacity starts at 0 and height at the panel's current height; both are driven only through
    // motion_.
    opacity_ = motion_->add(0);
    height_ = motion_->add(panel_->height());
    connect(motion_.get(), &MotionDriver::advanced, this, &QuickAskController::followMotion);
}

void QuickAskController::show() {
    makePanel();
    // Height lands without animation, so the panel appears at its final size.
    sizePanelToDraft(false);
    centreOnActiveScreen();
    // No guard: shown again, it fades in again from clear.
    motion_->land(opacity_, 0);
    panel_->show();
    panel_->raise();
    panel_->activateWindow(); // the panel takes the keys; the main window is left as it is
    setVisibleFlag(true);
    motion_->animate(opacity_, 1, fadeIn);
}

void QuickAskController::hide() {
    // Only the flag changes now; followMotion hides the window when the fade ends.
    setVisibleFlag(false);
    if (!panel_) return;
    motion_->animate(opacity_, 0, fadeOut);
}

void QuickAskController::followMotion() {
    // Opacity is clamped to 0..1 before it is applied.
    panel_->setWindowOpacity(std::clamp(motion_->value(opacity_), 0.0, 1.0));
    const QSize size(QuickAskLayout::panelWidth, int(std::lround(motion_->value(height_))));
    // The top-left corner stays; the panel grows and shrinks at its bottom edge.
    if (panel_->size() != size) panel_->setGeometry(QRect(panel_->geometry().topLeft(), size));
    // A show that came during the fade keeps the panel.
    if (!visible_ && !motion_->isTicking() && panel_->isVisible()) panel_->hide();
}

bool QuickAskController::commit() {
    const std::optional<QString> text = QuickAskLayout::committed(draft_);
    if (!text) return false;
    // A refusal from canSubmit keeps the draft and the panel as they are.
    if (canSubmit && !canSubmit()) return false;
    if (onSubmit) onSubmit(*text);
    // The draft is cleared only after onSubmit has the text.
    setDraft(QString());
    hide();
    return true;
}

void QuickAskController::sizePanelToDraft(bool animated) {
    if (!panel_) return;
    // Height follows the draft's line count.
    const int height = QuickAskLayout::panelHeight(QuickAskLayout::lineCount(draft_));
    if (animated) motion_->animate(height_, height, resize);
    else motion_->land(height_, height);
}

void QuickAskController::centreOnActiveScreen() {
    // Missing callbacks fall back to no screens, the origin point and no primary screen.
    const auto origin =
        QuickAskLayout::centredOrigin(screens ? screens() : QList<QuickAskLayout::Screen>{},
                                      pointer ? pointer() : QPoint(), primaryScreen ? primaryScreen() : std::nullopt,
                                      panel_->size());
    if (origin) panel_->move(*origin); // without screens the panel keeps its place
}

} // namespace vivirov
