#include "VivirovVizivurad/Views/Appearance/RollingText.h"

#include <QPainter>

#include <algorithm>

#include "VivirovVizivurad/Core/Look/Theme.h"

namespace vivirov {

RollingText::RollingText(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void RollingText::setText(const QString& text) {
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

QSize RollingText::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 2, metrics.height()};
}

void RollingText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color_.isValid() ? color_ : palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    const double baseline = metrics.ascent();
    const double p = std::clamp(roll(), 0.0, 1.0);
    const double rise = metrics.height() * 0.6;
    double x = 0;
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
