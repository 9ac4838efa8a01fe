/*
 * Runs the stack health loop behind a shared monitor. start() launches a jthread that repeats
 * probeOnce(), queues publish() with the result and sleeps the pause. probeOnce() asks the
 * primary's "/props" on an async task while HealthProbe checks the four health URLs, and joins
 * both into one Cycle. publish() alone writes the flags, the context label and the cycle count, so
 * they change together under one changed().
 */
#include "VivirovVizivurad/Core/Status/StackHealthMonitor.h"

#include <QCoreApplication>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "VivirovKit/Fleet/HealthProbe.h"
#include "VivirovKit/Fleet/LocalServerPorts.h"
#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/EngineHost/HardwareProfile.h"

namespace vivirov {
namespace {

// The order of these ports is the order of up_: rizeru, bridge, rozazu, micro.
constexpr std::array<int, 4> kPorts{8080, 8090, 8095, 8100};
constexpr int kPrimaryPort = 8080;

QString detectedHardwareLabel() { return QString::fromStdString(HardwareProfile::detect().label); }

} // namespace

StackHealthMonitor& StackHealthMonitor::shared() {
    static StackHealthMonitor* monitor = [] {
        auto* made = new StackHealthMonitor;
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, &StackHealthMonitor::stop);
        return made;
    }();
    return *monitor;
}

StackHealthMonitor::StackHealthMonitor(Clock* clock, QObject* parent)
    : QObject(parent), clock_(clock), session_(std::make_unique<HTTPSession>()), hwLabel_(detectedHardwareLabel()) {}

StackHealthMonitor::~StackHealthMonitor() { stop(); }

void StackHealthMonitor::start() {
    if (started_) return;
    started_ = true;
    hwLabel_ = detectedHardwareLabel();
    emit changed();
    loop_ = std::jthread([this](std::stop_token stop) {
        // Resolved on the worker, so a null clock means whatever Clock::current() gives there.
        Clock& clock = clock_ ? *clock_ : Clock::current();
        while (!stop.stop_requested()) {
            const Cycle cycle = probeOnce();
            // A stop requested during the probes skips this cycle's publish.
            if (stop.stop_requested()) break;
            // publish() runs on the monitor's own thread, not the worker; the cycle is copied into
            // the queued call.
            QMetaObject::invokeMethod(this, [this, cycle] { publish(cycle); }, Qt::QueuedConnection);
            clock.sleepFor(pauseNanos, stop);
        }
    });
}

void StackHealthMonitor::rereadHardwareLabel() {
    const QString label = detectedHardwareLabel();
    if (label == hwLabel_) return;
    hwLabel_ = label;
    emit changed();
}

void StackHealthMonitor::stop() {
    if (!loop_.joinable()) return;
    loop_.request_stop();
    loop_.join();
}

StackHealthMonitor::Cycle StackHealthMonitor::probeOnce() {
    // The context size is asked for beside the health probes, so a silent
    // primary costs one wait per cycle, not two.
    auto nCtx = std::async(std::launch::async, [this]() -> std::optional<int64_t> {
        // The port is whatever LocalServerPorts::resolve gives for 8080, so the request follows a
        // moved primary.
        const int port = LocalServerPorts::resolve(kPrimaryPort);
        HTTPRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/props";
        request.timeoutInterval = requestMillis / 1000.0;
        request.totalTimeout = requestMillis / 1000.0;
        // Pinned to the loopback address, so no proxy stands in for it.
        request.pinnedAddresses = {"127.0.0.1:" + std::to_string(port) + ":127.0.0.1"};
        int status = 0;
        std::string body;
        try {
            session_->perform(
                request, {}, [&](int code) { return (status = code) < 400; },
                [&](std::string_view bytes) {
                    body.append(bytes);
                    // Reading stops once the body reaches 1 MiB (1,048,576 bytes).
                    return body.size() < (1u << 20);
                });
        } catch (...) {
            return std::nullopt;
        }
        // A status of 0 means no response line arrived; it fails here like any status outside 200
        // to 399.
        if (status < 200 || status >= 400) return std::nullopt;
        return parseNCtx(body);
    });
    std::vector<std::string> urls;
    for (int port : kPorts) urls.push_back(HealthProbe::healthURL(port));
    const std::chrono::milliseconds limit(requestMillis);
    const std::vector<bool> up = HealthProbe::probeAll(urls, {limit, limit});
    Cycle cycle;
    for (size_t i = 0; i < kPorts.size(); ++i) cycle.up[i] = up[i];
    // Waits for the "/props" task, which ran alongside the health probes.
    cycle.nCtx = nCtx.get();
    return cycle;
}

void StackHealthMonitor::publish(const Cycle& cycle) {
    // The four flags are replaced together from the cycle.
    up_ = cycle.up;
    // A missing or malformed answer keeps the last good label.
    if (cycle.nCtx) nCtxLabel_ = ctxLabel(*cycle.nCtx);
    ++cycles_;
    emit changed();
}

std::optional<int64_t> StackHealthMonitor::parseNCtx(std::string_view body) {
    // Parsing without exceptions; malformed text comes back discarded instead of throwing.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto settings = json.find("default_generation_settings");
    if (settings == json.end() || !settings->is_object()) return std::nullopt;
    const auto nCtx = settings->find("n_ctx");
    if (nCtx == settings->end() || !nCtx->is_number_integer()) return std::nullopt;
    // Unsigned values above INT64_MAX are refused; negative integers pass through.
    if (nCtx->is_number_unsigned() && nCtx->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return nCtx->get<int64_t>();
}

QString StackHealthMonitor::ctxLabel(int64_t nCtx) {
    // For example 65536 gives "ctx 64k", 1500 gives "ctx 1k" and 1000 gives "ctx 0k".
    return QStringLiteral("ctx ") + QString::number(nCtx / 1024) + QStringLiteral("k");
}

} // namespace vivirov
