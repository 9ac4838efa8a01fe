// Colours on every line the user scrolls to: a file of several thousand
// lines in each grammar language, read at its top, its middle and its end
// after scrolling there with the keys a person uses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Core/Code/CodeLanguage.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Code/CodeEditorView.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"
#include "tests/support/QtHarness.h"
#include "tests/support/SyntaxFixture.h"

namespace vivirov::test {
namespace {

QString fixture(const std::string& name) { return QString::fromStdString(syntaxFixture(name)); }

// The fixture over and over, to at least `lines` lines.
QString repeated(const QString& piece, int lines) {
    // Whole copies of piece are appended until the newline count reaches lines, so the result can
    // overshoot: a seven-line piece asked for 3000 lines gives 429 copies, 3003 lines.
    QString text;
    const int perPiece = int(piece.count(QLatin1Char('\n')));
    for (int n = 0; n < lines; n += perPiece) text += piece;
    return text;
}

// Each test gets a fresh 900 by 600 editor that is shown, active and focused, so QTest key presses
// reach the text view the way a user's would.
class ScrolledColours : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        editor = std::make_unique<CodeEditorView>();
        // Edits go to a callback that drops them; these tests read colours from the view's
        // layouts, never the edited text.
        editor->onTextEdited = [](const QString&) {};
        editor->resize(900, 600);
        editor->show();
        QApplication::setActiveWindow(editor.get());
        view()->setFocus();
        // Focus arrives through the event loop, so setup waits for it and stops the test at once
        // if it never comes.
        ASSERT_TRUE(qtWaitUntil([&] { return view()->hasFocus(); }));
    }
    void TearDown() override {
        editor.reset();
        // ThemeSnapshot::scale is static and one test changes it for each shape, so it returns to
        // 1.0 before the next test builds its editor.
        ThemeSnapshot::scale = 1.0;
    }
    CodeTextView* view() const { return editor->textView(); }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(view(), key, modifiers);
    }

    // The document offsets the viewport shows.
    std::pair<int, int> shown() const {
        // The first shown offset is where the first visible block starts; the last comes from
        // whichever block sits under the viewport's bottom pixel row.
        const QTextBlock first = view()->firstVisibleBlockForRuler();
        const QTextBlock last = view()->cursorForPosition(QPoint(0, view()->viewport()->height() - 1)).block();
        // A block's length counts its separator, so position plus length minus one is the
        // separator's offset: a block of 10 characters at 50 ends the range at 60.
        return {first.position(), last.position() + last.length() - 1};
    }

    // The colour over the whole of the first shown `token`, or none while it
    // is not one coloured range (or not shown at all).
    std::optional<QColor> shownColour(const QString& token) const {
        const auto [from, to] = shown();
        const QString text = view()->document()->toRawText();
        // The search starts at the first shown offset, and a match running past the last shown
        // offset counts as not shown, so off-screen copies of the token are not read.
        const int at = int(text.indexOf(token, from));
        if (at < 0 || at + token.size() > to) return std::nullopt;
        const QTextBlock block = view()->document()->findBlock(at);
        const int start = at - block.position();
        // Only one format range covering the token from its first to its last character counts; a
        // token split over two ranges, or only partly coloured, gives no colour.
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            if (range.start <= start && range.start + range.length >= start + int(token.size()))
                return range.format.foreground().color();
        return std::nullopt;
    }

    // Waits for `token` on screen to take `colour`.
    ::testing::AssertionResult showsIn(const QString& token, const QColor& colour, const char* where) {
        // Colouring can land after the scroll that exposed the text, so this polls for up to 20
        // seconds; on timeout the message gives the place, the shown offsets and the colour found,
        // or plain.
        if (qtWaitUntil([&] { return shownColour(token) == colour; }, 20000))
            return ::testing::AssertionSuccess();
        const auto [from, to] = shown();
        return ::testing::AssertionFailure()
               << "'" << token.toStdString() << "' at the " << where << " (offsets " << from << "-" << to
               << ") is " << (shownColour(token) ? shownColour(token)->name().toStdString() : "plain");
    }

    std::unique_ptr<CodeEditorView> editor;
};

struct Language {
    const char* fixture;
    const char* path; // picks the grammar
    const char* token;
    // A function rather than a colour, so the palette entry is read when each check runs.
    QColor (*colour)();
};

// A comment or a keyword of each grammar, found in every copy of its fixture.
const Language kLanguages[] = {
    {"sample.c", "big.c", "/* Counts down. */", &CodeEditorPalette::comment},
    {"sample.cpp", "big.cpp", "template", &CodeEditorPalette::keyword},
    {"sample.rs", "big.rs", "// Adds things.", &CodeEditorPalette::comment},
    {"sample.go", "big.go", "package", &CodeEditorPalette::keyword},
    {"sample.sh", "run.sh", "# Lists files.", &CodeEditorPalette::comment},
    {"sample.py", "big.py", "def", &CodeEditorPalette::keyword},
    {"sample.js", "big.js", "function", &CodeEditorPalette::keyword},
    {"sample.ts", "big.ts", "interface", &CodeEditorPalette::keyword},
    {"sample.tsx", "big.tsx", "className", &CodeEditorPalette::type},
    {"sample.java", "Big.java", "public", &CodeEditorPalette::keyword},
    {"sample.css", "big.css", "/* Page. */", &CodeEditorPalette::comment},
    {"sample.html", "big.html", "<!-- A page. -->", &CodeEditorPalette::comment},
    {"sample.yaml", "big.yaml", "# Settings.", &CodeEditorPalette::comment},
    {"sample.toml", "big.toml", "# Settings.", &CodeEditorPalette::comment},
};

TEST_F(ScrolledColours, EachGrammarColoursTheTopTheMiddleAndTheEndOfALongFile) {
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.path);
        const QString text = repeated(fixture(language.fixture), 3000);
        editor->sync(text, CodeLanguages::of(language.path), language.path);
        ASSERT_NE(editor->grammar(), nullptr);
        const QString token = QString::fromUtf8(language.token);
        EXPECT_TRUE(showsIn(token, language.colour(), "top"));
        // Down a page at a time to the middle, as far as the user pages.
        const int rows = view()->viewport()->height() / view()->fontMetrics().lineSpacing();
        key(Qt::Key_PageDown, Qt::NoModifier, 1500 / std::max(1, rows));
        // The view must really have moved, its first shown offset lying past a third of the text.
        EXPECT_GT(shown().first, text.size() / 3);
        EXPECT_TRUE(showsIn(token, language.colour(), "middle"));
        key(Qt::Key_End, Qt::ControlModifier);
        EXPECT_TRUE(showsIn(token, language.colour(), "end"));
        key(Qt::Key_Home, Qt::ControlModifier);
        EXPECT_TRUE(showsIn(token, language.colour(), "top again"));
    }
}

TEST_F(ScrolledColours, SixPagesDownAndTheEndStayColouredAtEveryWidthWrapAndTextSize) {
    const QString text = repeated(fixture("sample.cpp"), 3300);
    struct Shape {
        int width;
        bool wrap;
        double scale;
    };
    // Narrow wrapped views at two text sizes and unwrapped views wide and small or narrow and
    // large change how many lines a page holds and where wrapped rows fall.
    for (const Shape shape : {Shape{330, true, 1.0}, Shape{330, true, 1.5}, Shape{1200, false, 0.8},
                              Shape{600, false, 1.5}}) {
        SCOPED_TRACE(testing::Message() << shape.width << " wide, wrap " << shape.wrap << ", scale " << shape.scale);
        // The scale is set before restyle so the view takes the new text size; TearDown puts it
        // back.
        ThemeSnapshot::scale = shape.scale;
        view()->restyle();
        view()->setWrapLines(shape.wrap);
        editor->resize(shape.width, 900);
        // The empty sync first makes the long text arrive as a change for every shape; both syncs
        // pass plain, yet Box is expected in the type colour, so the grammar here must come from
        // the .cpp file name.
        editor->sync(QString(), CodeLanguage::plain, "empty.cpp");
        editor->sync(text, CodeLanguage::plain, "llama-vocab.cpp");
        EXPECT_TRUE(showsIn(QStringLiteral("Box"), CodeEditorPalette::type(), "top"));
        for (int page = 1; page <= 6; ++page) {
            key(Qt::Key_PageDown);
            EXPECT_TRUE(showsIn(QStringLiteral("Box"), CodeEditorPalette::type(), "page down"))
                << "page " << page;
        }
        key(Qt::Key_End, Qt::ControlModifier);
        EXPECT_TRUE(showsIn(QStringLiteral("Box"), CodeEditorPalette::type(), "end"));
    }
}

// Typing at the top moves every later offset; the end, and forty pages up from it, must still
// colour def after that edit.
TEST_F(ScrolledColours, AnEditAtTheTopLeavesTheEndColouredWhenScrolledTo) {
    const QString text = repeated(fixture("sample.py"), 3000);
    editor->sync(text, CodeLanguage::python, "big.py");
    EXPECT_TRUE(showsIn(QStringLiteral("def"), CodeEditorPalette::keyword(), "top"));
    // A model sync leaves the caret at offset 0, so import os and its new line land before the
    // first line.
    QTest::keyClicks(view(), QStringLiteral("import os"));
    key(Qt::Key_Return);
    EXPECT_TRUE(showsIn(QStringLiteral("import"), CodeEditorPalette::keyword(), "edited top"));
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(showsIn(QStringLiteral("def"), CodeEditorPalette::keyword(), "end after the edit"));
    key(Qt::Key_PageUp, Qt::NoModifier, 40);
    EXPECT_TRUE(showsIn(QStringLiteral("def"), CodeEditorPalette::keyword(), "pages up from the end"));
}

} // namespace
} // namespace vivirov::test
