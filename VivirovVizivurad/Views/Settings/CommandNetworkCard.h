#pragma once
#include <QWidget>

#include <memory>
#include <optional>

#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"

class QCheckBox;
class QLabel;

namespace vivirov {

// The switch that lets the agent's contained commands reach the network, and
// the line under it that says what that means here; and the switch that lets
// them use local sockets, with its warning. The setting is stored at
// once and holds from the next command; whether user-mode networking works
// is asked of the sandbox off the GUI thread.
class CommandNetworkCard : public QWidget {
    Q_OBJECT
public:
    // `sandbox`: the one the agent's commands run in; none says nothing of
    // user-mode networking.
    explicit CommandNetworkCard(std::shared_ptr<const CommandSandbox> sandbox, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return toggle_; }
    QLabel* note() const { return note_; }
    QCheckBox* localSockets() const { return localSockets_; }

private:
    void syncNote();
    // Asks the sandbox what user-mode networking can do here, off the GUI
    // thread; its trial run only once the switch is on.
    void probe();

    QCheckBox* toggle_;
    QLabel* note_;
    QCheckBox* localSockets_;
    std::shared_ptr<const CommandSandbox> sandbox_;
    std::optional<CommandSandbox::UserNetwork> support_;
    bool probing_ = false;
};

} // namespace vivirov
