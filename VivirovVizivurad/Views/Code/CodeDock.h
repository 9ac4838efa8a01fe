#pragma once
#include <QWidget>

#include <map>

#include "VivirovVizivurad/Core/Code/CodeDockTab.h"

class QStackedWidget;
class QToolButton;

namespace vivirov {

class CodeDiffView;
class CodePreviewView;
class CodeTerminalView;
class CodeWorkspaceModel;

// The bottom of the code screen: Terminal, Preview and Diff tabs with a
// collapse button, over the selected tab's pane. Collapsed, only the 34-pixel
// header shows and no tab is active.
class CodeDock : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCollapsedHeight = 34;

    explicit CodeDock(CodeWorkspaceModel& model, QWidget* parent = nullptr);

    QToolButton* tabButton(CodeDockTab tab) const { return tabs_.at(tab); }
    QToolButton* collapseButton() const { return collapse_; }
    bool isTabActive(CodeDockTab tab) const;
    QWidget* currentPane() const;
    CodePreviewView* previewPane() const { return preview_; }
    CodeDiffView* diffPane() const { return diff_; }
    CodeTerminalView* terminalPane() const { return terminal_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    void pick(CodeDockTab tab);

    CodeWorkspaceModel& model_;
    std::map<CodeDockTab, QToolButton*> tabs_;
    QToolButton* collapse_;
    QWidget* divider_;
    QWidget* body_;
    QStackedWidget* panes_;
    CodeTerminalView* terminal_;
    CodePreviewView* preview_;
    CodeDiffView* diff_;
};

} // namespace vivirov
