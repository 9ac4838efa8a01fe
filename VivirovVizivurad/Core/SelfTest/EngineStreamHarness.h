#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vivirov {

class Clock;
class StreamCoalescer;

// Proves that the streaming text buffer keeps up with a steady producer
// while the GUI thread drains it once a frame: a worker appends numbered
// pieces at a fixed rate, the GUI thread takes everything buffered each
// frame, and both sides' longest step must fit one display frame.
class EngineStreamHarness {
public:
    struct Result {
        int64_t piecesProduced = 0;
        int64_t piecesDrained = 0; // characters drained, not pieces
        int64_t flushes = 0;
        int64_t maxAppendMicros = 0;
        int64_t maxDrainMicros = 0;
        double elapsedSeconds = 0;
        double targetHz = 0;
        int64_t budgetMicros = 0;
        std::vector<std::string> failures;
        bool passed() const { return failures.empty(); }
    };

    struct Setup {
        Clock* clock = nullptr; // null: Clock::current()
        // One producer step's append; empty: the coalescer's own.
        std::function<void(StreamCoalescer&, std::string_view piece, int epoch)> append;
        // Runs a drain where the interface would; empty: on the GUI thread.
        std::function<void(const std::function<void()>&)> onGui;
        // Widens the frame budget (a loaded CI machine); 1 keeps one frame.
        double budgetScale = 1.0;
    };

    // pieceCount >= 0; the rates positive and finite.
    static Result run(int64_t pieceCount, double tps, double drainHz, double targetFrameHz, const Setup& setup);

    struct Measured {
        int64_t pieceCount = 0;
        int64_t produced = 0;
        int64_t drainedChars = 0;
        int64_t maxAppendMicros = 0;
        int64_t maxDrainMicros = 0;
        double targetHz = 0;
        int64_t budgetMicros = 0;
    };
    // The failed checks, in check order; a value equal to the budget passes.
    static std::vector<std::string> checks(const Measured& m);

    static std::vector<std::string> reportLines(const Result& result, int64_t requested);

    // With VIVIROV_COALESCER_PROOF "1": runs on a thread of its own, reports
    // on standard error and ends the process with 0 or 1. Returns at once.
    static void runIfRequestedAndExit();
};

} // namespace vivirov
