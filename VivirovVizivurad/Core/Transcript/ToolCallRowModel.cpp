#include "VivirovVizivurad/Core/Transcript/ToolCallRowModel.h"

#include <initializer_list>

#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Support/ShownName.h"
#include "VivirovVizivurad/Core/Transcript/ToolOutcome.h"

namespace vivirov {
namespace {
// A path in the arguments shows as every view shows a name; any other
// argument only loses what could break or reorder the row's line.
QString shownArgs(const std::string& preview) {
    static constexpr std::string_view path = "path: ";
    if (preview.starts_with(path)) return QStringLiteral("path: ") + ShownName::of(preview.substr(path.size()));
    return QString::fromStdString(text::lineSafeText(preview));
}
} // namespace

ToolCallRowModel ToolCallRowModel::of(const ChatMessage& message) {
    ToolCallRowModel row;
    row.toolName = ShownName::of(message.toolName.value_or("tool"));
    row.argsPreview = shownArgs(message.toolArgsPreview.value_or(""));
    if (message.toolResult) row.result = QString::fromStdString(*message.toolResult);
    row.isExecuting = message.toolExecuting;
    return row;
}

bool ToolCallRowModel::isContext() const { return toolName == QLatin1String("context_summary"); }

QString ToolCallRowModel::title() const {
    if (isContext()) return QStringLiteral("Context");
    QString title = toolName;
    return title.replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString ToolCallRowModel::symbol() const {
    return isContext() ? QStringLiteral("text.badge.minus") : icon(toolName);
}

ToolCallRowModel::Trailing ToolCallRowModel::trailing() const {
    if (isExecuting) return Trailing::spinner;
    if (!result) return Trailing::none;
    switch (ToolOutcome::verdict(result->toStdString())) {
    case ToolOutcome::Verdict::denied: return Trailing::denied;
    case ToolOutcome::Verdict::ran: return Trailing::check;
    default: return Trailing::failed;
    }
}

QString ToolCallRowModel::exitText() const {
    if (isExecuting || !result) return QString();
    auto code = ToolOutcome::exitCode(result->toStdString());
    if (!code || *code == 0) return QString();
    return QStringLiteral("exit %1").arg(*code);
}

QString ToolCallRowModel::placementText() const {
    if (!result) return QString();
    const auto where = ToolOutcome::where(result->toStdString());
    switch (where.placement) {
    case ToolOutcome::Placement::contained: {
        const QString folder = QString::fromStdString(where.workFolder);
        const QString name = folder.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
        return QStringLiteral("contained \u00B7 %1").arg(ShownName::of(name.isEmpty() ? folder : name));
    }
    case ToolOutcome::Placement::outside: return QStringLiteral("outside the sandbox");
    case ToolOutcome::Placement::unknown: break;
    }
    return QString();
}

bool ToolCallRowModel::ranOutside() const {
    return result && ToolOutcome::where(result->toStdString()).placement == ToolOutcome::Placement::outside;
}

bool ToolCallRowModel::isDenial(const QString& result) { return ToolOutcome::isDenial(result.toStdString()); }

bool ToolCallRowModel::hasToggle() const { return result && !result->isEmpty(); }

QString ToolCallRowModel::preview() const { return result ? preview(*result) : QString(); }

QString ToolCallRowModel::icon(const QString& toolName) {
    const QString name = toolName.toLower();
    struct Rule {
        std::initializer_list<const char*> words;
        const char* symbol;
    };
    static const Rule rules[] = {
        {{"web", "search"}, "magnifyingglass.circle.fill"},
        {{"bash", "shell", "execute"}, "terminal.fill"},
        {{"read"}, "doc.text.fill"},
        {{"write", "edit"}, "pencil.circle.fill"},
        {{"browser", "navigate"}, "globe"},
        {{"list", "glob"}, "folder.fill"},
    };
    for (const Rule& rule : rules)
        for (const char* word : rule.words)
            if (name.contains(QLatin1String(word))) return QLatin1String(rule.symbol);
    return QStringLiteral("wrench.and.screwdriver.fill");
}

QString ToolCallRowModel::preview(const QString& result) {
    QString line = result;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const std::string utf8 = line.toStdString();
    if (text::graphemeCount(utf8) <= previewLimit) return line;
    return QString::fromStdString(text::graphemePrefix(utf8, previewLimit)) + QStringLiteral("\u2026");
}

} // namespace vivirov
