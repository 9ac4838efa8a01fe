/*
 * Checks the pure text helpers a turn uses, with no controller or server. It covers how transcript
 * rows become provider history and how its last user entry is replaced or dropped, the attachment
 * prefix, the plan wrapper and iteration limits, and which generation path a provider and its
 * modes choose. It also covers the unverified-catalogue note and the capped final log line. Each
 * test compares the helper's exact output with a literal.
 */
#include <gtest/gtest.h>

#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"

namespace vivirov::test {
namespace {

// Each row gets a fresh random id, so ids can tell entries apart after a replace.
ChatMessage row(Role role, std::string content, std::optional<std::string> tool = std::nullopt,
                std::optional<std::string> result = std::nullopt) {
    ChatMessage m;
    m.id = UUID::random();
    m.role = role;
    m.content = std::move(content);
    m.toolName = std::move(tool);
    m.toolResult = std::move(result);
    return m;
}

// Reduces the history to role and content pairs so a whole history compares in one expectation.
std::vector<std::pair<ProviderRole, std::string>> entries(const std::vector<ProviderChatMessage>& history) {
    std::vector<std::pair<ProviderRole, std::string>> out;
    for (const auto& m : history) out.emplace_back(m.role, m.content);
    return out;
}

TEST(TurnText, HistoryMapsRowsDropsThePlaceholderAndTakesTheObjective) {
    std::vector<ChatMessage> rows = {row(Role::user, "first"), row(Role::assistant, "answer"),
                                     row(Role::toolCall, "shown", "read_file", "x"),
                                     row(Role::toolCall, "its content"), row(Role::user, "hi"),
                                     row(Role::assistant, "")};
    // A tool row becomes an assistant entry "[tool NAME] TEXT", where TEXT is the result when
    // there is one and the content otherwise ("x" over "shown"). The trailing empty assistant
    // placeholder is dropped, leaving five entries.
    auto history = turn::providerHistory(rows);
    using P = ProviderRole;
    EXPECT_EQ(entries(history), (std::vector<std::pair<P, std::string>>{{P::user, "first"},
                                                                        {P::assistant, "answer"},
                                                                        {P::assistant, "[tool read_file] x"},
                                                                        {P::assistant, "[tool ?] its content"},
                                                                        {P::user, "hi"}}));
    // Tool rows travel as plain text, with none of the provider's tool-call fields set.
    for (const auto& m : history) EXPECT_FALSE(m.toolCalls || m.toolCallID || m.toolName);

    auto provider = history;
    // Only the last user entry changes; it gets a new id, and the first entry keeps its text.
    turn::replaceLastUserEntry(provider, "Attached file a.txt:\n```\nx\n```\n\nhi");
    EXPECT_EQ(provider.back().content, "Attached file a.txt:\n```\nx\n```\n\nhi");
    EXPECT_NE(provider.back().id, history.back().id);
    EXPECT_EQ(provider.front().content, "first");

    // The agentic loop sends the objective itself: the user text must not come twice.
    auto agentic = history;
    // Removes the trailing "hi", leaving the four entries before it.
    turn::dropLastUserEntry(agentic);
    ASSERT_EQ(agentic.size(), 4u);
    EXPECT_EQ(agentic.back().content, "[tool ?] its content");

    // A history holding only the placeholder maps to nothing, and replacing or dropping on it
    // leaves it empty rather than failing.
    std::vector<ProviderChatMessage> none = turn::providerHistory({row(Role::assistant, "")});
    turn::replaceLastUserEntry(none, "x");
    turn::dropLastUserEntry(none);
    EXPECT_TRUE(none.empty());
}

TEST(TurnText, AttachmentPrefixIsFencedBlocksThenABlankLine) {
    // No attachments give an empty prefix; each file adds a header, a fenced block and a blank
    // line, in list order.
    EXPECT_EQ(turn::attachmentsPrefix({}), "");
    std::vector<Attachment> files = {{UUID::random(), "a.txt", "x"}, {UUID::random(), "b.md", "y"}};
    EXPECT_EQ(turn::attachmentsPrefix(files) + "hi",
              "Attached file a.txt:\n```\nx\n```\n\nAttached file b.md:\n```\ny\n```\n\nhi");
}

TEST(TurnText, PlanWrapperAndIterationLimits) {
    EXPECT_EQ(turn::planObjective("tidy up"),
              "PLAN MODE (read-only): tidy up\n\nAnalyze and plan, but do NOT write files or execute "
              "state-changing commands. Use read_file, list_files, and search tools only.");
    // From the cases: god mode gives 32 whatever the other flags, continuous alone gives 20, the
    // two rizeru providers give 16, and every other provider gives 10.
    struct Case {
        bool god, continuous;
        const char* provider;
        int limit;
    } cases[] = {{true, true, "anthropic", 32},    {true, false, "rizeru-local", 32},
                 {false, true, "rizeru-local", 20}, {false, false, "rizeru-local", 16},
                 {false, false, "rizeru-rozazu", 16}, {false, false, "openai", 10},
                 {false, false, "derevududuv", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        EXPECT_EQ(turn::iterationLimit(c.god, c.continuous, c.provider), c.limit);
    }
}

TEST(TurnText, PathFollowsProviderModesAndASecondReadingOfTheProvider) {
    using turn::TurnPath;
    struct Case {
        const char* provider;
        bool continuous, ask, web;
        const char* again; // the provider read a second time
        TurnPath path;
    } cases[] = {
        {"derevududuv", false, true, false, "derevududuv", TurnPath::inProcessAsk},
        {"rizeru-local", false, true, false, "rizeru-local", TurnPath::localServerAsk},
        {"rizeru-rozazu", false, true, false, "rizeru-rozazu", TurnPath::localServerAsk},
        {"anthropic", false, true, false, "anthropic", TurnPath::agentic},
        {"anthropic", false, true, false, "derevududuv", TurnPath::none},
        {"derevududuv", true, true, false, "derevududuv", TurnPath::agentic},
        {"derevududuv", false, false, false, "derevududuv", TurnPath::agentic},
        {"rizeru-local", false, true, true, "rizeru-local", TurnPath::agentic},
        {"openai", false, false, true, "derevududuv", TurnPath::agentic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " again " + c.again);
        int reads = 0;
        // The callback counts how often the provider is read a second time.
        const auto choice = turn::choosePath(c.provider, c.continuous, c.ask, c.web, [&] {
            ++reads;
            return std::string(c.again);
        });
        EXPECT_EQ(choice.path, c.path);
        // A second read happens only when the path is none, or agentic with ask on and neither
        // continuous nor web. In the row where the first read is not local but the second reads
        // derevududuv, that second answer yields none.
        EXPECT_EQ(reads, c.path == TurnPath::none || (c.path == TurnPath::agentic && c.ask && !c.continuous &&
                                                       !c.web) ? 1 : 0);
        // On none, the reported provider is the one from the second read.
        if (c.path == TurnPath::none) EXPECT_EQ(choice.providerID, "derevududuv");
    }
    EXPECT_EQ(turn::noGenerationPathLine("derevududuv"),
              "[vivirov] send: no generation path for provider derevududuv (not derevududuv-Ask, not agentic) "
              "\xE2\x80\x94 ignored");
}

TEST(TurnText, CatalogueNoticeListsKindsInFixedOrderAndIsAddedOnce) {
    const std::string answer = "Rs 40 each, 40 pcs left";
    // The note names the kinds of claims found in the answer.
    const std::string guarded = turn::fabricationGuarded(answer);
    EXPECT_EQ(guarded, answer +
                           "\n\n\xE2\x9A\xA0\xEF\xB8\x8F **Unverified catalogue data (price, stock).** The price, "
                           "stock above were not fetched from the live catalogue \xE2\x80\x94 treat them as "
                           "unverified. Ask me to pull current numbers from Shopify/Flipkart before relying on them.");
    // Guarding twice adds nothing, and an answer with no claims comes back unchanged.
    EXPECT_EQ(turn::fabricationGuarded(guarded), guarded);
    EXPECT_EQ(turn::fabricationGuarded("Happy to help."), "Happy to help.");
    // A runaway answer is read for claims at its start, and its note is seen once.
    const std::string runaway = answer + std::string(8 << 20, 'w');
    const std::string runawayGuarded = turn::fabricationGuarded(runaway);
    EXPECT_EQ(runawayGuarded.substr(runaway.size()), guarded.substr(answer.size()));
    EXPECT_EQ(turn::fabricationGuarded(runawayGuarded), runawayGuarded);

    using F = FabricationGuard::Finding;
    // The repeated "stock" appears once, "colour" is not listed, and the kinds follow a fixed
    // order rather than the input order.
    EXPECT_EQ(turn::orderedKinds({F{"stock", "5 pcs"}, F{"SKU", "AB-12"}, F{"price", "Rs 4"}, F{"stock", "6 pcs"},
                                  F{"colour", "red"}}),
              "SKU, price, stock");
}

TEST(TurnText, FinalLineIsOneLineOfAtMost420Characters) {
    // Each newline becomes a space, so "a\nb\n" ends as "a b ".
    EXPECT_EQ(turn::finalLogLine(ConversationKind::cowork, "openai", "a\nb\n"), "[vivirov] FINAL[pillar:cowork/openai]: a b ");
    std::string longAnswer;
    // 500 pairs make 1000 graphemes once the newlines become spaces; the body is cut to 420
    // graphemes, counted as graphemes and not as bytes.
    for (int i = 0; i < 500; ++i) longAnswer += "\xC3\xA9\n"; // é and a line feed
    const std::string line = turn::finalLogLine(ConversationKind::chat, "x", longAnswer);
    const std::string prefix = "[vivirov] FINAL[pillar:chat/x]: ";
    ASSERT_TRUE(line.starts_with(prefix));
    const std::string body = line.substr(prefix.size());
    EXPECT_EQ(text::graphemeCount(body), 420u);
    EXPECT_EQ(body.find('\n'), std::string::npos);
}

} // namespace
} // namespace vivirov::test
