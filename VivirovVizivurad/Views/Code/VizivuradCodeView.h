#pragma once
#include <QWidget>

#include <memory>

class QStackedWidget;

namespace vivirov {

class CodeDock;
class CodeEditorToolbar;
class CodeEditorNotice;
class CodeEditorView;
class CodeEmptyState;
class CodeFileNavigator;
class CodeHomePage;
class CodeSelectionBridge;
class CodeSplitHandle;
class CodeWorkspaceModel;
class NavigationRouter;
class QuintoraViewModel;

// The Code route's screen: the home page while no folder is open; then the
// navigator (which folds away), the editor with its toolbar and the dock,
// between two draggable handles. A file that does not open says why in a
// band over the editor. It does no file or git work itself: everything goes
// through the workspace model, which it activates when the route is first
// shown. "Ask Vivirov" hands the open file, or its selected lines, to chat.
class VizivuradCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kNavigatorMin = 176, kNavigatorMax = 420;
    static constexpr double kDockMin = 140, kDockMax = 520;

    // `model` outlives the screen (the window rebuilds its columns on a
    // change of look, and the open file's edits must survive that).
    VizivuradCodeView(QuintoraViewModel& vm, NavigationRouter& router, CodeWorkspaceModel& model,
                      QWidget* parent = nullptr);
    ~VizivuradCodeView() override;

    CodeWorkspaceModel& model() { return model_; }
    CodeSelectionBridge& selectionBridge() { return *bridge_; }
    CodeHomePage* homePage() const { return home_; }
    QWidget* workspace() const { return workspace_; }
    CodeFileNavigator* navigator() const { return navigator_; }
    CodeEditorToolbar* toolbar() const { return toolbar_; }
    CodeEditorView* editor() const { return editor_; }
    CodeEmptyState* emptyEditor() const { return emptyEditor_; }
    CodeEditorNotice* notice() const { return notice_; }
    CodeDock* dock() const { return dock_; }
    CodeSplitHandle* navigatorHandle() const { return navigatorHandle_; }
    CodeSplitHandle* dockHandle() const { return dockHandle_; }

    void askVivirov(bool includeSelection);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncPage();
    void syncEditor();
    void syncPanels();

    QuintoraViewModel& vm_;
    NavigationRouter& router_;
    CodeWorkspaceModel& model_;
    std::unique_ptr<CodeSelectionBridge> bridge_;
    QStackedWidget* page_;
    CodeHomePage* home_;
    QWidget* workspace_;
    CodeFileNavigator* navigator_;
    CodeSplitHandle* navigatorHandle_;
    CodeEditorToolbar* toolbar_;
    CodeEditorNotice* notice_;
    QStackedWidget* editorStack_;
    CodeEditorView* editor_;
    CodeEmptyState* emptyEditor_;
    CodeSplitHandle* dockHandle_;
    CodeDock* dock_;
};

} // namespace vivirov
