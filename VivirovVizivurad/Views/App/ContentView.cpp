#include "VivirovVizivurad/Views/App/ContentView.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QFile>
#include <QPointer>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Appearance/WindowLook.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/InspectorReveal.h"
#include "VivirovVizivurad/Views/App/Columns/LeadingHairline.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Views/App/Layout/GlassPanel.h"
#include "VivirovVizivurad/Views/App/LoadingToast.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Core/Navigation/SidebarModel.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "VivirovVizivurad/Views/Inspector/InspectorColumn.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"
#include "VivirovVizivurad/Views/Settings/SettingsVaultView.h"
#include "VivirovVizivurad/Views/Workspace/WorkspaceScannerView.h"
#include "VivirovVizivurad/Views/App/FolderDialogs.h"

namespace vivirov {
namespace {

constexpr int kLeftMin = 240, kLeftIdeal = 280, kLeftMax = 360;
constexpr int kCentreMin = 480, kCentreIdeal = 720;
constexpr int kInspectorMin = 260, kInspectorIdeal = 300, kInspectorMax = 360;
constexpr int kScannerMin = 180, kScannerMax = 280;

// Empties a column so it can be built afresh.
void clear(QWidget* column) {
    // A copy: each delete takes the child out of the live list.
    const QObjectList children = column->children();
    for (QObject* child : children)
        if (child->isWidgetType()) delete child;
}

QVBoxLayout* bareLayout(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Ctrl+Q in any window of the app, taken before the focused widget sees it.
class QuitKeyFilter : public QObject {
public:
    QuitKeyFilter(std::function<void()> quit, QObject* parent) : QObject(parent), quit_(std::move(quit)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Q || key->modifiers() != Qt::ControlModifier) return false;
        if (!key->isAutoRepeat()) quit_();
        return true;
    }

private:
    std::function<void()> quit_;
};

// The code screen opens folders through the window's chooser; the window's
// own dialog asks in the code screen's words.
CodeWorkspaceModel::FolderChooser codeChooser(const WorkspaceScannerModel::FolderChooser& window) {
    using Dialog = std::optional<QString> (*)();
    if (const Dialog* dialog = window.target<Dialog>(); dialog && *dialog == &FolderDialogs::chooseWorkspaceRoot)
        return &FolderDialogs::chooseCodeFolder;
    return [window]() -> std::optional<std::string> {
        const std::optional<QString> chosen = window ? window() : std::nullopt;
        if (!chosen) return std::nullopt;
        return QFile::encodeName(*chosen).toStdString();
    };
}

} // namespace

ContentView::ContentView(ContentViewModel& model, QSettings& settings, WorkspaceScannerModel::FolderChooser chooser,
                         ModelDownloadManager* models, QWidget* parent)
    : QWidget(parent), model_(model), settings_(settings), chooser_(std::move(chooser)),
      models_(models ? models : new ModelDownloadManager(ModelRef::kDefaultHubBase, {}, this)) {
    // The window takes the chosen theme's colours before its first frame.
    WindowLook::follow(Appearance::shared());
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &ContentView::fitSidebar);
    // The window manager draws the title bar outside the content, so the
    // columns start at the content's top edge: no strip is held free for a
    // see-through title bar.
    auto* layout = bareLayout(this);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);
    left_ = new GlassPanel(GlassPanel::Material::sidebar, GlassPanel::Blending::behindWindow, splitter_);
    centre_ = new QWidget(splitter_);
    right_ = new GlassPanel(GlassPanel::Material::hudWindow, GlassPanel::Blending::behindWindow, splitter_);
    for (QWidget* column : {left_, centre_, right_}) bareLayout(column);
    left_->setMinimumWidth(kLeftMin);
    left_->setMaximumWidth(kLeftMax);
    centre_->setMinimumWidth(kCentreMin);
    splitter_->setStretchFactor(1, 1);
    connect(splitter_, &QSplitter::splitterMoved, this, [this](int, int handle) {
        if (handle == 1) sidebarWidth_ = splitter_->sizes().value(0, sidebarWidth_);
    });
    layout->addWidget(splitter_, 1);
    inspectorReveal_ =
        new InspectorReveal(*splitter_, *right_, {kInspectorMin, kInspectorIdeal, kInspectorMax, kCentreMin}, this);
    // Made after the columns' splitter so the screens that read it go first.
    codeModel_ = new CodeWorkspaceModel(settings_, codeChooser(chooser_), &FolderDialogs::askToSaveEdits, this);

    toast_ = new LoadingToast(this);
    connect(codeModel_, &CodeWorkspaceModel::rootChanged, this, &ContentView::adoptCodeFolder);
    for (auto change : {&CodeWorkspaceModel::rootChanged, &CodeWorkspaceModel::sidebarFoldedChanged})
        connect(codeModel_, change, this, &ContentView::placeSidebar);
    connect(&model_.router(), &NavigationRouter::currentRouteChanged, this, &ContentView::placeSidebar);

    auto* inspectorKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+I")), this);
    connect(inspectorKey, &QShortcut::activated, &model_, &ContentViewModel::toggleInspector);
    auto* deepReadKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+R")), this);
    connect(deepReadKey, &QShortcut::activated, &model_, &ContentViewModel::toggleDeepRead);
    // Quitting is closing the window, so it asks what closing asks (unsaved
    // edits, say) and can be refused the same way. Watched for in every
    // window of the app: a modal sheet would shadow a shortcut of this one.
    qApp->installEventFilter(new QuitKeyFilter([this] { window()->close(); }, this));

    connect(&model_, &ContentViewModel::inspectorPresentedChanged, this, &ContentView::placeInspector);
    connect(&model_, &ContentViewModel::controllerAttached, this, &ContentView::controllerArrived);
    connect(&model_, &ContentViewModel::controllerDetached, this, &ContentView::controllerLeft);
    connect(&VizivuradEngine::shared(), &VizivuradEngine::loadingStatusChanged, this, &ContentView::showLoading);

    buildColumns();
    sidebarWidth_ = kLeftIdeal;
    splitter_->setSizes({kLeftIdeal, kCentreIdeal, kInspectorIdeal});
    showLoading();
    if (model_.controller()) controllerArrived();
}

// Built when a controller comes or goes, not on an appearance change: each
// column restyles itself in place then (on Appearance::revisionChanged)
// instead of being rebuilt, which keeps the composer's draft and every scroll
// position through a change of theme, font or text size.
void ContentView::buildColumns() {
    const QList<int> sizes = splitter_->sizes();
    clear(left_);
    clear(centre_);
    clear(right_);
    delete sidebarModel_;
    delete scannerModel_;

    sidebarModel_ = new SidebarModel(model_.router(), model_.controller(), this);
    sidebar_ = new NavigationSidebarView(*sidebarModel_, left_);
    left_->layout()->addWidget(sidebar_);
    auto* divider = new QFrame(left_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    auto* dim = new QGraphicsOpacityEffect(divider);
    dim->setOpacity(0.4);
    divider->setGraphicsEffect(dim);
    left_->layout()->addWidget(divider);
    scannerModel_ = new WorkspaceScannerModel(settings_, chooser_, this);
    adoptCodeFolder();
    scanner_ = new WorkspaceScannerView(*scannerModel_, left_);
    scanner_->setMinimumHeight(kScannerMin);
    scanner_->setMaximumHeight(kScannerMax);
    left_->layout()->addWidget(scanner_);
    // The sidebar takes all the height the scanner leaves.
    static_cast<QVBoxLayout*>(left_->layout())->setStretch(0, 1);

    detail_ = new DetailPane(model_, settings_, codeModel_, centre_);
    centre_->layout()->addWidget(detail_);

    inspector_ = new InspectorColumn(model_, right_);
    right_->layout()->addWidget(inspector_);
    inspectorEdge_ = new LeadingHairline(right_);

    placeInspector();
    placeSidebar();
    if (sizes.size() == 3 && sizes[0] > 0) splitter_->setSizes(sizes);
    fitSidebar();
}

void ContentView::fitSidebar() {
    if (!sidebar_) return;
    // Larger text widens the sidebar so its rows read whole, up to its
    // maximum, which still leaves the chat and the inspector their room at
    // the smallest window; past that the rows are cut and keep their text
    // in a tooltip.
    // It is widened only for as long as the text needs it: as the text
    // shrinks back, so does the sidebar, to the width the user gave it.
    const int needed = std::clamp(sidebar_->wholeTextWidth(), kLeftMin, kLeftMax);
    left_->setMinimumWidth(needed);
    QList<int> sizes = splitter_->sizes();
    const int want = std::clamp(std::max(needed, sidebarWidth_), kLeftMin, kLeftMax);
    if (sizes.size() == 3 && sizes[0] > 0 && sizes[0] != want) {
        sizes[1] = std::max(kCentreMin, sizes[1] - (want - sizes[0]));
        sizes[0] = want;
        splitter_->setSizes(sizes);
    }
}

void ContentView::adoptCodeFolder() {
    if (scannerModel_ && codeModel_->root()) scannerModel_->adoptOpenedFolder(QFile::decodeName(codeModel_->root()->c_str()));
}

void ContentView::placeSidebar() {
    // An open folder on the code route gives the code the sidebar's width,
    // as it takes the inspector's; the code toolbar brings the sidebar back.
    // The home page there keeps it, for it has no such toolbar.
    const bool folded = model_.router().currentRoute() == AppRoute::code && codeModel_->root() &&
                        codeModel_->sidebarFolded();
    if (folded == left_->isHidden()) return;
    left_->setVisible(!folded);
    if (folded) return;
    // Back at the width the user gave it, not at its minimum.
    QList<int> sizes = splitter_->sizes();
    if (sizes.size() != 3 || sizes[0] > 0) return fitSidebar();
    sizes[0] = std::max(sidebarWidth_, left_->minimumWidth());
    sizes[1] = std::max(kCentreMin, sizes[1] - sizes[0]);
    splitter_->setSizes(sizes);
}

void ContentView::placeInspector() { inspectorReveal_->setShown(model_.isInspectorPresented(), inspector_); }

void ContentView::showLoading() {
    toast_->showStatus(VizivuradEngine::shared().loadingStatus());
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    toast_->place();
}

void ContentView::controllerArrived() {
    QuintoraViewModel* vm = model_.controller();
    if (!vm) return;
    buildColumns();
    connect(vm, &QuintoraViewModel::showVaultChanged, this, &ContentView::syncVault, Qt::UniqueConnection);
    connect(vm, &QuintoraViewModel::deepReadModeChanged, this, &ContentView::deepReadChanged, Qt::UniqueConnection);
    setupQuickAsk();
    syncVault();
    // The agent's commands work in the open code folder.
    if (auto sandbox = vm->toolExecutor().sandbox()) {
        auto follow = [sandbox, code = QPointer<CodeWorkspaceModel>(codeModel_)] {
            if (code) sandbox->setWorkspace(code->root());
        };
        follow();
        connect(codeModel_, &CodeWorkspaceModel::rootChanged, vm, follow);
    }
}

void ContentView::controllerLeft() {
    // The screens and the card bound to the controller go with it; each
    // route stands in with its placeholder until a controller arrives.
    if (QPointer<SettingsVaultView> sheet = vaultSheet_) {
        sheet->close();
        delete sheet; // now, not once the loop turns: its tabs read the controller too
    }
    buildColumns();
}

void ContentView::syncVault() {
    QuintoraViewModel* vm = model_.controller();
    if (!vm || vm->showVault() == (vaultSheet_ != nullptr)) return;
    if (!vm->showVault()) {
        vaultSheet_->close();
        return;
    }
    vaultSheet_ = new SettingsVaultView(*vm, *models_, [this] {
        vaultSheet_ = nullptr;
        if (QuintoraViewModel* vm = model_.controller()) {
            vm->setShowVault(false);
            // Back to the chat: the next plain opening starts on the models.
            vm->setRoute(QuintoraViewModel::Route::chat);
        }
    }, window());
    vaultSheet_->setAttribute(Qt::WA_DeleteOnClose);
    // The composer's "Sampler & Parameters" asks for the sampling page.
    if (vm->route() == QuintoraViewModel::Route::settings) vaultSheet_->setTab(SettingsVaultView::Tab::sampler);
    vaultSheet_->open();
}

void ContentView::setupQuickAsk() {
    quickAsk_.mainWindow = window();
    quickAsk_.canSubmit = [this] {
        // A question that cannot start a turn now stays in the panel instead
        // of vanishing; without a controller nothing is sent anyway.
        QuintoraViewModel* vm = model_.controller();
        return !vm || (!vm->anyStreaming() && !vm->isSwapping());
    };
    quickAsk_.onSubmit = [this](const QString& question) {
        // The window shows the chat whether or not a controller is left to ask.
        if (model_.router().currentRoute() != AppRoute::chat) model_.router().setCurrentRoute(AppRoute::chat);
        QuintoraViewModel* vm = model_.controller();
        if (!vm) return;
        // The question goes through the composer's text; what the user had
        // typed there is put back once the turn has taken the question.
        const std::string draft = vm->input();
        vm->submitQuickAsk(question.toStdString());
        if (vm->input().empty()) vm->setInput(draft);
    };
    quickAsk_.installGlobalHotkey();
}

void ContentView::deepReadChanged() {
    if (QuintoraViewModel* vm = model_.controller()) applyDeepRead(vm->deepReadMode());
}

void ContentView::applyDeepRead(bool on) {
    // The hosting window is known once the view sits in a shown window.
    QWidget* host = window()->windowHandle() ? window() : nullptr;
    deepRead_.apply(on, host, QApplication::topLevelWidgets());
}

} // namespace vivirov
