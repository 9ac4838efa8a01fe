#pragma once
#include <QObject>

#include <optional>
#include <string>
#include <vector>

#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovVizivurad/Core/Activity/StreamBuf.h"

namespace vivirov {

// Per-agent stream entries of a swarm chat and one unified text. State
// only: nothing fills it yet.
class SwarmChatModel : public QObject {
    Q_OBJECT
public:
    struct AgentStream {
        enum class Status { queued, running, done };
        uint32_t id = 0; // the agent id, its identity in lists
        AgentScheduler::AgentRole role = AgentScheduler::AgentRole::coordinator;
        int tokens = 0;
        Status status = Status::queued;
        bool operator==(const AgentStream&) const = default;
    };

    using QObject::QObject;

    const std::vector<AgentStream>& streams() const { return streams_; }
    const std::string& unifiedText() const { return unifiedText_; }
    bool isRunning() const { return isRunning_; }
    const std::optional<std::string>& lastError() const { return lastError_; }

signals:
    void streamsChanged();
    void unifiedTextChanged();
    void isRunningChanged();
    void lastErrorChanged();

private:
    std::vector<AgentStream> streams_;
    std::string unifiedText_;
    bool isRunning_ = false;
    std::optional<std::string> lastError_;
    StreamBuf buf_;
};

} // namespace vivirov
