/*
 * Draws the app's mark frame by frame as a stack of images. bareMark lays down the bird picture,
 * or two tinted vector birds. render then adds a conical sheen and a moving white glint, both
 * clipped to the mark's alpha, and puts blurred colour glows beneath it. paintEvent calls render
 * on each frame with the seconds since the animation's zero, at device-pixel size. Time feeds only
 * sheenAngle and glintPhase, while active_ picks the shorter periods, stronger opacities and the
 * extra orange glow.
 */
#include "VivirovVizivurad/Views/App/BrandMark.h"

#include <QConicalGradient>
#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>
#include <cstdint>
#include <vector>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Appearance/AmbientRate.h"
#include "VivirovVizivurad/Views/Appearance/VisibilityGate.h"

namespace vivirov {
namespace {

constexpr int kFrameMillis = 16;
// The mark's own violet, bluer than the palette's.
const QColor kMarkViolet = QColor::fromRgbF(0.46f, 0.52f, 0.98f);

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// The bird picture with its light box cleared, once per process; null when
// the app ships none.
const QImage& brandImage() {
    // A function-local static is built on the first call only, so the file is loaded and stripped
    // once however many marks are painted.
    static const QImage image = [] {
        const QImage loaded(QStringLiteral(":/dureziri.png"));
        if (loaded.isNull()) return QImage();
        // If stripping yields nothing, the picture is used with its box still in place.
        return BrandMark::stripBackgroundBox(loaded).value_or(loaded);
    }();
    return image;
}

// A box blur of the image's alpha, three passes each way, tinted `color`.
QImage glowOf(const QImage& source, const QColor& color, double opacity, int radius) {
    const int w = source.width(), h = source.height();
    // Holds alpha only, as floats from 0 to 1 in row-major order; scratch receives each pass's
    // output before the two are swapped.
    std::vector<float> alpha(size_t(w) * h), scratch(alpha.size());
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = qAlpha(line[x]) / 255.0f;
    }
    // Each pass is a moving average over 2r+1 samples; e.g. radius 20 gives r 6, a 13-sample
    // window. The floor of 1 keeps a radius below 3 from giving a zero window.
    const int r = std::max(1, radius / 3);
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            float sum = 0;
            auto at = [&](int i) -> float& {
                i = std::clamp(i, 0, inner - 1);
                return horizontal ? alpha[size_t(o) * w + i] : alpha[size_t(i) * w + o];
            };
            // The running sum starts with the window centred on sample 0, and samples beyond
            // either edge count as zero, so the glow fades out at the border.
            for (int i = -r; i <= r; ++i) sum += (i < 0 || i >= inner) ? 0 : at(i);
            for (int i = 0; i < inner; ++i) {
                (horizontal ? scratch[size_t(o) * w + i] : scratch[size_t(i) * w + o]) = sum / float(2 * r + 1);
                // Slides the window one step by dropping the sample that leaves and adding the one
                // that enters, so each output costs two additions whatever r is.
                const int out = i - r, in = i + r + 1;
                if (out >= 0) sum -= at(out);
                if (in < inner) sum += at(in);
            }
        }
        alpha.swap(scratch);
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    QImage glow(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(glow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // opacity scales the blurred alpha, clamped to 0..1; the colour is then premultiplied
            // to match the image format.
            const float a = std::clamp(alpha[size_t(y) * w + x] * float(opacity), 0.0f, 1.0f);
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), int(std::lround(a * 255))));
        }
    }
    return glow;
}

// Paints `layer` onto `target` only where `mask` is opaque, added to what is there.
void addMasked(QImage& target, QImage layer, const QImage& mask, double opacity) {
    // DestinationIn keeps the layer only where the mask has alpha; the layer is taken by value, so
    // the caller's image is not clipped.
    QPainter masking(&layer);
    masking.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    masking.drawImage(0, 0, mask);
    masking.end();
    QPainter painter(&target);
    // Plus adds colours to the target, so sheen and glint lighten the mark instead of covering it.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setOpacity(opacity);
    painter.drawImage(0, 0, layer);
}

} // namespace

BrandMark::BrandMark(bool active, int size, QWidget* parent) : QWidget(parent), active_(active) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The gate gets the frame interval that AmbientRate derives from 16 ms; isAnimating asks the
    // gate.
    gate_ = VisibilityGate::frameLoop(this, AmbientRate::frameMillis(kFrameMillis));
}

void BrandMark::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    update();
}

bool BrandMark::isAnimating() const { return gate_->isAnimating(); }

double BrandMark::sheenAngle(double t, bool active) {
    const double period = active ? 5.0 : 9.0;
    // With active set, t = 7.5 s leaves 2.5 of the 5 s period, giving 180°. Inactive at the same t
    // gives 7.5/9·360 = 300°.
    return std::fmod(t, period) / period * 360.0;
}

double BrandMark::glintPhase(double t, bool active) {
    const double period = active ? 1.7 : 3.6;
    // With active set, t = 2.55 s leaves 0.85 of the 1.7 s period, giving a phase of 0.5.
    return std::fmod(t, period) / period;
}

QImage BrandMark::bareMark(int side) const {
    QImage mark(side, side, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A shipped picture is fitted inside the square, keeping its aspect ratio, and centred; the
    // vector fallback is then skipped.
    if (const QImage& picture = brandImage(); !picture.isNull()) {
        const QSize fitted = picture.size().scaled(side, side, Qt::KeepAspectRatio);
        painter.drawImage(QRect(QPoint((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted), picture);
        return mark;
    }
    // Two birds facing each other, over a soft cyan glow.
    const ThemePalette& palette = ThemeSnapshot::palette;
    // Fallback sizes are in thirtieths of the side. The halo reaches 26 units, past the 21.2 from
    // the centre to a corner, so even the corners are faintly tinted.
    const double unit = side / 30.0;
    QRadialGradient halo(QPointF(side / 2.0, side / 2.0), 26 * unit);
    halo.setColorAt(1.0 / 26, withAlpha(palette.cyan, 0.3));
    halo.setColorAt(1, withAlpha(palette.cyan, 0));
    painter.fillRect(mark.rect(), halo);

    QImage birds(side, side, QImage::Format_ARGB32_Premultiplied);
    birds.fill(Qt::transparent);
    {
        QPainter drawing(&birds);
        const int bird = int(std::lround(18 * unit));
        const QPixmap glyph = Symbols::pixmap(QStringLiteral("bird.fill"), bird, Qt::white);
        const double overlap = 6 * unit;
        // Side 60 gives a unit of 2 and glyphs of 36 overlapping by 12. The pair is then exactly
        // 60 wide, so left is 0 and top is 12.
        const double left = (side - (2 * bird - overlap)) / 2.0, top = (side - bird) / 2.0;
        drawing.save();
        // Translating to the glyph's right edge and scaling x by −1 lands the flipped glyph
        // between left and left+bird.
        drawing.translate(left + bird, top);
        drawing.scale(-1, 1); // the first bird faces the second
        drawing.drawPixmap(0, 0, glyph);
        drawing.restore();
        drawing.drawPixmap(QPointF(left + bird - overlap, top), glyph);
        // SourceIn swaps the white glyph colour for the diagonal gradient and keeps the glyphs'
        // alpha, so only the birds take the ramp.
        drawing.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QLinearGradient paint(0, 0, side, side);
        paint.setColorAt(0, palette.cyan);
        paint.setColorAt(0.5, palette.violet);
        paint.setColorAt(1, palette.orange);
        drawing.fillRect(birds.rect(), paint);
    }
    painter.drawImage(0, 0, birds);
    return mark;
}

QImage BrandMark::render(double t, int side) const {
    const ThemePalette& palette = ThemeSnapshot::palette;
    const QImage mark = bareMark(side);

    QImage lit(side, side, QImage::Format_ARGB32_Premultiplied);
    lit.fill(Qt::transparent);
    {
        QPainter painter(&lit);
        painter.setOpacity(active_ ? 1.0 : 0.94);
        painter.drawImage(0, 0, mark);
    }

    // Sheen: clockwise from its start angle; Qt's conical gradient turns the
    // other way, so the stops run backwards from the mirrored angle.
    QImage sheen(side, side, QImage::Format_ARGB32_Premultiplied);
    {
        // sheen is never cleared; Source mode below writes every pixel outright, and only
        // addMasked limits it to the mark.
        QConicalGradient turning(QPointF(side / 2.0, side / 2.0), -sheenAngle(t, active_));
        turning.setColorAt(0, palette.cyan);
        turning.setColorAt(0.25, palette.gold);
        turning.setColorAt(0.5, palette.orange);
        turning.setColorAt(0.75, kMarkViolet);
        turning.setColorAt(1, palette.cyan);
        QPainter painter(&sheen);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(sheen.rect(), turning);
    }
    addMasked(lit, sheen, mark, active_ ? 0.55 : 0.32);

    // Glint: a white band 0.55 wide, leaning 28°, crossing once a period.
    QImage glint(side, side, QImage::Format_ARGB32_Premultiplied);
    glint.fill(Qt::transparent);
    {
        const double w = side, band = 0.55 * w;
        // The band's centre runs from 0.9 side left of centre at phase 0 to nearly 1.0 side right
        // of it. For example, side 80 at phase 0.5 puts it 4 pixels right.
        const double offset = glintPhase(t, active_) * 1.9 * w - 0.9 * w;
        QPainter painter(&glint);
        painter.translate(w / 2 + offset, w / 2);
        painter.rotate(28);
        QLinearGradient light(0, -w / 2, 0, w / 2);
        light.setColorAt(0, Qt::transparent);
        light.setColorAt(0.5, withAlpha(Qt::white, active_ ? 0.95 : 0.6));
        light.setColorAt(1, Qt::transparent);
        // The rectangle is taller than the square, so the tilted band still crosses it edge to
        // edge; beyond the gradient's span it stays transparent.
        painter.fillRect(QRectF(-band / 2, -w, band, 2 * w), light);
    }
    addMasked(lit, glint, mark, 1.0);

    // The glows go under the flattened mark.
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    // Glow radii are set for the widget's logical size and scaled to the pixels rendered. Width 40
    // at ratio 2 renders side 80 with a unit of 2, so the active cyan glow gets radius 20.
    const double unit = side / double(width());
    if (active_) painter.drawImage(0, 0, glowOf(lit, palette.orange, 0.4, int(16 * unit)));
    painter.drawImage(0, 0, glowOf(lit, palette.cyan, active_ ? 0.45 : 0.18, int((active_ ? 10 : 5) * unit)));
    painter.drawImage(0, 0, lit);
    return out;
}

void BrandMark::paintEvent(QPaintEvent*) {
    ++frames_;
    // Seconds are counted from the reference date by the wall clock, so the phases depend only on
    // the clock, not on when this widget appeared.
    const double t = QDateTime::currentMSecsSinceEpoch() / 1000.0 - referenceOffset;
    const qreal ratio = devicePixelRatioF();
    // Rendered in device pixels and then tagged with the ratio, so drawImage places it at logical
    // size and it stays sharp on dense screens.
    QImage image = render(t, int(std::lround(width() * ratio)));
    image.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

std::optional<QImage> BrandMark::stripBackgroundBox(const QImage& image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return std::nullopt;
    // RGBA8888 stores red, green, blue, alpha in that byte order, which the pixel checks below
    // rely on.
    QImage bitmap = image.convertToFormat(QImage::Format_RGBA8888);
    if (bitmap.isNull()) return std::nullopt;
    const int w = bitmap.width(), h = bitmap.height();
    // One flag per pixel, set as the pixel is pushed, so the stack holds each
    // pixel at most once: 5 bytes a pixel at worst, and no recursion.
    std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
    std::vector<uint32_t> stack;
    auto push = [&](int x, int y) {
        const size_t index = size_t(y) * size_t(w) + size_t(x);
        if (seen[index]) return;
        seen[index] = 1;
        stack.push_back(uint32_t(index));
    };
    // Every border pixel seeds the fill; corners pushed twice are dropped by the seen flag.
    for (int x = 0; x < w; ++x) {
        push(x, 0);
        push(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        push(0, y);
        push(w - 1, y);
    }
    while (!stack.empty()) {
        const uint32_t index = stack.back();
        stack.pop_back();
        const int x = int(index % uint32_t(w)), y = int(index / uint32_t(w));
        uchar* pixel = bitmap.scanLine(y) + 4 * x;
        // Pixels with alpha below 10 count as already clear and only spread the fill; visible ones
        // spread only when light.
        if (pixel[3] >= 10) {
            if (pixel[0] < 209 || pixel[1] < 209 || pixel[2] < 209) continue; // part of the drawing
            pixel[3] = 0;
        }
        // Only 4-connected neighbours are pushed, so an outline that touches only diagonally still
        // stops the fill.
        if (x + 1 < w) push(x + 1, y);
        if (x > 0) push(x - 1, y);
        if (y + 1 < h) push(x, y + 1);
        if (y > 0) push(x, y - 1);
    }
    return bitmap;
}

} // namespace vivirov
