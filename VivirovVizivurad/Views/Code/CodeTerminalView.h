#pragma once
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vivirov {

class CodeTerminalModel;

// The dock's terminal: the transcript of finished commands above an input
// row with the working directory, the command field and Run or Kill. In the
// field, Up and Down walk the session's commands and Ctrl+C stops the one
// that runs.
class CodeTerminalView : public QWidget {
    Q_OBJECT

public:
    explicit CodeTerminalView(CodeTerminalModel& model, QWidget* parent = nullptr);

    // The badge text and whether it shows a failure, for an entry's status.
    static QString badgeText(bool killed, const std::optional<int32_t>& exitCode);
    static bool isFailure(bool killed, const std::optional<int32_t>& exitCode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncEntries();
    void syncPending();
    void followNewest();
    void syncInputRow();
    QWidget* makeEntry(const QString& command, const QString& output, bool killed,
                       const std::optional<int32_t>& exitCode);

    CodeTerminalModel& model_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* transcript_ = nullptr;
    QLabel* caption_ = nullptr;
    // The command that runs now, under the finished ones, until its entry comes.
    QLabel* pending_ = nullptr;
    QLabel* cwdLabel_ = nullptr;
    QLineEdit* field_ = nullptr;
    QToolButton* runButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* killButton_ = nullptr;
    std::map<std::string, QWidget*> shown_; // entry id → its block
    size_t shownCount_ = 0;
    // Set when a new entry arrives: the transcript follows its range to the
    // end until the user scrolls, since the range grows only after layout.
    bool followEnd_ = false;
};

} // namespace vivirov
