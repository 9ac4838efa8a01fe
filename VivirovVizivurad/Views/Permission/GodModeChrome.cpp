#include "VivirovVizivurad/Views/Permission/GodModeChrome.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {
namespace {
QFont bannerFont() {
    QFont font = ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    return font;
}
} // namespace

GodModeChrome::GodModeChrome(bool active, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // The sweep alone changes only the line.
    motion_.setLoopArea([this] { return QRect(0, 0, width(), 2); });
    // Faded out: the chrome leaves the window, and its sweep stops.
    // A few sweeps, then the line rests: an armed window repaints nothing.
    motion_.setLoopPasses(sweepPasses);
    connect(&motion_, &MotionDriver::advanced, this, [this] {
        if (active_ || motion_.value(fade_) > 0) return;
        motion_.setLoop(0);
        hide();
    });
    setActive(active);
}

double GodModeChrome::opacity() const { return std::clamp(motion_.value(fade_), 0.0, 1.0); }

bool GodModeChrome::isSweeping() const { return motion_.isLooping(); }

int GodModeChrome::bannerHeight() const { return 2 + 8 + QFontMetrics(bannerFont()).height() + 8; }

void GodModeChrome::setActive(bool active) {
    const bool arriving = active && !active_;
    active_ = active;
    if (arriving || (active && isHidden())) {
        // Shown first: the sweep starts from its beginning on screen.
        show();
        if (!motion_.isLooping()) motion_.setLoop(sweepMilliseconds / 1000.0);
    }
    motion_.animate(fade_, active ? 1.0 : 0.0, MotionCurve::spring(Theme::springModel));
    if (!active && motion_.value(fade_) <= 0) hide(); // nothing left to fade
    update();
}

void GodModeChrome::paintEvent(QPaintEvent*) {
    if (opacity() <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());
    const auto& palette = ThemeSnapshot::palette;
    QLinearGradient tint(0, 0, 0, height());
    tint.setColorAt(0, ViewPaint::withAlpha(palette.crimson, 0.16));
    tint.setColorAt(1, ViewPaint::withAlpha(palette.crimsonDeep, 0.10));
    painter.fillRect(rect(), tint);

    // The scan line: a bright segment 36 % as wide as the line, from just
    // left of it to just past its right end.
    const double segment = 0.36 * width();
    const double x = -segment + sweep() * (width() + segment);
    QLinearGradient line(x, 0, x + segment, 0);
    line.setColorAt(0, ViewPaint::withAlpha(palette.crimson, 0));
    line.setColorAt(0.5, ViewPaint::withAlpha(palette.crimson, 0.85));
    line.setColorAt(1, ViewPaint::withAlpha(palette.crimson, 0));
    painter.fillRect(QRectF(x, 0, segment, 2), line);

    const QRectF banner(0, 2, width(), bannerHeight() - 2);
    painter.fillRect(banner, ViewPaint::ultraThinMaterial(this));
    painter.fillRect(banner, ViewPaint::withAlpha(palette.crimsonDeep, 0.2));
    const QFont font = bannerFont();
    const double textWidth = QFontMetricsF(font).horizontalAdvance(bannerText);
    const double total = 10 + 8 + textWidth;
    const double left = (width() - total) / 2;
    painter.drawPixmap(QPointF(left, banner.center().y() - 5),
                       Symbols::pixmap(QStringLiteral("bolt.shield.fill"), 10, palette.crimson, devicePixelRatioF()));
    painter.setFont(font);
    painter.setPen(palette.crimson);
    painter.drawText(QRectF(left + 18, banner.top(), textWidth + 4, banner.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     bannerText);
}

} // namespace vivirov
