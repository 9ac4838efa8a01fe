#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "VivirovVizivurad/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Code/CodeEditorView.h"
#include "VivirovVizivurad/Code/CodeFindBar.h"
#include "VivirovVizivurad/Code/CodeLineNumberRuler.h"
#include "VivirovVizivurad/Code/CodeSelectionBridge.h"
#include "VivirovVizivurad/Code/CodeSyntaxHighlighter.h"
#include "VivirovVizivurad/Code/CodeTextView.h"
#include "tests/Code/CodeWorkspaceFixture.h"

namespace vivirov::test {
namespace {

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        editor = std::make_unique<CodeEditorView>(&bridge);
        editor->resize(600, 400);
        editor->onTextEdited = [this](const QString& text) {
            ++writes;
            bound = text;
        };
        editor->onUserEdit = [this] { ++userEdits; };
        editor->show();
    }
    void focus() {
        QApplication::setActiveWindow(editor.get());
        editor->textView()->setFocus();
        ASSERT_TRUE(qtWaitUntil([&] { return editor->textView()->hasFocus(); }));
    }
    void select(int start, int length) {
        QTextCursor cursor(editor->textView()->document());
        cursor.setPosition(start);
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        editor->textView()->setTextCursor(cursor);
    }

    CodeSelectionBridge bridge;
    std::unique_ptr<CodeEditorView> editor;
    QString bound;
    int writes = 0;
    int userEdits = 0;
};

TEST(CodeSelectionBridgeSpan, LinesOfASelection) {
    struct Case {
        int start, length;
        std::optional<std::pair<int, int>> span;
    };
    const Case cases[] = {
        {0, 3, std::make_pair(1, 1)}, // the first line with its line break
        {1, 3, std::make_pair(1, 2)},
        {0, 6, std::make_pair(1, 2)},
        {3, 3, std::make_pair(2, 2)},
        {2, 0, std::nullopt},
        {4, 5, std::nullopt}, // ends beyond the text
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeSelectionBridge::lineSpan(QStringLiteral("ab\ncd\n"), c.start, c.length), c.span)
            << c.start << "," << c.length;
    EXPECT_EQ(CodeSelectionBridge::lineSpan(QStringLiteral("a\r\nb"), 0, 4), std::make_pair(1, 2));
}

TEST_F(EditorTest, BridgeReadsTheViewsSelection) {
    editor->sync(QStringLiteral("ab\ncd\n"), CodeLanguage::plain);
    EXPECT_FALSE(bridge.currentSelection());
    select(1, 3);
    EXPECT_EQ(bridge.currentSelection(), QStringLiteral("b\nc"));
    EXPECT_EQ(bridge.selectionLineSpan(), std::make_pair(1, 2));
    select(0, 6);
    EXPECT_EQ(bridge.selectionLineSpan(), std::make_pair(1, 2));
    editor.reset();
    EXPECT_FALSE(bridge.currentSelection()); // the view is gone
}

TEST_F(EditorTest, TypingColoursOnceAfterTheBurst) {
    editor->sync(QStringLiteral("let x = 1\n"), CodeLanguage::swift);
    EXPECT_EQ(editor->colourings(), 1);
    focus();
    QTextCursor end = editor->textView()->textCursor();
    end.movePosition(QTextCursor::End);
    editor->textView()->setTextCursor(end);
    for (char c : std::string("let y")) {
        QTest::keyClick(editor->textView(), c);
        EXPECT_TRUE(editor->colouringPending()); // each keystroke restarts the wait
    }
    EXPECT_EQ(editor->colourings(), 1);
    EXPECT_EQ(userEdits, 5);
    EXPECT_EQ(writes, 5);
    EXPECT_EQ(bound, QStringLiteral("let x = 1\nlet y"));
    EXPECT_EQ(editor->textView()->textCursor().position(), 15); // the caret stays
    ASSERT_TRUE(qtWaitUntil([&] { return !editor->colouringPending(); }));
    EXPECT_EQ(editor->colourings(), 2);
    EXPECT_EQ(userEdits, 5); // colouring is no edit
    // The same text back from the model changes nothing.
    editor->sync(bound, CodeLanguage::swift);
    EXPECT_EQ(editor->colourings(), 2);
    EXPECT_EQ(editor->textView()->textCursor().position(), 15);
}

TEST_F(EditorTest, TextFromTheModelResetsTheCaretAndColoursAtOnce) {
    editor->sync(QStringLiteral("var a = 1"), CodeLanguage::swift);
    QTextCursor end = editor->textView()->textCursor();
    end.movePosition(QTextCursor::End);
    editor->textView()->setTextCursor(end);
    editor->sync(QStringLiteral("let b = \"s\""), CodeLanguage::swift);
    EXPECT_EQ(editor->textView()->textCursor().position(), 0);
    EXPECT_EQ(editor->colourings(), 2);
    EXPECT_EQ(userEdits, 0);
    EXPECT_EQ(writes, 0);
    // The document carries the colours.
    const QTextBlock block = editor->textView()->document()->firstBlock();
    bool keyword = false, string = false;
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (range.start == 0 && range.length == 3)
            keyword = range.format.foreground().color() == CodeEditorPalette::keyword();
        if (range.start == 8 && range.length == 3)
            string = range.format.foreground().color() == CodeEditorPalette::string();
    }
    EXPECT_TRUE(keyword && string);
    // A language change alone colours again at once.
    editor->sync(QStringLiteral("let b = \"s\""), CodeLanguage::plain);
    EXPECT_EQ(editor->colourings(), 3);
    EXPECT_TRUE(editor->textView()->document()->firstBlock().layout()->formats().isEmpty());
    EXPECT_EQ(userEdits, 0);
}

TEST_F(EditorTest, GutterNumbersVisibleLinesButNotTheLineAfterAFinalBreak) {
    struct Case {
        QString text;
        std::vector<int> starts;
        std::vector<QString> labels;
    };
    const Case cases[] = {
        {QString(), {0}, {}},
        {QStringLiteral("a"), {0}, {"1"}},
        {QStringLiteral("a\n"), {0}, {"1"}},
        {QStringLiteral("a\nb\n"), {0, 2}, {"1", "2"}},
        {QStringLiteral("a\r\nb"), {0, 2}, {"1", "2"}},
    };
    for (const Case& c : cases) {
        editor->sync(c.text, CodeLanguage::plain);
        EXPECT_EQ(editor->ruler()->lineStarts(), c.starts) << c.text.toStdString();
        editor->ruler()->grab();
        EXPECT_EQ(editor->ruler()->paintedLabels(), c.labels) << c.text.toStdString();
    }
}

TEST_F(EditorTest, BandOnlyWithFocusAndNoSelection) {
    CodeTextView* view = editor->textView();
    editor->sync(QStringLiteral("one\ntwo\n"), CodeLanguage::plain);
    EXPECT_FALSE(view->showsCurrentLineBand());
    focus();
    EXPECT_TRUE(view->showsCurrentLineBand());
    EXPECT_FALSE(view->extraSelections().isEmpty());
    QTextCursor end = view->textCursor();
    end.movePosition(QTextCursor::End);
    view->setTextCursor(end);
    EXPECT_EQ(view->caretLineBlock().blockNumber(), 1); // the final line break's line
    select(0, 2);
    EXPECT_FALSE(view->showsCurrentLineBand());
    EXPECT_TRUE(view->extraSelections().isEmpty());
    editor->sync(QString(), CodeLanguage::plain);
    EXPECT_FALSE(view->showsCurrentLineBand());
}

TEST_F(EditorTest, CtrlSIsExactAndAlwaysTaken) {
    int saves = 0;
    editor->sync(QStringLiteral("x"), CodeLanguage::plain);
    focus();
    struct Case {
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool saves;
    };
    const Case cases[] = {
        {Qt::ControlModifier, QStringLiteral("s"), true},
        {Qt::ControlModifier, QStringLiteral("S"), true}, // Caps Lock on
        {Qt::ControlModifier | Qt::KeypadModifier, QStringLiteral("s"), true},
        {Qt::ControlModifier | Qt::ShiftModifier, QString(), false},
        {Qt::ControlModifier | Qt::AltModifier, QString(), false},
        {Qt::ControlModifier | Qt::MetaModifier, QString(), false},
    };
    editor->setOnSave([&] { ++saves; });
    for (const Case& c : cases) {
        const int before = saves;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_S, c.modifiers, c.text);
        QApplication::sendEvent(editor->textView(), &press);
        EXPECT_EQ(saves - before, c.saves ? 1 : 0) << c.modifiers.toInt();
    }
    editor->setOnSave(nullptr);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, QStringLiteral("s"));
    QApplication::sendEvent(editor->textView(), &press);
    EXPECT_TRUE(press.isAccepted());
    EXPECT_EQ(editor->text(), QStringLiteral("x"));
}

TEST_F(EditorTest, FindBarSearchesAsYouType) {
    editor->sync(QStringLiteral("alpha\nbeta\nalphabet\n"), CodeLanguage::plain);
    focus();
    QTest::keyClick(editor->textView(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(editor->findBar()->isVisible());
    QTest::keyClicks(editor->findBar()->field(), "bet");
    EXPECT_EQ(editor->textView()->textCursor().selectedText(), QStringLiteral("bet"));
    EXPECT_EQ(editor->textView()->textCursor().selectionStart(), 6);
    QTest::keyClick(editor->findBar()->field(), Qt::Key_Return);
    EXPECT_EQ(editor->textView()->textCursor().selectionStart(), 16);
    QTest::keyClick(editor->findBar()->field(), Qt::Key_Escape);
    EXPECT_FALSE(editor->findBar()->isVisible());
}

TEST(CodeHighlightRuns, FollowAnEditUntilTheNextColouring) {
    using Runs = std::vector<HighlightRun>;
    const Runs runs{{0, 3, CodeColorRole::keyword, CodeFontRole::base}, {8, 3, CodeColorRole::string, CodeFontRole::base}};
    struct Case {
        int position, removed, added;
        Runs expected;
    };
    const Case cases[] = {
        {5, 0, 2, {{0, 3, CodeColorRole::keyword}, {10, 3, CodeColorRole::string}}}, // typed between
        {1, 0, 1, {{0, 4, CodeColorRole::keyword}, {9, 3, CodeColorRole::string}}},   // typed inside
        {3, 0, 1, {{0, 3, CodeColorRole::keyword}, {9, 3, CodeColorRole::string}}},   // typed right after
        {8, 0, 1, {{0, 3, CodeColorRole::keyword}, {9, 3, CodeColorRole::string}}},   // typed right before
        {2, 7, 0, {{0, 2, CodeColorRole::keyword}, {2, 2, CodeColorRole::string}}},   // a span removed across both
    };
    for (const Case& c : cases) {
        Runs shifted = runs;
        CodeSyntaxHighlighter::shiftRuns(shifted, c.position, c.removed, c.added);
        EXPECT_EQ(shifted, c.expected) << c.position << "," << c.removed << "," << c.added;
    }
}

// Opening, editing one line and saving keeps every other byte of the file.
class EditorFidelityTest : public CodeWorkspaceFixture {};

TEST_F(EditorFidelityTest, EditingOneLineKeepsEveryOtherByte) {
    const std::string original = std::string("\xEF\xBB\xBF") + "one\r\ntwo\rthree\xC2\xA0x\xE2\x80\xA8y\tz" +
                                 std::string(1, '\0') + "w\nfour\xE2\x80\xA9" "five";
    const std::string path = dir.write("mixed.txt", original);
    auto& m = makeModel();
    openFile(path);
    ASSERT_TRUE(m.openFile());
    CodeEditorView editor;
    editor.onTextEdited = [&](const QString& text) { m.setOpenFileText(text); };
    editor.sync(m.openFile()->text, CodeLanguage::plain);
    editor.show();
    EXPECT_EQ(editor.text(), m.openFile()->text);

    // Append to the line "two" (the second block).
    QTextCursor cursor(editor.textView()->document()->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.textView()->setTextCursor(cursor);
    QTest::keyClicks(editor.textView(), "!!");
    // And a new line after "four".
    cursor = QTextCursor(editor.textView()->document()->findBlockByNumber(3));
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.textView()->setTextCursor(cursor);
    QTest::keyClick(editor.textView(), Qt::Key_Return);
    m.saveOpenFile();
    std::string expected = original;
    expected.insert(expected.find("two") + 3, "!!");
    expected.insert(expected.find("four") + 4, "\r\n"); // a new break takes the file's first kind
    EXPECT_EQ(TempDir::read(path), expected);
}

} // namespace
} // namespace vivirov::test
