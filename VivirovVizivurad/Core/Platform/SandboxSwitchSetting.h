#pragma once
#include <QSettings>

namespace vivirov {

// A switch of the agent's sandbox the user sets in Settings, read before
// each command: `Switch` names its `key` and `defaultAllowed`.
template <typename Switch>
struct SandboxSwitchSetting {
    static bool allowed(const QSettings& settings = QSettings()) {
        return settings.value(Switch::key, Switch::defaultAllowed).toBool();
    }
    static void setAllowed(bool allowed, QSettings& settings) { settings.setValue(Switch::key, allowed); }
};

} // namespace vivirov
