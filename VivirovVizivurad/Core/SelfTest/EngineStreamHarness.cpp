/*
 * Measures whether the stream coalescer keeps up with a steady producer: a producer thread appends
 * numbered pieces at the token rate while a consumer thread, once per drain frame, runs a takeAll
 * where the interface would (on the GUI thread unless the setup's onGui says otherwise) and counts
 * the characters it gets. Both threads and the drain body share mutex-guarded counters and maxima
 * plus a done flag that stops both loops. After both threads join, the figures go into Measured,
 * checks turns them into failure lines, reportLines formats them, and runIfRequestedAndExit starts
 * the whole run from environment variables.
 */
#include "VivirovVizivurad/Core/SelfTest/EngineStreamHarness.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <thread>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/UUID.h"
#include "VivirovVizivurad/Core/EngineHost/GuiHandoff.h"
#include "VivirovVizivurad/Core/EngineHost/StreamCoalescer.h"
#include "VivirovVizivurad/Core/SelfTest/GateSupport.h"

namespace vivirov {

namespace {

// The one epoch passed to begin and to every append, so all pieces go to the stream this run
// opened.
constexpr int kEpoch = 1;

// The producer and the drain body add to counters while the consumer thread reads produced, so
// every access takes the lock.
class SafeCounter {
public:
    void add(int64_t k) {
        std::lock_guard lock(lock_);
        n_ += k;
    }
    int64_t read() const {
        std::lock_guard lock(lock_);
        return n_;
    }

private:
    mutable std::mutex lock_;
    int64_t n_ = 0;
};

// Keeps the longest step seen; it starts at 0, so a run with no timed steps reports 0.
class SafeMax {
public:
    void raise(int64_t value) {
        std::lock_guard lock(lock_);
        m_ = std::max(m_, value);
    }
    int64_t read() const {
        std::lock_guard lock(lock_);
        return m_;
    }

private:
    mutable std::mutex lock_;
    int64_t m_ = 0;
};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), i.e. code points: "t12 "
// gives 4.
int64_t characterCount(std::string_view text) {
    return std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; });
}

// The shortest text that reads back as `value`, always with a fraction
// ("120.0", "59.94").
std::string floatText(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    // to_chars gives "120" for 120.0, so ".0" is added; text that already has a point, an
    // exponent, "inf" or "nan" is left as it is.
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
}

} // namespace

std::vector<std::string> EngineStreamHarness::checks(const Measured& m) {
    std::vector<std::string> failures;
    const std::string budget = "Hz budget " + std::to_string(m.budgetMicros) + "\xC2\xB5s";
    if (m.maxAppendMicros > m.budgetMicros)
        failures.push_back("maxAppend " + std::to_string(m.maxAppendMicros) + "\xC2\xB5s > " + floatText(m.targetHz) +
                           budget);
    if (m.maxDrainMicros > m.budgetMicros)
        failures.push_back("maxDrain " + std::to_string(m.maxDrainMicros) + "\xC2\xB5s > " + floatText(m.targetHz) +
                           budget);
    if (m.produced >= 1 && m.drainedChars == 0)
        failures.push_back("produced " + std::to_string(m.produced) +
                           " pieces but drained 0 chars (coalescer not flushing)");
    // A third of the request, rounded up: 1000 pieces give a floor of 334.
    const int64_t floor = int64_t(std::ceil(double(m.pieceCount) / 3.0));
    if (m.produced < floor)
        failures.push_back("produced " + std::to_string(m.produced) + " < " + std::to_string(floor) +
                           " (producer starved)");
    return failures;
}

EngineStreamHarness::Result EngineStreamHarness::run(int64_t pieceCount, double tps, double drainHz,
                                                     double targetFrameHz, const Setup& setup) {
    Clock& clock = setup.clock ? *setup.clock : Clock::current();
    StreamCoalescer coalescer;
    coalescer.begin(UUID::random(), kEpoch);
    // The spacing between appends, derived from the token rate: 100 per second gives a 10 ms gap.
    const uint64_t interval = gates::periodNanos(tps);
    SafeCounter produced, drainedChars, flushes;
    SafeMax maxAppend, maxDrain;
    gates::Flag done;
    const uint64_t start = clock.uptimeNanos();

    // Each append is timed in whole microseconds; there is no sleep after the last piece, so
    // elapsed time is not padded by one extra gap.
    std::thread producer([&] {
        for (int64_t i = 0; i < pieceCount; ++i) {
            if (done.read()) break;
            const uint64_t t0 = clock.uptimeNanos();
            const std::string piece = "t" + std::to_string(i) + " ";
            if (setup.append) setup.append(coalescer, piece, kEpoch);
            else coalescer.append(piece, kEpoch);
            const uint64_t t1 = clock.uptimeNanos();
            maxAppend.raise(int64_t((t1 - t0) / 1000));
            produced.add(1);
            if (i + 1 < pieceCount) clock.sleepFor(interval);
        }
    });

    const uint64_t frame = gates::periodNanos(drainHz);
    // All drains go through this, so a test can replace GUI handoff with its own runner.
    auto onGui = [&](const std::function<void()>& body) {
        if (setup.onGui) setup.onGui(body);
        else GuiHandoff::run(body);
    };
    // The timed flag lets the final clean-up drain stay out of maxDrain; only the per-frame drains
    // count toward the frame budget.
    auto take = [&](bool timed) {
        onGui([&] {
            const uint64_t t0 = clock.uptimeNanos();
            const std::string text = coalescer.takeAll().text;
            const uint64_t t1 = clock.uptimeNanos();
            if (timed) maxDrain.raise(int64_t((t1 - t0) / 1000));
            if (!text.empty()) {
                drainedChars.add(characterCount(text));
                flushes.add(1);
            }
        });
    };
    // The check comes after the sleep, so pieces appended during the last frame are still
    // collected by the final untimed take before done stops both loops.
    std::thread consumer([&] {
        while (!done.read()) {
            take(true);
            clock.sleepFor(frame);
            if (produced.read() >= pieceCount) {
                take(false);
                done.set();
            }
        }
    });
    // Both threads capture the coalescer and counters by reference, so they must be joined before
    // anything is read or the frame ends.
    producer.join();
    consumer.join();
    const uint64_t end = clock.uptimeNanos();
    coalescer.reset();

    Measured m;
    m.pieceCount = pieceCount;
    m.produced = produced.read();
    m.drainedChars = drainedChars.read();
    m.maxAppendMicros = maxAppend.read();
    m.maxDrainMicros = maxDrain.read();
    m.targetHz = targetFrameHz;
    // One frame in microseconds, widened by the scale: 120 Hz with scale 1 gives 8333 µs, with
    // scale 2 gives 16666.
    m.budgetMicros = int64_t(1e6 / targetFrameHz * setup.budgetScale);

    Result r;
    r.piecesProduced = m.produced;
    r.piecesDrained = m.drainedChars;
    r.flushes = flushes.read();
    r.maxAppendMicros = m.maxAppendMicros;
    r.maxDrainMicros = m.maxDrainMicros;
    r.elapsedSeconds = double(end - start) / 1e9;
    r.targetHz = targetFrameHz;
    r.budgetMicros = m.budgetMicros;
    r.failures = checks(m);
    return r;
}

// The summary line comes first, then one line per failure; requested is passed in so a short run
// shows as produced/requested.
std::vector<std::string> EngineStreamHarness::reportLines(const Result& r, int64_t requested) {
    std::vector<std::string> lines{gates::format(
        "COALESCER_PROOF: %s pieces=%lld/%lld drainedChars=%lld flushes=%lld maxAppend=%lld\xC2\xB5s "
        "maxDrain=%lld\xC2\xB5s budget=%lld\xC2\xB5s(%.0fHz) elapsed=%.2fs",
        r.passed() ? "PASS" : "FAIL", (long long)r.piecesProduced, (long long)requested, (long long)r.piecesDrained,
        (long long)r.flushes, (long long)r.maxAppendMicros, (long long)r.maxDrainMicros, (long long)r.budgetMicros,
        r.targetHz, r.elapsedSeconds)};
    for (const auto& failure : r.failures) lines.push_back("COALESCER_PROOF   FAIL: " + failure);
    return lines;
}

// With the defaults, 1000 pieces at 100 per second take about 10 s; drains run at 60 Hz and are
// held to a 120 Hz frame.
void EngineStreamHarness::runIfRequestedAndExit() {
    if (!env::isOn("VIVIROV_COALESCER_PROOF")) return;
    const int64_t pieces = gates::countFromEnv("VIVIROV_COALESCER_PIECES", 1000);
    const double rate = gates::rateFromEnv("VIVIROV_COALESCER_TPS", 100);
    gates::startDetached([pieces, rate] {
        Setup setup;
        setup.budgetScale = gates::budgetScale();
        const Result result = run(pieces, rate, 60, 120, setup);
        gates::finish(reportLines(result, pieces), result.passed() ? 0 : 1);
    });
}

} // namespace vivirov
