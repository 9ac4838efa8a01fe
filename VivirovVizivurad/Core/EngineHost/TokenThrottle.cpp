#include "VivirovVizivurad/Core/EngineHost/TokenThrottle.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "VivirovKit/Support/WorkerPool.h"

namespace vivirov {

namespace {

// What a throttle holds between deliveries: the newest token, or every
// piece of text joined.
void hold(std::optional<uint32_t>& held, uint32_t token) { held = token; }
void hold(std::string& held, const std::string& piece) { held += piece; }
bool holdsSomething(const std::optional<uint32_t>& held) { return held.has_value(); }
bool holdsSomething(const std::string& held) { return !held.empty(); }
uint32_t delivered(const std::optional<uint32_t>& held) { return *held; }
const std::string& delivered(const std::string& held) { return held; }

} // namespace

template <class Held, class Sink>
struct TokenThrottle::State : std::enable_shared_from_this<State<Held, Sink>> {
    State(Sink s, uint64_t i, ClockTimer& t) : sink(std::move(s)), interval(i), timer(t) {}

    // Guards the fields below; never held while the sink runs, so a sink may
    // feed its own throttle.
    std::mutex mutex;
    std::condition_variable drained;
    uint64_t lastEmit = 0;
    Held pending{};
    bool scheduled = false;
    // Deliveries taken but not yet handed to the sink, in order. One thread
    // at a time hands them over, so they never overlap.
    std::deque<Held> outbox;
    uint64_t taken = 0, handed = 0;
    bool delivering = false;
    std::thread::id deliverer;
    const Sink sink;
    const uint64_t interval;
    ClockTimer& timer;

    template <class Value>
    void push(const Value& value) {
        std::unique_lock lock(mutex);
        hold(pending, value);
        const uint64_t now = timer.clock().uptimeNanos();
        const uint64_t elapsed = now - lastEmit;
        if (elapsed >= interval) {
            lastEmit = now;
            emit(lock);
            return;
        }
        if (scheduled) return;
        scheduled = true;
        lock.unlock();
        // The timer's one thread only hands the flush on: a slow sink must
        // not hold up the other throttles' flushes.
        timer.after(interval - elapsed, [weak = this->weak_from_this()] {
            WorkerPool::shared().submit([weak] {
                if (auto self = weak.lock()) self->flush(false);
            });
        });
    }

    // `explicitly`: a caller's flush, which returns only once everything
    // pushed before it has reached the sink (unless it is the sink itself
    // that flushes, which cannot wait for its own delivery).
    void flush(bool explicitly) {
        std::unique_lock lock(mutex);
        scheduled = false;
        // A flush that finds nothing is no delivery: the interval still
        // counts from the last one.
        if (holdsSomething(pending)) {
            lastEmit = timer.clock().uptimeNanos();
            emit(lock);
        }
        if (!explicitly || deliverer == std::this_thread::get_id()) return;
        const uint64_t mine = taken;
        drained.wait(lock, [&] { return handed >= mine; });
    }

    // Takes what is held and hands the outbox to the sink, unless another
    // thread already does; that one then delivers this too, in order.
    void emit(std::unique_lock<std::mutex>& lock) {
        outbox.push_back(std::exchange(pending, Held{}));
        ++taken;
        if (delivering) return;
        delivering = true;
        deliverer = std::this_thread::get_id();
        struct Done {
            State& state;
            std::unique_lock<std::mutex>& lock;
            ~Done() {
                if (!lock.owns_lock()) lock.lock();
                state.handed = state.taken - state.outbox.size(); // a sink that threw counts as done
                state.delivering = false;
                state.deliverer = {};
                state.drained.notify_all();
            }
        } done{*this, lock};
        while (!outbox.empty()) {
            Held next = std::move(outbox.front());
            outbox.pop_front();
            lock.unlock();
            sink(delivered(next));
            lock.lock();
            ++handed;
        }
    }
};

TokenThrottle::TokenSink TokenThrottle::wrap(TokenSink onToken, uint64_t intervalNanos, ClockTimer& timer) {
    return wrapWithFlush(std::move(onToken), intervalNanos, timer).push;
}

TokenThrottle::TokenThrottleSink TokenThrottle::wrapWithFlush(TokenSink onToken, uint64_t intervalNanos,
                                                              ClockTimer& timer) {
    auto state = std::make_shared<State<std::optional<uint32_t>, TokenSink>>(std::move(onToken), intervalNanos,
                                                                             timer);
    return {[state](uint32_t token) { state->push(token); }, [state] { state->flush(true); }};
}

TokenThrottle::TextThrottle TokenThrottle::wrapStringWithFlush(TextSink onPiece, uint64_t intervalNanos,
                                                               ClockTimer& timer) {
    auto state = std::make_shared<State<std::string, TextSink>>(std::move(onPiece), intervalNanos, timer);
    return {[state](const std::string& piece) {
                if (!piece.empty()) state->push(piece);
            },
            [state] { state->flush(true); }};
}

} // namespace vivirov
