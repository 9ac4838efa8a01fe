/*
 * Builds the card for one download: a progress ring with the percentage and total size stacked
 * inside it, a name that elides in the middle, lines for rate, remaining time and byte counts, and
 * a Cancel button. The constructor creates every widget once and ends by calling setState, which
 * is the only place the ring fraction and the texts are written, so each later update reuses the
 * same labels. Cancel reports the id of the state most recently given, and the text getters read
 * the labels back.
 */
#include "VivirovVizivurad/Views/Settings/DownloadRingCard.h"

#include <QPainter>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Models/Fmt.h"
#include "VivirovVizivurad/Core/Models/DownloadPresentation.h"
#include "VivirovVizivurad/Views/Settings/ProgressRing.h"

namespace vivirov {

namespace DP = DownloadPresentation;

namespace {

// One line that gives up the middle of a long text, keeping both ends (the
// model and its quantisation) readable.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Draws the text itself instead of through QLabel, eliding to the label's current width each
    // paint, so a name too wide for the card keeps its start and end with an ellipsis between.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), int(alignment()), fontMetrics().elidedText(text(), Qt::ElideMiddle, width()));
    }
};

} // namespace

DownloadRingCard::DownloadRingCard(const DownloadState& state, QWidget* parent) : CardFrame(parent) {
    // The ring takes the theme's cyan at 30% opacity.
    setRing(ViewPaint::withAlpha(ThemeSnapshot::palette.cyan, 0.3));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    ring_ = new ProgressRing(12, this);
    // A fixed square gives the centred labels below a known space inside the ring.
    ring_->setFixedSize(120, 120);
    // The layout belongs to the ring itself, so the percentage and size labels are drawn inside
    // its square rather than below it.
    auto* centre = new QVBoxLayout(ring_);
    centre->setSpacing(0);
    centre->setAlignment(Qt::AlignCenter);
    percent_ = new QLabel(ring_);
    QFont big = systemFont(26, QFont::Bold, FontDesign::rounded);
    big.setStyleHint(QFont::Monospace); // digits keep their width as they count
    percent_->setFont(big);
    ViewPaint::setForeground(percent_, ThemeSnapshot::palette.cyan);
    percent_->setAlignment(Qt::AlignCenter);
    centre->addWidget(percent_);
    // Created empty; setState fills it.
    ofSize_ = fixedLabel({}, 10, QFont::Normal, ring_, true);
    ofSize_->setAlignment(Qt::AlignCenter);
    ViewPaint::setForeground(ofSize_, ViewPaint::secondary(this));
    centre->addWidget(ofSize_);
    column->addWidget(ring_, 0, Qt::AlignHCenter);

    name_ = new MiddleElidedLabel(this);
    name_->setFont(systemFont(11.5, QFont::Medium));
    name_->setAlignment(Qt::AlignCenter);
    // A minimum width of 1 lets the layout shrink the label below its text's width, leaving the
    // cut to the middle elision.
    name_->setMinimumWidth(1); // a long file name must not widen the card
    column->addWidget(name_);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    rate_ = fixedLabel({}, 11, QFont::Normal, this, true);
    eta_ = fixedLabel({}, 10.5, QFont::Normal, this, true);
    bytes_ = fixedLabel({}, 10, QFont::Normal, this, true);
    for (QLabel* label : {rate_, eta_, bytes_}) {
        label->setAlignment(Qt::AlignCenter);
        ViewPaint::setForeground(label, ViewPaint::secondary(this));
        lines->addWidget(label);
    }
    // Runs after the loop, overriding the secondary colour it gave the byte line with 70% of that
    // colour, so this line reads dimmer than rate and ETA.
    ViewPaint::setForeground(bytes_, ViewPaint::withAlpha(ViewPaint::secondary(this), 0.7));
    column->addLayout(lines);

    cancel_ = new PillButton(tr("Cancel"), ViewPaint::secondary(this), this);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    // The lambda reads state_ when clicked, so the id sent is that of the latest setState, not the
    // one passed to the constructor.
    connect(cancel_, &PillButton::clicked, this, [this] { emit cancelRequested(QString::fromStdString(state_.id)); });
    // Must come after all labels exist, since setState writes every one of them.
    setState(state);
}

// Stores the state for state() and the Cancel signal, then derives each text from it; for example
// a percent of 42 gives "42%".
void DownloadRingCard::setState(const DownloadState& state) {
    state_ = state;
    ring_->setFraction(DP::fraction(state));
    percent_->setText(tr("%1%").arg(DP::percent(state)));
    ofSize_->setText(tr("of %1").arg(QString::fromStdString(Fmt::bytes(state.total))));
    name_->setText(QString::fromStdString(DP::shortName(state.id)));
    rate_->setText(QString::fromStdString(Fmt::rate(state.bytesPerSec)));
    eta_->setText(QStringLiteral("ETA ") + QString::fromStdString(Fmt::eta(DP::etaSeconds(state))));
    // Received over total, both through Fmt::bytes, so the two sides share one format.
    bytes_->setText(tr("%1 / %2").arg(QString::fromStdString(Fmt::bytes(state.received)), QString::fromStdString(Fmt::bytes(state.total))));
}

QString DownloadRingCard::percentText() const { return percent_->text(); }
QString DownloadRingCard::rateText() const { return rate_->text(); }
QString DownloadRingCard::etaText() const { return eta_->text(); }
QString DownloadRingCard::bytesText() const { return bytes_->text(); }
QString DownloadRingCard::nameText() const { return name_->text(); }

} // namespace vivirov
