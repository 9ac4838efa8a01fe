/*
 * Keeps a row of recalled note titles in step with the view model. Each recall change and each
 * appearance revision runs rebuild, which copies the titles and fades the strip in or out through
 * one MotionPresence. Rebuild then replaces the row's contents with a cyan icon, a heading and one
 * capsule label per title. The row sits in a scroll area with no scroll bars, so titles too wide
 * for the strip are clipped rather than scrolled.
 */
#include "VivirovVizivurad/Views/ChatColumn/SynapticRecallStrip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"

namespace vivirov {

// Ends by calling rebuild, so the strip starts out matching the view model's current recall rather
// than waiting for the first signal.
SynapticRecallStrip::SynapticRecallStrip(QuintoraViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(14, 6, 14, 6);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* strip = new QWidget;
    row_ = new QHBoxLayout(strip);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(8);
    scroll->setWidget(strip);
    outer->addWidget(scroll);
    connect(&vm_, &QuintoraViewModel::synapticRecallChanged, this, &SynapticRecallStrip::rebuild);
    // An appearance revision rebuilds the row too, so the chips pick up the palette's new cyan and
    // the window text colour.
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &SynapticRecallStrip::rebuild);
    rebuild();
}

void SynapticRecallStrip::rebuild() {
    titles_.clear();
    for (const auto& title : vm_.synapticRecall()) titles_ << QString::fromStdString(title);
    // The presence is made on the first rebuild and reused after that, so each change drives the
    // same fade instead of starting a new one.
    if (!presence_) {
        const MotionCurve spring = MotionCurve::spring(Theme::springModel);
        presence_ = new MotionPresence(this, spring, spring);
    }
    // Emptied, the strip fades out with the notes it showed.
    presence_->setPresent(!titles_.isEmpty());
    // Returning before the row is cleared leaves the old chips in place, so they stay visible
    // while the strip fades out.
    if (titles_.isEmpty()) return;
    // This removes every item, including the stretch added last time. For that item widget() is
    // null, and deleting null does nothing.
    while (QLayoutItem* item = row_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* strip = row_->parentWidget();
    const QColor cyan = ThemeSnapshot::palette.cyan;
    auto* icon = new QLabel(strip);
    icon->setPixmap(Symbols::pixmap(QStringLiteral("brain.head.profile"), 12, cyan, devicePixelRatioF()));
    auto* heading = new QLabel(QStringLiteral("Synaptic Recall"), strip);
    heading->setObjectName(QStringLiteral("recall-heading"));
    heading->setFont(systemFont(11, QFont::DemiBold));
    QPalette headingPalette = heading->palette();
    headingPalette.setColor(QPalette::WindowText, cyan);
    heading->setPalette(headingPalette);
    heading->setContentsMargins(0, 0, 2, 0);
    row_->addWidget(icon);
    row_->addWidget(heading);
    // A capsule: the accent at 10 % behind the title, edged at 25 %.
    const QString chipStyle =
        QStringLiteral("QLabel { padding: 4px 9px; border-radius: %1px; background: rgba(%2,%3,%4,26);"
                       " border: 0.5px solid rgba(%2,%3,%4,64); color: %5; }");
    const QColor secondary = palette().color(QPalette::WindowText); // drawn at 62 %
    for (const QString& title : titles_) {
        auto* chip = new QLabel(title, strip);
        chip->setFont(systemFont(11, QFont::Medium));
        // The size hint is read before the style sheet is set, so it leaves out the 4px top and
        // bottom padding. Adding half of that padding gives a full capsule: a hint of 16 gives a
        // radius of 12 on a 24px chip.
        chip->setStyleSheet(chipStyle.arg(chip->sizeHint().height() / 2 + 4)
                                .arg(cyan.red())
                                .arg(cyan.green())
                                .arg(cyan.blue())
                                .arg(QStringLiteral("rgba(%1,%2,%3,158)")
                                         .arg(secondary.red())
                                         .arg(secondary.green())
                                         .arg(secondary.blue())));
        row_->addWidget(chip);
    }
    // The trailing stretch takes the spare width, so the chips stay packed against the heading on
    // the left.
    row_->addStretch(1);
}

} // namespace vivirov
