/*
 * Builds the single main window: either the engine console alone, or a ContentViewModel wired with
 * startup hooks together with the ContentView it drives. Closing the window first asks about
 * running work, read from the chat controller, the co-work jobs and the code terminal. Only then
 * does it let the code workspace confirm unsaved edits.
 */
#include "VivirovVizivurad/Views/App/MainWindow.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Views/Dashboards/RuzorAvirStreamView.h"
#include "VivirovVizivurad/Views/App/ContentViewQAHooks.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Code/CodeTerminalModel.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Dispatch/QuitWarning.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"
#include "VivirovVizivurad/Core/EngineHost/CognitiveYieldController.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"
#include "VivirovVizivurad/Core/SelfTest/EngineStreamHarness.h"
#include "VivirovVizivurad/Core/SelfTest/Gate6.h"
#include "VivirovVizivurad/Core/SelfTest/QuintoraBytesE2E.h"
#include "VivirovVizivurad/Core/SelfTest/VizivuradMultiplexingGate.h"
#include "VivirovVizivurad/Views/App/FolderDialogs.h"

namespace vivirov {

MainWindow::MainWindow(NavigationRouter& router, bool consoleRoot, QWidget* parent)
    : QMainWindow(parent), settings_(std::make_unique<QSettings>()) {
    setWindowTitle(QStringLiteral("Vivirov"));
    setMinimumSize(1200, 720);
    resize(1280, 860);
    // The console path returns before the model and the content exist, so model_ and content_ stay
    // null; closeEvent, mayStopRunningWork and attachController all check for that.
    if (consoleRoot) {
        setMinimumSize(920, 640);
        setCentralWidget(new RuzorAvirStreamView(this));
        return;
    }
    // The in-process engine boots while the window runs; its model loads on a worker.
    ContentViewModel::Hooks hooks;
    hooks.engineBootstrap = [] { VizivuradEngine::shared().bootstrap(std::nullopt); };
    hooks.installYield = [] { CognitiveYieldController::shared().install(); };
    // The router is captured by reference, so it must outlive the model that holds this hook. The
    // hook returns early until a controller and the content view exist, and a later call replaces
    // the previous hooks object.
    hooks.applyQAHooks = [this, &router] {
        QuintoraViewModel* vm = model_->controller();
        if (!vm || !content_) return;
        ContentViewQAHooks::Targets targets{*vm, content_->quickAsk(), router,
                                            [this](bool on) { content_->applyDeepRead(on); }};
        qaHooks_ = std::make_unique<ContentViewQAHooks>(std::move(targets), HookEnvironment::capture(),
                                                        ClockTimer::shared());
        qaHooks_->applyQAHooks();
    };
    // Each gate returns at once; a gate whose variable is set ends the process.
    hooks.runGates = [] {
        Gate6::runIfRequestedAndExit();
        QuintoraBytesE2E::runIfRequestedAndExit();
        EngineStreamHarness::runIfRequestedAndExit();
        VizivuradMultiplexingGate::runIfRequestedAndExit();
    };
    // The hooks are moved into the model; the window becomes the model's parent.
    model_ = new ContentViewModel(router, SwarmOrchestrator::shared(), std::move(hooks), this);
    // The window's one download manager: downloads outlive the settings sheet.
    models_ = new ModelDownloadManager(ModelRef::kDefaultHubBase, {}, this);
    // The model and the settings are passed by reference, and the folder chooser is passed as a
    // plain function.
    content_ = new ContentView(*model_, *settings_, &FolderDialogs::chooseWorkspaceRoot, models_, this);
    setCentralWidget(content_);
}

// The hooks go first: their pending rows refer to the window's parts.
MainWindow::~MainWindow() { qaHooks_.reset(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // Running work is asked about first; if the user keeps working, the editor's confirmation is
    // never shown. Ignoring the event keeps the window open.
    if (!mayStopRunningWork() || (content_ && !content_->codeWorkspace().confirmClose())) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool MainWindow::mayStopRunningWork() {
    QuintoraViewModel* vm = model_ ? model_->controller() : nullptr;
    // Without a controller (in console mode, or before one is attached) there is nothing to ask
    // about.
    if (!vm) return true;
    // Read from the owners of the work, never from a flag of the window's own.
    QuitWarning::Running running;
    running.jobs = vm->dispatchManager().active();
    // Each streaming pillar adds its place name; a pillar in the middle of a tool call also adds
    // that tool's name.
    for (auto [pillar, place] : {std::pair{&vm->chatContext(), "the chat"}, std::pair{&vm->coworkContext(), "co-work"}}) {
        if (!pillar->isStreaming()) continue;
        running.answers.push_back(place);
        if (pillar->transactionState().kind == TransactionState::Kind::executingTool)
            running.tools.push_back(pillar->transactionState().name);
    }
    if (content_) running.terminalCommand = content_->codeWorkspace().terminal().runningCommand();
    const std::optional<QString> warning = QuitWarning::text(running);
    // No warning text means nothing is running, so the window closes without a dialog.
    if (!warning) return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quit Vivirov?"), QStringLiteral("Quit while work is running?"),
                    QMessageBox::NoButton, this);
    box.setInformativeText(*warning);
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QStringLiteral("Keep Working"), QMessageBox::RejectRole);
    // Keep Working is both the default and the escape button, so Enter, Escape or dismissing the
    // dialog all keep the window; only clicking Quit returns true.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == quit;
}

void MainWindow::attachController(QuintoraViewModel& vm) {
    // Does nothing in console mode, where no model exists.
    if (model_) model_->attachController(vm);
}

} // namespace vivirov
