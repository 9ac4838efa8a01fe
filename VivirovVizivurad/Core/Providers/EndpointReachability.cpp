/*
 * Runs one probe loop for the whole window. answers registers a base URL in watched_ and starts
 * the worker on first use. run copies watched_, probes each base's /health page, and queues the
 * results to the GUI thread, where note stores them in answers_ and emits changed only on a
 * change. watched_ and stopped_ are shared with the worker under mutex_; answers_ is used on the
 * GUI thread alone.
 */
#include "VivirovVizivurad/Core/Providers/EndpointReachability.h"

#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <vector>

#include "VivirovKit/Fleet/HealthProbe.h"
#include "VivirovKit/Providers/OpenAIProvider.h"
#include "VivirovKit/Providers/WholeAnswer.h"
#include "VivirovVizivurad/Core/Providers/ProviderAddress.h"

namespace vivirov {

EndpointReachability& EndpointReachability::shared() {
    // Made with new and held only by this static, so it lasts until the process ends; the quit
    // connection is made only when an application object exists at the first call.
    static EndpointReachability* made = [] {
        auto* service = new EndpointReachability;
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, service, &EndpointReachability::stop);
        return service;
    }();
    return *made;
}

EndpointReachability::EndpointReachability() = default;

EndpointReachability::~EndpointReachability() { stop(); }

void EndpointReachability::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    loop_.request_stop();
    wake_.notify_all();
    // Joining only a started thread lets stop run twice, before any probe, and again from the
    // destructor.
    if (loop_.joinable()) loop_.join();
}

std::optional<bool> EndpointReachability::answers(const std::string& base) {
    {
        std::lock_guard lock(mutex_);
        // Only a newly added base wakes the loop; asking again for a known one does not.
        if (watched_.insert(base).second) wake_.notify_all();
        if (!stopped_ && !loop_.joinable()) loop_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    auto known = answers_.find(base);
    if (known == answers_.end()) return std::nullopt;
    return known->second;
}

std::optional<bool> EndpointReachability::answers(const LLMProvider& provider) {
    if (!isKeylessLocal(provider)) return std::nullopt;
    return answers(static_cast<const OpenAIProvider&>(provider).baseURL());
}

Reach EndpointReachability::reach(const std::string& base) {
    const auto known = answers(base);
    // None before the first probe reads as checking, true as answers, false as silent.
    return !known ? Reach::checking : *known ? Reach::answers : Reach::silent;
}

Reach EndpointReachability::reach(const LLMProvider& provider) {
    if (!isKeylessLocal(provider)) return Reach::notLocal;
    return reach(static_cast<const OpenAIProvider&>(provider).baseURL());
}

void EndpointReachability::note(const std::string& base, bool answering) {
    // Whatever answers there after a silence may be another server (one
    // restarted with tools turned on): it is asked afresh.
    if (!answering) WholeAnswer::forgetRefusalsAt(base);
    auto [entry, added] = answers_.try_emplace(base, answering);
    // A repeated answer emits nothing, so listeners redraw only when a base turns from answering
    // to silent or back.
    if (!added && entry->second == answering) return;
    entry->second = answering;
    emit changed();
}

void EndpointReachability::run(std::stop_token stop) {
    const HealthProbe::Timing timing{std::chrono::milliseconds(requestMillis), std::chrono::milliseconds(requestMillis)};
    // The queued lambda holds a QPointer, so results that arrive after the object is gone are
    // dropped.
    QPointer<EndpointReachability> self(this);
    std::set<std::string> probed;
    while (!stop.stop_requested()) {
        std::vector<std::string> bases;
        {
            std::lock_guard lock(mutex_);
            bases.assign(watched_.begin(), watched_.end());
        }
        std::vector<std::string> urls;
        for (const auto& base : bases) urls.push_back(base + "/health");
        const std::vector<bool> up = HealthProbe::probeAll(urls, timing);
        probed.insert(bases.begin(), bases.end());
        QMetaObject::invokeMethod(
            this,
            [self, bases, up] {
                if (!self) return;
                // Results are matched to bases by position.
                for (size_t i = 0; i < bases.size(); ++i) self->note(bases[i], up[i]);
            },
            Qt::QueuedConnection);
        // A newly watched base is probed at once; the others after the interval.
        std::unique_lock lock(mutex_);
        // The wait also ends on a stop request, which the loop condition then sees.
        wake_.wait_for(lock, stop, std::chrono::milliseconds(intervalMillis), [&] {
            for (const auto& base : watched_)
                if (!probed.contains(base)) return true;
            return false;
        });
    }
}

} // namespace vivirov
