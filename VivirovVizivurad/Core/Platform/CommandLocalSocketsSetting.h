#pragma once
#include <QString>

#include <string>

#include "VivirovVizivurad/Core/Platform/SandboxSwitchSetting.h"

namespace vivirov {

// Whether the agent's contained commands may open local (Unix) sockets. Off
// unless the user turns it on: a socket is a door to whatever program
// listens on it (the session bus and the keyring behind it, an ssh agent, a
// container engine), wherever it lies, and in Accept and God nothing asks
// before a command runs.
class CommandLocalSocketsSetting : public SandboxSwitchSetting<CommandLocalSocketsSetting> {
public:
    static inline const QString key = QStringLiteral("vivirov.sandbox.commandLocalSockets");
    static constexpr bool defaultAllowed = false;
    static inline const std::string label = "Let commands use local sockets";
    static inline const std::string warning =
        "Off: commands cannot open a Unix socket, so no program of yours that listens on one (the session bus "
        "and your keyring, an ssh agent, Docker) can be reached. On: tools that need one work (a database's "
        "socket, some test servers), and so can a command reach any such program whose socket lies where it "
        "can see; your keys and passwords may then be used.";

    CommandLocalSocketsSetting() = delete;
};

} // namespace vivirov
