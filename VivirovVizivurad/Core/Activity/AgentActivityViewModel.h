#pragma once
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>
#include <string>

#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"

namespace vivirov {

// What the mission-control panel shows for the activity model's state: the
// header, the status row and one description per history entry. Plain
// functions of their inputs, so tests read them without a window.
class AgentActivityViewModel {
public:
    enum class Tone { accent, secondary, tertiary, primary, gold, violet, danger };

    struct Header {
        bool running = false;
        QString title;     // "MISSION CONTROL"
        QString model;     // empty: none shown
        QString rate;      // empty: none shown
        QString idle;      // "IDLE" while idle, else empty
        bool operator==(const Header&) const = default;
    };

    struct Row {
        enum class Kind { turn, round, tool, footer };
        Kind kind = Kind::turn;
        QString title;                 // model, "ROUND n / of", tool name or footer text
        QString time;                  // "HH:mm:ss"; empty for rounds
        QString badge;                 // the turn's source in upper case
        Tone badgeTone = Tone::violet; // gold for exactly "Dispatch"
        bool ok = true;                // footers and finished tools
        bool running = false;          // tools still running
        QString duration;              // finished tools
        bool operator==(const Row&) const = default;
    };

    struct Preview {
        QString title; // "ARGS", "OUTPUT" or "OUTPUT · PARTIAL"
        QString text;
        bool operator==(const Preview&) const = default;
    };

    static constexpr const char* title = "MISSION CONTROL";
    static constexpr const char* emptyHint = "Agent activity will stream here live.";
    static constexpr const char* showDetails = "Show arguments and output preview";
    static constexpr const char* hideDetails = "Hide details";

    static Header header(bool running, const std::optional<std::string>& model, double tps);
    // The status row's text: the status, or "Working…" when there is none.
    static QString nowText(const std::optional<std::string>& status);
    static Row row(const AgentActivityModel::Entry& entry);
    // The blocks an expanded tool row shows, in order.
    static std::vector<Preview> previews(const AgentActivityModel::ToolRow& tool);

    static QString durationText(int64_t ms);
    static QString rateText(double tps);
    static QString timeText(const QDateTime& date);

    AgentActivityViewModel() = delete;
};

} // namespace vivirov
