#pragma once
// The real window (ContentView) over the real controller a TurnFixture
// builds, shown offscreen in the midnight look with settings of its own.
#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>

#include <memory>

#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "tests/Chat/TurnFixture.h"

namespace vivirov::test {

class WindowFixture : public TurnFixture {
protected:
    WindowFixture() {
        env.set("XDG_CONFIG_HOME", dir.file("config"));
        Appearance::shared().setTheme(ThemeKind::midnight);
    }
    ~WindowFixture() override { closeWindow(); }

    // The window over `swarm` and the controller `build()` made, shown at
    // `size`; with `awaitHistory`, returns once the stored history has loaded
    // (its load ends by naming the active conversation again).
    void openWindow(SwarmOrchestrator& swarm, QSize size = {1280, 832}, bool awaitHistory = true) {
        model = std::make_unique<ContentViewModel>(router, swarm);
        model->sampleMemory = [] { return 1000.0; };
        view = std::make_unique<ContentView>(*model, settings, chooseFolder);
        view->resize(size);
        // At the screen's top left, where a window of every tried size lies whole.
        view->move(0, 0);
        view->show();
        QSignalSpy loaded(&vm->chatContext(), &PillarContext::activeConversationIDChanged);
        model->attachController(*vm);
        if (awaitHistory) EXPECT_TRUE(qtWaitUntil([&] { return loaded.count() > 0; }));
        else QCoreApplication::processEvents();
    }
    // The window goes before the controller it shows. A fixture whose own
    // members the window uses (a swarm) calls this in its destructor.
    void closeWindow() {
        view.reset();
        model.reset();
        vm.reset();
    }

    // What the window's folder choosers answer; none (cancelled) by default.
    WorkspaceScannerModel::FolderChooser chooseFolder = [] { return std::nullopt; };
    QSettings settings{QString::fromStdString(dir.file("app.ini")), QSettings::IniFormat};
    NavigationRouter router;
    std::unique_ptr<ContentViewModel> model;
    std::unique_ptr<ContentView> view;
};

} // namespace vivirov::test
