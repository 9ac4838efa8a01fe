#pragma once
#include <QWidget>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vivirov {

class CodeEmptyState;
class CodeWorkspaceModel;
class PillButton;
class Spinner;

// The dock's Diff: the working tree's diff as hunk cards under a header with
// the summary, a spinner while git runs, Refresh, and a toggle that makes the
// dock as tall as its handle allows and back.
class CodeDiffView : public QWidget {
    Q_OBJECT
public:
    enum class State { notRepository, list, empty };
    static State state(bool isGitRepo, bool hasHunks, bool loading);

    explicit CodeDiffView(CodeWorkspaceModel& model, QWidget* parent = nullptr);
    static inline const QString kChangeHelp =
        QStringLiteral("Compared with the last commit. Staged: added with git add, ready to commit. Unstaged: "
                       "changed in the folder only. Untracked: a new file git does not follow yet.");

    State shownState() const { return state_; }
    QLabel* summaryLabel() const { return summary_; }
    PillButton* refreshButton() const { return refresh_; }
    QToolButton* tallButton() const { return tall_; }
    Spinner* spinner() const { return spinner_; }
    CodeEmptyState* emptyState() const { return empty_; }
    QWidget* cardList() const { return cards_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void syncHeader();
    void syncContent();
    void rebuildCards();
    void toggleTall();

    CodeWorkspaceModel& model_;
    State state_ = State::empty;
    QLabel* summary_;
    Spinner* spinner_;
    PillButton* refresh_;
    QToolButton* tall_;
    double heightBeforeTall_ = 0;
    QStackedWidget* stack_;
    CodeEmptyState* empty_;
    QScrollArea* scroll_;
    QWidget* cards_;
    QVBoxLayout* cardLayout_;
};

} // namespace vivirov
