#pragma once
#include <QString>

#include "VivirovVizivurad/Core/Platform/SandboxSwitchSetting.h"

namespace vivirov {

// Whether the agent's commands may reach the network from their sandbox.
// Off unless the user turns it on: in Accept and God nothing asks before a
// command runs, and with a network any file a command can read (documents,
// code) could be sent anywhere; a task that needs it (git clone, pip) says
// so, and the user opens it in Settings.
class CommandNetworkSetting : public SandboxSwitchSetting<CommandNetworkSetting> {
public:
    static inline const QString key = QStringLiteral("vivirov.sandbox.commandNetwork");
    static constexpr bool defaultAllowed = false;

    CommandNetworkSetting() = delete;
};

} // namespace vivirov
