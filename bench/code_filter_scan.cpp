// The code workspace's name filter over a 100,000-file tree in 5,000
// folders, with a 50,000-entry node_modules folder it must skip, against a
// bare readdir walk of the same folders to the same depth. Target: at most
// 2x the walk.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "bench/guards_ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

const std::string& tree() {
    static const std::string root = [] {
        const fs::path base = fs::temp_directory_path() / ("vivirov-code-filter-" + std::to_string(::getpid()));
        // 10 x 10 x 50 leaf folders of 20 files each; a few files match.
        for (int a = 0; a < 10; ++a)
            for (int b = 0; b < 10; ++b)
                for (int c = 0; c < 50; ++c) {
                    const fs::path folder = base / ("pkg" + std::to_string(a)) / ("mod" + std::to_string(b)) /
                                            ("part" + std::to_string(c));
                    fs::create_directories(folder);
                    for (int f = 0; f < 20; ++f) {
                        const bool hit = (a * 1000 + b * 50 + c) % 997 == 0 && f == 7;
                        std::ofstream(folder / ((hit ? "Needle-" : "source-") + std::to_string(f) + ".swift"));
                    }
                }
        for (int p = 0; p < 500; ++p) {
            const fs::path folder = base / "node_modules" / ("dep" + std::to_string(p));
            fs::create_directories(folder);
            for (int f = 0; f < 100; ++f) std::ofstream(folder / ("needle" + std::to_string(f) + ".js"));
        }
        return base.string();
    }();
    return root;
}

// Counts what the filter looks at: visible entries to level 12, ignored
// folders left out, links not followed.
size_t bareWalk(int dirFd, int level) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) return 0;
    size_t seen = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const bool folder = entry->d_type == DT_DIR;
        if (folder && vivirov::CodeWorkspaceModel::ignoredDirs().count(entry->d_name)) continue;
        ++seen;
        if (folder && level < 12) {
            const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) seen += bareWalk(child, level + 1);
        }
    }
    ::closedir(dir);
    return seen;
}

void FilterMeasured(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vivirov::CodeWorkspaceModel::scanFilter(tree(), "needle"));
}
void FilterBaseline(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bareWalk(::open(tree().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 1));
}

BENCHMARK(FilterMeasured)->Name("scanFilter/measured")->Unit(benchmark::kMillisecond);
BENCHMARK(FilterBaseline)->Name("scanFilter/baseline")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tree(); // made before timing starts
    vivirov::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    fs::remove_all(tree());
    return 0;
}
