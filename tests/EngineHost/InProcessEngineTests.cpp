// The first-generation host: its choice of model file on a private home,
// start and swap reports with real engines, and the bounded teardown at quit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/EngineHost/DerevududuvProvider.h"
#include "VivirovVizivurad/Core/EngineHost/EngineTeardownRegistry.h"
#include "VivirovVizivurad/Core/EngineHost/InProcessEngine.h"
#include "tests/EngineHost/EngineHostFixture.h"
#include "tests/VMEngine/QwenModel.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;
using namespace vivirov::test;

namespace {

const std::string kDash = " \xE2\x80\x94 ";

struct Statuses {
    std::mutex mutex;
    std::vector<std::string> seen;
    InProcessHost::StatusCallback callback() {
        return [this](const std::string& s) {
            std::lock_guard lock(mutex);
            seen.push_back(s);
        };
    }
    std::vector<std::string> waitFor(size_t n) {
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return seen.size() >= n;
        }));
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
};

class InProcessEngineTest : public EngineHostFixture {
protected:
    std::string qwen(const std::string& relative, uint32_t seed = 1) const {
        QwenShape shape;
        shape.seed = seed;
        const std::string path = home_.file(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return QwenModel(shape).writer().write(path);
    }
};

} // namespace

TEST_F(InProcessEngineTest, ChoosesTheModelFromTheEnvironmentThenTheSmallestInstalledFile) {
    {
        ScopedEnv env;
        env.set("QUINTORA_MODEL_PATH", "").set("VIVIROV_MODEL_PATH", "/missing/model.gguf");
        InProcessEngine host;
        EXPECT_EQ(host.modelPath(), "/missing/model.gguf");
        EXPECT_EQ(InProcessEngine::activeModelPath(), "/missing/model.gguf");
        Statuses statuses;
        host.start(statuses.callback());
        EXPECT_EQ(statuses.waitFor(1), std::vector<std::string>{"model GGUF not found" + kDash + "set QUINTORA_MODEL_PATH"});
    }
    {
        ScopedEnv env;
        env.set("QUINTORA_MODEL_PATH", " first.gguf").set("VIVIROV_MODEL_PATH", "second.gguf");
        EXPECT_EQ(InProcessEngine::chooseModelPath(), " first.gguf"); // neither trimmed nor checked
    }

    // Only a file below 64 MiB: the built-in path, and the line that says so.
    file("models/tiny.gguf", 60 * kMiB);
    {
        StderrCapture capture;
        EXPECT_EQ(InProcessEngine::chooseModelPath(), InProcessEngine::builtInModelPath);
        EXPECT_NE(capture.text().find("[vivirov] no *.gguf in ~/models or " + modelsDir() +
                                      " for the in-process engine" + kDash +
                                      "download one in Settings & Vault \xE2\x86\x92 Browse\n"),
                  std::string::npos)
            << capture.text();
        EXPECT_EQ(capture.text().find(InProcessEngine::builtInModelPath), std::string::npos) << "no developer path";
    }

    file("models/a.gguf", 100 * kMiB);
    const std::string b = file("models/sub/b.GGUF", 70 * kMiB);
    file("data/com.dudive.vivirov/models/org/repo/c.gguf", 70 * kMiB);
    {
        StderrCapture capture;
        EXPECT_EQ(InProcessEngine::chooseModelPath(), b); // equal sizes: ~/models is walked first
        EXPECT_NE(capture.text().find("[vivirov] in-process engine model: " + b +
                                      " (the smallest .gguf in ~/models and the library)\n"),
                  std::string::npos)
            << capture.text();
        EXPECT_EQ(InProcessEngine::activeModelPath(), b);
    }
    // A link counts by the size of what it names.
    const std::string target = file("elsewhere/exact.bin", 64 * kMiB);
    const std::string alias = link("models/alias.gguf", target);
    EXPECT_EQ(InProcessEngine::chooseModelPath(), alias);
}

TEST_F(InProcessEngineTest, TheFolderSearchRunsOffTheThreadThatMakesTheHost) {
    if (InProcessEngine::quickModelPath()) GTEST_SKIP() << "a model path is given here, nothing is searched";
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    auto made = std::make_shared<std::promise<std::unique_ptr<InProcessEngine>>>();
    auto host = made->get_future();
    // On its own thread: a host that waited for the search fails the test instead of hanging it.
    std::thread([made, open] {
        made->set_value(std::make_unique<InProcessEngine>([open] {
            open.wait(); // a search of deep folders
            return std::string("/found/model.gguf");
        }));
    }).detach();
    ASSERT_EQ(host.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the maker waited for the search";
    auto engine = host.get();
    EXPECT_EQ(engine->modelPath(), "");

    Statuses chosen, started;
    engine->modelPathChosen(chosen.callback());
    engine->start(started.callback());
    gate.set_value();
    EXPECT_EQ(chosen.waitFor(1), std::vector<std::string>{"/found/model.gguf"});
    EXPECT_EQ(started.waitFor(1), std::vector<std::string>{"model GGUF not found" + kDash + "set QUINTORA_MODEL_PATH"})
        << "a start asked meanwhile loads what the search found";
    EXPECT_EQ(engine->modelPath(), "/found/model.gguf");
}

TEST_F(InProcessEngineTest, StartAndSwapReportEachOutcome) {
    const std::string a = qwen("models/m/qwen-a.gguf");
    const std::string b = qwen("models/m/qwen-b.gguf", 2);
    const std::string notModel = file("models/Qwen.gguf", 100 * kMiB, "not a model");
    ScopedEnv env("QUINTORA_MODEL_PATH", notModel);

    InProcessEngine refused;
    Statuses statuses;
    refused.start(statuses.callback());
    EXPECT_EQ(statuses.waitFor(1), std::vector<std::string>{"Derevududuv engine failed to load"});
    EXPECT_FALSE(refused.hasEngine());

    ScopedEnv useA("QUINTORA_MODEL_PATH", a);
    InProcessEngine host;
    host.start(statuses.callback());
    EXPECT_EQ(statuses.waitFor(1), std::vector<std::string>{"ready"});
    EXPECT_TRUE(host.hasEngine());

    host.swap(home_.file("models/absent.gguf"), statuses.callback());
    EXPECT_EQ(statuses.waitFor(1), std::vector<std::string>{"model GGUF not found"});
    host.swap(notModel, statuses.callback());
    const auto failed = statuses.waitFor(2);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0], "loading Qwen.gguf\xE2\x80\xA6");
    // The failure names the file and gives the engine's reason.
    EXPECT_EQ(failed[1].rfind("load failed: Qwen.gguf \xE2\x80\x94 ", 0), 0u) << failed[1];
    EXPECT_GT(failed[1].size(), std::string("load failed: Qwen.gguf \xE2\x80\x94 ").size());
    EXPECT_TRUE(host.hasEngine());
    EXPECT_EQ(host.modelPath(), a);
    EXPECT_EQ(InProcessEngine::activeModelPath(), a);

    host.swap(b, statuses.callback());
    EXPECT_EQ(statuses.waitFor(2), (std::vector<std::string>{"loading qwen-b.gguf\xE2\x80\xA6", "ready"}));
    EXPECT_EQ(host.modelPath(), b);
    EXPECT_EQ(InProcessEngine::activeModelPath(), b);

    // Let go at once when nothing holds the queue: no time-out line.
    StderrCapture capture;
    host.shutdownForTermination();
    EXPECT_FALSE(host.hasEngine());
    EXPECT_EQ(capture.text().find("timed out"), std::string::npos);
}

// A model loaded into the host is the engine the in-process provider answers
// with: one load, however the two reach the file.
TEST_F(InProcessEngineTest, TheHostAndTheProviderShareOneLoadedEngine) {
    const std::string a = qwen("models/m/qwen-a.gguf");
    ScopedEnv lowRam("VIVIROV_LOW_RAM", "1"); // each engine load writes one line
    ScopedEnv mlock("VIVIROV_VM_MLOCK", std::nullopt);
    ScopedEnv predict("VIVIROV_VM_NPREDICT", "4");
    auto loads = [](const std::string& log) {
        size_t n = 0;
        for (size_t at = log.find("pin_resident: SKIPPED"); at != std::string::npos;
             at = log.find("pin_resident: SKIPPED", at + 1))
            ++n;
        return n;
    };
    StderrCapture capture;
    InProcessEngine host([] { return std::string(); });
    Statuses statuses;
    host.swap(a, statuses.callback());
    EXPECT_EQ(statuses.waitFor(2), (std::vector<std::string>{"loading qwen-a.gguf\xE2\x80\xA6", "ready"}));

    // Reached through another spelling of the same file.
    DerevududuvProvider provider(home_.file("models/m/../m/qwen-a.gguf"));
    const auto hello = std::vector{ProviderChatMessage::make(ProviderRole::user, "hello")};
    EXPECT_FALSE(provider.stream(hello, {}, 0.2, nullptr).content.empty());
    EXPECT_TRUE(provider.hasLoadedEngine());
    EXPECT_EQ(loads(capture.text()), 1u) << capture.text();

    // Once both let go, the file is loaded afresh.
    host.shutdownForTermination();
    provider.setModel("");
    provider.setModel(a);
    EXPECT_FALSE(provider.stream(hello, {}, 0.2, nullptr).content.empty());
    EXPECT_EQ(loads(capture.text()), 2u);
}

// At quit a swap holds the engine's queue, as a load that does not return
// would (here its status report waits until the test lets it go): the
// teardown gives up after 1.5 s on the clock, says so, and the process still
// ends cleanly once the load returns. A host already released
// leaves a hook that does nothing.
TEST_F(InProcessEngineTest, TeardownAtQuitIsBoundedAndSkipsReleasedHosts) {
    const std::string a = qwen("models/m/qwen-a.gguf");
    ScopedEnv env("QUINTORA_MODEL_PATH", a);
    Statuses statuses;
    {
        InProcessEngine released;
        released.start(statuses.callback());
        EXPECT_EQ(statuses.waitFor(1), std::vector<std::string>{"ready"});
    }
    auto host = std::make_unique<InProcessEngine>();
    host->start(statuses.callback());
    EXPECT_EQ(statuses.waitFor(1), std::vector<std::string>{"ready"});

    const std::string stuck = home_.file("models/stuck.gguf");
    std::ofstream(stuck) << "not a model";
    std::promise<void> letGo;
    std::shared_future<void> held = letGo.get_future().share();
    host->swap(stuck, [report = statuses.callback(), held](const std::string& status) {
        report(status);
        if (status.starts_with("loading")) held.wait();
    });
    EXPECT_EQ(statuses.waitFor(1), std::vector<std::string>{"loading stuck.gguf\xE2\x80\xA6"});

    FakeClock clock;
    Clock::setCurrent(&clock);
    std::thread quitTimer([&] {
        ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1; }));
        clock.advance(InProcessEngine::kTeardownWaitNanos - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // not yet: the wait holds
        EXPECT_EQ(clock.sleepers(), 1);
        clock.advance(1);
    });
    {
        StderrCapture capture;
        EngineTeardownRegistry::shared().shutdownAll();
        EXPECT_EQ(capture.text(),
                  "vivirov: InProcessEngine teardown timed out at quit" + kDash + "proceeding with exit\n");
    }
    quitTimer.join();
    Clock::setCurrent(nullptr);

    // The load goes on and fails, and the release queued behind it runs.
    letGo.set_value();
    const auto failed = statuses.waitFor(1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind("load failed: ", 0), 0u) << failed[0];
    EXPECT_FALSE(host->hasEngine());
    host.reset();
}
