/*
 * Builds the quit warning from a Running snapshot. It returns none when nothing would stop, and
 * otherwise one line per thing that would stop, joined by newlines: jobs first under a counted
 * heading, then answers, tools and the terminal command.
 */
#include "VivirovVizivurad/Core/Dispatch/QuitWarning.h"

#include <QStringList>

namespace vivirov::QuitWarning {

namespace {
constexpr int kNamedJobs = 3;
constexpr int kTaskChars = 60;

// simplified() turns newlines and runs of spaces into single spaces. A 75-character objective
// keeps its first 59 characters, trimmed, plus an ellipsis, so the result never passes 60.
QString shortTask(const std::string& objective) {
    QString task = QString::fromStdString(objective).simplified();
    if (task.size() > kTaskChars) task = task.left(kTaskChars - 1).trimmed() + QChar(0x2026);
    return task;
}
} // namespace

std::optional<QString> text(const Running& running) {
    const auto& active = running.jobs;
    if (active.empty() && running.answers.empty() && running.tools.empty() && running.terminalCommand.empty())
        return std::nullopt;
    QStringList lines;
    if (!active.empty()) {
        const int count = int(active.size());
        lines << (count == 1 ? QStringLiteral("1 co-work job will stop:")
                             : QStringLiteral("%1 co-work jobs will stop:").arg(count));
        // With five jobs this gives the heading "5 co-work jobs will stop:", three bullets, then
        // "and 2 more". Any status other than running reads as waiting.
        for (int i = 0; i < std::min(count, kNamedJobs); ++i) {
            const Dispatch& job = active[size_t(i)];
            const QString state = job.status == Dispatch::Status::running ? QStringLiteral("running")
                                                                           : QStringLiteral("waiting");
            lines << QStringLiteral("\u2022 %1 (%2)").arg(shortTask(job.objective), state);
        }
        if (count > kNamedJobs) lines << QStringLiteral("\u2022 and %1 more").arg(count - kNamedJobs);
    }
    for (const auto& place : running.answers)
        lines << QStringLiteral("The answer being written in %1 will stop where it is.").arg(QString::fromStdString(place));
    for (const auto& tool : running.tools)
        lines << QStringLiteral("The running %1 call will stop.").arg(QString::fromStdString(tool));
    if (!running.terminalCommand.empty())
        lines << QStringLiteral("The terminal's command will stop: %1").arg(shortTask(running.terminalCommand));
    return lines.join(QLatin1Char('\n'));
}

} // namespace vivirov::QuitWarning
