// The app's own window and controller, run as a child process by the quit
// tests: it starts some work and ends the app while that work runs, exactly
// as a user quitting or closing the window mid-task would.
//
//   quit_during_turn_app [turn [prompt]]
//       sends a chat turn and quits while the reply streams from the
//       in-process engine (the default);
//   quit_during_turn_app command <prompt> <pid file>
//       sends a chat turn whose shell command writes its pid to the file,
//       and closes the window once that file shows;
//   quit_during_turn_app cowork <prompt> <objective> <pid file>
//       sends a chat turn, dispatches a co-work job once its reply has
//       ended, and closes the window once the job's shell command has
//       written its pid to the file.
//
// After the app's run it prints the threads the process still has, and
// those of them the process did not have when main began (threads libraries
// start as they load are there by then), so a test sees any that outlived
// the app.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "VivirovVizivurad/Views/App/AppSession.h"
#include "VivirovVizivurad/Views/App/MainWindow.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/EngineHost/ThreadBudget.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"

namespace {

using vivirov::MainWindow;
using vivirov::QuintoraViewModel;

// Closing with work running asks first; the user answers Quit.
void confirmTheQuit(MainWindow& window) {
    auto* answer = new QTimer(&window);
    answer->setInterval(10);
    QObject::connect(answer, &QTimer::timeout, answer, [answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QLatin1String("Quit")) {
                answer->deleteLater();
                button->click();
            }
    });
    answer->start();
}

void quitWhileTheReplyStreams(MainWindow& window, QuintoraViewModel& vm, const QString& prompt) {
    auto& engine = vivirov::VizivuradEngine::shared();
    auto quitting = std::make_shared<bool>(false);
    QObject::connect(&engine, &vivirov::VizivuradEngine::telemetryChanged, &window, [&engine, &window, quitting] {
        if (*quitting || engine.telemetry().generationPhase != vivirov::GenerationPhase::generating) return;
        *quitting = true; // once: the question it asks runs a loop of its own
        std::fputs("quit-during-turn: reply streaming, quitting\n", stderr);
        confirmTheQuit(window);
        QCoreApplication::quit();
    });
    vm.setInput(prompt.toStdString());
    vm.send();
}

// The command announces itself by writing its pid; the file is looked for on
// the GUI thread's own timer, so the window closes from its event loop.
void closeOnceTheCommandRuns(MainWindow& window, const QString& pidFile) {
    auto* poll = new QTimer(&window);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, pidFile] {
        QFile file(pidFile);
        if (!file.open(QIODevice::ReadOnly) || file.readAll().trimmed().isEmpty()) return;
        poll->stop();
        std::fputs("quit-during-turn: command running, closing the window\n", stderr);
        confirmTheQuit(window);
        window.close();
    });
    poll->start();
}

void dispatchOnceTheReplyEnds(QuintoraViewModel& vm, const std::string& objective) {
    auto& chat = vm.chatContext();
    QObject::connect(&chat, &vivirov::PillarContext::isStreamingChanged, &chat,
                     [&vm, objective, dispatched = std::make_shared<bool>(false)](bool streaming) {
                         if (streaming || *dispatched) return;
                         *dispatched = true;
                         vm.dispatchManager().enqueue(objective);
                     });
}

QStringList threadIDs() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

std::string threadName(const QString& id) {
    std::ifstream comm("/proc/self/task/" + id.toStdString() + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

void printThreadsLeft(const QStringList& atStart) {
    const std::set<QString> before(atStart.begin(), atStart.end());
    const QStringList tasks = threadIDs();
    std::string names, started;
    for (const auto& task : tasks) {
        const std::string name = " [" + threadName(task) + "]";
        names += name;
        if (!before.count(task)) started += name;
    }
    std::fprintf(stderr, "quit-during-turn: threads left %lld:%s\n", static_cast<long long>(tasks.size()),
                 names.c_str());
    std::fprintf(stderr, "quit-during-turn: threads started since main:%s\n", started.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const QStringList threadsAtStart = threadIDs();
    vivirov::ThreadBudget::applyAtStartup();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vivirov"));
    QApplication::setOrganizationName(QStringLiteral("com.dudive.vivirov"));
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0, QStringLiteral("turn"));
    const QString prompt = args.value(1, QStringLiteral("hello there"));
    if ((mode == QLatin1String("command") && args.size() != 3) ||
        (mode == QLatin1String("cowork") && args.size() != 4) ||
        !QStringList{"turn", "command", "cowork"}.contains(mode)) {
        std::fputs("usage: quit_during_turn_app [turn [prompt]] | command <prompt> <pid file> | "
                   "cowork <prompt> <objective> <pid file>\n",
                   stderr);
        return 2;
    }
    const int status = vivirov::AppSession::run(app, [&](MainWindow& window, QuintoraViewModel& vm) {
        if (mode == QLatin1String("turn")) return quitWhileTheReplyStreams(window, vm, prompt);
        // No card waits: the command runs as soon as the model asks for it.
        vm.setPermissionMode(QuintoraViewModel::PermissionMode::accept);
        // The pid file's folder is the open workspace: the command's own to write.
        const QString folder = QFileInfo(args.last()).absolutePath();
        QDir().mkpath(folder);
        if (const auto& sandbox = vm.toolExecutor().sandbox()) sandbox->setWorkspace(folder.toStdString());
        closeOnceTheCommandRuns(window, args.last());
        if (mode == QLatin1String("cowork")) dispatchOnceTheReplyEnds(vm, args.value(2).toStdString());
        vm.setInput(prompt.toStdString());
        vm.send();
    });
    printThreadsLeft(threadsAtStart);
    return status;
}
