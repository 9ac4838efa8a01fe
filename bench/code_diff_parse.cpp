// Splitting a 200,000-byte `git diff` into per-file hunks against only
// splitting the same text into lines. Target: at most 10x the split.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "bench/guards_ratio_reporter.h"

namespace {

const std::string& diffText() {
    static const std::string text = [] {
        std::string out;
        for (int file = 0; out.size() < 200000; ++file) {
            const std::string name = "src/module" + std::to_string(file) + ".swift";
            out += "diff --git a/" + name + " b/" + name + "\nindex 1234567..89abcde 100644\n--- a/" + name +
                   "\n+++ b/" + name + "\n";
            for (int section = 0; section < 8; ++section) {
                const int start = 1 + section * 40;
                out += "@@ -" + std::to_string(start) + ",7 +" + std::to_string(start) + ",8 @@ func f" +
                       std::to_string(section) + "() {\n";
                for (int i = 0; i < 3; ++i) out += "     let value" + std::to_string(i) + " = compute(" + std::to_string(i) + ")\n";
                out += "-    return old(value0)\n+    let mixed = value0 + value1\n+    return new(mixed)\n";
                for (int i = 0; i < 3; ++i) out += "     // trailing context line " + std::to_string(i) + "\n";
            }
        }
        // Cuts the text to exactly 200,000 bytes, so the last line may end part-way.
        out.resize(200000);
        return out;
    }();
    return text;
}

void ParseMeasured(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vivirov::CodeWorkspaceModel::parseGitDiff(diffText()));
}
// Copies every piece between newlines into its own string, including the piece after the last
// newline. For example, "a\nb" gives two lines and "a\n" gives "a" plus an empty line.
void ParseBaseline(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::string> lines;
        const std::string_view text = diffText();
        size_t start = 0;
        while (true) {
            const size_t end = text.find('\n', start);
            lines.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
}

BENCHMARK(ParseMeasured)->Name("parseGitDiff/measured")->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseBaseline)->Name("parseGitDiff/baseline")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Builds the diff text before any timing, so its cost does not fall into whichever benchmark
    // runs first.
    diffText();
    vivirov::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
