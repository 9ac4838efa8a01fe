#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "VivirovKit/Syntax/SyntaxLanguage.h"
#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Core/Code/StopgapHighlighter.h"
#include "VivirovVizivurad/Views/Code/CodeEditorView.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

class GrammarEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        editor = std::make_unique<CodeEditorView>();
        editor->resize(700, 400);
        editor->onTextEdited = [](const QString&) {};
        editor->show();
    }
    QTextBlock line(int number) const { return editor->textView()->document()->findBlockByNumber(number); }
    // The colour over [start, start + length) of a line, or none when that
    // stretch is not one coloured range.
    std::optional<QColor> colourAt(int number, int start, int length) const {
        for (const QTextLayout::FormatRange& range : line(number).layout()->formats())
            if (range.start <= start && range.start + range.length >= start + length)
                return range.format.foreground().color();
        return std::nullopt;
    }

    std::unique_ptr<CodeEditorView> editor;
};

QString bigCpp(int lines) {
    QString text;
    for (int i = 0; i < lines; ++i) text += QStringLiteral("int f%1() { return %1; } // note\n").arg(i);
    return text;
}

TEST_F(GrammarEditorTest, ColoursWhatIsShownAndTheRestWhenScrolledTo) {
    editor->sync(bigCpp(3000), CodeLanguage::plain, "/work/big.cpp");
    ASSERT_NE(editor->grammar(), nullptr);
    EXPECT_EQ(editor->grammar()->name, "cpp");
    ASSERT_TRUE(qtWaitUntil([&] { return editor->grammarColourings() > 0; })) << "the first stretch's colours";
    EXPECT_EQ(colourAt(0, 0, 3), CodeEditorPalette::type());          // int
    EXPECT_EQ(colourAt(0, 4, 2), CodeEditorPalette::type());          // f0, a function
    EXPECT_EQ(colourAt(0, 11, 6), CodeEditorPalette::keyword());      // return
    EXPECT_EQ(colourAt(0, 18, 1), CodeEditorPalette::number());       // 0
    EXPECT_EQ(colourAt(0, 23, 7), CodeEditorPalette::comment());      // // note
    EXPECT_TRUE(line(0).layout()->formats().back().format.fontItalic());
    // Far below the screen nothing is coloured yet.
    EXPECT_TRUE(line(2990).layout()->formats().isEmpty());
    EXPECT_TRUE(line(1500).layout()->formats().isEmpty());

    QScrollBar* bar = editor->textView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(qtWaitUntil([&] { return colourAt(2990, 0, 3).has_value(); })) << "the last screen's colours";
    EXPECT_EQ(colourAt(2990, 14, 6), CodeEditorPalette::keyword());
    EXPECT_TRUE(line(1500).layout()->formats().isEmpty()); // what was scrolled past unseen stays plain
    EXPECT_EQ(colourAt(0, 11, 6), CodeEditorPalette::keyword()); // what was coloured stays
}

TEST_F(GrammarEditorTest, PastTheColouringLimitAGrammarColoursNothingAsThePatternsDo) {
    QString huge = bigCpp(100);
    while (huge.size() <= StopgapHighlighter::kLimit) huge += huge;
    editor->sync(huge, CodeLanguage::plain, "/work/huge.cpp");
    EXPECT_EQ(editor->grammar()->name, "cpp"); // the language is known; it is just not coloured
    EXPECT_FALSE(editor->grammarRunning());
    EXPECT_EQ(editor->grammarColourings(), 0);
    EXPECT_TRUE(line(0).layout()->formats().isEmpty());

    // Under the limit the grammar colours; an edit that takes the text past
    // it takes the colours away again.
    editor->sync(bigCpp(100), CodeLanguage::plain, "/work/small.cpp");
    ASSERT_TRUE(qtWaitUntil([&] { return colourAt(0, 0, 3) == CodeEditorPalette::type(); }));
    QTextCursor end(editor->textView()->document());
    end.movePosition(QTextCursor::End);
    end.insertText(huge);
    EXPECT_FALSE(editor->grammarRunning());
    EXPECT_TRUE(line(0).layout()->formats().isEmpty());
}

// The limit counts the file's own characters, as the status line does: the
// soft breaks that cut its long lines for the widget are not counted.
TEST_F(GrammarEditorTest, TheColouringLimitCountsTheFilesOwnCharacters) {
    const QString unit = QStringLiteral("int a = 1; ");
    QString row;
    while (row.size() < 5000) row += unit;
    row += QLatin1Char('\n');
    auto longLines = [&](int length) {
        QString text;
        while (text.size() < length) text += row;
        text.truncate(length);
        return text;
    };
    for (const auto& [length, coloured] : {std::pair{StopgapHighlighter::kLimit, true},
                                           std::pair{StopgapHighlighter::kLimit + 1, false}}) {
        SCOPED_TRACE(length);
        editor->sync(longLines(length), CodeLanguage::plain, "long.c");
        ASSERT_GT(editor->textView()->softBreakPositions().size(), 100u); // lines of 5000 cut in pieces
        EXPECT_EQ(editor->grammarRunning(), coloured);
        if (coloured) EXPECT_TRUE(qtWaitUntil([&] { return colourAt(0, 0, 3) == CodeEditorPalette::type(); }));
        else EXPECT_TRUE(line(0).layout()->formats().isEmpty());
    }
    // The patterns' way counts the same.
    editor->sync(longLines(StopgapHighlighter::kLimit).replace(QStringLiteral("int"), QStringLiteral("let")),
                 CodeLanguage::swift, "long.swift");
    EXPECT_EQ(colourAt(0, 0, 3), CodeEditorPalette::keyword());
}

TEST_F(GrammarEditorTest, TypingRecoloursAtOnceFromTheEditedTree) {
    // Opening a comment at the start closes it at the third line.
    editor->sync(QStringLiteral("int a;\nint b;\n*/ int c;\n"), CodeLanguage::plain, "x.c");
    ASSERT_TRUE(qtWaitUntil([&] { return colourAt(1, 0, 3) == CodeEditorPalette::type(); }));
    QApplication::setActiveWindow(editor.get());
    editor->textView()->setFocus();
    ASSERT_TRUE(qtWaitUntil([&] { return editor->textView()->hasFocus(); }));
    QTest::keyClicks(editor->textView(), QStringLiteral("/*"));
    EXPECT_FALSE(editor->colouringPending()); // no waiting for the burst to end
    ASSERT_TRUE(qtWaitUntil([&] { return colourAt(1, 0, 6) == CodeEditorPalette::comment(); }))
        << "the opened comment over the next line";
    QTest::keyClick(editor->textView(), Qt::Key_Backspace);
    ASSERT_TRUE(qtWaitUntil([&] { return colourAt(1, 0, 3) == CodeEditorPalette::type(); }))
        << "the comment gone again";
    EXPECT_EQ(editor->text(), QStringLiteral("/int a;\nint b;\n*/ int c;\n"));
}

TEST_F(GrammarEditorTest, SwiftJsonAndMarkdownKeepTheirPatternsAndOthersTakeAGrammar) {
    const std::tuple<const char*, CodeLanguage, const char*> table[] = {
        {"a.swift", CodeLanguage::swift, nullptr},      {"a.json", CodeLanguage::json, nullptr},
        {"a.md", CodeLanguage::markdown, nullptr},      {"a.py", CodeLanguage::python, "python"},
        {"a.js", CodeLanguage::javascript, "javascript"}, {"a.ts", CodeLanguage::javascript, "typescript"},
        {"CMakeLists.txt", CodeLanguage::plain, nullptr}, {"a.rs", CodeLanguage::plain, "rust"},
    };
    for (const auto& [path, language, grammar] : table) {
        editor->sync(QStringLiteral("x = 1 # %1\n").arg(path), language, path);
        EXPECT_EQ(editor->grammar() ? editor->grammar()->name : std::string_view(), grammar ? grammar : "") << path;
    }
    // The patterns colour at once, as before.
    editor->sync(QStringLiteral("let b = 1"), CodeLanguage::swift, "b.swift");
    EXPECT_EQ(colourAt(0, 0, 3), CodeEditorPalette::keyword());
    // Going over to a grammar drops the patterns' colours before its own come.
    editor->sync(QStringLiteral("let b = 1"), CodeLanguage::plain, "b.rs");
    ASSERT_TRUE(qtWaitUntil([&] { return editor->grammarColourings() > 0; }));
    EXPECT_EQ(colourAt(0, 0, 3), CodeEditorPalette::keyword()); // let, by the grammar
    EXPECT_EQ(colourAt(0, 8, 1), CodeEditorPalette::number());
}

} // namespace
} // namespace vivirov::test
