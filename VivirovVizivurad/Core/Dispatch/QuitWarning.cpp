#include "VivirovVizivurad/Core/Dispatch/QuitWarning.h"

#include <QStringList>

namespace vivirov::QuitWarning {

namespace {
constexpr int kNamedJobs = 3;
constexpr int kTaskChars = 60;

QString shortTask(const std::string& objective) {
    QString task = QString::fromStdString(objective).simplified();
    if (task.size() > kTaskChars) task = task.left(kTaskChars - 1).trimmed() + QChar(0x2026);
    return task;
}
} // namespace

std::optional<QString> text(const std::vector<Dispatch>& active, bool answerStreaming) {
    if (active.empty() && !answerStreaming) return std::nullopt;
    QStringList lines;
    if (!active.empty()) {
        const int count = int(active.size());
        lines << (count == 1 ? QStringLiteral("1 co-work job will stop:")
                             : QStringLiteral("%1 co-work jobs will stop:").arg(count));
        for (int i = 0; i < std::min(count, kNamedJobs); ++i) {
            const Dispatch& job = active[size_t(i)];
            const QString state = job.status == Dispatch::Status::running ? QStringLiteral("running")
                                                                           : QStringLiteral("waiting");
            lines << QStringLiteral("\u2022 %1 (%2)").arg(shortTask(job.objective), state);
        }
        if (count > kNamedJobs) lines << QStringLiteral("\u2022 and %1 more").arg(count - kNamedJobs);
    }
    if (answerStreaming) lines << QStringLiteral("The answer being written in the chat will stop where it is.");
    return lines.join(QLatin1Char('\n'));
}

} // namespace vivirov::QuitWarning
