/*
 * Builds a 400 px wide frame with a crimson title, a wrapped explanation and two buttons, Cancel
 * and Turn on God mode, and places it beside an anchor widget inside its parent. Each button hides
 * the frame before emitting `answered` with false or true, so a listener always finds the question
 * already closed. The frame starts hidden. `showBeside` sizes it, puts it above the anchor or,
 * without room, below, and raises it over its siblings.
 */
#include "VivirovVizivurad/Views/Permission/GodModeConfirmation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Permission/VerdictButton.h"

namespace vivirov {

GodModeConfirmation::GodModeConfirmation(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("god-mode-confirmation"));
    setAutoFillBackground(true);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(400);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(16, 14, 16, 14);
    rows->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Turn on God mode?"), this);
    title->setFont(ThemeSnapshot::ui(13, QFont::DemiBold, FontDesign::rounded));
    ViewPaint::setForeground(title, ThemeSnapshot::palette.crimson);
    question_ = new QLabel(QStringLiteral("Every tool call of the agent then runs at once, without asking you: "
                                          "commands, file changes and downloads alike, in the chat and in co-work."),
                           this);
    question_->setWordWrap(true);
    question_->setFont(ThemeSnapshot::ui(11.5, QFont::Normal, FontDesign::standard));
    ViewPaint::setForeground(question_, ViewPaint::primary(this, 0.85));
    rows->addWidget(title);
    rows->addWidget(question_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    cancel_ = new VerdictButton(QStringLiteral("xmark"), QStringLiteral("Cancel"), QColor::fromRgbF(0.45f, 0.45f, 0.48f),
                                this);
    confirm_ = new VerdictButton(QStringLiteral("bolt.shield"), QStringLiteral("Turn on God mode"),
                                 ThemeSnapshot::palette.crimson, this);
    // A click here leaves the keyboard where it was (the composer, most often).
    for (VerdictButton* button : {cancel_, confirm_}) button->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(cancel_, 1);
    buttons->addWidget(confirm_, 1);
    rows->addLayout(buttons);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        hide();
        emit answered(false);
    });
    connect(confirm_, &QAbstractButton::clicked, this, [this] {
        // Hiding comes before the signal, so a handler that shows the frame again is not undone by
        // a later hide.
        hide();
        emit answered(true);
    });
    hide();
}

void GodModeConfirmation::showBeside(QWidget* anchor) {
    QWidget* host = parentWidget();
    if (!host || !anchor) return;
    // The wrapped label's height is settled here, before height() is read for the placement below.
    adjustSize();
    const QRect at(anchor->mapTo(host, QPoint(0, 0)), anchor->size());
    // The frame's right edge lines up with the anchor's, kept 8 px inside the host. The max keeps
    // the range valid on a narrow host: with host 300 and width 400 the bounds are 8 and 8, so x
    // is 8.
    const int x = std::clamp(at.right() - width(), 8, std::max(8, host->width() - width() - 8));
    const int above = at.top() - height() - 6;
    // For example, an anchor at top 100 and a frame 120 high give above = -26, under 8, so the
    // frame goes 6 px below the anchor.
    move(x, above >= 8 ? above : at.bottom() + 6);
    show();
    raise();
}

} // namespace vivirov
