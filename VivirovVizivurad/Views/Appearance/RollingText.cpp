/*
 * Draws a figure that rolls to each new value on one MotionDriver channel running 0 to 1. While a
 * roll runs, setText parks the latest text in waiting_, and the driver's advanced signal starts
 * that roll once ticking stops. paintEvent crossfades each position's old and new character,
 * offset by rise.
 */
#include "VivirovVizivurad/Views/Appearance/RollingText.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "VivirovVizivurad/Core/Look/Theme.h"

namespace vivirov {

RollingText::RollingText(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&motion_, &MotionDriver::advanced, this, [this] {
        // Only the advanced that comes after ticking has stopped, with text waiting, starts the
        // next roll.
        if (motion_.isTicking() || !waiting_) return;
        const QString next = *std::exchange(waiting_, std::nullopt);
        rollTo(next);
    });
}

void RollingText::setText(const QString& text) {
    if (motion_.isTicking()) {
        // Asking again for the figure being shown drops what waited, so the current roll just
        // ends.
        waiting_ = text == text_ ? std::nullopt : std::optional(text);
        updateGeometry();
        return;
    }
    waiting_.reset();
    rollTo(text);
}

void RollingText::rollTo(const QString& text) {
    if (text == text_) return;
    previous_ = text_;
    text_ = text;
    updateGeometry();
    // A first figure simply appears; later ones roll in from the last.
    motion_.land(roll_, previous_.isEmpty() ? 1 : 0);
    motion_.animate(roll_, 1, MotionCurve::spring(Theme::springModel));
}

void RollingText::setColor(const QColor& color) {
    color_ = color;
    update();
}

double RollingText::rise() const { return std::ceil(QFontMetricsF(font()).height() * 0.35); }

QSize RollingText::sizeHint() const {
    const QFontMetrics metrics(font());
    const int wide = std::max(metrics.horizontalAdvance(text_), metrics.horizontalAdvance(text()));
    return {wide + 2, metrics.height() + 2 * int(rise())};
}

void RollingText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color_.isValid() ? color_ : palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    const double rise = this->rise();
    const double baseline = rise + metrics.ascent();
    const double p = std::clamp(roll(), 0.0, 1.0);
    double x = 0;
    // While rolling, runs over the longer of the two texts, so characters found only in the old
    // one still roll out.
    for (int i = 0; i < text_.size() || (p < 1 && i < previous_.size()); ++i) {
        const QChar now = i < text_.size() ? text_[i] : QChar();
        const QChar was = i < previous_.size() ? previous_[i] : QChar();
        const double advance = metrics.horizontalAdvance(now.isNull() ? was : now);
        if (p >= 1 || now == was) {
            if (!now.isNull()) painter.drawText(QPointF(x, baseline), QString(now));
        } else {
            if (!was.isNull()) {
                painter.setOpacity(1 - p);
                painter.drawText(QPointF(x, baseline - p * rise), QString(was));
            }
            if (!now.isNull()) {
                painter.setOpacity(p);
                painter.drawText(QPointF(x, baseline + (1 - p) * rise), QString(now));
            }
            painter.setOpacity(1);
        }
        x += advance;
    }
}

} // namespace vivirov
