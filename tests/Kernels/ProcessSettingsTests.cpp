// Settings the engine reads once per process, each case in a child process of
// its own: the batched product's route switches, the pool size (results must
// not depend on it) and the one thread budget of every engine thread pool.
#include <cblas.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "engine/common/thread_budget.h"
#include "engine/common/usable_cores.h"
#include "engine/vm_cabi/parallel_for.h"
#include "engine/vm_cabi_v2/pool/det_pool.h"
#include "engine/vm_cabi_v2/kernels/fused_q_kernels.h"
#include "engine/vm_cabi_v2/kernels/gemm_route.h"
#include "tests/Kernels/ChildRun.h"
#include "tests/Kernels/KernelTestSupport.h"

using namespace vivirov::test;
using namespace vm::apex;

namespace {

// One batched product whose route the Routes child prints. The two 8192-row shapes differ only in
// K (8192 against 8224), and with VIVIROV_AMX_FULL=1 the parent expects amx_full for the first and
// amx_pc for the second.
struct Shape {
    const char* name;
    uint32_t type;
    int32_t N, K, M;
    bool compute; // small enough to multiply and check in the child
};

const Shape kShapes[] = {
    {"q8", 8, 128, 64, 4, true},          {"q4k", 12, 128, 256, 4, true},
    {"q8_full_limit", 8, 8192, 8192, 2, false}, {"q8_past_limit", 8, 8192, 8224, 2, false},
    {"f16", 1, 128, 64, 4, true},         {"f32", 0, 64, 64, 4, true},
    {"f32_narrow", 0, 63, 64, 4, true},   {"q6k_one_row", 14, 128, 256, 1, true},
};

// "@@ key value" lines of a child's output.
std::map<std::string, std::string> reports(const std::string& out) {
    std::map<std::string, std::string> r;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("@@ ", 0) != 0) continue;
        const size_t sp = line.find(' ', 3);
        r[line.substr(3, sp - 3)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return r;
}

// Callers pass the variable's current state as on, so this writes the opposite. For example, an
// unset VIVIROV_AMX_PC counts as on and becomes "0". The existing value is overwritten.
void flip(const char* name, bool on, const char* offValue, const char* onValue) {
    setenv(name, on ? offValue : onValue, 1);
}

// Concurrency seen by a body that runs on many threads at once.
struct Concurrency {
    // now counts bodies inside enter at this moment, and most is the highest count seen.
    std::atomic<int> now{0}, most{0};
    void enter() {
        const int n = now.fetch_add(1) + 1;
        // compare_exchange_weak reloads seen on failure, so the loop retries only while another
        // thread has not already recorded a count of at least n.
        for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
        }
        // Holding each body inside for a while lets overlapping calls be counted; without it,
        // bodies could finish before others start and most would understate the concurrency.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        now.fetch_sub(1);
    }
};

} // namespace

// ---- Children ----------------------------------------------------------------

TEST(KernelsChild, Routes) {
    // The body runs only where isKernelsChild accepts this name; in an ordinary run the case is
    // skipped.
    if (!isKernelsChild("Routes")) GTEST_SKIP();
    for (const auto& s : kShapes) {
        std::printf("@@ %s %s\n", s.name, gemm_route_name(gemm_route(s.type, s.N, s.K, s.M)));
        // Shapes marked not to compute report only their route.
        if (!s.compute) continue;
        const TestMatrix m(s.type, s.N, s.K, 77);
        const auto X = randomFloats(size_t(s.M) * size_t(s.K), 78);
        std::vector<float> Y(size_t(s.M) * size_t(s.N));
        ASSERT_TRUE(fused_q_gemm_det(s.type, m.data(), s.N, s.K, X.data(), s.M, Y.data(), 0, -1, 0));
        EXPECT_LT(worstRelativeError(m, X.data(), s.M, Y.data(), s.N, 0), kProductTolerance) << s.name;
    }
    // Later changes to the environment do not reach the switches.
    const char* pc = std::getenv("VIVIROV_AMX_PC");
    const char* full = std::getenv("VIVIROV_AMX_FULL");
    const char* qk = std::getenv("VIVIROV_QK_AMX_PC");
    flip("VIVIROV_AMX_PC", !(pc && pc[0] == '0'), "0", "1");
    flip("VIVIROV_AMX_FULL", full && full[0] == '1', "0", "1");
    flip("VIVIROV_QK_AMX_PC", !(qk && std::string(qk) == "0"), "0", "1");
    for (const auto& s : kShapes)
        std::printf("@@ again_%s %s\n", s.name, gemm_route_name(gemm_route(s.type, s.N, s.K, s.M)));
    // Flushes so every report is in the captured output before the child finishes.
    std::fflush(stdout);
}

TEST(KernelsChild, Hashes) {
    if (!isKernelsChild("Hashes")) GTEST_SKIP();
    // The parent checks this against VIVIROV_ENGINE_THREADS.
    std::printf("@@ participants %d\n", det_pool_global()->participants());
    for (uint32_t type : {0u, 1u, 6u, 8u, 12u, 13u, 14u}) {
        const TestMatrix m(type, 700, 512, 5 + type);
        const auto X = randomFloats(7 * 512, 6);
        std::vector<float> y(700), Y(7 * 700);
        ASSERT_TRUE(fused_q_gemv_det(type, m.data(), 700, 512, X.data(), y.data(), 0));
        // The batch takes whichever route the switches give: the sgemm routes
        // split the rows into fixed chunks, so their bits are fixed as well.
        ASSERT_TRUE(fused_q_gemm_det(type, m.data(), 700, 512, X.data(), 7, Y.data(), 0, -1, 0));
        // The gemv hash seeds the gemm hash, so one value per type covers both products. Seven
        // types, each with a route and a hash, give the 14 keys the parent counts.
        const uint64_t h = fnv1a(Y.data(), Y.size() * 4, fnv1a(y.data(), y.size() * 4));
        std::printf("@@ route%u %s\n", type, gemm_route_name(gemm_route(type, 700, 512, 7)));
        std::printf("@@ hash%u %llx\n", type, static_cast<unsigned long long>(h));
    }
    std::fflush(stdout);
}

TEST(KernelsChild, Budget) {
    if (!isKernelsChild("Budget")) GTEST_SKIP();
    std::printf("@@ budget %d\n", vm::thread_budget());
    std::printf("@@ openblas %d\n", openblas_get_num_threads());
    std::printf("@@ parallel_threads %zu\n", vm::parallel_threads());
    Concurrency pf, pool;
    // Both loops must stay within the budget; the parent checks the most seen against it.
    vm::parallel_for(64, [&](size_t) { pf.enter(); });
    det_pool_global()->parallel([&](int, int) { pool.enter(); });
    std::printf("@@ parallel_for_most %d\n", pf.most.load());
    std::printf("@@ pool_most %d\n", pool.most.load());
    std::printf("@@ pool %d\n", det_pool_global()->participants());
    std::fflush(stdout);
}

// Narrows the process to its first `keep` allowed CPUs, reporting the count
// usable_cores sees after each step; the budget is fixed last, on one CPU.
TEST(KernelsChild, Affinity) {
    if (!isKernelsChild("Affinity")) GTEST_SKIP();
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::printf("@@ allowed %d\n", CPU_COUNT(&allowed));
    std::printf("@@ usable_all %u\n", vm::usable_cores());
    for (int keep : {2, 1}) {
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        // Takes the lowest-numbered allowed CPUs, up to keep of them. If only one CPU is allowed,
        // keep 2 still yields one.
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < keep; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            CPU_SET(cpu, &narrowed);
            ++kept;
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
        std::printf("@@ usable_%d %u\n", keep, vm::usable_cores());
    }
    std::printf("@@ budget %d\n", vm::thread_budget());
    std::printf("@@ pool %d\n", det_pool_global()->participants());
    std::fflush(stdout);
}

// ---- Parent cases --------------------------------------------------------------

TEST(ProcessSettings, RouteSwitchesAreReadOncePerProcess) {
    using Env = std::vector<std::pair<std::string, std::string>>;
    // The environment for one child, with the route expected for each of the four switch-dependent
    // shapes.
    struct Case {
        Env env;
        const char *q8, *q4k, *fullLimit, *pastLimit;
    };
    // As these cases read, VIVIROV_AMX_FULL counts as on when its value starts with '1' (so "10"
    // is on and "yes" is not), and VIVIROV_AMX_PC is off when its value starts with '0' (so "0ff"
    // is off). q8_past_limit never takes amx_full.
    const Case cases[] = {
        {{}, "amx_pc", "qk_pc", "amx_pc", "amx_pc"},
        {{{"VIVIROV_AMX_PC", "0"}}, "fused_rows", "fused_rows", "fused_rows", "fused_rows"},
        {{{"VIVIROV_QK_AMX_PC", "0"}}, "amx_pc", "fused_rows", "amx_pc", "amx_pc"},
        {{{"VIVIROV_AMX_FULL", "1"}}, "amx_full", "qk_pc", "amx_full", "amx_pc"},
        {{{"VIVIROV_AMX_FULL", "10"}, {"VIVIROV_AMX_PC", "0"}}, "amx_full", "fused_rows", "amx_full", "fused_rows"},
        {{{"VIVIROV_AMX_FULL", "yes"}}, "amx_pc", "qk_pc", "amx_pc", "amx_pc"},
        // Only exactly "0" turns the K-quant tiles off; anything else follows VIVIROV_AMX_PC.
        {{{"VIVIROV_AMX_PC", "0ff"}, {"VIVIROV_QK_AMX_PC", "00"}}, "fused_rows", "fused_rows", "fused_rows",
         "fused_rows"},
        {{{"VIVIROV_AMX_PC", "1"}, {"VIVIROV_QK_AMX_PC", "00"}}, "amx_pc", "qk_pc", "amx_pc", "amx_pc"},
        {{{"VIVIROV_AMX_PC", ""}}, "amx_pc", "qk_pc", "amx_pc", "amx_pc"},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
        SCOPED_TRACE(label);
        // Each case gets a fresh child, so the switches are read under exactly this environment.
        const auto r = reports(runKernelsChild("Routes", c.env));
        // A missing report compares as an empty string, so it fails the check instead of throwing
        // from at.
        EXPECT_EQ(r.count("q8") ? r.at("q8") : "", c.q8);
        EXPECT_EQ(r.count("q4k") ? r.at("q4k") : "", c.q4k);
        EXPECT_EQ(r.count("q8_full_limit") ? r.at("q8_full_limit") : "", c.fullLimit);
        EXPECT_EQ(r.count("q8_past_limit") ? r.at("q8_past_limit") : "", c.pastLimit);
        // These shapes keep the same route under every switch setting.
        for (const auto& [name, route] : std::map<std::string, std::string>{
                 {"f16", "fused_rows"}, {"f32", "f32_sgemm"}, {"f32_narrow", "fused_rows"}, {"q6k_one_row", "gemv"}}) {
            EXPECT_EQ(r.count(name) ? r.at(name) : "", route) << name;
        }
        for (const auto& s : kShapes) {
            const std::string name = s.name;
            // A missing again_ report reads "?", so it cannot match an equally missing first
            // report.
            EXPECT_EQ(r.count("again_" + name) ? r.at("again_" + name) : "?", r.count(name) ? r.at(name) : "")
                << name << " changed after the environment did";
        }
    }
}

TEST(ProcessSettings, PoolSizeDoesNotChangeTheBits) {
    // Fused rows for every batch, then the default sgemm routes.
    for (const char* amxPc : {"0", "1"}) {
        SCOPED_TRACE(std::string("VIVIROV_AMX_PC=") + amxPc);
        std::map<std::string, std::string> first;
        // The first run's routes and hashes become the reference, and the 2- and 8-thread runs
        // must reproduce them exactly.
        for (const char* threads : {"1", "2", "8"}) {
            const auto r =
                reports(runKernelsChild("Hashes", {{"VIVIROV_ENGINE_THREADS", threads}, {"VIVIROV_AMX_PC", amxPc}}));
            EXPECT_EQ(r.count("participants") ? r.at("participants") : "", threads);
            EXPECT_EQ(r.count("route8") ? r.at("route8") : "", amxPc[0] == '0' ? "fused_rows" : "amx_pc");
            std::map<std::string, std::string> hashes(r);
            hashes.erase("participants");
            // 14 entries: a route and a hash for each of the seven types.
            EXPECT_EQ(hashes.size(), 14u) << threads;
            if (first.empty()) first = hashes;
            else EXPECT_EQ(hashes, first) << threads << " participants";
        }
    }
}

TEST(ProcessSettings, OneThreadBudgetSizesEveryPool) {
    const auto r = reports(runKernelsChild("Budget", {{"VIVIROV_ENGINE_THREADS", "2"}}));
    EXPECT_EQ(r.count("budget") ? r.at("budget") : "", "2");
    // OpenBLAS runs only inside the pool's jobs, one thread per call.
    EXPECT_EQ(r.count("openblas") ? r.at("openblas") : "", "1");
    EXPECT_EQ(r.count("parallel_threads") ? r.at("parallel_threads") : "", "2");
    EXPECT_EQ(r.count("pool") ? r.at("pool") : "", "2");
    ASSERT_TRUE(r.count("parallel_for_most") && r.count("pool_most"));
    // At most, not exactly, 2, since the bodies need not overlap.
    EXPECT_LE(std::stoi(r.at("parallel_for_most")), 2);
    EXPECT_LE(std::stoi(r.at("pool_most")), 2);
}

TEST(ProcessSettings, PoolsFollowTheCpusTheProcessMayUse) {
    const auto r = reports(runKernelsChild("Affinity", {}));
    ASSERT_TRUE(r.count("allowed") && r.count("usable_all")) << "child did not report";
    const int allowed = std::stoi(r.at("allowed"));
    EXPECT_EQ(std::stoi(r.at("usable_all")), allowed);
    // On a machine that allows a single CPU, the count narrowed to two is still 1.
    EXPECT_EQ(r.count("usable_2") ? r.at("usable_2") : "", std::to_string(std::min(allowed, 2)));
    EXPECT_EQ(r.count("usable_1") ? r.at("usable_1") : "", "1");
    EXPECT_EQ(r.count("budget") ? r.at("budget") : "", "1");
    EXPECT_EQ(r.count("pool") ? r.at("pool") : "", "1");
}
