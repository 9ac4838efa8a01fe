// The sidebar's recent sessions: rows are made as they scroll into view and
// belong to their session, so a new session on top, a renamed one or a
// scroll leaves every other row the widget it was, hover and all.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/App/Sidebar/SessionListView.h"
#include "VivirovVizivurad/Core/Navigation/SidebarModel.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

std::vector<ChatSessionRef> sessionsNamed(int count) {
    std::vector<ChatSessionRef> out;
    for (int i = 0; i < count; ++i) out.push_back({UUID::random(), "chat " + std::to_string(i)});
    return out;
}

class SessionList : public ::testing::Test {
protected:
    SessionList() {
        list.resize(260, 300);
        list.show();
        QCoreApplication::processEvents();
    }
    // How many rows fit in the list's height, a part-shown one included.
    int fitting() const { return 300 / (list.rowHeight() + SessionListView::kSpacing) + 1; }

    QApplication& app = qtApp();
    NavigationRouter router;
    SidebarModel model{router, nullptr};
    SessionListView list{model};
};

TEST_F(SessionList, OnlyRowsScrolledIntoViewAreMade) {
    std::vector<ChatSessionRef> sessions = sessionsNamed(1000);
    list.setSessions(sessions);
    auto built = list.builtRows();
    ASSERT_FALSE(built.empty());
    EXPECT_LE(int(built.size()), fitting());
    EXPECT_EQ(built.front(), list.row(sessions.front().id));
    EXPECT_EQ(list.row(sessions.back().id), nullptr);
    EXPECT_EQ(built.front()->style().symbolSize, 11) << "the session symbol is smaller than its title";

    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    SidebarRow* last = list.row(sessions.back().id);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->text(), "chat 999");
    EXPECT_LE(int(list.builtRows().size()), 2 * fitting()) << "the rows in between were never made";
}

TEST_F(SessionList, ChangesApplyInPlaceAndRowsKeepTheirHover) {
    MotionClock motion;
    std::vector<ChatSessionRef> sessions = sessionsNamed(5);
    list.setSessions(sessions);
    const std::vector<SidebarRow*> before = list.builtRows();
    ASSERT_EQ(before.size(), 5u);

    // The pointer rests on the third row.
    SidebarRow* hovered = before[2];
    QTest::mouseMove(list.window()->windowHandle(),
                     list.window()->mapFromGlobal(hovered->mapToGlobal(hovered->rect().center())));
    motion.runFor(0.3);
    ASSERT_DOUBLE_EQ(hovered->hoverTint(), 1.0);

    // A new session on top, another renamed, one gone.
    sessions.insert(sessions.begin(), ChatSessionRef{UUID::random(), ""});
    sessions[4].title = "renamed";
    const UUID gone = sessions[5].id;
    sessions.erase(sessions.begin() + 5);
    list.setSessions(sessions);
    QCoreApplication::processEvents();

    const std::vector<SidebarRow*> after = list.builtRows();
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[0]->text(), "New chat");
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(after[i], before[i - 1]) << "row " << i << " is the same widget";
    EXPECT_EQ(list.row(gone), nullptr);
    EXPECT_EQ(after[4]->text(), "renamed");
    EXPECT_EQ(after[4]->toolTip(), "renamed");
    EXPECT_EQ(after[1]->text(), "chat 0");
    EXPECT_EQ(hovered->hoverTint(), 1.0) << "the hovered row kept its state";
    EXPECT_GT(after[1]->y(), after[0]->y());
}

} // namespace
} // namespace vivirov::test
