/*
 * Lists the model files on disk as rows and lets the user load one into the app's engine or delete
 * one. Rows are rebuilt whenever the manager's local list, the loaded path or the engine status
 * changes, and syncBusy then enables Load buttons only while no swap and no streaming turn runs.
 * load asks the view model to swap and remembers the file while the swap runs; swapEnded, run when
 * swapping flips, reads the engine status and shows a failure line unless it is "ready". While the
 * tab is shown it asks the manager to watch the disk.
 */
#include "VivirovVizivurad/Views/Settings/InstalledModelsTab.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <utility>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Models/Fmt.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"
#include "VivirovVizivurad/Views/Settings/MemoryGauge.h"

namespace vivirov {

namespace {std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }
} // namespace

InstalledModelRow::InstalledModelRow(const std::string& path, bool current, QWidget* parent)
    : RowFrame(current, parent), path_(path) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    const QColor cyan = ThemeSnapshot::palette.cyan;
    // The loaded file gets a cyan bolt; every other file gets a box in the secondary colour.
    auto* icon = symbolLabel(current ? QStringLiteral("bolt.fill") : QStringLiteral("cube.box"), 16,
                             current ? cyan : ViewPaint::secondary(this), this);
    icon->setFixedWidth(18);
    row->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(fixedLabel(QString::fromStdString(fileName(path)), 13, QFont::Medium, this));
    // The size is read from disk once, here; rows are rebuilt rather than updated.
    size_ = fixedLabel(QString::fromStdString(Fmt::bytes(ModelDownloadManager::sizeOnDisk(path))), 11, QFont::Normal, this, true);
    ViewPaint::setForeground(size_, ViewPaint::secondary(this));
    names->addWidget(size_);
    row->addLayout(names);
    row->addStretch();
    // The loaded row gets a label instead of a Load button, so load_ stays null for it.
    if (current) {
        auto* loaded = new QWidget(this);
        auto* box = new QHBoxLayout(loaded);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(4);
        box->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), 11, cyan, loaded));
        auto* text = fixedLabel(tr("Loaded in the app's engine"), 11, QFont::DemiBold, loaded);
        ViewPaint::setForeground(text, cyan);
        box->addWidget(text);
        row->addWidget(loaded);
    } else {
        load_ = new PillButton(tr("Load into the app's engine"), cyan, this);
        // The chat goes to the active provider, not to this engine.
        load_->setToolTip(tr("The console and dashboards use the app's engine. To chat with this file, choose it "
                             "in the Swap menu above the chat, which serves it through llama-server."));
        // The row only reports its path; the tab decides what loading means.
        connect(load_, &PillButton::clicked, this, [this] { emit loadRequested(path_); });
        row->addWidget(load_);
    }
    delete_ = new QToolButton(this);
    delete_->setAutoRaise(true);
    delete_->setIcon(Symbols::icon(QStringLiteral("trash"), ViewPaint::secondary(this), 14));
    // The loaded file cannot be deleted from its row.
    delete_->setEnabled(!current);
    delete_->setToolTip(current ? tr("Unload before deleting the active model") : tr("Delete to free disk"));
    connect(delete_, &QToolButton::clicked, this, [this] { emit deleteRequested(path_); });
    row->addWidget(delete_);
}

QString InstalledModelRow::sizeText() const { return size_->text(); }

InstalledModelsTab::InstalledModelsTab(QuintoraViewModel& vm, ModelDownloadManager& models, QWidget* parent)
    : QWidget(parent), vm_(vm), models_(models) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    header_ = new SectionHeader(QStringLiteral("Local Models"), QStringLiteral("internaldrive.fill"), std::nullopt, this);
    column->addWidget(header_);
    failure_ = fixedLabel({}, 11, QFont::Normal, this);
    failure_->setObjectName(QStringLiteral("load-failure"));
    failure_->setWordWrap(true);
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ViewPaint::setForeground(failure_, ThemeSnapshot::palette.crimson);
    failure_->hide();
    column->addWidget(failure_);
    empty_ = emptyHint(QStringLiteral("No GGUF models on disk yet \u2014 open Browse to download one."), this);
    column->addWidget(empty_);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(24);
    column->addLayout(rowsLayout_);
    gauge_ = new MemoryGauge(this);
    auto* gaugeBox = new QVBoxLayout;
    gaugeBox->setContentsMargins(0, 8, 0, 0);
    gaugeBox->addWidget(gauge_);
    column->addLayout(gaugeBox);
    column->addStretch();

    connect(&models_, &ModelDownloadManager::localModelsChanged, this, &InstalledModelsTab::rebuildRows);
    connect(&vm_, &QuintoraViewModel::currentModelPathChanged, this, &InstalledModelsTab::rebuildRows);
    // Queued: the status changes inside a Load click, whose row this rebuilds.
    connect(&vm_, &QuintoraViewModel::engineStatusChanged, this, &InstalledModelsTab::rebuildRows, Qt::QueuedConnection);
    connect(&vm_, &QuintoraViewModel::isSwappingChanged, this, &InstalledModelsTab::syncBusy);
    connect(&vm_, &QuintoraViewModel::isSwappingChanged, this, &InstalledModelsTab::swapEnded);
    connect(&vm_, &QuintoraViewModel::anyStreamingChanged, this, &InstalledModelsTab::syncBusy);
    rebuildRows();
}

// Ends the disk watch only if this tab started it and the manager still exists; QPointer is null
// once the manager is gone.
InstalledModelsTab::~InstalledModelsTab() {
    if (watching_) watching_->watchLocal(false);
}

void InstalledModelsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A repeated show does not ask for watching twice, so each true is matched by one false.
    if (watching_) return;
    watching_ = &models_;
    models_.watchLocal(true);
}

void InstalledModelsTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // exchange clears watching_ first, so a later hide or the destructor does not stop the watch a
    // second time.
    if (QPointer<ModelDownloadManager> watched = std::exchange(watching_, nullptr)) watched->watchLocal(false);
}

void InstalledModelsTab::rebuildRows() {
    // Every row is deleted and remade, so pointers taken from rows() before this are no longer
    // valid.
    for (InstalledModelRow* row : rows_) delete row;
    rows_.clear();
    for (const std::string& path : models_.localModels()) {
        // A row is current when its path equals the path the view model reports as loaded.
        auto* row = new InstalledModelRow(path, path == vm_.loadedModelPath(), this);
        connect(row, &InstalledModelRow::loadRequested, this, &InstalledModelsTab::load);
        connect(row, &InstalledModelRow::deleteRequested, this,
                [this](const std::string& file) { models_.deleteModel(file); });
        rowsLayout_->addWidget(row);
        row->setVisible(true); // at once, not on the next turn of the event loop
        rows_.push_back(row);
    }
    empty_->setVisible(rows_.empty());
    // New rows start with Load enabled; this brings them in line with any running swap or stream.
    syncBusy();
}

void InstalledModelsTab::syncBusy() {
    // The controller refuses a swap while any turn streams or a swap runs.
    const bool busy = vm_.isSwapping() || vm_.anyStreaming();
    // Only a swap is named in the header; streaming disables the buttons without a label.
    header_->setTrailing(vm_.isSwapping() ? std::optional(QStringLiteral("swapping\u2026")) : std::nullopt);
    for (InstalledModelRow* row : rows_)
        if (row->loadButton()) row->loadButton()->setEnabled(!busy);
}

void InstalledModelsTab::load(const std::string& path) {
    // A new load hides the previous failure, so a failure stays on screen only until the next
    // load.
    failure_->hide();
    pendingLoad_.clear();
    vm_.swapModel(path);
    // The path is kept only when a swap is still running after swapModel returns; otherwise
    // swapEnded has nothing to report for it.
    if (vm_.isSwapping()) pendingLoad_ = path;
}

void InstalledModelsTab::swapEnded() {
    // isSwappingChanged fires both when a swap starts and when it ends; this returns while it
    // still runs, and for swaps this tab did not ask for.
    if (vm_.isSwapping() || pendingLoad_.empty()) return;
    // Cleared here, so a later change of isSwapping does not report the same load again.
    const std::string asked = std::exchange(pendingLoad_, std::string());
    // The swap's last status is the engine's verdict ("ready" or why not).
    std::string why = vm_.engineStatus();
    if (why == "ready") return;
    // The engine kept the model it had; say which file failed and why.
    if (why.rfind("load failed", 0) != 0) why = "load failed: " + fileName(asked) + " \u2014 " + why;
    failure_->setText(QString::fromStdString(why));
    failure_->show();
}

} // namespace vivirov
