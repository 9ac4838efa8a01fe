/*
 * Tests the C entry point vivirov_ane_decode_bridge and the installer that hands it to a hook
 * found at run time. The bridge decodes a latent block through the shared ANENeuralDecompress into
 * a caller's buffer. The fixture points the data folder at a temporary directory holding a model
 * file, swaps in a fake model per test and reloads the shared decoder. Cases cover copying with
 * zero-fill, argument checks, a time-out that must leave the buffer untouched, and installation
 * with and without the hook library loaded.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/NeuralEngine/ANEDecoderBridge.h"
#include "VivirovVizivurad/Core/NeuralEngine/ANENeuralDecompress.h"
#include "tests/NeuralEngine/FakeNeuralModel.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDir.h"

namespace vivirov {
namespace {

using test::answerWith;
using test::FakeNeuralModel;
using test::FakeNeuralRuntime;

// Wraps the bridge with fixed leading arguments 1, 2, 3 and a null last pointer, so each test
// varies only the latent and output buffers.
bool bridge(const float* latent, int32_t zDim, float* out, int32_t outCount) {
    return vivirov_ane_decode_bridge(1, 2, 3, latent, zDim, out, outCount, nullptr);
}

// The bridge always goes through the shared decoder, whose model path comes
// from the data folder when it is first used: point that at a temporary one.
class BridgeFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dataDir = new test::TempDir();
        // The final 1 overwrites any existing value. This must run before the shared decoder's
        // first use, because its model path is read then.
        setenv("XDG_DATA_HOME", dataDir->path().c_str(), 1);
        dataDir->write("Vivirov/expert_decoder.onnx", "model");
    }
    static void TearDownTestSuite() {
        delete dataDir;
        dataDir = nullptr;
    }

    void useModel(NeuralModelResult answer) {
        // The fake model is set before reload, so the reload loads this test's model through the
        // fake runtime.
        runtime.model = std::make_shared<FakeNeuralModel>(std::move(answer));
        ANENeuralDecompress::shared().reload();
    }
    // Every decode queued before this call has completed when it returns.
    static void drainDecoderQueue() {
        auto drained = std::make_shared<std::promise<void>>();
        // Queues a one-element decode behind every earlier one, and its completion fulfils the
        // promise. The promise is held by shared_ptr and captured by value, so the callback stays
        // valid even if the wait below gives up first.
        ANENeuralDecompress::shared().decodeAsync({1}, 1, [drained](auto) { drained->set_value(); });
        ASSERT_EQ(drained->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the decoder queue did not drain within 60 s";
    }

    static inline test::TempDir* dataDir = nullptr;
    FakeNeuralRuntime runtime;
};

TEST_F(BridgeFixture, CopiesTheDecodedBlockAndFailsWithoutAModel) {
    useModel(answerWith({1, 2, 3}));
    EXPECT_EQ(ANENeuralDecompress::shared().modelPath(), dataDir->path() + "/Vivirov/expert_decoder.onnx");
    const float latent[2] = {0.25f, 0.75f};
    float out[5] = {9, 9, 9, 9, 9};
    EXPECT_TRUE(bridge(latent, 2, out, 5));
    // Model output {1,2,3} fills three of the five slots, and the remaining two are zeroed,
    // replacing the 9s.
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{1, 2, 3, 0, 0}));
    EXPECT_EQ(runtime.model->inputs().at(0), (std::vector<float>{0.25f, 0.75f}));

    // With a load error set, the reload fails, the decoder reports unavailable and the bridge
    // returns false. StderrCapture keeps the load-failure log out of the test output.
    runtime.loadError = "no model runtime";
    test::StderrCapture err;
    ANENeuralDecompress::shared().reload();
    EXPECT_FALSE(ANENeuralDecompress::shared().isAvailable());
    EXPECT_FALSE(bridge(latent, 2, out, 5));
}

TEST_F(BridgeFixture, RefusesBadArgumentsWithoutQueueingADecode) {
    useModel(answerWith({1}));
    float latent[2] = {1, 2};
    float out[2] = {7, 7};
    struct Case {
        const float* latent;
        int32_t zDim;
        float* out;
        int32_t outCount;
    };
    // Each case has a null pointer or a zero or negative count, and each must be refused before
    // anything is queued.
    const Case cases[] = {
        {nullptr, 2, out, 2}, {latent, 2, nullptr, 2}, {latent, 0, out, 2},
        {latent, 2, out, 0},  {latent, -1, out, 2},    {latent, 2, out, -3},
    };
    for (const Case& c : cases) EXPECT_FALSE(bridge(c.latent, c.zDim, c.out, c.outCount));
    drainDecoderQueue();
    // Had any rejected case queued a decode, runs would be above 1.
    EXPECT_EQ(runtime.model->runs(), 1); // only the drain's own decode ran
    EXPECT_EQ(out[0], 7);
}

// After the time-out the decode still finishes; its result must never reach
// the caller's buffer, which may be freed (an address-sanitizer build reports
// any such write) or reused by then.
TEST_F(BridgeFixture, GivesUpAfterFiveSecondsAndNeverWritesLate) {
    // Runs once keeping the buffer, to check it still holds 7s, and once freeing it before the
    // late decode ends, so any write would hit freed memory.
    for (bool freeTheBuffer : {false, true}) {
        useModel(answerWith({1, 2, 3}));
        // The closed gate holds the model run, so the bridge keeps waiting until the fake clock
        // moves.
        runtime.model->closeGate();
        FakeClock clock;
        Clock::setCurrent(&clock);

        const float latent[1] = {1};
        float* out = new float[3]{7, 7, 7};
        auto result = std::async(std::launch::async, [&] { return bridge(latent, 1, out, 3); });
        runtime.model->waitForHeldRun();
        while (clock.sleepers() == 0) std::this_thread::yield();
        // Advancing by exactly aneDecodeBridgeTimeout makes the bridge give up and return false.
        clock.advance(uint64_t(std::chrono::nanoseconds(aneDecodeBridgeTimeout).count()));
        EXPECT_FALSE(result.get());
        Clock::setCurrent(nullptr);

        if (freeTheBuffer) delete[] out;
        // Opening the gate lets the held decode finish after the bridge returned. Draining waits
        // for it, so runs counts that decode plus the drain's own, giving 2.
        runtime.model->openGate();
        drainDecoderQueue();
        EXPECT_EQ(runtime.model->runs(), 2);
        if (!freeTheBuffer) {
            EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{7, 7, 7}));
            delete[] out;
        }
    }
}

TEST(DecoderInstaller, RegistersTheBridgeOnlyWithAHookInTheProcess) {
    // The executable exports its own symbols, so a hook linked into it is found too.
    void* self = dlopen(nullptr, RTLD_LAZY);
    EXPECT_EQ(dlsym(self, "vivirov_ane_decode_bridge"), reinterpret_cast<void*>(&vivirov_ane_decode_bridge));
    // Before the hook library is loaded, ane_cabi_set_decoder cannot be found, so installing only
    // logs that the C-ABI path is absent.
    ASSERT_EQ(dlsym(self, "ane_cabi_set_decoder"), nullptr);
    {
        test::StderrCapture err;
        vivirov_ane_install_cabi();
        EXPECT_EQ(err.text(), "[ANENeuralDecompress] ane_cabi_set_decoder not linked — SVD/VQ path only\n");
    }

    // RTLD_GLOBAL makes the hook library's symbols visible to later lookups, so the next install
    // finds ane_cabi_set_decoder.
    void* hookLibrary = dlopen(ANE_DECODER_HOOK_MODULE, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(hookLibrary, nullptr) << dlerror();
    {
        test::StderrCapture err;
        vivirov_ane_install_cabi();
        EXPECT_EQ(err.text(), "[ANENeuralDecompress] C-ABI decoder installed\n");
    }
    // The hook library records its calls in exported variables: one call, with the bridge as
    // decoder and a null context.
    EXPECT_EQ(*static_cast<int*>(dlsym(hookLibrary, "ane_decoder_hook_calls")), 1);
    EXPECT_EQ(*static_cast<void**>(dlsym(hookLibrary, "ane_decoder_hook_decoder")),
              reinterpret_cast<void*>(&vivirov_ane_decode_bridge));
    EXPECT_EQ(*static_cast<void**>(dlsym(hookLibrary, "ane_decoder_hook_context")), nullptr);
    dlclose(self);
}

} // namespace
} // namespace vivirov
