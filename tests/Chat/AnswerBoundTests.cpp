// An answer past the stream's bound ends the turn with the reason in a row
// of its own, and the controller gives the memory the answer took back:
// the answer keeps only what its bubble shows.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>

#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovVizivurad/Core/Transcript/BubbleContent.h"
#include "tests/Chat/TurnFixture.h"

namespace vivirov::test {
namespace {

// Resident memory of this process once freed memory is handed back, in bytes.
size_t residentAfterTrim() {
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

class AnswerBound : public TurnFixture {};

TEST_F(AnswerBound, AnAnswerPastTheBoundEndsWithItsReasonInARowOfItsOwnAndGivesItsMemoryBack) {
    auto& vm = build();
    vm.setAgentMode(AgentMode::ask);
    auto& chat = vm.chatContext();
    // A first turn settles what every turn allocates once.
    enqueue(sseStream({sseContent("warm"), sseFinish("stop", 1, 1)}));
    vm.setInput("warm up");
    vm.send();
    ASSERT_TRUE(qtWaitUntil([&] { return !chat.isStreaming() && !chat.messages().empty(); }));
    chat.waitForSaves();
    const size_t before = residentAfterTrim();

    // 300 MB of answer text in events of a megabyte each, sent without a copy held here.
    const std::string event = "data: " + sseContent(std::string((size_t(1) << 20) - 64, 'a')) + "\n\n";
    ScriptedResponse huge = ScriptedResponse::sse("");
    huge.chunks = {{event, {}, nullptr, 300}};
    enqueue(std::move(huge));
    vm.setInput("write a lot");
    vm.send();
    ASSERT_TRUE(qtWaitUntil([&] { return !chat.isStreaming() && !vm.isStreaming(); }, 300000));
    chat.waitForSaves();

    const auto& rows = chat.messages();
    ASSERT_GE(rows.size(), 4u);
    const ChatMessage& answer = rows[rows.size() - 2];
    const ChatMessage& reason = rows.back();
    EXPECT_EQ(answer.role, Role::assistant);
    EXPECT_EQ(answer.content.substr(0, 4), "aaaa");
    EXPECT_LE(answer.content.size(), BubbleContent::maxShownBytes + 200) << "only the shown start is kept";
    EXPECT_NE(answer.content.find("the rest of the"), std::string::npos) << answer.content.substr(BubbleContent::maxShownBytes);
    // The reason stands in its own row, where it is seen, and never reaches a model.
    EXPECT_EQ(reason.role, Role::assistant);
    EXPECT_EQ(reason.noticeAt, 0u);
    EXPECT_TRUE(reason.content.starts_with(warningNoticeLead)) << reason.content;
    EXPECT_NE(reason.content.find("the answer is larger than 256 MB; the stream was ended"), std::string::npos)
        << reason.content;
    // Saved as shown.
    const auto saved = stored(chat);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back(), "assistant:" + reason.content);

    // The dropped text is freed off the GUI thread: wait for it to be given back.
    // Kept, it would be the whole 256 MB; under load the allocator keeps some
    // tens of megabytes of pages that small allocations made between the
    // answer's pieces still use, so the bound is a quarter of the answer.
    size_t after = 0;
    const size_t kept = size_t(64) << 20;
    const bool givenBack = qtWaitUntil([&] { return (after = residentAfterTrim()) < before + kept; }, 60000);
    EXPECT_TRUE(givenBack) << "before " << (before >> 20) << " MB, after " << (after >> 20) << " MB";
}

} // namespace
} // namespace vivirov::test
