#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Chat/PermissionAsker.h"
#include "VivirovVizivurad/Core/Chat/PermissionVerdict.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Permission/CommandCardOverlay.h"
#include "VivirovVizivurad/Views/Permission/VerdictButton.h"
#include "tests/Chat/ColumnFixture.h"
#include "tests/support/ClickAt.h"
#include "tests/support/DesktopScreen.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// A window with a text field (standing in for the composer) and the card
// over the pane.
class Card : public ColumnFixture {
protected:
    Card() {
        window.resize(900, 700);
        auto* layout = new QVBoxLayout(&window);
        pane = new QWidget(&window);
        layout->addWidget(pane, 1);
        field = new QPlainTextEdit(&window);
        layout->addWidget(field);
        overlay = new CommandCardOverlay(*vm, pane);
        overlay->setClock(&clock);
        window.show();
        QCoreApplication::processEvents();
    }
    // A request as a host tool makes it; returns its verdict.
    std::shared_ptr<PermissionVerdict> ask(const std::string& tool, const std::string& command) {
        auto verdict = std::make_shared<PermissionVerdict>();
        vm->permissionGate().enqueue({UUID::random(), tool, command}, verdict);
        QCoreApplication::processEvents();
        return verdict;
    }
    // The moment in which the card takes no verdict passes.
    void arm() {
        clock.advance(uint64_t(CommandCardOverlay::armingDelayMs) * 1'000'000);
        ASSERT_TRUE(overlay->isArmed());
    }
    // A double-click as the window system delivers it to a widget: press,
    // release, then the second press as a double-click event, and release.
    static void doubleClick(QWidget* target) {
        QTest::mousePress(target, Qt::LeftButton);
        QTest::mouseRelease(target, Qt::LeftButton);
        QTest::mouseDClick(target, Qt::LeftButton);
        QTest::mouseRelease(target, Qt::LeftButton);
    }
    static std::optional<bool> answer(const std::shared_ptr<PermissionVerdict>& verdict) {
        if (!verdict->delivered()) return std::nullopt;
        return verdict->takeFuture().get();
    }

    FakeClock clock;
    QWidget window;
    QWidget* pane;
    QPlainTextEdit* field;
    CommandCardOverlay* overlay;
};

TEST_F(Card, NothingShowsAndNoKeyActsWithoutARequest) {
    EXPECT_TRUE(overlay->isHidden());
    QTest::keyClick(&window, Qt::Key_Escape);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_FALSE(vm->pendingCommand().has_value());
}

TEST_F(Card, ShowsTheRequestAndItsVerdictsAnswerIt) {
    auto verdict = ask("Bash", "git status && ls -la");
    ASSERT_FALSE(overlay->isHidden());
    EXPECT_EQ(overlay->toolLabel()->text(), "Bash");
    EXPECT_EQ(overlay->commandText()->toPlainText(), "git status && ls -la");
    EXPECT_EQ(overlay->denyButton()->text(), "Deny");
    EXPECT_EQ(overlay->executeButton()->text(), "Execute");
    EXPECT_EQ(overlay->executeButton()->tint(), VerdictButton::green());
    // The card sits at the bottom of the pane, 104 points up, at most 560 wide.
    const QRect card = overlay->card()->geometry();
    EXPECT_EQ(card.bottom() + 1, pane->height() - CommandCardOverlay::bottomPadding);
    EXPECT_LE(card.width(), CommandCardOverlay::maxCardWidth + 8);
    EXPECT_NEAR(card.center().x(), pane->width() / 2, 2);

    arm();
    QTest::mouseClick(overlay->executeButton(), Qt::LeftButton);
    EXPECT_EQ(answer(verdict), true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(overlay->isHidden());

    auto denied = ask("Write", "/tmp/x");
    arm();
    QTest::mouseClick(overlay->denyButton(), Qt::LeftButton);
    EXPECT_EQ(answer(denied), false);
}

// Return while typing elsewhere must not approve the command on the card;
// Escape denies from anywhere.
TEST_F(Card, ReturnExecutesOnlyFromTheCardEscapeDeniesFromAnywhere) {
    auto first = ask("Bash", "rm -rf build");
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(answer(first), std::nullopt);
    EXPECT_EQ(field->toPlainText(), "\n") << "the key went to the field";

    overlay->executeButton()->setFocus();
    QTest::keyClick(overlay->executeButton(), Qt::Key_Return);
    EXPECT_EQ(answer(first), std::nullopt) << "a card that has just appeared is not armed";
    arm();
    QTest::keyClick(overlay->executeButton(), Qt::Key_Return);
    EXPECT_EQ(answer(first), std::nullopt) << "the focus it took before it armed gives it no Return";
    field->setFocus();
    overlay->executeButton()->setFocus();
    QTest::keyClick(overlay->executeButton(), Qt::Key_Return);
    EXPECT_EQ(answer(first), true);

    auto second = ask("Bash", "make");
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(answer(second), false);
}

// Two waiting requests: each verdict answers the one on screen, then the next shows.
TEST_F(Card, EachVerdictAnswersTheRequestOnScreen) {
    auto a = ask("Bash", "echo a");
    auto b = ask("Bash", "echo b");
    EXPECT_EQ(overlay->commandText()->toPlainText(), "echo a");
    arm();
    QTest::mouseClick(overlay->denyButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(answer(a), false);
    EXPECT_EQ(answer(b), std::nullopt);
    EXPECT_EQ(overlay->commandText()->toPlainText(), "echo b");
    arm();
    QTest::mouseClick(overlay->executeButton(), Qt::LeftButton);
    EXPECT_EQ(answer(b), true);
}

// A double-click on Execute approves the request it was aimed at, not the
// one that takes its place between the two clicks; the next arms on its own.
TEST_F(Card, ADoubleClickApprovesAtMostOneCommand) {
    auto a = ask("execute_bash", "echo a");
    auto b = ask("execute_bash", "echo b");
    arm();
    doubleClick(overlay->executeButton());
    QCoreApplication::processEvents();
    EXPECT_EQ(answer(a), true);
    EXPECT_EQ(answer(b), std::nullopt);
    EXPECT_EQ(overlay->commandText()->toPlainText(), "echo b");
    arm();
    QTest::mouseClick(overlay->executeButton(), Qt::LeftButton);
    EXPECT_EQ(answer(b), true);

    // Left alone, a card arms itself after a short delay.
    auto c = ask("execute_bash", "echo c");
    EXPECT_FALSE(overlay->isArmed());
    clock.advance(uint64_t(CommandCardOverlay::armingDelayMs) * 1'000'000 - 1);
    EXPECT_FALSE(overlay->isArmed());
    clock.advance(1);
    EXPECT_TRUE(overlay->isArmed());
    field->setFocus();
    overlay->executeButton()->setFocus();
    QTest::keyClick(overlay->executeButton(), Qt::Key_Return);
    EXPECT_EQ(answer(c), true);
}

// A click that lands as the card comes up approves nothing: not on its
// press, not on a release after the card armed, and the focus it gave the
// card takes no Return; a fresh click once armed does.
TEST_F(Card, AClickAsTheCardAppearsApprovesNothing) {
    window.resize(1280, 860);
    auto verdict = ask("execute_bash", "rm -rf build");
    clock.advance(uint64_t(CommandCardOverlay::armingDelayMs) * 1'000'000 / 2);
    clickAtCentre(overlay->executeButton());
    EXPECT_EQ(answer(verdict), std::nullopt) << "within the moment";

    const QPoint at = overlay->executeButton()->rect().center();
    QTest::mousePress(overlay->executeButton(), Qt::LeftButton, {}, at);
    arm();
    QTest::mouseRelease(overlay->executeButton(), Qt::LeftButton, {}, at);
    EXPECT_EQ(answer(verdict), std::nullopt) << "a press from before it armed does not finish on it";
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : overlay->card(), Qt::Key_Return);
    EXPECT_EQ(answer(verdict), std::nullopt) << "typing on after that click approves nothing";

    clickAtCentre(overlay->executeButton());
    EXPECT_EQ(answer(verdict), true);
}

// The card says which run's call waits.
TEST_F(Card, NamesTheRunThatAsks) {
    struct Case {
        std::string asker;
        QString shown; // empty: no line
    };
    const Case cases[] = {
        {PermissionAsker::ofJob("Tidy the notes folder\nthen list it"),
         QString::fromUtf8("Asked by the co-work job \u201CTidy the notes folder\u201D")},
        {PermissionAsker::ofConversation(ConversationKind::chat, "Groceries"),
         QString::fromUtf8("Asked by the chat \u201CGroceries\u201D")},
        {PermissionAsker::ofConversation(ConversationKind::code, ""), "Asked by the code chat"},
        {PermissionAsker::ofJob(std::string(80, 'x')), QString::fromUtf8("Asked by the co-work job \u201C") +
                                                            QString(48, 'x') + QString::fromUtf8("\u2026\u201D")},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto verdict = std::make_shared<PermissionVerdict>();
        PendingCommand pending{UUID::random(), "Bash", "ls"};
        pending.asker = c.asker;
        vm->permissionGate().enqueue(pending, verdict);
        QCoreApplication::processEvents();
        EXPECT_EQ(overlay->askerLabel()->isVisible(), !c.shown.isEmpty()) << c.asker;
        if (!c.shown.isEmpty()) EXPECT_EQ(overlay->askerLabel()->text(), c.shown);
        QTest::keyClick(&window, Qt::Key_Escape);
        EXPECT_EQ(answer(verdict), false);
    }
}

// Wherever the field the user types in lies, and wherever the pointer
// rests, the card comes up clear of both, its verdicts in sight.
TEST_F(Card, NeverComesUpOverTheFieldBeingTypedInNorUnderThePointer) {
    auto* composer = new QPlainTextEdit(pane);
    for (const QSize size : {QSize(1200, 720), QSize(1280, 860), QSize(1600, 1000)}) {
        window.resize(size);
        QCoreApplication::processEvents();
        struct Place {
            const char* what;
            double top; // of the pane's height
            bool focused, listed;
        };
        const Place places[] = {{"a focused field low in the pane", 0.78, true, false},
                                {"a focused field halfway up", 0.55, true, false},
                                {"the screen's composer, not focused", 0.62, false, true}};
        for (const Place& place : places) {
            SCOPED_TRACE(std::string(place.what) + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            composer->setGeometry(pane->width() / 4, int(pane->height() * place.top), pane->width() / 2, 90);
            composer->show();
            if (place.focused) composer->setFocus();
            else field->setFocus();
            overlay->setKeepClear([&] { return place.listed ? QList<QWidget*>{composer} : QList<QWidget*>{}; });
            // The pointer rests where the card would otherwise have come up.
            QCursor::setPos(pane->mapToGlobal(QPoint(pane->width() / 2, int(pane->height() * place.top) - 40)));
            auto verdict = ask("execute_bash", "echo hi");
            const QRect card = overlay->card()->geometry().adjusted(4, 2, -4, -6);
            const QRect typed(composer->mapTo(pane, QPoint(0, 0)), composer->size());
            EXPECT_FALSE(card.intersects(typed));
            EXPECT_FALSE(card.contains(pane->mapFromGlobal(QCursor::pos()))) << "not under the pointer";
            EXPECT_GE(card.top(), 0);
            arm();
            clickAtCentre(overlay->denyButton());
            EXPECT_EQ(answer(verdict), false);
            QCoreApplication::processEvents();
        }
    }
}

TEST_F(Card, ClicksBesideTheCardReachThePane) {
    auto* under = new QPushButton("under", pane);
    under->setGeometry(10, 10, 80, 30);
    under->show();
    int clicks = 0;
    QObject::connect(under, &QPushButton::clicked, [&] { ++clicks; });
    auto verdict = ask("Bash", "ls");
    overlay->raise();
    QWidget* hit = pane->childAt(under->geometry().center());
    EXPECT_EQ(hit, under) << "the overlay takes no input outside its card";
    QTest::mouseClick(hit, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(answer(verdict), std::nullopt);
}

} // namespace
} // namespace vivirov::test

namespace vivirov::test {
namespace {

std::string linesOf(int count) {
    std::string out = "cat > notes.txt <<'EOF'";
    for (int i = 1; i < count; ++i) out += "\nline " + std::to_string(i) + " of the request";
    return out;
}

// Whatever the request's length and the window's size, the header and both
// verdicts stay inside the window, a long body scrolls inside the card, and
// a huge one is laid out only in part, with its whole size named.
TEST_F(Card, HeaderAndVerdictsStayInsideTheWindowForAnyRequest) {
    struct Request {
        const char* what;
        std::string command;
    };
    const Request requests[] = {{"one line", "ls -la"},
                                {"50 lines", linesOf(50)},
                                {"2,000 lines", linesOf(2000)},
                                {"1 MB", "echo " + std::string(1 << 20, 'x')}};
    for (const QSize size : {QSize(1200, 720), QSize(1600, 1000)}) {
        window.resize(size);
        QCoreApplication::processEvents();
        for (const Request& request : requests) {
            SCOPED_TRACE(std::string(request.what) + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            auto verdict = ask("execute_bash", request.command);
            ASSERT_FALSE(overlay->isHidden());
            const QRect inside = window.rect();
            auto frame = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
            EXPECT_TRUE(inside.contains(frame(overlay->toolLabel()))) << "the tool name is in sight";
            EXPECT_TRUE(inside.contains(frame(overlay->denyButton())));
            EXPECT_TRUE(inside.contains(frame(overlay->executeButton())));
            EXPECT_GE(frame(overlay->card()).top(), 0);
            const QString shown = overlay->commandText()->toPlainText();
            EXPECT_TRUE(shown.startsWith(QString::fromStdString(request.command.substr(0, 20))))
                << "the first line shows";
            // Laid out: at most a few screens of text, never the whole megabyte.
            EXPECT_LT(shown.size(), 40 * 1024);
            if (request.command.size() > 40 * 1024) EXPECT_TRUE(shown.contains("\u2026 shown in part: "));
            if (request.command.size() > (1 << 20)) EXPECT_TRUE(shown.endsWith("shown in part: 1 line, 1.0 MB in all"));
            if (std::count(request.command.begin(), request.command.end(), '\n') >= 50)
                EXPECT_GT(overlay->commandText()->verticalScrollBar()->maximum(), 0) << "a long body scrolls";

            // The verdict is taken where the user sees it.
            QPoint deny = overlay->denyButton()->mapTo(&window, overlay->denyButton()->rect().center());
            ASSERT_EQ(QApplication::widgetAt(window.mapToGlobal(deny)), overlay->denyButton());
            arm();
            QTest::mouseClick(overlay->denyButton(), Qt::LeftButton);
            EXPECT_EQ(answer(verdict), false);
            QCoreApplication::processEvents();
        }
    }
}

} // namespace
} // namespace vivirov::test

namespace vivirov::test {
namespace {

// A request that runs a command a sandbox holds, and its verdict.
std::shared_ptr<PermissionVerdict> askContained(QuintoraViewModel& vm, const std::string& command) {
    auto verdict = std::make_shared<PermissionVerdict>();
    vm.permissionGate().enqueue({UUID::random(), "Bash", command, true}, verdict);
    QCoreApplication::processEvents();
    return verdict;
}

// Execute (and Return) run the command in the sandbox; running it outside is
// its own button, which asks once more and says what that risks, and only
// commands have it.
TEST_F(Card, RunningOutsideTheSandboxIsASeparateChoiceThatAsksAgain) {
    window.resize(1280, 860);
    auto plain = ask("PDF/Doc", "/a.pdf");
    EXPECT_TRUE(overlay->outsideButton()->isHidden());
    arm();
    clickAtCentre(overlay->executeButton());
    EXPECT_EQ(answer(plain), true);

    auto contained = askContained(*vm, "make test");
    ASSERT_FALSE(overlay->outsideButton()->isHidden());
    EXPECT_TRUE(overlay->outsideButton()->text().contains("outside the sandbox"));
    EXPECT_EQ(overlay->outsideButton()->tint().rgb(), ThemeSnapshot::palette.crimson.rgb()) << "the dangerous choice";
    const auto outsideFlag = contained->outsideSandbox();
    arm();
    clickAtCentre(overlay->executeButton());
    EXPECT_EQ(answer(contained), true);
    EXPECT_FALSE(outsideFlag->load()) << "Execute runs it contained";

    // Outside, then Back: nothing is answered, the verdicts are there again.
    auto outside = askContained(*vm, "make install");
    const auto outsideChosen = outside->outsideSandbox();
    arm();
    clickAtCentre(overlay->outsideButton());
    ASSERT_TRUE(overlay->asksAboutOutside());
    EXPECT_TRUE(overlay->outsideQuestion()->text().startsWith("Run with full access to your files?"));
    EXPECT_TRUE(overlay->outsideQuestion()->text().contains("change or delete any of your files"));
    EXPECT_EQ(answer(outside), std::nullopt);
    EXPECT_FALSE(overlay->executeButton()->isVisible()) << "the question stands in place of the verdicts";
    QTest::keyClick(overlay->confirmOutsideButton(), Qt::Key_Return);
    EXPECT_EQ(answer(outside), std::nullopt) << "Return never answers the question";
    clickAtCentre(overlay->cancelOutsideButton());
    EXPECT_FALSE(overlay->asksAboutOutside());
    EXPECT_TRUE(overlay->executeButton()->isVisible());
    EXPECT_EQ(answer(outside), std::nullopt);

    // Outside, then yes: it runs outside.
    clickAtCentre(overlay->outsideButton());
    clickAtCentre(overlay->confirmOutsideButton());
    EXPECT_EQ(answer(outside), true);
    EXPECT_TRUE(outsideChosen->load());

    // The next request starts with its verdicts, not the last one's question.
    auto next = askContained(*vm, "make clean");
    EXPECT_FALSE(overlay->asksAboutOutside());
    EXPECT_TRUE(overlay->fullAccessNote()->isHidden());
    arm();
    clickAtCentre(overlay->denyButton());
    EXPECT_EQ(answer(next), false);
}

// Where no sandbox can be made, the card says the command runs with full access.
TEST_F(Card, ACommandNoSandboxHoldsSaysItRunsWithFullAccess) {
    window.resize(1280, 860);
    auto verdict = std::make_shared<PermissionVerdict>();
    vm->permissionGate().enqueue({UUID::random(), "Bash", "make", false, true}, verdict);
    QCoreApplication::processEvents();
    ASSERT_TRUE(overlay->fullAccessNote()->isVisible());
    EXPECT_TRUE(overlay->fullAccessNote()->text().contains("will run with full access to your files"));
    EXPECT_TRUE(overlay->outsideButton()->isHidden()) << "there is no inside to leave";
    arm();
    clickAtCentre(overlay->executeButton());
    EXPECT_EQ(answer(verdict), true);
}

// Dragging the command's scroll bar scrolls the command; the card stays.
// A drag on the card elsewhere still moves it.
TEST_F(Card, DraggingTheCommandsScrollBarLeavesTheCardInPlace) {
    for (const QSize size : {QSize(1200, 720), QSize(1280, 860), QSize(1600, 1000)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window.resize(size);
        QCoreApplication::processEvents();
        auto verdict = ask("Bash", linesOf(300));
        QScrollBar* bar = overlay->commandText()->verticalScrollBar();
        ASSERT_TRUE(qtWaitUntil([&] { return !overlay->motion().isTicking() && bar->isVisible() && bar->maximum() > 0; }))
            << "the card at rest with its command scrolling";
        arm();
        auto drag = [&](QWidget* target, QPoint from, QPoint distance) {
            const QPoint global = target->mapToGlobal(from);
            QWidget* at = QApplication::widgetAt(global);
            ASSERT_TRUE(at == target || target->isAncestorOf(at)) << (at ? at->metaObject()->className() : "nothing");
            QTest::mousePress(at, Qt::LeftButton, {}, at->mapFromGlobal(global));
            for (int step = 1; step <= 10; ++step) {
                const QPoint to = global + distance * step / 10;
                QMouseEvent move(QEvent::MouseMove, at->mapFromGlobal(to), to, Qt::NoButton, Qt::LeftButton, {});
                QApplication::sendEvent(at, &move);
            }
            QTest::mouseRelease(at, Qt::LeftButton, {}, at->mapFromGlobal(global + distance));
            QCoreApplication::processEvents();
        };
        const QPoint before = overlay->card()->pos();
        // The handle sits at the bar's top while the command shows its start.
        drag(bar, QPoint(bar->width() / 2, bar->width() + 6), QPoint(0, 120));
        EXPECT_GT(bar->value(), 0) << "the command scrolled";
        ASSERT_TRUE(qtWaitUntil([&] { return !overlay->motion().isTicking(); }));
        EXPECT_EQ(overlay->card()->pos(), before) << "the card stayed where it was";

        // Its frame moves the card.
        drag(overlay->card(), QPoint(14, 14), QPoint(-40, 0));
        ASSERT_TRUE(qtWaitUntil([&] { return overlay->card()->pos() != before; }));
        ASSERT_TRUE(qtWaitUntil([&] { return !overlay->motion().isTicking(); }));
        // A double-click on it puts it back.
        const QPoint frame = overlay->card()->mapToGlobal(QPoint(14, 14));
        QWidget* at = QApplication::widgetAt(frame);
        ASSERT_EQ(at, overlay->card());
        QTest::mouseDClick(at, Qt::LeftButton, {}, at->mapFromGlobal(frame));
        ASSERT_TRUE(qtWaitUntil([&] { return overlay->card()->pos() == before; }));
        clickAtCentre(overlay->denyButton());
        EXPECT_EQ(answer(verdict), false);
        QCoreApplication::processEvents();
    }
}

} // namespace
} // namespace vivirov::test
