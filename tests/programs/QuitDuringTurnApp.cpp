// The app's own window and controller, run as a child process by the quit
// test: it sends one chat turn and quits while the reply streams from the
// in-process engine, exactly as a user closing the app mid-answer would.
#include <QApplication>

#include <cstdio>

#include "VivirovVizivurad/App/AppSession.h"
#include "VivirovVizivurad/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/EngineHost/ThreadBudget.h"
#include "VivirovVizivurad/EngineHost/VizivuradEngine.h"

int main(int argc, char** argv) {
    vivirov::ThreadBudget::applyAtStartup();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vivirov"));
    QApplication::setOrganizationName(QStringLiteral("com.dudive.vivirov"));
    const char* prompt = argc > 1 ? argv[1] : "hello there";
    return vivirov::AppSession::run(app, [prompt](vivirov::MainWindow&, vivirov::QuintoraViewModel& vm) {
        auto& engine = vivirov::VizivuradEngine::shared();
        QObject::connect(&engine, &vivirov::VizivuradEngine::telemetryChanged, QCoreApplication::instance(), [&engine] {
            if (engine.telemetry().generationPhase != vivirov::GenerationPhase::generating) return;
            std::fputs("quit-during-turn: reply streaming, quitting\n", stderr);
            QCoreApplication::quit();
        });
        vm.setInput(prompt);
        vm.send();
    });
}
