/*
 * Builds the chat screen as a centred column, capped at maxColumnWidth, that stacks the status
 * strip, the transcript list, the optional recall strip, the attachment pills, the composer and a
 * right-aligned permission picker. The view owns the transcript model the list reads, and the
 * destructor deletes the column before that model is destroyed. Drags over the whole view show a
 * dashed outline kept above the column. Each dropped local file is handed to the view model's
 * ingest on a later turn of the event loop. A reveal request from the view model scrolls the found
 * row to the top of the list.
 */
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/GlassPanel.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Status/ModelSwapService.h"
#include "VivirovVizivurad/Core/Status/StackHealthMonitor.h"
#include "VivirovVizivurad/Views/Appearance/StackStatusStrip.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/ChatColumn/AttachmentPills.h"
#include "VivirovVizivurad/Core/Dictation/DictationController.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/Permission/PermissionModePicker.h"
#include "VivirovVizivurad/Views/ChatColumn/SynapticRecallStrip.h"
#include "VivirovVizivurad/Core/Transcript/TranscriptModel.h"
#include "VivirovVizivurad/Core/Transcript/TranscriptRules.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {
namespace {

// The dashed outline over the column while something droppable hovers. It
// takes no input.
class DropOutline : public QWidget {
public:
    explicit DropOutline(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(ThemeSnapshot::palette.cyan, 2);
        // With the pen 2 wide, each dash and each gap comes out 9 px long.
        pen.setDashPattern({9.0 / 2, 9.0 / 2}); // Qt dashes are in pen widths
        painter.setPen(pen);
        // The outline is inset 11 px on every side of the column, with corners of radius 16.
        painter.drawPath(ViewPaint::rounded(QRectF(rect()).adjusted(11, 11, -11, -11), 16));
    }
};

// Null data is refused, as is data with neither a local file nor an image (plain text, remote
// URLs). For refused data dragEnterEvent ignores the drag and no outline shows.
bool acceptable(const QMimeData* data) {
    if (!data) return false;
    if (data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) return true;
    return data->hasImage() || data->hasFormat(QStringLiteral("image/png")) ||
           data->hasFormat(QStringLiteral("image/jpeg"));
}

} // namespace

VizivuradChatView::VizivuradChatView(QuintoraViewModel& vm, std::unique_ptr<DictationController> dictation,
                               QWidget* parent)
    : QWidget(parent), vm_(vm), model_(std::make_unique<TranscriptModel>(vm.chatContext())) {
    setAcceptDrops(true);
    column_ = new QWidget(this);
    auto* stack = new QVBoxLayout(column_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    status_ = new QWidget(column_);
    status_->setObjectName(QStringLiteral("status-strip"));
    auto* statusLayout = new QVBoxLayout(status_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    strip_ = new StackStatusStrip(vm_, StackHealthMonitor::shared(), ModelSwapService::shared(), status_);
    statusLayout->addWidget(strip_);
    stack->addWidget(status_);

    transcript_ = new TranscriptView(*model_, column_);
    // A stretch of 1 gives the transcript all the height the fixed rows leave.
    stack->addWidget(transcript_, 1);

    // The environment is read as the column is built.
    if (TranscriptRules::showsRecallStrip()) {
        recall_ = new SynapticRecallStrip(vm_, column_);
        stack->addWidget(recall_);
    }
    pills_ = new AttachmentPills(vm_, column_);
    stack->addWidget(pills_);

    // The composer may call back after the view model is gone; the QPointer turns that call into a
    // no-op.
    QPointer<QuintoraViewModel> weak(&vm_);
    composer_ = new StretchableChatBar(
        vm_,
        [weak](std::vector<std::string> paths) {
            if (weak) weak->ingest(std::move(paths));
        },
        std::move(dictation), column_);
    stack->addWidget(composer_);
    // The agent's permission mode, the same state as co-work's picker.
    auto* modeRow = new QHBoxLayout;
    // The margins are 16 px at the sides and 8 px at the bottom, and the stretch pushes the picker
    // to the right edge.
    modeRow->setContentsMargins(16, 0, 16, 8);
    modeRow->addStretch(1);
    permission_ = new PermissionModePicker(vm_, column_);
    modeRow->addWidget(permission_);
    stack->addLayout(modeRow);

    // The outline is a later child than the column, and placeColumn raises it as well, so it draws
    // over the column.
    outline_ = new DropOutline(this);
    placeColumn();
    // A found message: its row at the top of the list.
    connect(&vm_, &QuintoraViewModel::messageRevealRequested, this, [this](int row) {
        // The model is flushed first, so the index is looked up in the rows as they stand after
        // the flush.
        model_->flushNow();
        const auto& rows = model_->rows();
        // Indexes outside the rows are ignored. Offset 0 puts the row's top at the view's top.
        if (row >= 0 && size_t(row) < rows.size()) transcript_->keepReadingPlace({rows[size_t(row)].message.id, 0});
    });
    // Each part restyles itself in place; this repaints the column and
    // everything in it once.
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, qOverload<>(&QWidget::update));
}

VizivuradChatView::~VizivuradChatView() {
    // The list observes the model: it goes first.
    delete column_;
}

void VizivuradChatView::placeColumn() {
    // For example, a view 1200 wide gets a column 880 wide at x 160, while a view 600 wide gets a
    // column 600 wide at x 0.
    const int width = std::min(maxColumnWidth, this->width());
    column_->setGeometry((this->width() - width) / 2, 0, width, height());
    // The outline tracks the column's geometry on every resize and is raised again, so it stays
    // above the column.
    outline_->setGeometry(column_->geometry());
    outline_->raise();
}

void VizivuradChatView::resizeEvent(QResizeEvent*) { placeColumn(); }

void VizivuradChatView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), GlassPanel::fill(GlassPanel::Material::underWindowBackground, palette()));
    // The radial glow is centred on the view's top-left corner with radius 720. It is cyan at 6 %
    // from 8 px out and fades to clear at the radius.
    QRadialGradient glow(QPointF(0, 0), 720);
    const QColor cyan = ThemeSnapshot::palette.cyan;
    glow.setColorAt(8.0 / 720, ViewPaint::withAlpha(cyan, 0.06));
    glow.setColorAt(1, ViewPaint::withAlpha(cyan, 0));
    painter.fillRect(rect(), glow);
}

void VizivuradChatView::setDropTargeted(bool on) {
    dropTargeted_ = on;
    outline_->setVisible(on);
    // The outline is raised again on each show, in case the column's children were restacked
    // meanwhile.
    if (on) outline_->raise();
}

void VizivuradChatView::dragEnterEvent(QDragEnterEvent* event) {
    if (!acceptable(event->mimeData())) {
        event->ignore();
        return;
    }
    setDropTargeted(true);
    event->acceptProposedAction();
}

void VizivuradChatView::dragLeaveEvent(QDragLeaveEvent*) { setDropTargeted(false); }

void VizivuradChatView::dropEvent(QDropEvent* event) {
    // The outline is cleared before the data is read, whatever the drop holds.
    setDropTargeted(false);
    // Each file is ingested on its own, from a later turn of the event loop;
    // an item without a file (image data alone) adds nothing. The drop
    // counts as taken either way.
    if (const QMimeData* data = event->mimeData(); data && data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (!url.isLocalFile()) continue;
            QPointer<QuintoraViewModel> weak(&vm_);
            const std::string path = url.toLocalFile().toStdString();
            // The path is captured by value. The queued call runs after the drop handling returns,
            // and the QPointer skips it if the view model is gone by then.
            QMetaObject::invokeMethod(
                this, [weak, path] {
                    if (weak) weak->ingest({path});
                },
                Qt::QueuedConnection);
        }
    }
    event->acceptProposedAction();
}

} // namespace vivirov
