/*
 * Checks the teardown registry's contract: shutdownAll runs each registered hook once, in
 * registration order, on the thread that calls it. Any shutdownAll, even one with no hooks, closes
 * the registry, so hooks registered afterwards never run. Hooks registered from several threads at
 * once are all kept.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VivirovVizivurad/Core/EngineHost/EngineTeardownRegistry.h"

using vivirov::EngineTeardownRegistry;

TEST(EngineTeardownRegistry, RunsEachHookOnceInOrderOnTheCallingThread) {
    EngineTeardownRegistry registry;
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
    // The inner closure captures name by value, so each hook keeps its own label after the
    // factory's argument is gone.
    auto hook = [&](std::string name) {
        return [&, name] {
            ran.push_back(name);
            threads.push_back(std::this_thread::get_id());
        };
    };
    registry.registerHook(hook("A"));
    registry.registerHook([&] {
        ran.push_back("B");
        registry.registerHook(hook("D")); // registered during the run: never runs
        registry.shutdownAll();           // returns at once
    });
    registry.registerHook(hook("C"));
    registry.shutdownAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C"}));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());

    // The registry closed with the first run, so E never runs and the list stays A, B, C.
    registry.registerHook(hook("E"));
    registry.shutdownAll();
    EXPECT_EQ(ran.size(), 3u);
}

TEST(EngineTeardownRegistry, AnEmptyRunStillClosesTheRegistry) {
    EngineTeardownRegistry registry;
    registry.shutdownAll();
    bool ran = false;
    registry.registerHook([&] { ran = true; });
    registry.shutdownAll();
    EXPECT_FALSE(ran);
}

TEST(EngineTeardownRegistry, HooksFromManyThreadsAreAllKept) {
    EngineTeardownRegistry registry;
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    // Four threads of 100 registrations each give 400 hooks, each adding one to the count.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) registry.registerHook([&] { ++count; });
        });
    for (auto& t : threads) t.join();
    registry.shutdownAll();
    EXPECT_EQ(count.load(), 400);
}
