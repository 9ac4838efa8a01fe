#include <gtest/gtest.h>

#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/ChatColumn/SynapticRecallStrip.h"
#include "tests/Graph/ControllerFixture.h"

namespace vivirov::test {
namespace {

using RecallTurn = ControllerFixture;

TEST_F(RecallTurn, AskingAboutANoteShowsItsNeighboursButNeverSendsThem) {
    std::string links;
    for (int i = 0; i < 11; ++i) {
        dir.write("vault/Linked" + std::to_string(i) + ".md", "leaf");
        links += "[[Linked" + std::to_string(i) + "]] ";
    }
    dir.write("vault/Alpha.md", links);
    auto& vm = buildWithGraph();
    ASSERT_TRUE(vm.graph().ready());
    VizivuradChatView column(vm);
    column.resize(800, 600);
    column.show();
    SynapticRecallStrip* strip = column.recallStrip();
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isHidden());

    enqueue(sseStream({sseContent("It is a note."), sseFinish("stop", 3, 4)}));
    vm.setInput("What do I know about Alpha?");
    vm.send();
    ASSERT_TRUE(turnEnded(vm.chatContext()));

    const GraphRecall expected = vm.graph().recall("What do I know about Alpha?", {});
    ASSERT_EQ(expected.ids.size(), 12u);
    ASSERT_EQ(expected.titles.size(), 8u);
    EXPECT_EQ(vm.synapticRecallIDs(), expected.ids);
    QStringList titles;
    for (const auto& t : expected.titles) titles << QString::fromStdString(t);
    EXPECT_EQ(strip->titles(), titles);
    EXPECT_FALSE(strip->isHidden());

    auto requests = chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string sent = json::dump(requests[0]);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(sent.find("Linked" + std::to_string(i)), std::string::npos);

    vm.newChat();
    EXPECT_TRUE(strip->titles().isEmpty());
    EXPECT_TRUE(qtWaitUntil([&] { return strip->isHidden(); })) << "it fades out, then goes";
}

} // namespace
} // namespace vivirov::test
