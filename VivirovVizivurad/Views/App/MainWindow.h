#pragma once
#include <QMainWindow>

#include <memory>

class QSettings;

namespace vivirov {

class ContentView;
class ContentViewModel;
class ContentViewQAHooks;
class ModelDownloadManager;
class NavigationRouter;
class QuintoraViewModel;

// The application's one window: the shell over the app's router, or the
// engine console when the environment asks for it.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(NavigationRouter& router, bool consoleRoot = false, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Hands the window its chat controller once it is built.
    void attachController(QuintoraViewModel& vm);

    ContentView* contentView() const { return content_; }
    ContentViewModel* model() const { return model_; }

protected:
    // Running work (co-work jobs, an answer being written) and unsaved edits
    // in the code editor are asked about before the window goes.
    void closeEvent(QCloseEvent* event) override;

private:
    // Says what would stop and asks; true when nothing runs or the user quits.
    bool mayStopRunningWork();

    std::unique_ptr<QSettings> settings_;
    ContentViewModel* model_ = nullptr;
    ContentView* content_ = nullptr;
    ModelDownloadManager* models_ = nullptr;
    // Built once the controller is there; the hooks' delayed rows live with it.
    std::unique_ptr<ContentViewQAHooks> qaHooks_;
};

} // namespace vivirov
