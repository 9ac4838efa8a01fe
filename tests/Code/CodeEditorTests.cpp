/*
 * Exercises CodeEditorView and the helpers it leans on: the selection bridge, the delayed
 * colouring pass, the line-number gutter, the caret-line band, Ctrl+S, the find bar, the shifting
 * of colour runs after an edit, and the line-ending layer that cuts long lines into widget
 * paragraphs and carries widget edits back onto the file's own bytes. Widget tests share
 * EditorTest, whose callbacks count every report and user edit and keep the last text reported;
 * pure helpers are called directly over tables of cases; the last test runs open, edit and save
 * through a workspace model.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Views/Code/CodeEditorView.h"
#include "VivirovVizivurad/Views/Code/CodeFindBar.h"
#include "VivirovVizivurad/Core/Code/CodeLineEndings.h"
#include "VivirovVizivurad/Views/Code/CodeLineNumberRuler.h"
#include "VivirovVizivurad/Views/Code/CodeSelectionBridge.h"
#include "VivirovVizivurad/Views/Code/CodeSyntaxHighlighter.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"
#include "tests/CodeWorkspace/CodeWorkspaceFixture.h"

namespace vivirov::test {
namespace {

// The editor is built on the bridge, so bridge queries read this editor's view until it is
// destroyed; the callbacks count reports and user edits and keep the latest text, which lets tests
// tell typing from model syncs.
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
    // Positions are the widget's own, where any line break, a CRLF included, is one character: in
    // ab CRLF cd the c sits at 3.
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

// Every keystroke restarts the colouring wait, so five keys give five reports and five user edits
// but no colouring until typing stops; the caret ends at 15, the ten characters before the typing
// plus the five typed.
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
    // A model sync, unlike typing, puts the caret at 0, colours at once and reports nothing
    // through the callbacks.
    EXPECT_EQ(editor->textView()->textCursor().position(), 0);
    EXPECT_EQ(editor->colourings(), 2);
    EXPECT_EQ(userEdits, 0);
    EXPECT_EQ(writes, 0);
    // The document carries the colours.
    const QTextBlock block = editor->textView()->document()->firstBlock();
    bool keyword = false, string = false;
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        // In let b = "s" the keyword covers offsets 0 to 2, and the quoted string starts at 8,
        // after the eight characters of let, b, the equals sign and their spaces.
        if (range.start == 0 && range.length == 3)
            keyword = range.format.foreground().color() == CodeEditorPalette::keyword();
        if (range.start == 8 && range.length == 3)
            string = range.format.foreground().color() == CodeEditorPalette::string();
    }
    EXPECT_TRUE(keyword && string);
    // A language change alone colours again at once.
    editor->sync(QStringLiteral("let b = \"s\""), CodeLanguage::plain);
    // Plain yields no formats, so the earlier keyword and string colours are cleared from the
    // block.
    EXPECT_EQ(editor->colourings(), 3);
    EXPECT_TRUE(editor->textView()->document()->firstBlock().layout()->formats().isEmpty());
    EXPECT_EQ(userEdits, 0);
}

// Empty text still has one block at 0 but paints no label; a final break opens a block the gutter
// leaves unnumbered; a CRLF is one widget character, so b starts at 2.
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

// The gutter grows to hold the largest line number whole, and the text
// moves over with it; a short file keeps the standard gutter.
TEST_F(EditorTest, GutterFitsTheLargestLineNumber) {
    CodeTextView* view = editor->textView();
    for (int lines : {9, 999, 10118, 120000}) {
        QStringList text;
        for (int i = 0; i < lines; ++i) text << QStringLiteral("x");
        editor->sync(text.join(QLatin1Char('\n')), CodeLanguage::plain);
        // Events are processed so the gutter can resize for the new line count before it is
        // measured.
        QCoreApplication::processEvents();
        const QString largest = QString::number(lines);
        // The label for the line count itself is the widest one, plus 6 pixels; 120000 needs six
        // digits where 9 needs one, while files under 1000 lines must keep kGutterWidth.
        const int needed = CodeLineNumberRuler::labelWidth(largest) + 6;
        EXPECT_GE(view->ruler()->width(), needed) << lines;
        EXPECT_EQ(view->ruler()->width(), view->gutterWidth()) << lines;
        EXPECT_GE(view->viewport()->x(), view->gutterWidth()) << lines << ": the text starts past the gutter";
        if (lines < 1000) EXPECT_EQ(view->gutterWidth(), CodeTextView::kGutterWidth) << lines;
    }
}

// In a light window the caret line's number reads against the gutter: the
// gutter darkens the editor's own dark background, not the window behind.
TEST_F(EditorTest, TheCaretLinesNumberStandsOutOfTheGutterInALightWindow) {
    QPalette light = editor->palette();
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::WindowText, Qt::black);
    editor->setPalette(light);
    editor->sync(QStringLiteral("one\ntwo\nthree\n"), CodeLanguage::plain);
    focus();
    QTextCursor second(editor->textView()->document()->findBlockByNumber(1));
    editor->textView()->setTextCursor(second);
    QCoreApplication::processEvents();

    const QImage shot = editor->grab().toImage();
    CodeLineNumberRuler* ruler = editor->ruler();
    const QRect gutter(ruler->mapTo(editor.get(), QPoint(0, 0)), ruler->size());
    const QRect caret = editor->textView()->cursorRect();
    const int top = editor->textView()->viewport()->mapTo(editor.get(), caret.topLeft()).y();
    // Relative luminance with the Rec. 709 weights, from 0 for black to 255 for white.
    auto grey = [](QRgb c) { return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c); };
    // The gutter's ground is read two pixels above the caret line near the gutter's left edge; the
    // number's brightness is the brightest gutter pixel across the caret line's rows, and it must
    // beat the ground by more than 120.
    const double ground = grey(shot.pixel(gutter.left() + 2, top - 2));
    double number = ground;
    for (int y = top; y < top + caret.height(); ++y)
        for (int x = gutter.left(); x < gutter.right(); ++x) number = std::max(number, grey(shot.pixel(x, y)));
    EXPECT_LT(ground, 60) << "the gutter is light beside a dark editor";
    EXPECT_GT(number - ground, 120) << "the caret line's number hardly shows: " << number << " on " << ground;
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
    // After End the caret sits in the empty block that follows the last break, yet the band's line
    // is block 1, matching the gutter, which does not number that block.
    EXPECT_EQ(view->caretLineBlock().blockNumber(), 1); // the final line break's line
    select(0, 2);
    // A selection turns the band off and clears the extra selections that draw it.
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
    // Caps Lock gives S and the keypad flag still counts; Shift, Alt or Meta together with Control
    // make another shortcut and must not save.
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
        // The event goes straight to the view, so its modifiers and text are exactly the case's.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_S, c.modifiers, c.text);
        QApplication::sendEvent(editor->textView(), &press);
        EXPECT_EQ(saves - before, c.saves ? 1 : 0) << c.modifiers.toInt();
    }
    // With no save handler Ctrl+S is still accepted and types nothing into the text.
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
    // In alpha, beta, alphabet the first bet is at 6, inside beta; Return finds the next one at
    // 16, inside alphabet, which starts at 11.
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
    // Runs start as let at 0 to 3 and a string at 8 to 11: text typed inside a run grows it, text
    // typed at a run's end or just before its start only moves later runs; removing 2 to 9 trims
    // let to 2 and keeps the string's last two characters, now at 2.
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

// Pieces here are at most 8 units; each cut is recorded as a soft kind, which restore turns back
// into nothing, while real breaks keep their own kind. A cut moves back to just after a nearby
// space, or before a surrogate pair: abcdefg is 7 units, so the pair would straddle the cut and
// goes whole to the next piece.
TEST(CodeLineEndingsSplit, CutsOnlyLongLinesAndRestoresTheFile) {
    using Kind = CodeLineEndings::Kind;
    const QString pair = QString::fromUtf16(u"\U0001F600");
    struct Case {
        const char* name;
        QString text;
        std::vector<QString> pieces; // the widget's paragraphs
        std::vector<Kind> kinds;
    };
    const Case cases[] = {
        {"short lines stay", QStringLiteral("abc\r\ndefgh\rij"), {"abc", "defgh", "ij"}, {Kind::crlf, Kind::cr}},
        {"a long line is cut", QStringLiteral("abcdefghij\nxy"), {"abcdefgh", "ij", "xy"}, {Kind::soft, Kind::lf}},
        {"exactly the length stays", QStringLiteral("abcdefgh"), {"abcdefgh"}, {}},
        {"after a space near the cut", QStringLiteral("abcdef ghij"), {"abcdef ", "ghij"}, {Kind::soft}},
        {"never inside a surrogate pair", QStringLiteral("abcdefg") + pair + "z",
         {QStringLiteral("abcdefg"), pair + "z"}, {Kind::soft}},
        {"twice on one line", QStringLiteral("aaaaaaaabbbbbbbbcc\r\n"), {"aaaaaaaa", "bbbbbbbb", "cc", ""},
         {Kind::soft, Kind::soft, Kind::crlf}},
    };
    for (const Case& c : cases) {
        std::vector<Kind> kinds;
        const QString display = CodeLineEndings::split(c.text, kinds, 8);
        QStringList expected;
        for (const QString& piece : c.pieces) expected << piece;
        QString raw = display;
        // All three break styles become U+2029 so the pieces can be split on one character;
        // restore must rebuild the exact original from that form and the kinds.
        raw.replace(QStringLiteral("\r\n"), QString(QChar(0x2029))).replace(QChar('\r'), QChar(0x2029)).replace(QChar('\n'), QChar(0x2029));
        EXPECT_EQ(raw.split(QChar(0x2029)), expected) << c.name;
        EXPECT_EQ(kinds, c.kinds) << c.name;
        EXPECT_EQ(CodeLineEndings::restore(raw, kinds, Kind::lf), c.text) << c.name;
    }
}

// applyEdit takes a widget edit: position and removed count are widget units, before is the number
// of widget breaks ahead of position, gone is how many breaks the removed span held, and new
// breaks take the given kind. In ab|cd|ef|gh the g is at 9 with three breaks before it, and
// removing 1 to 7 takes two breaks, leaving aZfgh with only the soft kind.
TEST(CodeLineEndingsEdit, CarriesAWidgetEditOverToTheFile) {
    using Kind = CodeLineEndings::Kind;
    const QChar sep(0x2029);
    // The file "ab\r\ncd\refgh" shown as "ab|cd|ef|gh", its last line cut in two.
    const QString file = QStringLiteral("ab\r\ncd\refgh");
    const std::vector<Kind> kinds{Kind::crlf, Kind::cr, Kind::soft};
    struct Case {
        const char* name;
        int position, removed, before, gone;
        QString inserted;
        QString text;
        std::vector<Kind> kinds;
    };
    // A soft break has no bytes in the file, so removing one leaves the text unchanged and only
    // drops the soft kind.
    const Case cases[] = {
        {"typed on the first line", 1, 0, 0, 0, "X", "aXb\r\ncd\refgh", kinds},
        {"typed after a CRLF", 3, 0, 1, 0, "X", "ab\r\nXcd\refgh", kinds},
        {"typed after a soft break", 9, 0, 3, 0, "X", "ab\r\ncd\refXgh", kinds},
        {"a CRLF removed", 2, 1, 0, 1, "", "abcd\refgh", {Kind::cr, Kind::soft}},
        {"a soft break removed", 8, 1, 2, 1, "", "ab\r\ncd\refgh", {Kind::crlf, Kind::cr}},
        {"a break typed takes the file's kind", 4, 0, 1, 0, QString("c") + sep, "ab\r\ncc\r\nd\refgh",
         {Kind::crlf, Kind::crlf, Kind::cr, Kind::soft}},
        {"a span across breaks replaced", 1, 6, 0, 2, "Z", "aZfgh", {Kind::soft}},
    };
    for (const Case& c : cases) {
        QString text = file;
        std::vector<Kind> edited = kinds;
        ASSERT_TRUE(CodeLineEndings::applyEdit(text, edited, c.position, c.removed, c.before, c.gone, c.inserted, Kind::crlf))
            << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(edited, c.kinds) << c.name;
    }
    QString text = file;
    std::vector<Kind> edited = kinds;
    // An edit ending past the widget text, or claiming more breaks than there are kinds, is
    // refused and leaves text and kinds untouched: 9 plus 5 passes the 11 widget units, and 2
    // before plus 2 gone passes the 3 kinds.
    EXPECT_FALSE(CodeLineEndings::applyEdit(text, edited, 9, 5, 3, 0, QString(), Kind::lf)); // past the end
    EXPECT_FALSE(CodeLineEndings::applyEdit(text, edited, 0, 0, 2, 2, QString(), Kind::lf)); // more breaks than there are
    EXPECT_EQ(text, file);
    EXPECT_EQ(edited, kinds);
}

TEST_F(EditorTest, EditsKeepTheFilesOwnLineBreaks) {
    editor->sync(QStringLiteral("one\r\ntwo\rthree\nfour"), CodeLanguage::plain);
    focus();
    CodeTextView* view = editor->textView();
    // Select "e\r\ntw" (the widget counts the CRLF as one) and type over it.
    select(2, 4);
    // In the widget one|two|three|four, offsets 2 to 5 are e, the break, t and w; typing over them
    // joins the first two lines and drops the CRLF from the file.
    QTest::keyClick(view, Qt::Key_X);
    EXPECT_EQ(bound, QStringLiteral("onxo\rthree\nfour"));
    // Paste two lines at the end: the new breaks take the file's first kind.
    QTextCursor end = view->textCursor();
    end.movePosition(QTextCursor::End);
    view->setTextCursor(end);
    // The pasted breaks arrive as widget breaks and are written with the file's first kind, CRLF.
    view->insertPlainText(QStringLiteral("\nfive\nsix"));
    EXPECT_EQ(bound, QStringLiteral("onxo\rthree\nfour\r\nfive\r\nsix"));
    // Select all and delete.
    view->selectAll();
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(bound, QString());
    QTest::keyClicks(view, "z");
    EXPECT_EQ(bound, QStringLiteral("z"));
}

TEST_F(EditorTest, AMegabyteLineIsCutForTheWidgetButEditedAsOneLine) {
    QString line;
    // Words of six to eight characters with their spaces are appended until the line passes two
    // million characters, so it must be cut into many pieces.
    for (int i = 0; line.size() < 2 * 1024 * 1024; ++i) line += QStringLiteral("word%1 ").arg(i % 1000);
    const QString text = line + QStringLiteral("\nnext");
    editor->sync(text, CodeLanguage::plain);
    CodeTextView* view = editor->textView();
    QTextDocument* doc = view->document();
    ASSERT_GT(doc->blockCount(), 2000); // every paragraph stays short
    // A block's length counts its separator, hence kPieceLength + 1.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        ASSERT_LE(block.length(), CodeLineEndings::kPieceLength + 1);
    // However many pieces, the ruler knows two file lines, starting at the first block and at the
    // last.
    EXPECT_EQ(editor->ruler()->lineStarts(), (std::vector<int>{0, int(doc->lastBlock().position())}));
    editor->ruler()->grab();
    EXPECT_EQ(editor->ruler()->paintedLabels(), std::vector<QString>{"1"}); // one label for the pieces in view

    focus();
    const QTextBlock second = doc->findBlockByNumber(1);
    QTextCursor cursor(second);
    view->setTextCursor(cursor);
    QTest::keyClick(view, Qt::Key_Q); // into the line's second piece
    // cut is the first piece's length without its separator, the file offset where the second
    // piece begins, so the q typed there lands at cut in the file.
    const int cut = int(doc->firstBlock().length() - 1);
    QString expected = text;
    expected.insert(cut, QLatin1Char('q'));
    EXPECT_EQ(bound, expected);
    cursor.setPosition(second.position());
    view->setTextCursor(cursor);
    QTest::keyClick(view, Qt::Key_Backspace); // takes the unit before the cut, not the cut
    // Backspace at the second piece's start deletes the file character at cut - 1, since the soft
    // break has no byte of its own.
    expected.remove(cut - 1, 1);
    EXPECT_EQ(bound, expected);
    EXPECT_EQ(editor->text(), expected);

    // The bridge and the clipboard see the file's one line.
    select(cut - 3, 6);
    // Six widget units from cut - 3 hold three characters, the soft break and two more, which are
    // five characters of one file line.
    EXPECT_EQ(bridge.currentSelection(), expected.mid(cut - 3, 5));
    EXPECT_EQ(bridge.selectionLineSpan(), std::make_pair(1, 1));
    view->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), expected.mid(cut - 3, 5));
}

TEST_F(EditorTest, APastedLongLineIsCutToo) {
    editor->sync(QStringLiteral("ab\r\ncd"), CodeLanguage::plain);
    focus();
    CodeTextView* view = editor->textView();
    QTextCursor cursor(view->document());
    cursor.setPosition(1);
    view->setTextCursor(cursor);
    // Three thousand x and a break pasted after a are cut like synced text, within two pieces a
    // block, and the pasted LF is written as the file's CRLF, giving three file lines.
    const QString pasted = QString(3000, QLatin1Char('x')) + QStringLiteral("\nyy");
    QApplication::clipboard()->setText(pasted);
    view->paste();
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        EXPECT_LE(block.length(), CodeLineEndings::kPieceLength * 2 + 1);
    EXPECT_GT(view->document()->blockCount(), 4);
    EXPECT_EQ(bound, QStringLiteral("a") + QString(3000, QLatin1Char('x')) + QStringLiteral("\r\nyyb\r\ncd"));
    EXPECT_EQ(editor->ruler()->lineStarts().size(), 3u);
}

TEST_F(EditorTest, ColoursALongLineAcrossItsPieces) {
    // The 3003-character comment fills the first three blocks before let a = 1; each piece must
    // carry one comment-coloured range over its whole length, so the comment state carries on from
    // piece to piece.
    const QString text = QStringLiteral("// ") + QString(3000, QLatin1Char('x')) + QStringLiteral("\nlet a = 1");
    editor->sync(text, CodeLanguage::swift);
    QTextDocument* doc = editor->textView()->document();
    ASSERT_EQ(doc->blockCount(), 4);
    for (int b = 0; b < 3; ++b) {
        const QTextBlock block = doc->findBlockByNumber(b);
        const auto formats = block.layout()->formats();
        ASSERT_EQ(formats.size(), 1) << b;
        EXPECT_EQ(formats[0].start, 0);
        EXPECT_EQ(formats[0].length, block.length() - 1) << b; // the comment runs on through every piece
        EXPECT_EQ(formats[0].format.foreground().color(), CodeEditorPalette::comment());
    }
    const auto last = doc->lastBlock().layout()->formats();
    ASSERT_EQ(last.size(), 2);
    EXPECT_EQ(last[0].start, 0);
    EXPECT_EQ(last[0].length, 3);
    EXPECT_EQ(last[0].format.foreground().color(), CodeEditorPalette::keyword());
}

// Opening, editing one line and saving keeps every other byte of the file.
class EditorFidelityTest : public CodeWorkspaceFixture {};

// The file mixes CRLF, CR and LF breaks with a tab, a NUL and several multi-byte UTF-8 sequences;
// after two edits and a save every byte outside the edits must be unchanged.
TEST_F(EditorFidelityTest, EditingOneLineKeepsEveryOtherByte) {
    const std::string original = std::string("\xEF\xBB\xBF") + "one\r\ntwo\rthree\xC2\xA0x\xE2\x80\xA8y\tz" +
                                 std::string(1, '\0') + "w\nfour\xE2\x80\xA9" "five";
    const std::string path = dir.write("mixed.txt", original);
    auto& m = makeModel();
    openFile(path);
    ASSERT_TRUE(m.openFile());
    CodeEditorView editor;
    // Each edit becomes the open file's text in the model, which is what saveOpenFile writes.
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
    // Return at the end of block 3, right after four, adds a break the expected bytes place
    // directly after four.
    QTest::keyClick(editor.textView(), Qt::Key_Return);
    m.saveOpenFile();
    std::string expected = original;
    expected.insert(expected.find("two") + 3, "!!");
    expected.insert(expected.find("four") + 4, "\r\n"); // a new break takes the file's first kind
    EXPECT_EQ(TempDir::read(path), expected);
}

} // namespace
} // namespace vivirov::test
