#include "VivirovVizivurad/Views/App/Columns/LeadingHairline.h"

#include <QEvent>
#include <QPainter>

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {

LeadingHairline::LeadingHairline(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    parent->installEventFilter(this);
    follow();
    show(); // made after its parent may be on screen
}

QColor LeadingHairline::colour() const {
    QColor cyan = ThemeSnapshot::palette.cyan;
    cyan.setAlphaF(float(kOpacity));
    return cyan;
}

bool LeadingHairline::eventFilter(QObject* watched, QEvent* event) {
    // Over whatever the parent gains later, and as tall as it stands.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
        follow();
    return QWidget::eventFilter(watched, event);
}

void LeadingHairline::follow() {
    setGeometry(0, 0, 1, parentWidget()->height());
    raise();
}

void LeadingHairline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, kWidth, height()), colour());
}

} // namespace vivirov
