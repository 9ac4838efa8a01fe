#pragma once
#include <QWidget>

#include <vector>

class QPushButton;
class QVBoxLayout;

namespace vivirov {

class CodeWorkspaceModel;

// The code screen with no folder open: "Open Folder", up to five recent
// folders, and a word on the tools that work in an open folder.
class CodeHomePage : public QWidget {
    Q_OBJECT
public:
    static constexpr size_t kRecentShown = 5;

    explicit CodeHomePage(CodeWorkspaceModel& model, QWidget* parent = nullptr);

    QPushButton* openFolderButton() const { return open_; }
    const std::vector<QPushButton*>& recentRows() const { return recentRows_; }
    QWidget* recentList() const { return recent_; }

private:
    void syncRecent();

    CodeWorkspaceModel& model_;
    QPushButton* open_;
    QWidget* recent_;
    QVBoxLayout* recentLayout_;
    std::vector<QPushButton*> recentRows_;
};

} // namespace vivirov
