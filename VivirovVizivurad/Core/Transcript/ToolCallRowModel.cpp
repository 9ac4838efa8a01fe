/*
 * Builds the view model of a tool-call transcript row from a ChatMessage. It escapes the tool name
 * and arguments for display. Other answers come from the stored result text through ToolOutcome:
 * the trailing status mark, a nonzero exit code, where the call ran, and a one-line preview. Each
 * of these methods re-parses the result string on every call. The ofJob flag decides whether a
 * work folder or /tmp is called the job's or the chat's when the folder name does not say.
 */
#include "VivirovVizivurad/Core/Transcript/ToolCallRowModel.h"

#include <QRegularExpression>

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
    // Only a preview that begins exactly with "path: " gets name escaping of the rest; for
    // example, "path: a/b" shows "path: " followed by the escaped "a/b".
    if (preview.starts_with(path)) return QStringLiteral("path: ") + ShownName::of(preview.substr(path.size()));
    return QString::fromStdString(text::lineSafeText(preview));
}
} // namespace

ToolCallRowModel ToolCallRowModel::of(const ChatMessage& message) {
    ToolCallRowModel row;
    // A call without a tool name shows as "tool".
    row.toolName = ShownName::of(message.toolName.value_or("tool"));
    row.argsPreview = shownArgs(message.toolArgsPreview.value_or(""));
    if (message.toolResult) row.result = QString::fromStdString(*message.toolResult);
    row.isExecuting = message.toolExecuting;
    return row;
}

// A row whose tool is context_summary is titled "Context" and gets its own symbol instead of a
// name-derived one.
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
    // A running call shows its spinner even when a result is already set.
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
    // Exit code 0 and a result with no exit code both show nothing.
    if (!code || *code == 0) return QString();
    return QStringLiteral("exit %1").arg(*code);
}

namespace {

// The app's own work folders are named by their owner's id: a chat's is its
// conversation's UUID, a co-work job's "job-" and the job's UUID.
enum class FolderOwner { none, chat, job };

FolderOwner ownerNamed(const QString& name) {
    static const QRegularExpression id(
        QStringLiteral("^(job-)?[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    const auto match = id.match(name);
    if (!match.hasMatch()) return FolderOwner::none;
    // Group 1 is the optional "job-" prefix, so a nonzero captured length means a job folder, such
    // as "job-" followed by a UUID.
    return match.capturedLength(1) > 0 ? FolderOwner::job : FolderOwner::chat;
}

// The call names the sandbox's /tmp: a path in it, or a command that uses it.
bool namesTmp(const QString& header) {
    // /tmp matches only as a whole path component after the line start, a blank, a quote, a
    // redirection or a separator, so "x/tmp" and "/tmpfile" do not match.
    static const QRegularExpression tmp(QStringLiteral("(^|[\\s=<>|;&'\"(])/tmp(/|$|[\\s'\";|&)])"));
    return tmp.match(header).hasMatch();
}

} // namespace

QString ToolCallRowModel::placementText() const {
    if (!result) return QString();
    const auto where = ToolOutcome::where(result->toStdString());
    FolderOwner owner = ofJob ? FolderOwner::job : FolderOwner::chat;
    QString placed;
    switch (where.placement) {
    case ToolOutcome::Placement::contained: {
        const QString folder = QString::fromStdString(where.workFolder);
        // SectionSkipEmpty takes the last non-empty component, so a folder path ending in a slash
        // still yields its name.
        const QString name = folder.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
        // A folder of the app's own goes by whose it is, not by an id.
        const FolderOwner named = ownerNamed(name);
        if (named != FolderOwner::none) owner = named;
        const QString shown = named == FolderOwner::job    ? QStringLiteral("this job's work folder")
                              : named == FolderOwner::chat ? QStringLiteral("this chat's work folder")
                              : ShownName::of(name.isEmpty() ? folder : name);
        placed = QStringLiteral("contained \u00B7 %1").arg(shown);
        break;
    }
    case ToolOutcome::Placement::outside: return QStringLiteral("outside the sandbox");
    case ToolOutcome::Placement::unknown: break;
    }
    // The /tmp a contained call or the app's own file tools see is the
    // conversation's own, not the computer's; a call that never ran says nothing of it.
    const auto verdict = ToolOutcome::verdict(result->toStdString());
    // Any verdict other than ran, failed or stopped counts as the call not having run, so such a
    // call gets no /tmp note.
    const bool ran = verdict == ToolOutcome::Verdict::ran || verdict == ToolOutcome::Verdict::failed ||
                     verdict == ToolOutcome::Verdict::stopped;
    if (ran && namesTmp(argsPreview) && !ranOutside()) {
        const QString tmp = owner == FolderOwner::job ? QStringLiteral("/tmp is this job's own")
                                                      : QStringLiteral("/tmp is this chat's own");
        // A contained call that names /tmp gets both notes joined by a middle dot, as in
        // "contained · this chat's work folder · /tmp is this chat's own".
        placed = placed.isEmpty() ? tmp : placed + QStringLiteral(" \u00B7 ") + tmp;
    }
    return placed;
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
    // Rules are tried in order, and the first word found anywhere in the lowercased name wins, so
    // "web_read" gets the search icon rather than the document one.
    for (const Rule& rule : rules)
        for (const char* word : rule.words)
            if (name.contains(QLatin1String(word))) return QLatin1String(rule.symbol);
    return QStringLiteral("wrench.and.screwdriver.fill");
}

QString ToolCallRowModel::preview(const QString& result) {
    QString line = result;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const std::string utf8 = line.toStdString();
    // The limit counts graphemes rather than bytes, so the cut never splits a character cluster;
    // newlines have already become spaces to keep the preview on one line.
    if (text::graphemeCount(utf8) <= previewLimit) return line;
    return QString::fromStdString(text::graphemePrefix(utf8, previewLimit)) + QStringLiteral("\u2026");
}

} // namespace vivirov
