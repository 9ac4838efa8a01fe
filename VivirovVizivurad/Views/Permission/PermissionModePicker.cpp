/*
 * Shows three checkable capsule segments, Ask, Accept and God, on a translucent capsule, and keeps
 * their checked state matching the view model's permission mode. Every click goes through
 * `choose`, which sets the mode at once, except for a switch into God mode that the view model has
 * not yet confirmed. That switch opens a shared `GodModeConfirmation` beside the picker, and the
 * mode changes only on a true answer. `refresh` runs after each choice and on each
 * `permissionModeChanged`, so a segment's own checked toggle never outlasts the real mode.
 */
#include "VivirovVizivurad/Views/Permission/PermissionModePicker.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Permission/GodModeConfirmation.h"

namespace vivirov {

// One mode: symbol and name on a capsule, filled with the mode's tint
// while it is the current mode.
class PermissionSegment : public QAbstractButton {
public:
    PermissionSegment(PermissionModePicker::Mode mode, QWidget* parent) : QAbstractButton(parent), mode_(mode) {
        setText(PermissionModePicker::name(mode));
        setToolTip(PermissionModePicker::tooltip(mode));
        setAccessibleName(text());
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(ThemeSnapshot::ui(12, QFont::Medium, FontDesign::rounded));
    }
    PermissionModePicker::Mode mode() const { return mode_; }
    // A checked segment draws white on its tint. An unchecked God segment stays crimson, while the
    // other two use the secondary colour.
    QColor foreground() const {
        if (isChecked()) return Qt::white;
        return mode_ == PermissionModePicker::Mode::god ? ThemeSnapshot::palette.crimson : ViewPaint::secondary(this);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The width is 16 padding, an 11 px symbol, a 4 px gap, the text and 16 padding. The
        // height is 8 above and below the taller of symbol and font. A text 30 px wide in a 15 px
        // font gives 77 × 31.
        return {16 + 11 + 4 + metrics.horizontalAdvance(text()) + 16, 8 + std::max(11, metrics.height()) + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) painter.fillPath(ViewPaint::capsule(QRectF(rect())), PermissionModePicker::tint(mode_));
        const QColor ink = foreground();
        painter.drawPixmap(QPointF(16, (height() - 11) / 2.0),
                           Symbols::pixmap(PermissionModePicker::symbol(mode_), 11, ink, devicePixelRatioF()));
        painter.setPen(ink);
        painter.setFont(font());
        // The text box starts after the symbol and gap, 31 px in, and gets the width that remains.
        painter.drawText(QRectF(16 + 11 + 4, 0, width() - 31, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    PermissionModePicker::Mode mode_;
};

PermissionModePicker::PermissionModePicker(QuintoraViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    for (Mode mode : {Mode::ask, Mode::accept, Mode::god}) {
        auto* segment = new PermissionSegment(mode, this);
        // The click has already toggled the segment's check, which `choose` then corrects through
        // `refresh`.
        connect(segment, &QAbstractButton::clicked, this, [this, mode] { choose(mode); });
        segments_.push_back(segment);
        row->addWidget(segment);
    }
    // Mode changes made elsewhere re-check the segments here too.
    connect(&vm_, &QuintoraViewModel::permissionModeChanged, this, &PermissionModePicker::refresh);
    refresh();
}

void PermissionModePicker::choose(Mode mode) {
    // Only a move into God from another mode asks first, and only while `godModeConfirmed` reports
    // false. Choosing God while it is already the mode falls through to the plain path.
    if (mode == Mode::god && vm_.permissionMode() != Mode::god && !vm_.godModeConfirmed()) {
        if (!confirmation_) {
            // Created on the first need and reused. Its parent is the window, so it can lie over
            // the whole window rather than inside the picker.
            confirmation_ = new GodModeConfirmation(window());
            connect(confirmation_, &GodModeConfirmation::answered, this, [this](bool confirmed) {
                if (confirmed) {
                    vm_.confirmGodMode();
                    vm_.setPermissionMode(Mode::god);
                }
                // After a cancel this unchecks God's segment again. After a confirm it marks God
                // as the mode that was just set.
                refresh();
            });
        }
        confirmation_->showBeside(this);
        refresh(); // the click checked God's segment: the mode is still the old one
        return;
    }
    // Any direct choice closes a question still open, so a later answer cannot switch the mode
    // behind it.
    if (confirmation_) confirmation_->hide();
    vm_.setPermissionMode(mode);
    refresh();
}

QString PermissionModePicker::symbol(Mode mode) {
    switch (mode) {
    case Mode::ask: return QStringLiteral("hand.raised");
    case Mode::accept: return QStringLiteral("checkmark.shield");
    case Mode::god: return QStringLiteral("bolt.shield");
    }
    return {};
}

QString PermissionModePicker::name(Mode mode) {
    switch (mode) {
    case Mode::ask: return QStringLiteral("Ask");
    case Mode::accept: return QStringLiteral("Accept");
    case Mode::god: return QStringLiteral("God");
    }
    return {};
}

QString PermissionModePicker::tooltip(Mode mode) {
    switch (mode) {
    case Mode::ask: return QStringLiteral("Every host tool call asks for permission first");
    case Mode::accept: return QStringLiteral("Trusted: tool calls run automatically, no prompt");
    case Mode::god: return QStringLiteral("Autonomous: tool calls run automatically and the window arms");
    }
    return {};
}

QColor PermissionModePicker::tint(Mode mode) {
    // Only God gets crimson. Ask and Accept share the cyan tint.
    return mode == Mode::god ? ThemeSnapshot::palette.crimson : ThemeSnapshot::palette.cyan;
}

QWidget* PermissionModePicker::segment(Mode mode) const {
    for (PermissionSegment* s : segments_)
        if (s->mode() == mode) return s;
    // Null for a mode that has no segment in the row.
    return nullptr;
}

void PermissionModePicker::refresh() {
    for (PermissionSegment* s : segments_) {
        s->setChecked(s->mode() == vm_.permissionMode());
        s->update();
    }
}

void PermissionModePicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The quarter-pixel inset keeps the 0.5 px outline inside the widget's edges.
    const QPainterPath shape = ViewPaint::capsule(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
    painter.fillPath(shape, ViewPaint::regularMaterial(this));
    painter.setPen(QPen(ViewPaint::primary(this, 0.09), 0.5));
    painter.drawPath(shape);
}

} // namespace vivirov
