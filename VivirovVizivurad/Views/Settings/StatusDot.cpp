/*
 * A small status row made of a painted dot and a secondary-styled label. Both are set through set,
 * which also updates the tooltip and the stored ready flag.
 */
#include "VivirovVizivurad/Views/Settings/StatusDot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "VivirovVizivurad/Views/Settings/SettingsWidgets.h"

namespace vivirov {

class StatusDot::Dot : public QWidget {
public:
    // Fixed at 7 × 7. paintEvent fills that whole rect with color as a circle with no outline.
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(rect()));
    }
};

StatusDot::StatusDot(bool ready, const QString& label, QWidget* parent)
    : QWidget(parent), dot_(new Dot(this)), label_(settingsui::label(QString(), 10, QFont::Normal, true, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    set(ready, label);
}

void StatusDot::set(bool ready, const QString& label) {
    ready_ = ready;
    // The dot reads color only when painting, so update() is needed after changing it.
    dot_->color = dotColor(ready);
    dot_->update();
    label_->setText(label);
    setToolTip(tooltip(ready));
}

QString StatusDot::label() const { return label_->text(); }

QColor StatusDot::dotColor(bool ready) {
    // Ready gives opaque green; not ready gives grey at 0.6 alpha.
    if (ready) return QColor(52, 199, 89);
    QColor grey(142, 142, 147);
    grey.setAlphaF(0.6f);
    return grey;
}

} // namespace vivirov
