/*
 * Shows the working tree's git diff in the dock: a header row with the summary, a spinner, a
 * Refresh pill and a tall toggle, over a stack that holds either an empty-state panel or a
 * scrolling column of one DiffViewer per hunk. The model drives everything: its diff, git and
 * dock-height signals call syncHeader and syncContent, and a change in hunks rebuilds the cards
 * before syncContent picks the page. The constructor runs the same three steps once, so the view
 * is right before any signal arrives. toggleTall only writes the dock height to the model, and the
 * header's check state follows from the model's signal.
 */
#include "VivirovVizivurad/Views/Code/CodeDiffView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/Spinner.h"
#include "VivirovVizivurad/Views/Code/CodeEmptyState.h"
#include "VivirovVizivurad/Views/Code/CodeFileNavigator.h"
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"
#include "VivirovVizivurad/Core/Code/CodeLayoutState.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "VivirovVizivurad/Views/Code/DiffViewer.h"
#include "VivirovVizivurad/Views/Code/VizivuradCodeView.h"

namespace vivirov {

// Outside a repository the not-a-repository page wins even while loading. Inside one, hunks or a
// run in progress show the card list, so a refresh keeps the old cards up instead of the empty
// panel; e.g. repo with no hunks while loading gives list, and once loading ends it gives empty.
CodeDiffView::State CodeDiffView::state(bool isGitRepo, bool hasHunks, bool loading) {
    if (!isGitRepo) return State::notRepository;
    return hasHunks || loading ? State::list : State::empty;
}

CodeDiffView::CodeDiffView(CodeWorkspaceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 16, 8);
    header->setSpacing(16);
    summary_ = new QLabel;
    summary_->setFont(ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard));
    summary_->setStyleSheet(QStringLiteral("color:%1;").arg(CodeViewParts::secondary(this).name(QColor::HexArgb)));
    header->addWidget(summary_);
    header->addStretch(1);
    spinner_ = new Spinner(12);
    header->addWidget(spinner_);
    refresh_ = new PillButton(QStringLiteral("Refresh"), ThemeSnapshot::palette.cyan);
    refresh_->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise"), ThemeSnapshot::palette.cyan, 12));
    refresh_->setIconSize(QSize(12, 12));
    refresh_->setFont(ThemeSnapshot::ui(12, QFont::Medium, FontDesign::rounded));
    header->addWidget(refresh_);
    tall_ = CodeViewParts::iconButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), 12,
                                      CodeViewParts::secondary(this), QStringLiteral("Make the diff pane tall"));
    tall_->setObjectName(QStringLiteral("diff-tall"));
    tall_->setCheckable(true);
    header->addWidget(tall_);
    column->addLayout(header);
    column->addWidget(CodeViewParts::divider());

    stack_ = new QStackedWidget(this);
    // Starts blank; syncContent fills its symbol, title and text for each state.
    empty_ = new CodeEmptyState(QString(), QString(), QString());
    stack_->addWidget(empty_);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    cards_ = new QWidget;
    cardLayout_ = new QVBoxLayout(cards_);
    cardLayout_->setContentsMargins(16, 16, 16, 16);
    cardLayout_->setSpacing(16);
    // The trailing stretch keeps the cards packed at the top; rebuildCards expects it to be the
    // last item and never removes it.
    cardLayout_->addStretch(1);
    scroll_->setWidget(cards_);
    stack_->addWidget(scroll_);
    column->addWidget(stack_, 1);

    connect(tall_, &QToolButton::clicked, this, &CodeDiffView::toggleTall);
    // A height change only touches the header, whose tall toggle and tooltip depend on the dock's
    // height.
    connect(&model_, &CodeWorkspaceModel::dockHeightChanged, this, &CodeDiffView::syncHeader);
    // Refresh reruns both the diff and the git status.
    connect(refresh_, &QPushButton::clicked, this, [this] {
        model_.refreshDiff();
        model_.refreshGitStatus();
    });
    // Each of these can change both the header (summary, spinner, Refresh enabled) and the page
    // chosen, so both syncs hang on each.
    for (auto signal : {&CodeWorkspaceModel::diffSummaryChanged, &CodeWorkspaceModel::diffLoadingChanged,
                        &CodeWorkspaceModel::isGitRepoChanged, &CodeWorkspaceModel::gitMissingChanged,
                        &CodeWorkspaceModel::gitRefusalChanged}) {
        connect(&model_, signal, this, &CodeDiffView::syncHeader);
        connect(&model_, signal, this, &CodeDiffView::syncContent);
    }
    // The cards are rebuilt first, then the page is picked from the new hunk count.
    connect(&model_, &CodeWorkspaceModel::diffHunksChanged, this, [this] {
        rebuildCards();
        syncContent();
    });
    syncHeader();
    rebuildCards();
    syncContent();
}

// Loads the diff lazily the first time the view is shown; once it has loaded, later shows leave
// updates to Refresh and the model's signals.
void CodeDiffView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The model ignores this while a run is under way or outside a repository.
    if (!model_.diffLoadedOnce()) model_.refreshDiff();
}

void CodeDiffView::syncHeader() {
    const std::string& summary = model_.diffSummary();
    // An empty summary falls back to the plain label "git diff".
    summary_->setText(summary.empty() ? QStringLiteral("git diff") : QString::fromStdString(summary));
    spinner_->setVisible(model_.diffLoading());
    // Refresh is enabled only inside a repository with no run in progress.
    refresh_->setEnabled(model_.isGitRepo() && !model_.diffLoading());
    // Tall is judged from the height alone, so a dock dragged fully up by its handle also shows
    // the toggle checked.
    const bool tall = model_.dockHeight() >= VizivuradCodeView::kDockMax;
    tall_->setChecked(tall);
    tall_->setToolTip(tall ? QStringLiteral("Give the editor its room back") : QStringLiteral("Make the diff pane tall"));
}

void CodeDiffView::toggleTall() {
    // The same height the dock's handle sets when dragged all the way up.
    if (model_.dockHeight() < VizivuradCodeView::kDockMax) {
        // Remembers the height before growing so the second click returns to it; e.g. from 240 the
        // dock goes to kDockMax, then back to 240.
        heightBeforeTall_ = model_.dockHeight();
        model_.setDockHeight(VizivuradCodeView::kDockMax);
    } else {
        // With no remembered height (0, as when the dock was already at kDockMax before any
        // toggle), it falls back to the default dock height of a fresh CodeLayoutState.
        model_.setDockHeight(heightBeforeTall_ > 0 ? heightBeforeTall_ : CodeLayoutState().dockHeight);
    }
    // Every toggle is persisted, in either direction.
    model_.persistLayout();
}

void CodeDiffView::syncContent() {
    // The result is stored so shownState reports the page actually on screen.
    state_ = state(model_.isGitRepo(), !model_.diffHunks().empty(), model_.diffLoading());
    switch (state_) {
    case State::notRepository:
        // A folder git could not even look at is not known to be outside a
        // repository; one whose git data leads out of it is not read.
        if (!model_.gitMissing() && !model_.gitRefusal().empty())
            empty_->setContent(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Repository not read"),
                               QString::fromStdString(model_.gitRefusal()));
        else
            empty_->setContent(QStringLiteral("point.topleft.down.curvedto.point.bottomright.up"),
                               model_.gitMissing() ? QStringLiteral("git could not be run")
                                                   : QStringLiteral("Not a git repository"),
                               QStringLiteral("Open a folder with a .git directory and the\n"
                                              "working-tree diff renders here."));
        stack_->setCurrentWidget(empty_);
        break;
    // The cards are already built by rebuildCards; only the page switches.
    case State::list: stack_->setCurrentWidget(scroll_); break;
    case State::empty: {
        // The summary doubles as the title, with "No diff loaded" when it is empty.
        const std::string& summary = model_.diffSummary();
        empty_->setContent(QStringLiteral("checkmark.circle"),
                           summary.empty() ? QStringLiteral("No diff loaded") : QString::fromStdString(summary),
                           QStringLiteral("Changes you save in the editor show up here \u2014\n"
                                          "as soon as they are on disk."));
        stack_->setCurrentWidget(empty_);
        break;
    }
    }
}

void CodeDiffView::rebuildCards() {
    // Deletes every card widget and its layout item until only the final stretch is left, so count
    // ends at 1.
    while (cardLayout_->count() > 1) {
        QLayoutItem* item = cardLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    int at = 0;
    // The working tree's changes are nobody's to accept: each card says how
    // its file stands in git instead of a verdict.
    for (const DiffHunk& hunk : model_.diffHunks()) {
        // Each card gets the file's change text and the shared help text; stage and mark colour
        // stay empty unless the model has a git code for the path.
        DiffViewer::Change change{QString::fromStdString(model_.diffChange(hunk.filePath)), kChangeHelp, {}, {}};
        if (const auto code = model_.diffCode(hunk.filePath)) {
            change.stage = gitStage(*code);
            change.markColour = CodeFileNavigator::gitColor(*code);
        }
        // Inserting at increasing indexes keeps the model's hunk order and keeps every card ahead
        // of the stretch.
        cardLayout_->insertWidget(at++, new DiffViewer(hunk, change));
    }
}

} // namespace vivirov
