#pragma once
#include <QColor>
#include <QString>
#include <QUuid>

#include <string>
#include <vector>

#include "VivirovKit/Providers/ProviderTypes.h"

class QSettings;

namespace vivirov {

class ToolRegistry;

// A built-in integration: switching it on offers its tool declarations to
// the agent; their calls are answered by the host's MCP server, not here.
struct EcosystemPlugin {
    QUuid id; // fixed per plugin, so its stored switch is found at every launch
    QString title;
    QString publisher;
    QString icon;
    QString description;
    QColor tint;
    bool defaultOn = false;
    QString manifestFragment;
    std::vector<ToolSchema> toolSchemas;

    // The six plugins, built once per process (the first three take their
    // tints from the palette of that moment).
    static const std::vector<EcosystemPlugin>& fleet();

    // The id in upper-case 36-character form: the registry's plugin id.
    std::string idText() const;
    // "vivirov.plugin.<idText>"
    QString settingsKey() const;

    // The stored switch when it holds a Bool, else defaultOn.
    bool storedSwitch(const QSettings& settings) const;
    // Offers the plugin's tools, or withdraws them.
    void apply(ToolRegistry& registry, bool on) const;
};

} // namespace vivirov
