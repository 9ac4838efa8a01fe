// The source editor against a bare text widget:
// - colouring a 150,000-unit source beside putting the same text into a
//   bare QPlainTextEdit: at most 4x;
// - the same for 10,000 unclosed "/*" (and unclosed '"""' in Python), which
//   the lazy comment and string patterns would rescan to the end from each;
// - one keystroke into a 2 MiB file with colouring off beside one into a
//   bare QPlainTextEdit holding that text: at most 3x; and the same into a
//   2 MiB file of one line, which stays editable.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <memory>

#include "VivirovVizivurad/Views/Code/CodeEditorView.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"
#include "VivirovVizivurad/Core/Code/StopgapHighlighter.h"
#include "bench/guards_ratio_reporter.h"

namespace {

using vivirov::CodeEditorView;
using vivirov::CodeLanguage;

QString swiftSource() {
    QString out;
    for (int i = 0; out.size() < 150000; ++i)
        out += QStringLiteral("/// Doc %1\nfunc f%1(x: Int) -> String { let s = \"v\\(x) // %1\"; return s + String(%1.5) } // done\n")
                   .arg(i);
    out.truncate(150000);
    return out;
}

QString repeated(const QString& line, int count) {
    QString out;
    for (int i = 0; i < count; ++i) out += line;
    return out;
}

void colour(benchmark::State& state, const QString& text, CodeLanguage language) {
    CodeEditorView editor;
    editor.resize(800, 600);
    for (auto _ : state) {
        state.PauseTiming();
        editor.sync(QString(), CodeLanguage::plain);
        state.ResumeTiming();
        editor.sync(text, language); // puts the text in and colours it at once
    }
}

void bare(benchmark::State& state, const QString& text) {
    QPlainTextEdit edit;
    edit.resize(800, 600);
    for (auto _ : state) {
        state.PauseTiming();
        edit.clear();
        state.ResumeTiming();
        edit.setPlainText(text);
    }
}

// The span computation alone, to show where the colouring time goes.
void Spans(benchmark::State& state) {
    const QString text = swiftSource();
    const std::u16string_view view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    for (auto _ : state) benchmark::DoNotOptimize(vivirov::StopgapHighlighter::computeSpans(view, CodeLanguage::swift));
}

void ColourMeasured(benchmark::State& s) { colour(s, swiftSource(), CodeLanguage::swift); }
void ColourBaseline(benchmark::State& s) { bare(s, swiftSource()); }
void OpenersMeasured(benchmark::State& s) { colour(s, repeated(QStringLiteral("/* open\n"), 10000), CodeLanguage::swift); }
void OpenersBaseline(benchmark::State& s) { bare(s, repeated(QStringLiteral("/* open\n"), 10000)); }
void TriplesMeasured(benchmark::State& s) { colour(s, repeated(QStringLiteral("\"\"\" open\n"), 10000), CodeLanguage::python); }
void TriplesBaseline(benchmark::State& s) { bare(s, repeated(QStringLiteral("\"\"\" open\n"), 10000)); }

QString bigFile() {
    QString out;
    for (int i = 0; out.size() < 2 * 1024 * 1024 - 100; ++i) out += QStringLiteral("let value%1 = compute(%1) // line\n").arg(i);
    return out;
}

void type(benchmark::State& state, QPlainTextEdit* edit) {
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(edit->document()->characterCount() / 2);
    edit->setTextCursor(cursor);
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(edit, &press);
    }
}

void KeystrokeMeasured(benchmark::State& state) {
    CodeEditorView editor;
    editor.resize(800, 600);
    QString bound;
    editor.onTextEdited = [&](const QString& text) { bound = text; };
    editor.sync(bigFile(), CodeLanguage::plain); // over the limit: colouring off
    type(state, editor.textView());
}
void KeystrokeBaseline(benchmark::State& state) {
    QPlainTextEdit edit;
    edit.resize(800, 600);
    edit.setPlainText(bigFile());
    type(state, &edit);
}

BENCHMARK(Spans)->Name("spans150k")->Unit(benchmark::kMillisecond);
BENCHMARK(ColourMeasured)->Name("colour150k/measured")->Unit(benchmark::kMillisecond);
BENCHMARK(ColourBaseline)->Name("colour150k/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenersMeasured)->Name("unclosedComments/measured")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenersBaseline)->Name("unclosedComments/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(TriplesMeasured)->Name("unclosedTriples/measured")->Unit(benchmark::kMillisecond);
BENCHMARK(TriplesBaseline)->Name("unclosedTriples/baseline")->Unit(benchmark::kMillisecond);
// One keystroke into a 2 MiB file of one line, which the editor hands to its
// widget in pieces. No baseline: a bare QPlainTextEdit lays out the whole
// line again on each keystroke, which takes seconds.
void KeystrokeOneLine(benchmark::State& state) {
    QString line;
    for (int i = 0; line.size() < 2 * 1024 * 1024; ++i) line += QStringLiteral("value%1 ").arg(i);
    CodeEditorView editor;
    editor.resize(800, 600);
    QString bound;
    editor.onTextEdited = [&](const QString& text) { bound = text; };
    editor.sync(line, CodeLanguage::plain);
    type(state, editor.textView());
}
BENCHMARK(KeystrokeOneLine)->Name("keystrokeOneLine2MiB")->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The same number of keystrokes on both sides: the typed line grows, and
// laying out a longer line costs more.
BENCHMARK(KeystrokeMeasured)->Name("keystroke2MiB/measured")->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(KeystrokeBaseline)->Name("keystroke2MiB/baseline")->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    vivirov::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
