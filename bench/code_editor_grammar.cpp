// The editor's grammar colouring of a 25,000-line C++ file beside the same
// file as plain text, in the same run (wall time: the colouring runs on its
// own thread):
// - open: what sync() costs the GUI thread, colours still to come;
// - firstColouredScreen: from sync() until the shown stretch is coloured;
// - keystroke: one typed key until the shown stretch is coloured again
//   (baseline: the key alone into the plain file);
// - scroll: a jump to another part of the file until it is coloured
//   (baseline: the jump alone).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include "VivirovVizivurad/Views/Code/CodeEditorView.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"
#include "bench/guards_ratio_reporter.h"

namespace {

using vivirov::CodeEditorView;
using vivirov::CodeLanguage;

const QString& source() {
    static const QString text = [] {
        QString out;
        for (int i = 0; i < 25000; i += 5)
            out += QStringLiteral(
                       "// Item %1 of the table.\n"
                       "template <typename T> static std::vector<T> make%1(const T& seed, int count = %1) {\n"
                       "    std::vector<T> out; out.reserve(count); /* grows once */\n"
                       "    for (int i = 0; i < count; ++i) out.push_back(seed + T(i) * 0.5f); return out;\n"
                       "}\n")
                       .arg(i);
        return out;
    }();
    return text;
}

struct Editor {
    explicit Editor(bool grammar) : path(grammar ? "/work/big.cpp" : "") {
        view.resize(900, 700);
        view.onTextEdited = [](const QString&) {};
        view.show();
    }
    void open() { view.sync(source(), CodeLanguage::plain, path); }
    void close() { view.sync(QString(), CodeLanguage::plain, path); }
    // Runs events until a grammar's colours arrive (at once for plain text).
    void waitForColours(int before) {
        if (path.empty()) {
            QCoreApplication::processEvents();
            return;
        }
        while (view.grammarColourings() == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    CodeEditorView view;
    std::string path;
};

void open(benchmark::State& state, bool grammar, bool untilColoured) {
    Editor editor(grammar);
    for (auto _ : state) {
        state.PauseTiming();
        editor.close();
        QCoreApplication::processEvents();
        const int before = editor.view.grammarColourings();
        state.ResumeTiming();
        editor.open();
        if (untilColoured) editor.waitForColours(before);
    }
}

void keystroke(benchmark::State& state, bool grammar) {
    Editor editor(grammar);
    editor.open();
    while (grammar && editor.view.grammarColourings() == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QTextCursor cursor = editor.view.textView()->textCursor();
    cursor.setPosition(source().indexOf(QStringLiteral("out.reserve")) + 3);
    editor.view.textView()->setTextCursor(cursor);
    for (auto _ : state) {
        const int before = editor.view.grammarColourings();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(editor.view.textView(), &press);
        editor.waitForColours(before);
    }
}

void scroll(benchmark::State& state, bool grammar) {
    Editor editor(grammar);
    editor.open();
    while (grammar && editor.view.grammarColourings() == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QScrollBar* bar = editor.view.textView()->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        const int before = editor.view.grammarColourings();
        // Between the top and places far down, so each jump leaves what was coloured.
        bar->setValue(++step % 2 ? bar->maximum() / 2 + (step * 97) % (bar->maximum() / 2) : 0);
        editor.waitForColours(before);
    }
}

void OpenMeasured(benchmark::State& s) { open(s, true, false); }
void OpenBaseline(benchmark::State& s) { open(s, false, false); }
void FirstScreenMeasured(benchmark::State& s) { open(s, true, true); }
void FirstScreenBaseline(benchmark::State& s) { open(s, false, true); }
void KeystrokeMeasured(benchmark::State& s) { keystroke(s, true); }
void KeystrokeBaseline(benchmark::State& s) { keystroke(s, false); }
void ScrollMeasured(benchmark::State& s) { scroll(s, true); }
void ScrollBaseline(benchmark::State& s) { scroll(s, false); }

BENCHMARK(OpenMeasured)->Name("open25k/measured")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenBaseline)->Name("open25k/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstScreenMeasured)->Name("firstColouredScreen25k/measured")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstScreenBaseline)->Name("firstColouredScreen25k/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KeystrokeMeasured)->Name("keystroke25k/measured")->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);
BENCHMARK(KeystrokeBaseline)->Name("keystroke25k/baseline")->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);
BENCHMARK(ScrollMeasured)->Name("scroll25k/measured")->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);
BENCHMARK(ScrollBaseline)->Name("scroll25k/baseline")->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    vivirov::bench::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
