// GUI-thread time to show the code navigator over a tree with 8,000 visible
// rows, against the same over 40 rows, in one run. The list draws only the
// rows in view, so the large tree should cost at most 2x the small one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "VivirovVizivurad/Views/Code/CodeFileNavigator.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "bench/guards_ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

QApplication& app() {
    static int argc = 1;
    static char name[] = "code_navigator_show";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: its teardown must not race the static workspaces'.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// A folder of `folders` sub-folders of `files` files each.
std::string makeTree(const std::string& name, int folders, int files) {
    const fs::path base = fs::temp_directory_path() / ("vivirov-nav-" + name + "-" + std::to_string(::getpid()));
    for (int d = 0; d < folders; ++d)
        for (int f = 0; f < files; ++f) {
            const fs::path folder = base / ("dir" + std::to_string(d));
            fs::create_directories(folder);
            std::ofstream(folder / ("file" + std::to_string(f) + ".swift"));
        }
    return base.string();
}

// A workspace with every folder of `root` expanded and listed.
struct Expanded {
    QSettings settings;
    std::unique_ptr<vivirov::CodeWorkspaceModel> model;
    explicit Expanded(const std::string& root)
        : settings(QString::fromStdString(root + ".ini"), QSettings::IniFormat) {
        model = std::make_unique<vivirov::CodeWorkspaceModel>(
            settings, [] { return std::nullopt; },
            [](const QString&) { return vivirov::CodeWorkspaceModel::DiscardAnswer::cancel; });
        model->openRecentRoot(root);
        settle();
        for (const auto& entry : model->childrenCache().at(root))
            if (entry.isDir) model->toggleDirectory(entry);
        settle();
    }
    void settle() {
        model->bgQueue().sync([] {});
        QCoreApplication::processEvents();
    }
};

void show(benchmark::State& state, const std::string& root, size_t expectRows) {
    app();
    Expanded workspace(root);
    const size_t rows =
        vivirov::CodeFileNavigator::visibleRows(workspace.model->root(), workspace.model->childrenCache(),
                                                workspace.model->expanded())
            .size();
    if (rows != expectRows) state.SkipWithError("unexpected row count");
    for (auto _ : state) {
        vivirov::CodeFileNavigator navigator(*workspace.model);
        navigator.resize(260, 800);
        navigator.show();
        QCoreApplication::processEvents();
        navigator.repaint();
    }
    state.counters["rows"] = double(rows);
}

const std::string& largeTree() {
    static const std::string root = makeTree("large", 20, 399); // 20 folders + 7,980 files
    return root;
}
const std::string& smallTree() {
    static const std::string root = makeTree("small", 4, 9); // 4 folders + 36 files
    return root;
}
void Navigator8000(benchmark::State& state) { show(state, largeTree(), 8000); }
void Navigator40(benchmark::State& state) { show(state, smallTree(), 40); }

BENCHMARK(Navigator8000)->Name("navigatorShow/measured")->Unit(benchmark::kMillisecond);
BENCHMARK(Navigator40)->Name("navigatorShow/baseline")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    app();
    largeTree(); // made before timing starts
    smallTree();
    vivirov::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const std::string& root : {largeTree(), smallTree()}) {
        fs::remove_all(root);
        fs::remove(root + ".ini");
    }
    return 0;
}
