#include "VivirovKit/Providers/ServerProgressWatch.h"

#include <algorithm>

#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Json.h"

namespace vivirov {

namespace {
constexpr double kNanos = 1e9;
constexpr size_t kSlotsBodyLimit = 1 << 20;
} // namespace

ServerProgressWatch::ServerProgressWatch(std::string baseURL, double stallSeconds, double pollSeconds)
    : slotsURL_(std::move(baseURL) + "/slots"),
      stallSeconds_(stallSeconds),
      pollSeconds_(pollSeconds),
      start_(Clock::current().uptimeNanos()),
      lastProgress_(start_) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

ServerProgressWatch::~ServerProgressWatch() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

ServerProgressWatch::Progress ServerProgressWatch::progress() const {
    std::lock_guard lock(mutex_);
    return {tokens_, double(Clock::current().uptimeNanos() - start_) / kNanos, stalled_};
}

std::optional<ServerProgressWatch::Slots> ServerProgressWatch::readSlots(const std::string& slotsBody) {
    auto slots = json::parse(slotsBody);
    if (!slots || !slots->is_array()) return std::nullopt;
    Slots reading;
    for (const auto& slot : *slots) {
        if (!slot.is_object()) return std::nullopt;
        const json::Value* working = slot.contains("is_processing") ? &slot["is_processing"] : nullptr;
        if (!working || !working->is_boolean() || !working->get<bool>()) continue;
        reading.working = true;
        const json::Value* next = json::objectMember(slot, "next_token");
        if (next && next->contains("n_decoded") && (*next)["n_decoded"].is_number_integer())
            reading.tokens = std::max(reading.tokens, (*next)["n_decoded"].get<int64_t>());
    }
    return reading;
}

void ServerProgressWatch::observe(std::optional<Slots> slots) {
    std::lock_guard lock(mutex_);
    if (!slots) return; // no /slots: nothing to judge the server by
    const uint64_t now = Clock::current().uptimeNanos();
    // More tokens are progress, and so is a slot still reading the prompt
    // (working, none decoded yet); an idle server is working on nothing.
    const bool moved = slots->working && (!tokens_ || slots->tokens != *tokens_ || slots->tokens == 0);
    if (moved) lastProgress_ = now;
    if (slots->working) tokens_ = slots->tokens;
    if (double(now - lastProgress_) / kNanos >= stallSeconds_) stalled_ = true;
}

void ServerProgressWatch::run(std::stop_token stop) {
    Clock& clock = Clock::current();
    // Counted from the watch's making, not from when this thread got going.
    uint64_t next = start_;
    while (!stop.stop_requested()) {
        next += uint64_t(pollSeconds_ * kNanos);
        if (!clock.sleepUntil(next, stop)) return;
        HTTPRequest request;
        request.url = slotsURL_;
        request.timeoutInterval = std::max(1.0, pollSeconds_ * 5);
        request.totalTimeout = request.timeoutInterval;
        std::optional<Slots> slots;
        try {
            slots = readSlots(LLMProviderSupport::readBody(request, stop, kSlotsBodyLimit));
        } catch (...) {
            // No /slots (an older server, or one started without it): no count.
        }
        observe(slots);
        // A poll that took longer than its interval is followed by one at
        // once, then the pace resumes (no burst of the polls it missed).
        const uint64_t interval = uint64_t(pollSeconds_ * kNanos), now = clock.uptimeNanos();
        if (now > interval) next = std::max(next, now - interval);
    }
}

std::string ServerProgressWatch::elapsedText(double seconds) {
    const auto whole = int64_t(std::max(0.0, seconds));
    return whole >= 60 ? std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s"
                       : std::to_string(whole) + " s";
}

std::string ServerProgressWatch::describe(const Progress& progress) {
    if (!progress.tokens) return {};
    const int64_t n = *progress.tokens;
    return std::to_string(n) + (n == 1 ? " token" : " tokens") + " written so far";
}

} // namespace vivirov
