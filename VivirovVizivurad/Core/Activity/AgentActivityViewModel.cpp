/*
 * Turns the activity model's state into display texts and flags for the panel and keeps no state
 * of its own. header() and nowText() describe the top of the panel. row() maps each history
 * entry's content kind to a Row through std::visit, and previews() lists a tool row's expandable
 * blocks. The small helpers format durations, token rates and clock times for these.
 */
#include "VivirovVizivurad/Core/Activity/AgentActivityViewModel.h"

namespace vivirov {
namespace {

using Model = AgentActivityModel;

QString text(const std::string& s) { return QString::fromStdString(s); }

} // namespace

AgentActivityViewModel::Header AgentActivityViewModel::header(bool running, const std::optional<std::string>& model,
                                                              double tps) {
    Header h;
    h.running = running;
    h.title = QString::fromUtf8(title);
    if (running) {
        // A running header with no known model leaves the model text empty, so no model is shown.
        if (model) h.model = text(*model);
        h.rate = rateText(tps);
    } else {
        // Model and rate stay hidden while idle even when they are known.
        h.idle = QStringLiteral("IDLE");
    }
    return h;
}

QString AgentActivityViewModel::nowText(const std::optional<std::string>& status) {
    return status ? text(*status) : QStringLiteral("Working\u2026");
}

AgentActivityViewModel::Row AgentActivityViewModel::row(const Model::Entry& entry) {
    Row r;
    r.time = timeText(entry.date);
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Model::Entry::TurnStarted>) {
                r.kind = Row::Kind::turn;
                r.title = text(c.model);
                if (c.source) {
                    r.badge = text(*c.source).toUpper();
                    // Only the exact source "Dispatch" is gold; any other spelling, including
                    // other letter case, is violet. The badge text is upper-cased either way.
                    r.badgeTone = *c.source == "Dispatch" ? Tone::gold : Tone::violet;
                }
            } else if constexpr (std::is_same_v<C, Model::Entry::Round>) {
                r.kind = Row::Kind::round;
                r.title = QStringLiteral("ROUND %1 / %2").arg(c.n).arg(c.of);
                // Rounds show no time, so this clears the time set before the visit.
                r.time.clear();
            } else if constexpr (std::is_same_v<C, Model::ToolRow>) {
                r.kind = Row::Kind::tool;
                r.title = text(c.name);
                // A running tool sets running, keeps ok true and leaves the duration empty.
                if (const auto* done = std::get_if<Model::ToolRow::Done>(&c.state)) {
                    r.ok = done->ok;
                    r.duration = durationText(done->durationMs);
                } else {
                    r.running = true;
                }
            } else if constexpr (std::is_same_v<C, Model::Entry::TurnFinished>) {
                r.kind = Row::Kind::footer;
                r.title = QStringLiteral("Turn complete \u2014 ") + text(c.summary);
            } else if constexpr (std::is_same_v<C, Model::Entry::TurnFailed>) {
                r.kind = Row::Kind::footer;
                // Only a failed turn sets ok false; finished turns keep the default true.
                r.ok = false;
                r.title = QStringLiteral("Turn failed \u2014 ") + text(c.reason);
            }
        },
        entry.content);
    return r;
}

std::vector<AgentActivityViewModel::Preview> AgentActivityViewModel::previews(const Model::ToolRow& tool) {
    std::vector<Preview> out;
    if (!tool.argsPreview.empty()) out.push_back({QStringLiteral("ARGS"), text(tool.argsPreview)});
    if (const auto* done = std::get_if<Model::ToolRow::Done>(&tool.state)) {
        if (!done->outputPreview.empty()) out.push_back({QStringLiteral("OUTPUT"), text(done->outputPreview)});
    } else if (const auto& partial = std::get<Model::ToolRow::Running>(tool.state).partial;
               partial && !partial->empty()) {
        out.push_back({QStringLiteral("OUTPUT \u00B7 PARTIAL"), text(*partial)});
    }
    return out;
}

QString AgentActivityViewModel::durationText(int64_t ms) {
    // Durations above 999 ms show seconds with one decimal, so 1500 gives "1.5 s" while 999 gives
    // "999 ms".
    if (ms > 999) return QString::asprintf("%.1f s", double(ms) / 1000.0);
    return QString::number(ms) + QStringLiteral(" ms");
}

QString AgentActivityViewModel::rateText(double tps) {
    // A rate of zero or less gives an empty text, so no rate is shown; 41.6 gives "42 tok/s".
    return tps > 0 ? QString::asprintf("%.0f tok/s", tps) : QString();
}

// Shows the entry's local time on a 24-hour clock, for example 14:05:09.
QString AgentActivityViewModel::timeText(const QDateTime& date) { return date.toString(QStringLiteral("HH:mm:ss")); }

} // namespace vivirov
