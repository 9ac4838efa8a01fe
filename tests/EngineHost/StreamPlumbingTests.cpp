// The pieces between engine threads and the GUI thread: throttles on a fake
// clock, the ring, and the byte bridge into the coalescer.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/EngineHost/QuintoraStreamBridge.h"
#include "VivirovVizivurad/Core/EngineHost/TokenRingBuffer.h"
#include "VivirovVizivurad/Core/EngineHost/TokenThrottle.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;
using test::waitUntil;

namespace {

// Nanoseconds per millisecond, the unit that the fake clock and the throttle intervals use.
constexpr uint64_t kMs = 1'000'000;

// Locked because deferred deliveries run on the timer's thread while the test thread reads the
// results.
template <class T>
struct Recorder {
    std::mutex mutex;
    std::vector<T> items;
    void add(T v) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(v));
    }
    std::vector<T> get() {
        std::lock_guard lock(mutex);
        return items;
    }
};

// timer_ is declared after clock_, so it is built after the clock and destroyed before it.
class ThrottleTest : public ::testing::Test {
protected:
    FakeClock clock_;
    ClockTimer timer_{clock_};
};

} // namespace

// The first token goes through at once. Tokens pushed within the interval are held, and only the
// newest held token is kept, so 2 is replaced by 3.
TEST_F(ThrottleTest, TokenFormDeliversAtOnceThenOnlyTheNewestHeldToken) {
    auto got = std::make_shared<Recorder<uint32_t>>();
    auto push = TokenThrottle::wrap([got](uint32_t t) { got->add(t); }, 100 * kMs, timer_);
    push(1);
    clock_.advance(5 * kMs);
    push(2);
    clock_.advance(5 * kMs);
    push(3);
    EXPECT_EQ(got->get(), std::vector<uint32_t>{1});

    // At 99 ms the deferred delivery is not yet due; it comes due at exactly 100 ms.
    clock_.advance(89 * kMs); // 99 ms after the first delivery
    EXPECT_EQ(got->get(), std::vector<uint32_t>{1});
    clock_.advance(1 * kMs);
    // The deferred delivery runs on the timer's thread, so the test polls rather than checking at
    // once.
    ASSERT_TRUE(waitUntil([&] { return got->get().size() == 2; }));
    EXPECT_EQ(got->get(), (std::vector<uint32_t>{1, 3}));

    clock_.advance(100 * kMs);
    // Once a full interval has passed since the last delivery, a push is delivered at once instead
    // of being held.
    push(4); // a full interval later: at once
    EXPECT_EQ(got->get(), (std::vector<uint32_t>{1, 3, 4}));
}

TEST_F(ThrottleTest, TextFormJoinsHeldPiecesAndAnExplicitFlushLeavesTheDeferredOneNothing) {
    auto got = std::make_shared<Recorder<std::string>>();
    auto throttle = TokenThrottle::wrapStringWithFlush([got](const std::string& s) { got->add(s); },
                                                       TokenThrottle::kFrameNanos, timer_);
    // The empty piece adds nothing, and b and c are joined into one delivery instead of being kept
    // as separate pieces.
    throttle.push("a");
    throttle.push("");
    clock_.advance(1 * kMs);
    throttle.push("b");
    throttle.push("c");
    EXPECT_EQ(got->get(), std::vector<std::string>{"a"});
    throttle.flush();
    EXPECT_EQ(got->get(), (std::vector<std::string>{"a", "bc"}));

    clock_.advance(20 * kMs); // the deferred flush comes due and finds nothing
    // Waits until the timer has finished its now-empty deferred run, so d is not folded into that
    // run.
    ASSERT_TRUE(waitUntil([&] { return timer_.isSettled(); }));
    throttle.push("d"); // 20 ms after the last delivery: at once
    throttle.push("e");
    clock_.advance(20 * kMs);
    ASSERT_TRUE(waitUntil([&] { return got->get().size() == 4; }));
    EXPECT_EQ(got->get(), (std::vector<std::string>{"a", "bc", "d", "e"}));
}

TEST_F(ThrottleTest, AThrottleDroppedBeforeItsFlushDeliversNothingMore) {
    auto got = std::make_shared<Recorder<std::string>>();
    {
        // The throttle goes out of scope while lost is still held, and its pending flush must then
        // deliver nothing.
        auto throttle = TokenThrottle::wrapStringWithFlush([got](const std::string& s) { got->add(s); }, 50 * kMs,
                                                           timer_);
        throttle.push("kept");
        throttle.push("lost");
    }
    clock_.advance(60 * kMs);
    // Waits until the timer has woken at 60 ms, so the check runs after the point where lost would
    // have been delivered.
    ASSERT_TRUE(waitUntil([&] { return clock_.sleepers() == 0; }));
    EXPECT_EQ(got->get(), std::vector<std::string>{"kept"});
}

// Four threads of 500 one-letter pieces each add up to 2000 letters. Joining and dropping may
// regroup the text, but the final flush must account for every letter.
TEST_F(ThrottleTest, ManyProducersLoseNoText) {
    auto got = std::make_shared<Recorder<std::string>>();
    auto throttle = TokenThrottle::wrapStringWithFlush([got](const std::string& s) { got->add(s); },
                                                       TokenThrottle::kFrameNanos, timer_);
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) throttle.push(std::string(1, char('a' + t)));
        });
    for (auto& p : producers) p.join();
    throttle.flush();
    size_t letters = 0;
    for (const auto& s : got->get()) letters += s.size();
    EXPECT_EQ(letters, 2000u);
}

TEST_F(ThrottleTest, ASinkMayFeedItsOwnThrottle) {
    auto got = std::make_shared<Recorder<std::string>>();
    // The sink holds only a weak pointer, because a shared one stored in the throttle's own sink
    // would keep the throttle alive for ever.
    auto throttle = std::make_shared<TokenThrottle::TextThrottle>();
    *throttle = TokenThrottle::wrapStringWithFlush(
        [got, weak = std::weak_ptr(throttle)](const std::string& s) {
            got->add(s);
            // The sink pushes and flushes from inside a delivery, which must not deadlock on the
            // throttle's own lock.
            if (auto self = weak.lock(); self && s == "ping") {
                self->push("pong");
                self->flush();
            }
        },
        TokenThrottle::kFrameNanos, timer_);
    // On its own thread: a throttle that deadlocks fails the test instead of hanging it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread([throttle, finished] {
        throttle->push("ping");
        *finished = true;
    }).detach();
    ASSERT_TRUE(waitUntil([&] { return finished->load(); }));
    EXPECT_EQ(got->get(), (std::vector<std::string>{"ping", "pong"}));
}

TEST_F(ThrottleTest, ASlowSinkHoldsUpNoOtherThrottlesFlush) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    auto slow = std::make_shared<Recorder<std::string>>();
    auto other = std::make_shared<Recorder<std::string>>();
    // Blocks inside its deferred delivery of held until the gate opens at the end of the test.
    auto slowThrottle = TokenThrottle::wrapStringWithFlush(
        [slow, open](const std::string& s) {
            slow->add(s);
            if (s == "held") open.wait();
        },
        50 * kMs, timer_);
    auto otherThrottle =
        TokenThrottle::wrapStringWithFlush([other](const std::string& s) { other->add(s); }, 50 * kMs, timer_);
    // First pieces go through at once. held (at 0 ms) and second (at 10 ms) are both held, and
    // both come due when the clock reaches 60 ms.
    slowThrottle.push("first");
    slowThrottle.push("held");
    otherThrottle.push("first");
    clock_.advance(10 * kMs);
    otherThrottle.push("second");

    clock_.advance(50 * kMs); // both deferred flushes come due; the slow sink blocks in its own
    ASSERT_TRUE(waitUntil([&] { return slow->get().size() == 2; }));
    // The other throttle's second piece arrives while the slow sink is still blocked.
    EXPECT_TRUE(waitUntil([&] { return other->get().size() == 2; }));
    // Opening the gate lets the blocked job return before the throttles and the timer are
    // destroyed.
    gate.set_value();
    EXPECT_EQ(other->get(), (std::vector<std::string>{"first", "second"}));
}

TEST(TokenRingBuffer, KeepsTheOldestAndCountsRefusedPushes) {
    struct Case {
        int capacity;
        int pushes;
        std::vector<int> drained;
        int dropped;
    };
    // A ring that is full refuses new items and counts each refusal, keeping the oldest items. A
    // capacity of 0 still holds two items, as its row shows.
    const Case cases[] = {
        {0, 3, {0, 1}, 1},
        {4, 5, {0, 1, 2, 3}, 1},
        {4, 4, {0, 1, 2, 3}, 0},
    };
    for (const auto& c : cases) {
        TokenRingBuffer<int> ring(c.capacity);
        for (int i = 0; i < c.pushes; ++i) ring.push(i);
        EXPECT_EQ(ring.drainAll(), c.drained) << c.capacity;
        EXPECT_EQ(ring.droppedCount(), c.dropped);
        EXPECT_TRUE(ring.isEmpty());
        EXPECT_TRUE(ring.drainAll().empty());
    }
    // Wrapping around keeps the order.
    TokenRingBuffer<std::string> ring(3);
    // Draining two of the three slots moves the start, so the next three pushes wrap past the end
    // of the storage.
    ring.push("a");
    ring.push("b");
    ring.drainAll();
    for (const char* s : {"c", "d", "e"}) EXPECT_TRUE(ring.push(s));
    EXPECT_FALSE(ring.push("f"));
    EXPECT_EQ(ring.drainAll(), (std::vector<std::string>{"c", "d", "e"}));
}

namespace {

class BridgeTest : public ::testing::Test {
protected:
    // Feeds bytes through the C-style callback, with the bridge passed as its context pointer.
    void send(uint32_t agent, const std::string& bytes, bool final = false) {
        quintoraBytesTrampoline(agent, bytes.data(), uint32_t(bytes.size()), final, &bridge_);
    }
    // Drains everything buffered so far, so each check sees only what arrived since the previous
    // drain.
    std::string buffered() { return coalescer_->drain(0).text; }

    // Declared before bridge_, which is built from it.
    std::shared_ptr<StreamCoalescer> coalescer_ = std::make_shared<StreamCoalescer>();
    QuintoraStreamBridge bridge_{coalescer_};
    UUID first_ = UUID::random();
};

} // namespace

TEST_F(BridgeTest, CharactersSplitAcrossPiecesArriveWholePerAgent) {
    bridge_.begin(first_, 1);
    // An incomplete UTF-8 lead byte is carried for its agent, and whole characters are released as
    // soon as they complete. For example, the piece A9 t C3 finishes é, passes t and carries the
    // new C3.
    send(7, "\xC3");
    EXPECT_EQ(buffered(), "");
    send(7, "\xA9t\xC3");
    EXPECT_EQ(buffered(), "\xC3\xA9t");
    send(7, "\xA9");
    EXPECT_EQ(buffered(), "\xC3\xA9");

    // Two agents interleaved byte by byte: "ü" from 1, "ñ" from 2.
    send(1, "\xC3");
    // Each agent keeps its own carried bytes, so interleaved pieces still form ü and ñ.
    send(2, "\xC3");
    send(1, "\xBC");
    send(2, "\xB1");
    EXPECT_EQ(buffered(), "\xC3\xBC\xC3\xB1");

    // A final piece without bytes flushes what is carried and forgets the agent.
    send(3, "x\xE2\x82");
    // The final piece turns the two carried bytes of an unfinished character into EF BF BD,
    // UTF-8's replacement character.
    send(3, "", true);
    EXPECT_EQ(buffered(), "x\xEF\xBF\xBD");
    send(3, "\xAC"); // a lone continuation byte now: nothing is carried for 3
    EXPECT_EQ(buffered(), "\xEF\xBF\xBD");

    // A null context pointer drops the piece.
    quintoraBytesTrampoline(1, "a", 1, false, nullptr);
    EXPECT_EQ(buffered(), "");
    // Text is aimed at the message named by the most recent begin.
    EXPECT_EQ(coalescer_->drain(0).target, first_);
}

// Pieces of a stream begun in the previous turn never land in the new turn's
// message, also when they arrive after the new turn began.
TEST_F(BridgeTest, TheOldTurnsTailStaysOutOfTheNewTurn) {
    // begin discards each agent's carried bytes. It also treats a stream still open from the old
    // turn as belonging to that turn, so its later pieces are dropped until the stream ends.
    bridge_.begin(first_, 1);
    send(5, "old ");
    send(5, "\xC3"); // carried into the next turn: dropped by begin
    EXPECT_EQ(buffered(), "old ");

    const UUID second = UUID::random();
    bridge_.begin(second, 2);
    send(5, "\xA9 tail");
    send(6, "new");
    EXPECT_EQ(buffered(), "new");
    // After its final piece, agent 5's next stream counts as new and lands in the current turn.
    send(5, "", true); // the old stream ends
    send(5, " again");  // a new stream of agent 5 belongs to turn 2
    auto drained = coalescer_->drain(0);
    EXPECT_EQ(drained.text, " again");
    EXPECT_EQ(drained.target, second);
}

TEST_F(BridgeTest, ConcurrentAgentsEachKeepTheirText) {
    bridge_.begin(first_, 1);
    // 2 + 3 + 4 bytes, so 9 bytes per word. Four agents times 200 words give 7200 bytes, which is
    // word.size() * 800.
    const std::string word = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82"; // é € 🙂
    std::vector<std::thread> agents;
    for (uint32_t a = 0; a < 4; ++a)
        agents.emplace_back([&, a] {
            for (int i = 0; i < 200; ++i)
                for (char byte : word) send(a, std::string(1, byte));
            send(a, "", true);
        });
    for (auto& t : agents) t.join();
    const std::string all = buffered();
    EXPECT_EQ(all.size(), word.size() * 800);
    // No character was split across agents, because any broken one would show up as a replacement
    // character.
    EXPECT_EQ(all.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(ClockTimer, StopEndsTheThreadMidWaitAndDropsPendingAndLaterJobs) {
    // The job is due in 1000 ms, but the clock is never advanced that far before the stop.
    FakeClock clock; // never reaches the job: stopping must not wait for it
    ClockTimer timer(clock);
    auto held = std::make_shared<int>(0);
    std::atomic<bool> ran{false};
    timer.after(1'000 * kMs, [held, &ran] { ran = true; });
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));
    timer.stop();
    // A use count back to 1 shows that stop destroyed the pending job along with what it captured.
    EXPECT_EQ(held.use_count(), 1);
    timer.after(0, [held, &ran] { ran = true; });
    // A job scheduled after the stop is dropped at once rather than queued.
    EXPECT_EQ(held.use_count(), 1);
    // Advancing the clock past both deadlines runs nothing, since no thread remains to run them.
    clock.advance(2'000 * kMs);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(timer.firedCount(), 0u);
    timer.stop(); // a second stop, and the destructor's, find nothing left to end
}
