// At every text size and window size, the sidebar's routes, the Settings &
// Vault rail, the memory estimator and the activity feed's provider name show whole, or are cut
// at their end with the whole text in a tooltip; a recent list holding one
// chat shows that chat without a scrollbar.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QScrollBar>

#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Inspector/InspectorColumn.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SessionListView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Views/Dashboards/ActivityFeedView.h"
#include "VivirovVizivurad/Views/Dashboards/AgentActivityView.h"
#include "VivirovVizivurad/Views/Settings/InstalledModelsTab.h"
#include "VivirovVizivurad/Views/Settings/MemoryGauge.h"
#include "VivirovVizivurad/Views/Settings/SettingsVaultView.h"
#include "tests/ChatColumn/ChatWindowFixture.h"

namespace vivirov::test {
namespace {

using Kind = AgentActivityViewModel::Row::Kind;

class TextScaleFit : public ChatWindowFixture {
protected:
    TextScaleFit() {
        // Runs pending events and clears the activity history, so the feed holds only this test's
        // turn; the check for exactly one turn row depends on this.
        QCoreApplication::sendPostedEvents();
        AgentActivityModel::shared().trimHistory(0);
    }
    // Restores 100 % text even when an ASSERT ends the test early.
    ~TextScaleFit() override { Appearance::shared().setFontScale(1.0); }
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

// Whole, or cut on purpose with the whole text one hover away.
void expectShown(const QString& text, const QFontMetrics& metrics, int room, const QString& tip, const std::string& at) {
    // Text that fits its room passes. Text that would be cut passes only when the tooltip holds
    // the whole text: for example, 120 px of text in 100 px of room needs the tooltip to equal the
    // text.
    if (metrics.horizontalAdvance(text) <= room) return;
    EXPECT_EQ(tip, text) << at << ": \"" << text.toStdString() << "\" is cut in " << room
                         << " px without its whole text in the tooltip";
}

TEST_F(TextScaleFit, LabelsShowWholeOrTellTheirTextAndOneRecentChatNeedsNoScrollbar) {
    // A single turn gives exactly one recent chat and one turn row in the activity feed. The
    // inspector is presented so its activity tab exists.
    enqueue(sseStream({sseContent("Hello.")}));
    open({1200, 720});
    ask("Hi");
    ASSERT_TRUE(turnOver());
    model->setInspectorPresented(true);

    for (double scale : {1.0, 1.5, 0.8}) {
        Appearance::shared().setFontScale(scale);
        for (QSize size : {QSize(1200, 720), QSize(1600, 1000)}) {
            const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height()) + " at " +
                                   std::to_string(int(scale * 100)) + "%";
            view->resize(size);
            settle();

            NavigationSidebarView* sidebar = view->sidebar();
            for (AppRoute route : allRoutes) {
                SidebarRow* row = sidebar->routeRow(route);
                // qRound(13 × scale) gives 13, 20 and 10 px at 100 %, 150 % and 80 %.
                EXPECT_EQ(row->font().pixelSize(), qRound(13 * scale)) << at << ": the route follows the text size";
                // The sidebar widens for its routes up to 150 %.
                EXPECT_LE(row->fontMetrics().horizontalAdvance(row->text()), row->textBox().width())
                    << at << ": \"" << row->text().toStdString() << "\" is cut";
                expectShown(row->text(), row->fontMetrics(), row->textBox().width(), row->toolTip(), at);
            }

            SessionListView* recent = sidebar->sessionList();
            // One recent chat must fit without a scrollbar, the viewport reaching at least the
            // row's bottom edge.
            ASSERT_EQ(sidebar->sessionRows().size(), 1u) << at;
            EXPECT_FALSE(recent->verticalScrollBar()->isVisible()) << at << ": one recent chat shows a scrollbar";
            SidebarRow* chat = sidebar->sessionRows().front();
            EXPECT_GE(recent->viewport()->height(), chat->geometry().bottom()) << at << ": the chat's row is cut";

            ActivityFeedView* feed = view->inspector()->activityTab()->feed();
            int turns = 0;
            for (int i = 0; i < feed->rowCount(); ++i) {
                if (feed->rowLook(i).kind != Kind::turn) continue;
                ++turns;
                const ActivityFeedView::TurnTitle title = feed->turnTitle(i);
                const QString whole = feed->rowLook(i).title;
                // A shortened turn title must end in the trailing character checked below and
                // begin with the whole title less that character. The tooltip at the title's
                // centre must give the whole title.
                if (title.shown == whole) continue;
                EXPECT_TRUE(title.shown.endsWith(QChar(0x2026))) << at << ": the name is cut at its end, not its middle";
                EXPECT_TRUE(whole.startsWith(title.shown.chopped(1))) << at << ": " << title.shown.toStdString();
                EXPECT_EQ(feed->toolTipAt(title.box.center()), whole) << at << ": the cut name has no tooltip";
            }
            EXPECT_EQ(turns, 1) << at;

            vm->setShowVault(true);
            ASSERT_TRUE(qtWaitUntil([&] { return view->vaultSheet() && view->vaultSheet()->isVisible(); })) << at;
            settle();
            for (SettingsVaultTab tab : allSettingsVaultTabs) {
                QAbstractButton* button = view->vaultSheet()->railButton(tab);
                for (QLabel* label : button->findChildren<QLabel*>()) {
                    // Only the rail label showing the tab's own raw value is measured against its
                    // contents rect.
                    if (label->text().isEmpty() || label->text() != rawValue(tab)) continue;
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
                        << at << ": the rail cuts \"" << label->text().toStdString() << "\"";
                }
            }
            // The memory estimator's row labels and its pickers, the chosen one in its heavier weight.
            MemoryGauge* gauge = view->vaultSheet()->installedTab()->gauge();
            for (QLabel* label : gauge->findChildren<QLabel*>())
                if (label->text() == "Quant" || label->text() == "Params" || label->text() == "Budget")
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
                        << at << ": the estimator cuts \"" << label->text().toStdString() << "\"";
            for (QButtonGroup* picker : {gauge->quantPicker(), gauge->paramPicker()})
                for (QAbstractButton* button : picker->buttons()) {
                    QFont heavy = button->font();
                    heavy.setWeight(QFont::DemiBold);
                    // Each picker's text is measured in DemiBold plus 18 px, so the chosen,
                    // heavier button still fits its width.
                    EXPECT_LE(QFontMetrics(heavy).horizontalAdvance(button->text()) + 18, button->width())
                        << at << ": the estimator cuts \"" << button->text().toStdString() << "\" when chosen";
                }
            // Closes the vault and waits, so the next size or scale opens it fresh.
            vm->setShowVault(false);
            ASSERT_TRUE(qtWaitUntil([&] { return !view->showsVault(); })) << at;
        }
    }
}

// Larger text widens the sidebar for as long as it needs: back at the
// smaller size the sidebar is as wide as before, at every window size.
TEST_F(TextScaleFit, TheSidebarGoesBackToItsWidthWhenTheTextDoes) {
    open({1200, 720});
    for (QSize size : {QSize(1200, 720), QSize(1280, 860), QSize(1600, 1000)}) {
        view->resize(size);
        settle();
        const int before = view->sidebar()->width();
        Appearance::shared().setFontScale(1.5);
        settle();
        EXPECT_GT(view->sidebar()->width(), before) << size.width() << ": 150 % text widens it";
        Appearance::shared().setFontScale(1.0);
        settle();
        EXPECT_EQ(view->sidebar()->width(), before) << size.width();
    }
}

} // namespace
} // namespace vivirov::test
