#pragma once
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace vivirov {

class Clock;
class HTTPSession;

// Watches the local model servers on the loopback address: the primary
// ("rizeru", 8080) and the side servers "bridge" (8090), "rozazu" (8095) and
// "micro" (8100). Each cycle probes the four health URLs and the primary's
// "/props" at once, each with a 0.8 s limit, then pauses 5 s. The cycles run
// on a worker; the four flags and the context label are published together
// on the GUI thread. A server counts as up when it answers with a status
// below 500.
class StackHealthMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr uint64_t pauseNanos = 5'000'000'000;
    static constexpr int requestMillis = 800;

    // Made on first use on the GUI thread; its loop ends when the
    // application quits.
    static StackHealthMonitor& shared();

    // The pause is slept on `clock` (the process clock when null). Reads
    // the hardware label; starts nothing.
    explicit StackHealthMonitor(Clock* clock = nullptr, QObject* parent = nullptr);
    // Ends the loop and waits for the cycle under way.
    ~StackHealthMonitor() override;

    bool rizeru() const { return up_[0]; }
    bool bridge() const { return up_[1]; }
    bool rozazu() const { return up_[2]; }
    bool micro() const { return up_[3]; }
    QString nCtxLabel() const { return nCtxLabel_; }
    QString hwLabel() const { return hwLabel_; }
    // Cycles published so far.
    int cycles() const { return cycles_; }
    bool isStarted() const { return started_; }

    // GUI thread. The first call re-reads the hardware label and starts the
    // loop; later calls do nothing.
    void start();
    // GUI thread. Reads the hardware label again (the machine's memory, or
    // VIVIROV_HW_PROFILE, picks it) and tells the watchers when it changed.
    void rereadHardwareLabel();
    // Ends the loop; start() does not restart it.
    void stop();

    // The primary's context size from a "/props" body: the integer
    // default_generation_settings.n_ctx, or none.
    static std::optional<int64_t> parseNCtx(std::string_view body);
    // "ctx 64k": the size over 1024, truncated toward zero.
    static QString ctxLabel(int64_t nCtx);

signals:
    void changed();

private:
    struct Cycle {
        std::array<bool, 4> up{};
        std::optional<int64_t> nCtx;
    };
    Cycle probeOnce();
    void publish(const Cycle& cycle);

    Clock* clock_;
    std::unique_ptr<HTTPSession> session_;
    std::array<bool, 4> up_{};
    QString nCtxLabel_ = QStringLiteral("ctx \u2014"); // a dash until the server says
    QString hwLabel_;
    int cycles_ = 0;
    bool started_ = false;
    std::jthread loop_;
};

} // namespace vivirov
