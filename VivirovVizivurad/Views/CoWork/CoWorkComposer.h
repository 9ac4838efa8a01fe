#pragma once
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QAbstractButton;

namespace vivirov {

class AgentModeBar;
class DictationController;
class PermissionModePicker;
class QuintoraViewModel;
class StretchableChatBar;

// The co-work stage's floating input: the composer over a control row of
// the agent-mode bar, the permission-mode picker, the Dispatch button and
// the vault button. The two pickers steer the next turn of either pillar.
class CoWorkComposer : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 920;

    // `dictation` is the composer's microphone (none: one that says it is unavailable).
    explicit CoWorkComposer(QuintoraViewModel& vm, std::unique_ptr<DictationController> dictation = nullptr,
                            QWidget* parent = nullptr);

    // The objective Dispatch queues for this composer text: the text trimmed
    // of white space and line breaks, none when nothing is left.
    static std::optional<std::string> dispatchObjective(const std::string& input);

    StretchableChatBar* composer() const { return composer_; }
    AgentModeBar* agentModeBar() const { return modes_; }
    PermissionModePicker* permissionPicker() const { return permission_; }
    QAbstractButton* dispatchButton() const { return dispatch_; }
    QAbstractButton* vaultButton() const { return vault_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void dispatch();

    QuintoraViewModel& vm_;
    StretchableChatBar* composer_;
    AgentModeBar* modes_;
    PermissionModePicker* permission_;
    QAbstractButton* dispatch_;
    QAbstractButton* vault_;
};

} // namespace vivirov
