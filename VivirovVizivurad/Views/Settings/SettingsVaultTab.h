#pragma once
#include <QString>

#include <array>
#include <optional>

namespace vivirov {

// The settings sheet's tabs, in the order its rail lists them. The raw value
// is the rail's label.
enum class SettingsVaultTab { installed, browse, downloading, providers, sampler, apiVault };

inline constexpr std::array<SettingsVaultTab, 6> allSettingsVaultTabs = {
    SettingsVaultTab::installed, SettingsVaultTab::browse,  SettingsVaultTab::downloading,
    SettingsVaultTab::providers, SettingsVaultTab::sampler, SettingsVaultTab::apiVault};

QString rawValue(SettingsVaultTab tab);
// The rail icon's symbol name.
QString railSymbol(SettingsVaultTab tab);
// Exactly the rail's labels, case-sensitive; anything else gives nothing.
std::optional<SettingsVaultTab> settingsVaultTabFromRaw(const QString& raw);

} // namespace vivirov
