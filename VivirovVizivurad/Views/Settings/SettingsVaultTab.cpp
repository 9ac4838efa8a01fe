/*
 * Maps each settings tab to its rail label and its rail icon's symbol name, and turns a label back
 * into a tab. The reverse lookup scans the six tabs in rail order and compares each one's
 * rawValue, so the labels here are also the only strings that parse.
 */
#include "VivirovVizivurad/Views/Settings/SettingsVaultTab.h"

namespace vivirov {

QString rawValue(SettingsVaultTab tab) {
    switch (tab) {
    case SettingsVaultTab::installed: return QStringLiteral("Installed");
    case SettingsVaultTab::browse: return QStringLiteral("Browse");
    case SettingsVaultTab::downloading: return QStringLiteral("Downloading");
    case SettingsVaultTab::providers: return QStringLiteral("Providers");
    case SettingsVaultTab::sampler: return QStringLiteral("Sampler");
    case SettingsVaultTab::apiVault: return QStringLiteral("API Vault");
    }
    // Reached only for a value outside the listed enumerators, which gets an empty label.
    return {};
}

QString railSymbol(SettingsVaultTab tab) {
    switch (tab) {
    case SettingsVaultTab::installed: return QStringLiteral("internaldrive.fill");
    case SettingsVaultTab::browse: return QStringLiteral("antenna.radiowaves.left.and.right");
    case SettingsVaultTab::downloading: return QStringLiteral("arrow.down.circle");
    case SettingsVaultTab::providers: return QStringLiteral("network");
    case SettingsVaultTab::sampler: return QStringLiteral("slider.horizontal.3");
    case SettingsVaultTab::apiVault: return QStringLiteral("key.fill");
    }
    return {};
}

std::optional<SettingsVaultTab> settingsVaultTabFromRaw(const QString& raw) {
    for (SettingsVaultTab tab : allSettingsVaultTabs)
        if (rawValue(tab) == raw) return tab;
    return std::nullopt;
}

} // namespace vivirov
