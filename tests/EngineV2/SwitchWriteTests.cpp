// Switches written while engines are created and decode: the engine's own
// writes and reads of its environment share one lock, so a writer that keeps
// growing the environment block never meets a reader inside it, and engines
// created and decoding meanwhile still answer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/engine_env.h"
#include "tests/EngineV2/EngineV2Harness.h"
#include "tests/support/DeepSeekV4EngineSuite.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov::test;

namespace {

constexpr int kFreshNames = 64;

std::string freshName(int i) { return "VIVIROV_TEST_SWITCH_" + std::to_string(i); }

class EngineSwitchWrites : public DeepSeekV4EngineSuite {
protected:
    // Put back after the engines are gone: what the writer set, and the
    // fresh names it added (each one makes the environment block grow).
    ScopedEnv restore_;
};

TEST_F(EngineSwitchWrites, EnginesCreateAndDecodeWhileAnotherThreadSetsSwitches) {
    for (const char* name : {"VIVIROV_OM2_FORCE", "VIVIROV_GPU_N1", "VIVIROV_MATRIX_FORCE_N1"})
        restore_.set(name, std::nullopt);
    std::vector<std::string> fresh;
    for (int i = 0; i < kFreshNames; ++i) fresh.push_back(freshName(i));
    for (const auto& name : fresh) restore_.set(name.c_str(), std::nullopt);

    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    std::thread writer([&] {
        for (long i = 0; !stop.load(); ++i) {
            // The values the engine itself gives these switches, so later
            // tests that read them once per process see what they would.
            vm::env_set("VIVIROV_OM2_FORCE", "1");
            vm::env_set("VIVIROV_GPU_N1", "1");
            // Read on every matrix call: flips between two kernels mid-decode.
            vm::env_set("VIVIROV_MATRIX_FORCE_N1", i % 2 ? "1" : "0");
            vm::env_set(fresh[size_t(i % kFreshNames)].c_str(), std::to_string(i).c_str());
            writes.fetch_add(1);
        }
    });
    ASSERT_TRUE(waitUntil([&] { return writes.load() > 0; }));

    for (int round = 0; round < 2; ++round) {
        EngineWrapper* e = vivirov_vm_v2_create(model_->path().c_str());
        ASSERT_NE(e, nullptr) << round;
        Recorder rec;
        const std::vector<uint32_t> prompt{5, 17, 33};
        EXPECT_EQ(vivirov_vm_v2_infer_async(e, 1, prompt.data(), uint32_t(prompt.size()), &Recorder::hook,
                                            rec.request(1)),
                  1);
        EXPECT_TRUE(rec.waitForFinals(1)) << round;
        EXPECT_GE(vivirov_vm_v2_chat_generate(e, "hello", 3, nullptr, nullptr), 1) << round;
        vivirov_vm_v2_destroy(e);
    }
    const long before = writes.load();
    ASSERT_TRUE(waitUntil([&] { return writes.load() > before; })); // still writing at the end
    stop.store(true);
    writer.join();
}

} // namespace
