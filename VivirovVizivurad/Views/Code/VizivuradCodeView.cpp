/*
 * Assembles the code screen and keeps it in step with CodeWorkspaceModel. A stack switches between
 * the home page, shown while no root is open, and the workspace. The workspace holds the
 * navigator, two split handles, the toolbar, the notice, the editor stack and the dock. Model
 * signals drive syncPage, syncEditor and syncPanels, and each also runs once at construction.
 * Edits, saves and handle drags flow back into the model through callbacks. The view owns the
 * selection bridge and links it to the editor's text view, so the toolbar and askVivirov can read
 * the selection.
 */
#include "VivirovVizivurad/Views/Code/VizivuradCodeView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/GlassPanel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Code/CodeAskMessage.h"
#include "VivirovVizivurad/Views/Code/CodeDock.h"
#include "VivirovVizivurad/Views/Code/CodeEditorNotice.h"
#include "VivirovVizivurad/Views/Code/CodeEditorToolbar.h"
#include "VivirovVizivurad/Views/Code/CodeEditorView.h"
#include "VivirovVizivurad/Views/Code/CodeEmptyState.h"
#include "VivirovVizivurad/Views/Code/CodeFileNavigator.h"
#include "VivirovVizivurad/Views/Code/CodeHomePage.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"
#include "VivirovVizivurad/Views/Code/CodeSelectionBridge.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"
#include "VivirovVizivurad/Views/Code/CodeSplitHandle.h"
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"

namespace vivirov {

VizivuradCodeView::VizivuradCodeView(QuintoraViewModel& vm, NavigationRouter& router, CodeWorkspaceModel& model,
                                     QWidget* parent)
    : QWidget(parent), vm_(vm), router_(router), model_(model), bridge_(std::make_unique<CodeSelectionBridge>()),
      page_(nullptr) {
    setObjectName(QStringLiteral("code-screen"));
    // Stacks are child widgets made with their parent: a stacked layout on a
    // widget not yet in the window would size that widget as a window.
    auto* pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    page_ = new QStackedWidget(this);
    pageLayout->addWidget(page_);
    home_ = new CodeHomePage(model_);
    page_->addWidget(home_);

    workspace_ = new QWidget;
    auto* across = new QHBoxLayout(workspace_);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(0);
    navigator_ = new CodeFileNavigator(model_);
    across->addWidget(navigator_);
    // The handle gets the model's navigator width as getter and setter, bounded by kNavigatorMin
    // and kNavigatorMax, and its third callback persists the layout. The width reaches the
    // navigator through navigatorWidthChanged.
    navigatorHandle_ = new CodeSplitHandle(
        CodeSplitHandle::Axis::vertical, kNavigatorMin, kNavigatorMax, [this] { return model_.navigatorWidth(); },
        [this](double width) { model_.setNavigatorWidth(width); }, [this] { model_.persistLayout(); });
    across->addWidget(navigatorHandle_);

    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    auto* editorColumn = new QVBoxLayout;
    editorColumn->setSpacing(0);
    // The toolbar asks the bridge whether a selection exists, so it never holds the editor itself.
    toolbar_ = new CodeEditorToolbar(
        model_, [this](bool selection) { askVivirov(selection); },
        [this] { return bridge_->currentSelection().has_value(); });
    editorColumn->addWidget(toolbar_);
    editorColumn->addWidget(CodeViewParts::divider());
    notice_ = new CodeEditorNotice([this] { model_.dismissOpenRefusal(); });
    editorColumn->addWidget(notice_);
    editorStack_ = new QStackedWidget(this);
    editor_ = new CodeEditorView(bridge_.get());
    // The bridge is linked to the text view before any selection query; the destructor unlinks it.
    bridge_->setTextView(editor_->textView());
    editor_->onTextEdited = [this](const QString& text) { model_.setOpenFileText(text); };
    editor_->setOnSave([this] { model_.saveOpenFile(); });
    emptyEditor_ = new CodeEmptyState(QStringLiteral("curlybraces"), QStringLiteral("Pick a file from the navigator"),
                                      QStringLiteral("Ctrl+S saves \u00B7 the Diff tab tracks your edits \u00B7\n"
                                                     "\"Ask Vivirov\" hands the file to chat"));
    // Both pages live in editorStack_, and syncEditor picks between them.
    editorStack_->addWidget(editor_);
    editorStack_->addWidget(emptyEditor_);
    editorColumn->addWidget(editorStack_, 1);
    right->addLayout(editorColumn, 1);
    dockHandle_ = new CodeSplitHandle(
        CodeSplitHandle::Axis::horizontal, kDockMin, kDockMax, [this] { return model_.dockHeight(); },
        [this](double height) { model_.setDockHeight(height); }, [this] { model_.persistLayout(); });
    right->addWidget(dockHandle_);
    dock_ = new CodeDock(model_);
    right->addWidget(dock_);
    across->addLayout(right, 1);
    page_->addWidget(workspace_);

    connect(&model_, &CodeWorkspaceModel::rootChanged, this, &VizivuradCodeView::syncPage);
    connect(&model_, &CodeWorkspaceModel::openFileChanged, this, &VizivuradCodeView::syncEditor);
    connect(&model_, &CodeWorkspaceModel::navigatorWidthChanged, this,
            [this] { navigator_->setFixedWidth(qRound(model_.navigatorWidth())); });
    // Applied once now, because the signal covers only later changes; the notice below follows the
    // same rule.
    navigator_->setFixedWidth(qRound(model_.navigatorWidth()));
    connect(&model_, &CodeWorkspaceModel::openRefusalChanged, this,
            [this] { notice_->setText(QString::fromStdString(model_.openRefusal())); });
    connect(&model_, &CodeWorkspaceModel::navigatorFoldedChanged, this, &VizivuradCodeView::syncPanels);
    connect(&model_, &CodeWorkspaceModel::wrapLinesChanged, this, &VizivuradCodeView::syncPanels);
    notice_->setText(QString::fromStdString(model_.openRefusal()));
    // Run once here, so the first frame already matches the model.
    syncPage();
    syncEditor();
    syncPanels();

    // The workspace's first work (git status, the stored file) waits for the
    // route's first showing.
    if (router_.currentRoute() == AppRoute::code) model_.activateIfNeeded();
    connect(&router_, &NavigationRouter::currentRouteChanged, this, [this](AppRoute, AppRoute to) {
        if (to == AppRoute::code) model_.activateIfNeeded();
    });
}

// Runs while the text view is still alive: the editor widgets are deleted later, by the QWidget
// base destructor.
VizivuradCodeView::~VizivuradCodeView() { bridge_->setTextView(nullptr); }

// The home page shows whenever the model has no root.
void VizivuradCodeView::syncPage() { page_->setCurrentWidget(model_.root() ? workspace_ : static_cast<QWidget*>(home_)); }

void VizivuradCodeView::syncEditor() {
    const auto& file = model_.openFile();
    if (!file) {
        editorStack_->setCurrentWidget(emptyEditor_);
        return;
    }
    // The language is inferred from the file's URL.
    editor_->sync(file->text, CodeLanguages::of(file->url), file->url);
    editorStack_->setCurrentWidget(editor_);
}

void VizivuradCodeView::syncPanels() {
    navigator_->setVisible(!model_.navigatorFolded());
    navigatorHandle_->setVisible(!model_.navigatorFolded());
    // Wrapping lives on the text view, so it is set there rather than on the editor widget.
    editor_->textView()->setWrapLines(model_.wrapLines());
}

void VizivuradCodeView::askVivirov(bool includeSelection) {
    const auto& file = model_.openFile();
    // With no file open, the ask does nothing.
    if (!file) return;
    const std::string url = file->url;
    vm_.addAttachment(url);
    // When the whole file is asked for, or nothing is selected, both the selection and the line
    // span are passed as empty.
    const std::optional<QString> selection = includeSelection ? bridge_->currentSelection() : std::nullopt;
    const QString message =
        CodeAskMessage::compose(QString::fromStdString(CodePath::lastComponent(url)), CodeLanguages::of(url),
                                selection, selection ? bridge_->selectionLineSpan() : std::nullopt);
    vm_.chatContext().setInput(message.toStdString());
    // Switches to chat only when the router is on another route.
    if (router_.currentRoute() != AppRoute::chat) router_.setCurrentRoute(AppRoute::chat);
}

void VizivuradCodeView::paintEvent(QPaintEvent*) {
    // The whole screen is filled with the same material as the diff cards' background.
    QPainter(this).fillRect(rect(), GlassPanel::fill(GlassPanel::Material::underWindowBackground, palette()));
}

} // namespace vivirov
