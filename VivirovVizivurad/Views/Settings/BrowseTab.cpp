/*
 * Builds the model catalogue tab: BrowseTab makes one BrowseRow per catalogue entry, passes each
 * row's download and cancel requests to the ModelDownloadManager, and redraws every row from the
 * manager whenever its download states or local models change. A row never changes its own look on
 * a click; it only emits its ref, and its display follows once sync calls present with the
 * manager's state. present turns a DownloadState (or none) and whether the model is on disk into
 * one of the row's controls through DownloadPresentation, and shows the progress bar and stats
 * line only while a download runs. DownloadBar paints that progress as a capsule with a gradient
 * fill.
 */
#include "VivirovVizivurad/Views/Settings/BrowseTab.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ElidedLabel.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Models/Fmt.h"
#include "VivirovVizivurad/Core/Models/ModelCatalogue.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"

namespace vivirov {

namespace DP = DownloadPresentation;

namespace {
// Fixed colours, taken from no theme: green for the on-disk label, orange for the failure line.
const QColor kGreen(52, 199, 89);
const QColor kOrange(255, 149, 0);
} // namespace

// Only the height is fixed at 6; the width follows the row's layout.
DownloadBar::DownloadBar(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }

void DownloadBar::setFraction(double fraction) {
    // An exact match skips the repaint, since sync re-sends the fraction of every running row on
    // each change of the manager's state.
    if (fraction_ == fraction) return;
    fraction_ = fraction;
    update();
}

void DownloadBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    painter.fillPath(ViewPaint::capsule(track), ViewPaint::primary(this, 0.1));
    // The fill's width is fraction times the track's width, but at least 4 so a download at zero
    // still shows a stub: on a 200-wide track, 0.25 gives 50, and 0.01 gives 2, raised to 4.
    const QRectF fill(0, 0, std::max(4.0, track.width() * fraction_), track.height());
    // The gradient spans the fill, not the track, so its three colours stretch or shrink with the
    // progress.
    QLinearGradient paint(fill.topLeft(), fill.bottomRight());
    paint.setColorAt(0, ThemeSnapshot::palette.cyan);
    paint.setColorAt(0.5, ThemeSnapshot::palette.violet);
    paint.setColorAt(1, ThemeSnapshot::palette.orange);
    painter.fillPath(ViewPaint::capsule(fill), paint);
}

BrowseRow::BrowseRow(const ModelRef& ref, QWidget* parent) : RowFrame(false, parent), ref_(ref) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* icon = symbolLabel(QStringLiteral("shippingbox"), 16, ViewPaint::secondary(this), this);
    icon->setFixedWidth(18);
    top->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = fixedLabel(QString::fromStdString(ref.displayName), 13, QFont::Medium, this);
    names->addWidget(name);
    // Long names give way to the control rather than pushing it out of the
    // sheet: the name wraps, and the repository line gives up the middle of
    // the repository's name, so the size at its end stays whole.
    name->setWordWrap(true);
    // A minimum width of 1 takes the place of the label's own minimum, so the layout may narrow
    // the wrapped name as far as it needs.
    name->setMinimumWidth(1);
    repo_ = new ElidedLabel(Qt::ElideMiddle, this);
    // Organisation and repository, then the approximate size as Fmt::bytes formats it.
    repo_->setText(tr("%1/%2 \u00B7 ~%3").arg(QString::fromStdString(ref.org), QString::fromStdString(ref.repo), QString::fromStdString(Fmt::bytes(ref.approxBytes))));
    repo_->setFont(systemFont(11, QFont::Normal, FontDesign::monospaced));
    ViewPaint::setForeground(repo_, ViewPaint::secondary(this));
    names->addWidget(repo_);
    top->addLayout(names, 1);
    cancel_ = new PillButton(tr("Cancel"), ViewPaint::secondary(this), this);
    download_ = new PillButton(tr("Download"), ThemeSnapshot::palette.cyan, this);
    download_->setIcon(Symbols::icon(QStringLiteral("arrow.down.circle"), ThemeSnapshot::palette.cyan, 12));
    onDisk_ = fixedLabel(tr("On disk"), 11, QFont::DemiBold, this);
    ViewPaint::setForeground(onDisk_, kGreen);
    // All three controls sit in the line; present keeps visible only the one that matches the
    // chosen control.
    for (QWidget* control : {static_cast<QWidget*>(cancel_), static_cast<QWidget*>(download_),
                             static_cast<QWidget*>(onDisk_)})
        top->addWidget(control);
    column->addLayout(top);
    // Both buttons only emit the row's ref; BrowseTab acts on it and the manager's answer comes
    // back through present.
    connect(download_, &PillButton::clicked, this, [this] { emit downloadRequested(ref_); });
    connect(cancel_, &PillButton::clicked, this, [this] { emit cancelRequested(ref_); });

    bar_ = new DownloadBar(this);
    column->addWidget(bar_);
    statsLine_ = new QWidget(this);
    auto* stats = new QHBoxLayout(statsLine_);
    stats->setContentsMargins(0, 0, 0, 0);
    stats->setSpacing(16);
    // Three labels, filled by present in this order: percentage, rate, received over total bytes.
    for (int i = 0; i < 3; ++i) {
        stats_.push_back(fixedLabel({}, 10.5, QFont::Normal, statsLine_, true));
        ViewPaint::setForeground(stats_.back(), ViewPaint::secondary(this));
        stats->addWidget(stats_.back());
    }
    stats->addStretch();
    column->addWidget(statsLine_);
    warning_ = fixedLabel({}, 11, QFont::Normal, this);
    warning_->setWordWrap(true);
    ViewPaint::setForeground(warning_, kOrange);
    column->addWidget(warning_);
    // Starts with no state and no file on disk, until BrowseTab's first sync.
    present(nullptr, false);
}

void BrowseRow::present(const DownloadState* state, bool onDisk) {
    control_ = DP::control(state, onDisk);
    cancel_->setVisible(control_ == DP::Control::cancel);
    download_->setVisible(control_ == DP::Control::download);
    onDisk_->setVisible(control_ == DP::Control::onDisk);
    // Bar and stats hide together whenever there is no running state; their texts keep their last
    // values while hidden, which is why stats checks visibility.
    const bool running = state && DP::isRunning(*state);
    bar_->setVisible(running);
    statsLine_->setVisible(running);
    if (running) {
        bar_->setFraction(DP::fraction(*state));
        stats_[0]->setText(QString::number(DP::percent(*state)) + QLatin1Char('%'));
        stats_[1]->setText(QString::fromStdString(Fmt::rate(state->bytesPerSec)));
        stats_[2]->setText(QString::fromStdString(Fmt::bytes(state->received)) + QStringLiteral(" / ") + QString::fromStdString(Fmt::bytes(state->total)));
    }
    // The failure line depends only on the state's failure message, not on whether a download
    // runs.
    const bool failed = state && state->failed;
    warning_->setVisible(failed);
    if (failed) warning_->setText(tr("\u26A0\uFE0F %1").arg(QString::fromStdString(*state->failed)));
}

// isHidden looks at the line's own hidden flag, so the answer is the same whether or not the row
// itself is on screen.
QStringList BrowseRow::stats() const {
    QStringList out;
    if (statsLine_->isHidden()) return out;
    for (QLabel* label : stats_) out << label->text();
    return out;
}

BrowseTab::BrowseTab(ModelDownloadManager& models, QWidget* parent) : QWidget(parent), models_(models) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(new SectionHeader(QStringLiteral("Available Frontiers"),
                                        QStringLiteral("antenna.radiowaves.left.and.right"), std::nullopt, this));
    // One row per catalogue entry, in catalogue order; rows_ keeps that same order.
    for (const ModelRef& ref : modelCatalogue()) {
        auto* row = new BrowseRow(ref, this);
        connect(row, &BrowseRow::downloadRequested, this, [this](const ModelRef& chosen) {
            // The download is handed to the manager first; downloadStarted then lets the sheet
            // switch to the running downloads.
            models_.download(chosen);
            emit downloadStarted();
        });
        connect(row, &BrowseRow::cancelRequested, this, [this](const ModelRef& chosen) { models_.cancel(chosen); });
        rows_.push_back(row);
        column->addWidget(row);
    }
    column->addStretch();
    // Both signals lead to the same full pass over all rows.
    connect(&models_, &ModelDownloadManager::statesChanged, this, &BrowseTab::sync);
    connect(&models_, &ModelDownloadManager::localModelsChanged, this, &BrowseTab::sync);
    // The first pass makes the rows match the manager before any signal arrives.
    sync();
}

void BrowseTab::sync() {
    for (BrowseRow* row : rows_) {
        // States are looked up by the model's id; a model without an entry gets a null state and
        // shows only whether it is on disk.
        auto found = models_.states().find(row->ref().id());
        row->present(found == models_.states().end() ? nullptr : &found->second, models_.isDownloaded(row->ref()));
    }
}

} // namespace vivirov
