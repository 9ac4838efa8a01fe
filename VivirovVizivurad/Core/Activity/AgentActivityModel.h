#pragma once
#include <QDateTime>
#include <QObject>

#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "VivirovKit/Agentic/AgentEvent.h"
#include "VivirovKit/Support/UUID.h"

namespace vivirov {

// What the agents are doing now and did recently: a bounded history of turns,
// rounds and tool calls, a one-line status of the running work and whether
// any turn runs. Events arrive through feed() from any thread; everything
// else, reads included, happens on the GUI thread.
class AgentActivityModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    struct ToolRow {
        struct Running {
            std::optional<std::string> partial; // latest partial output, none before the first
            bool operator==(const Running&) const = default;
        };
        struct Done {
            bool ok = false;
            int64_t durationMs = 0;
            std::string outputPreview;
            bool operator==(const Done&) const = default;
        };
        std::string callID; // the key of every later update of the row
        std::string name;
        std::string argsPreview;
        std::variant<Running, Done> state;
        bool operator==(const ToolRow&) const = default;
    };

    struct Entry {
        struct TurnStarted {
            std::string model;
            std::optional<std::string> source;
            bool operator==(const TurnStarted&) const = default;
        };
        struct Round {
            int n = 0, of = 0;
            bool operator==(const Round&) const = default;
        };
        struct TurnFinished {
            std::string summary;
            bool operator==(const TurnFinished&) const = default;
        };
        struct TurnFailed {
            std::string reason;
            bool operator==(const TurnFailed&) const = default;
        };
        using Content = std::variant<TurnStarted, Round, ToolRow, TurnFinished, TurnFailed>;

        UUID id;        // new for every entry; an in-place tool update keeps it
        QDateTime date; // when the entry was made on the GUI thread
        Content content;
        bool operator==(const Entry&) const = default;
    };

    static constexpr int cap = 500;

    // Lives on the GUI thread (create it there first) until the process ends.
    static AgentActivityModel& shared();
    explicit AgentActivityModel(QObject* parent = nullptr);

    // Any thread; returns at once. The event is applied on the GUI thread in
    // a job of its own, so each thread's events keep their order.
    void feed(const AgentEvent& event);
    // Keeps the `count` newest entries (memory pressure).
    void trimHistory(int count);

    const std::deque<Entry>& entries() const { return entries_; }
    bool isRunning() const { return isRunning_; }
    const std::optional<std::string>& currentModel() const { return currentModel_; }
    const std::optional<std::string>& currentSource() const { return currentSource_; }
    const std::optional<std::string>& nowStatus() const { return nowStatus_; }
    double lastTokenRate() const { return lastTokenRate_; }
    int activeTurns() const { return activeTurns_; }

signals:
    // Every applied event, after its effects.
    void eventFed(const vivirov::AgentEvent& event);
    void isRunningChanged(bool running);
    void currentModelChanged();
    void currentSourceChanged();
    void nowStatusChanged();
    void lastTokenRateChanged();
    void activeTurnsChanged();
    // Every mutation of the history; the three before it say which one.
    void entriesChanged();
    void entryAppended();
    void entriesDroppedFromFront(int count);
    void entryUpdated(int index);

private:
    void ingest(const AgentEvent& event);
    void append(Entry::Content content);
    void dropFront(int count);
    void endOneTurn();
    template <class Edit>
    void updateTool(const std::string& callID, Edit edit);
    void setNowStatus(std::optional<std::string> status);

    std::deque<Entry> entries_;
    bool isRunning_ = false;
    std::optional<std::string> currentModel_;
    std::optional<std::string> currentSource_;
    std::optional<std::string> nowStatus_;
    double lastTokenRate_ = 0;
    int activeTurns_ = 0;
};

} // namespace vivirov
