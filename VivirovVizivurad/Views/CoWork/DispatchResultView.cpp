/*
 * Shows one dispatch job. The top is a fixed header with a bolt, a caption, the elided objective,
 * the counts and a close button, followed by a divider. Below that, a centred scrolling column
 * holds the state text, one tool-call row plus a words label per step, and an outcome area. The
 * constructor builds everything once and calls refresh(true). setDispatch() takes later copies of
 * the same job, drops other ids and equal copies, and tells refresh() whether the outcome fields
 * moved. refresh() updates counts, state and steps in place every time. It rebuilds the artifact,
 * answer and summary only when the outcome changed.
 */
#include "VivirovVizivurad/Views/CoWork/DispatchResultView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Artifacts/ArtifactView.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Views/ChatColumn/ElidedLabel.h"
#include "VivirovVizivurad/Views/ChatColumn/InlineToolCallView.h"
#include "VivirovVizivurad/Core/Transcript/ToolCallRowModel.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchResultModel.h"
#include "VivirovVizivurad/Views/Markdown/MarkdownMessage.h"

namespace vivirov {

DispatchResultView::DispatchResultView(Dispatch dispatch, std::function<void()> onClose,
                                       std::function<void(const Artifact&)> onFocus, QWidget* parent)
    : QWidget(parent), dispatch_(std::move(dispatch)), onFocus_(std::move(onFocus)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 16, 24, 8);
    header->setSpacing(8);
    auto* bolt = new QLabel(this);
    bolt->setPixmap(Symbols::pixmap(QStringLiteral("bolt.horizontal.circle.fill"), 15, ThemeSnapshot::palette.cyan,
                                    devicePixelRatioF()));
    header->addWidget(bolt, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto* caption = new QLabel(QStringLiteral("DISPATCH RESULT"), this);
    QFont captionFont = systemFont(9.5, QFont::DemiBold);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    caption->setFont(captionFont);
    ViewPaint::setForeground(caption, ViewPaint::tertiary(this));
    titles->addWidget(caption);
    // One line however long the objective: the rest is cut off.
    objective_ = new ElidedLabel(Qt::ElideRight, this);
    objective_->setFont(systemFont(14, QFont::DemiBold));
    objective_->setText(QString::fromStdString(dispatch_.objective).simplified());
    objective_->setToolTip(QString());
    titles->addWidget(objective_);
    header->addLayout(titles, 1);
    counts_ = new QLabel(DispatchResultModel::countsText(dispatch_), this);
    counts_->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    ViewPaint::setForeground(counts_, ViewPaint::tertiary(this));
    // The counts label is hidden when countsText is empty, so it takes no room in the header.
    // refresh() repeats this for each new copy.
    counts_->setVisible(!counts_->text().isEmpty());
    header->addWidget(counts_, 0, Qt::AlignVCenter);
    auto* close = new ChatIconButton(QStringLiteral("xmark"), 12, ViewPaint::secondary(this), false,
                                     ThemeSnapshot::palette.cyan, QStringLiteral("Back to canvas"), this);
    close->setFixedSize(26, 26);
    close_ = close;
    // onClose may be empty; the check turns a click into a no-op in that case.
    connect(close_, &QAbstractButton::clicked, this, [onClose] {
        if (onClose) onClose();
    });
    header->addWidget(close_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, ViewPaint::primary(this, 0.10));
    divider->setPalette(line);
    column->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // A scroll bar that is always shown keeps the column's width from jumping once the steps grow
    // past the viewport.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget;
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(32, 24, 32, 24);
    body_ = new QWidget(page);
    body_->setMaximumWidth(maxColumnWidth);
    auto* items = new QVBoxLayout(body_);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(16);
    // The 1:100:1 stretches centre the body. Once the body reaches maxColumnWidth, the side
    // stretches take all the spare width.
    centre->addStretch(1);
    centre->addWidget(body_, 100);
    centre->addStretch(1);

    state_ = new QLabel(body_);
    state_->setFont(systemFont(12, QFont::DemiBold));
    ViewPaint::setForeground(state_, ViewPaint::secondary(this));
    items->addWidget(state_);
    stepList_ = new QVBoxLayout;
    stepList_->setSpacing(4);
    items->addLayout(stepList_);
    outcome_ = new QVBoxLayout;
    outcome_->setSpacing(16);
    items->addLayout(outcome_);
    refresh(true);
    items->addStretch(1);
    scroll->setWidget(page);
    // setWidget fills the content's background: the stage shows through instead.
    page->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
}

void DispatchResultView::setDispatch(Dispatch dispatch) {
    // A copy with another id is ignored, so the view never switches jobs. A copy equal to the held
    // one changes nothing.
    if (dispatch.id != dispatch_.id || dispatch == dispatch_) return;
    // Only these four fields feed the outcome area. A copy that adds steps alone leaves
    // outcomeChanged false, so the artifact and answer widgets are kept.
    const bool outcomeChanged = dispatch.artifact != dispatch_.artifact ||
                                dispatch.fullResponse != dispatch_.fullResponse ||
                                dispatch.summary != dispatch_.summary || dispatch.status != dispatch_.status;
    dispatch_ = std::move(dispatch);
    refresh(outcomeChanged);
}

void DispatchResultView::refresh(bool outcomeChanged) {
    counts_->setText(DispatchResultModel::countsText(dispatch_));
    counts_->setVisible(!counts_->text().isEmpty());
    state_->setText(DispatchResultModel::stateText(dispatch_));

    // Step rows are kept and take each newer copy in place; only new calls add one.
    for (size_t i = 0; i < dispatch_.steps.size(); ++i) {
        auto model = ToolCallRowModel::of(DispatchResultModel::stepRow(dispatch_.steps[i]));
        model.ofJob = true;
        // Steps below the old row count update their existing row. Each step beyond it gets a new
        // row and words label, appended together. This keeps steps_[i] and stepWords_[i] tied to
        // step i.
        if (i < steps_.size()) {
            steps_[i]->setModel(model);
        } else {
            steps_.push_back(new InlineToolCallView(model, body_));
            stepWords_.push_back(new QLabel(body_));
            stepWords_.back()->setFont(systemFont(10.5));
            ViewPaint::setForeground(stepWords_.back(), ViewPaint::tertiary(this));
            stepWords_.back()->setContentsMargins(12, 0, 0, 6);
            stepList_->addWidget(steps_.back());
            stepList_->addWidget(stepWords_.back());
        }
        // Runs for kept and new rows alike, since the words can change as the job moves on.
        stepWords_[i]->setText(DispatchResultModel::stepWords(dispatch_, i));
    }

    if (!outcomeChanged) return;
    // The answer, artifact and summary change only as the job ends: built again whole.
    while (QLayoutItem* item = outcome_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Cleared so the accessors return null until rebuilt below. While the job is active, they stay
    // null.
    artifact_ = nullptr;
    response_ = nullptr;
    summary_ = nullptr;
    if (dispatch_.isActive()) return; // the answer comes at the end
    const auto shown = DispatchResultModel::body(dispatch_);
    if (dispatch_.artifact) {
        // The artifact is copied, so the focus callback keeps its own value whatever later copies
        // do to dispatch_.
        const Artifact artifact = *dispatch_.artifact;
        std::function<void()> focus;
        // Without onFocus_, focus stays empty and the ArtifactView is built with no focus
        // callback.
        if (onFocus_) focus = [onFocus = onFocus_, artifact] { onFocus(artifact); };
        artifact_ = new ArtifactView(artifact, nullptr, focus, false, body_);
        // The artifact gets between 360 and 640 points of height inside the scrolling column.
        artifact_->setMinimumHeight(360);
        artifact_->setMaximumHeight(640);
        outcome_->addWidget(artifact_);
    }
    if (!dispatch_.fullResponse.empty()) {
        response_ = new MarkdownMessage(QString::fromStdString(dispatch_.fullResponse), false, body_);
        outcome_->addWidget(response_);
    }
    // The summary appears only when body() picks it. The artifact and answer depend only on their
    // own fields.
    if (shown == DispatchResultModel::Body::summary) {
        summary_ = new QLabel(DispatchResultModel::summaryText(dispatch_), body_);
        summary_->setFont(systemFont(13));
        summary_->setWordWrap(true);
        ViewPaint::setForeground(summary_, ViewPaint::secondary(this));
        outcome_->addWidget(summary_);
    }
}

} // namespace vivirov
