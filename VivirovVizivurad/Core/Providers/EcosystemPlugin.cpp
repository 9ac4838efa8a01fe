/*
 * Builds the fixed catalogue of built-in plugins and links each one to a settings switch and to
 * the tool registry. fleet makes the list once, using tool to turn name–text pairs into parameters
 * and plugin to convert the C strings into Qt types. idText is the one spelling of a plugin's id.
 * settingsKey builds on it, so storedSwitch reads the switch of that id, and apply hands the same
 * id to the registry, so offering and withdrawing refer to the same plugin.
 */
#include "VivirovVizivurad/Core/Providers/EcosystemPlugin.h"

#include <QSettings>

#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {
namespace {

ToolSchema tool(const char* name, const char* description,
                std::initializer_list<std::pair<const char*, const char*>> parameters) {
    ToolSchema schema{name, description, {}};
    // Every parameter is given true as its third field, in the order the pairs are listed.
    for (const auto& [key, text] : parameters) schema.parameters.push_back({key, text, true});
    return schema;
}

EcosystemPlugin plugin(const char* uuid, const char* title, const char* publisher, const char* icon,
                       const char* description, QColor tint, bool defaultOn, const char* fragment,
                       std::vector<ToolSchema> tools) {
    // Title, publisher, description and fragment are read as UTF-8; the id and icon name are read
    // as Latin-1, since they are plain ASCII here.
    return {QUuid(QString::fromLatin1(uuid)),
            QString::fromUtf8(title),
            QString::fromUtf8(publisher),
            QString::fromLatin1(icon),
            QString::fromUtf8(description),
            tint,
            defaultOn,
            QString::fromUtf8(fragment),
            std::move(tools)};
}

} // namespace

const std::vector<EcosystemPlugin>& EcosystemPlugin::fleet() {
    // A function-local static built by a lambda: the language runs it once, on the first call,
    // even if calls race, and every later call returns the same vector.
    static const std::vector<EcosystemPlugin> plugins = [] {
        // The palette is read only here; a palette changed afterwards leaves the first three tints
        // as they were.
        const ThemePalette& palette = ThemeSnapshot::palette;
        return std::vector<EcosystemPlugin>{
            plugin("6B1D2C4E-8F3A-4C57-9E21-0A7D5B3C9F01", "Cline Integration", "cline.bot", "terminal.fill",
                   "Full filesystem and terminal access via MCP.", palette.cyan, true,
                   "Cline (filesystem + terminal) is active.",
                   {tool("cline.exec", "Run a shell command via the Cline MCP session.",
                         {{"command", "The shell command to execute."}}),
                    tool("cline.read_file", "Read a file's contents via the Cline MCP session.",
                         {{"path", "Absolute path to the file."}})}),
            plugin("2F8E6A10-3B4C-4D9E-A5F7-1C2B3D4E5F02", "Roo Agent", "Roo Code", "bolt.fill",
                   "A fast coding agent that corrects its own mistakes as it goes.", palette.orange, false,
                   "Roo (auto-correcting coding agent) is active.",
                   {tool("roo.edit", "Apply a Roo-proposed code edit.", {{"patch", "The edit to apply."}})}),
            plugin("9C3A7E55-1D2F-4B8A-8C6D-2E4F6A8B0D03", "GitHub Connector", "GitHub", "externaldrive.fill",
                   "Read and write PRs, issues, and branch history.", palette.violet, true,
                   "GitHub (PRs, issues, branches) is active.",
                   {tool("github.search_repos", "Search GitHub repositories.", {{"query", "Search query."}}),
                    tool("github.create_issue", "Open an issue in a repo.",
                         {{"repo", "owner/name of the repository."}, {"title", "Issue title."}})}),
            plugin("4D7B9F22-6E1A-4F3C-B7D8-3A5C7E9F1B04", "Figma Sync", "Figma", "paintpalette.fill",
                   "Extract design tokens directly from Figma canvases.", QColor::fromRgbF(0.95f, 0.35f, 0.55f),
                   false, "Figma (design token extraction) is active.",
                   {tool("figma.get_tokens", "Pull design tokens from a Figma file.",
                         {{"fileKey", "The Figma file key."}})}),
            plugin("E1A4C6B8-7D2E-4A5F-9B3C-4D6E8F0A2C05", "Linear Tracker", "Linear", "checklist",
                   "Manage tickets, sprints, and bug reports autonomously.", QColor::fromRgbF(0.36f, 0.42f, 0.95f),
                   false, "Linear (tickets, sprints, bugs) is active.",
                   {tool("linear.create_task", "Create a Linear task.", {{"title", "Task title."}})}),
            plugin("5A9C1E3F-8B6D-4E2A-A1C4-5E7A9C1E3D06", "Notion Vault", "Notion", "doc.text.fill",
                   "Semantic search and retrieval over Notion workspaces.", QColor::fromRgbF(0.30f, 0.78f, 0.62f),
                   true, "Notion (workspace semantic search) is active.",
                   {tool("notion.search", "Semantic search over the Notion workspace.",
                         {{"query", "Search query."}})}),
        };
    }();
    return plugins;
}

// QUuid prints lower-case hex, so toUpper makes the id match the upper-case spelling in fleet;
// WithoutBraces gives the 36-character form, e.g.
// "vivirov.plugin.6B1D2C4E-8F3A-4C57-9E21-0A7D5B3C9F01" as the first plugin's key.
std::string EcosystemPlugin::idText() const { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

QString EcosystemPlugin::settingsKey() const {
    return QStringLiteral("vivirov.plugin.") + QString::fromStdString(idText());
}

bool EcosystemPlugin::storedSwitch(const QSettings& settings) const {
    // A missing key gives an invalid QVariant, which is neither Bool nor String and so yields
    // defaultOn.
    const QVariant stored = settings.value(settingsKey());
    // An INI file keeps every value as text: only the two words of a stored
    // Bool count, so a stray string falls back to the default.
    if (stored.typeId() == QMetaType::Bool) return stored.toBool();
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text == QLatin1String("true")) return true;
        if (text == QLatin1String("false")) return false;
    }
    // Any other type, or text other than exactly "true" or "false" (e.g. "True" or "1"), ends
    // here.
    return defaultOn;
}

void EcosystemPlugin::apply(ToolRegistry& registry, bool on) const {
    // Off passes an empty list under the same plugin id, so one call both offers and withdraws.
    registry.setPluginTools(on ? toolSchemas : std::vector<ToolSchema>{}, idText());
}

} // namespace vivirov
