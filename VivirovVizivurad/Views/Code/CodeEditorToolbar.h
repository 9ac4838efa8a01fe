#pragma once
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QToolButton;

namespace vivirov {

class CodeWorkspaceModel;
class PillButton;

// The bar above the editor: the file list's fold button, the open file's
// name, the unsaved dot, its language and whether it is coloured, the
// model's status line, line wrapping, "Ask Vivirov", Save, close, and the
// recent files.
class CodeEditorToolbar : public QWidget {
    Q_OBJECT
public:
    // `canAskAboutSelection` is asked each time the ask menu opens.
    CodeEditorToolbar(CodeWorkspaceModel& model, std::function<void(bool includeSelection)> ask,
                      std::function<bool()> canAskAboutSelection, QWidget* parent = nullptr);

    QLabel* nameLabel() const { return name_; }
    QWidget* unsavedDot() const { return dot_; }
    QLabel* languageLabel() const { return language_; }
    QLabel* statusLabel() const { return status_; }
    // "highlighting off (large file)", shown in words while the open text
    // is past the colouring limit.
    QLabel* colouringOffLabel() const { return colouringOff_; }
    // Folds the app's sidebar away or brings it back.
    QToolButton* sidebarButton() const { return sidebar_; }
    QToolButton* filesButton() const { return files_; }
    QToolButton* wrapButton() const { return wrap_; }
    PillButton* askButton() const { return ask_; }
    QMenu* askMenu() const { return askMenu_; }
    QAction* askFileAction() const { return askFile_; }
    QAction* askSelectionAction() const { return askSelection_; }
    PillButton* saveButton() const { return save_; }
    QToolButton* closeButton() const { return close_; }
    QToolButton* recentButton() const { return recent_; }
    // Room left free at the bar's right end, for what floats over it.
    void setTrailingReserve(int pixels);
    // The controls' minimum: the name and the status give way to them.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void fitName();
    void syncRecent();
    void syncPanels();

    CodeWorkspaceModel& model_;
    QLabel* name_;
    QWidget* dot_;
    QLabel* language_;
    QLabel* colouringOff_;
    QToolButton* sidebar_;
    QToolButton* files_;
    QToolButton* wrap_;
    QLabel* status_;
    PillButton* ask_;
    QMenu* askMenu_;
    QAction* askFile_;
    QAction* askSelection_;
    PillButton* save_;
    QToolButton* close_;
    QToolButton* recent_;
    QMenu* recentMenu_;
    std::optional<bool> shownDirty_;
};

} // namespace vivirov
