/*
 * Checks the pure rules the transcript view relies on: the badge row chosen for a transaction
 * state, which row counts as streaming, when the recall strip shows, how an image pill is
 * labelled, which renderer and text BubbleContent picks for a message, how a huge message is cut
 * to an excerpt, and the key the list follows to decide when to scroll. Each test builds
 * ChatMessage rows with the local row helper and compares the rule's output against a small table
 * of cases.
 */
#include <gtest/gtest.h>

#include <functional>

#include "VivirovVizivurad/Core/Transcript/BubbleContent.h"
#include "VivirovVizivurad/Core/Transcript/TranscriptRules.h"
#include "tests/support/ScopedEnv.h"

namespace vivirov::test {
namespace {

using Badge = TranscriptRules::BadgeRow;
using TS = TransactionState;

// Each row gets its own random id; the content is empty unless given.
ChatMessage row(Role role, std::string content = "") {
    ChatMessage m;
    m.id = UUID::random();
    m.role = role;
    m.content = std::move(content);
    return m;
}

// Idle and prose states show no badge; every code-block state (open, validating, rolling back,
// penalty) shares the synthesizing row; a tool state shows the tool row.
TEST(TranscriptRules, EachTransactionStateChoosesItsBadgeRow) {
    struct Case {
        TS state;
        Badge::Kind kind;
        const char* key;
    } cases[] = {
        {TS::idle(), Badge::Kind::none, ""},
        {TS::decodingProse(), Badge::Kind::none, ""},
        {TS::transactionOpen(3, "swift"), Badge::Kind::synthesizing, "synthesizing-indicator"},
        {TS::validating("swift"), Badge::Kind::synthesizing, "synthesizing-indicator"},
        {TS::rollingBack(1), Badge::Kind::synthesizing, "synthesizing-indicator"},
        {TS::penaltyInjected(2), Badge::Kind::synthesizing, "synthesizing-indicator"},
        {TS::executingTool("web_search"), Badge::Kind::tool, "tool-indicator"},
    };
    for (const auto& c : cases) {
        const Badge badge = TranscriptRules::badgeFor(c.state);
        EXPECT_EQ(badge.kind, c.kind);
        EXPECT_EQ(badge.key(), QString::fromLatin1(c.key));
    }
    // The tool name is kept as given, not turned into a display name.
    EXPECT_EQ(TranscriptRules::badgeFor(TS::executingTool("web_search")).toolName, "web_search");
}

// A row streams only when the pillar is streaming, the row is the last one, and that last row is
// an assistant row. An earlier assistant row does not stream, and neither does a list that ends in
// a user or tool-call row.
TEST(TranscriptRules, OnlyTheLastAssistantRowOfAStreamingPillarStreams) {
    const std::vector<ChatMessage> twoAnswers{row(Role::user), row(Role::assistant), row(Role::assistant)};
    EXPECT_FALSE(TranscriptRules::isStreamingRow(twoAnswers, 1, true));
    EXPECT_TRUE(TranscriptRules::isStreamingRow(twoAnswers, 2, true));
    EXPECT_FALSE(TranscriptRules::isStreamingRow(twoAnswers, 2, false));
    const std::vector<ChatMessage> userLast{row(Role::assistant), row(Role::user)};
    EXPECT_FALSE(TranscriptRules::isStreamingRow(userLast, 1, true));
    const std::vector<ChatMessage> toolLast{row(Role::assistant), row(Role::toolCall)};
    EXPECT_FALSE(TranscriptRules::isStreamingRow(toolLast, 1, true));
}

TEST(TranscriptRules, TheRecallStripNeedsExactlyOne) {
    ScopedEnv env;
    struct Case {
        std::optional<std::string> value;
        bool shown;
    } cases[] = {{"1", true}, {std::nullopt, false}, {" 1", false}, {"01", false}, {"1 ", false}, {"0", false}};
    for (const auto& c : cases) {
        env.set("VIVIROV_SHOW_RECALL", c.value);
        EXPECT_EQ(TranscriptRules::showsRecallStrip(), c.shown) << c.value.value_or("(unset)");
    }
}

// The label joins the file name with width by height. Passing false as the fourth argument appends
// a note that the image is not sent to the model.
TEST(TranscriptRules, AnImagePillNamesTheScaledPixelSize) {
    EXPECT_EQ(TranscriptRules::imagePillLabel("a.png", 336, 210), QString::fromUtf8("a.png \xC2\xB7 336\xC3\x97" "210"));
    // An image no turn sends says so on its chip from the moment it is picked.
    EXPECT_EQ(TranscriptRules::imagePillLabel("a.png", 336, 210, false),
              QString::fromUtf8("a.png \xC2\xB7 336\xC3\x97" "210 \xC2\xB7 not sent to the model"));
}

// A streaming assistant row uses the streaming renderer even when empty, and a settled empty one
// shows a placeholder. A settled answer with a slash goes to fileCitation, while user text with a
// slash stays markdown. Tool-call envelopes are cut out of assistant text, and while streaming an
// unfinished one is cut from its start, but user text keeps them.
TEST(BubbleContent, TheRendererFollowsRoleStreamingAndSlash) {
    using R = BubbleContent::Renderer;
    struct Case {
        Role role;
        const char* content;
        bool streaming;
        R renderer;
        const char* text;
    } cases[] = {
        {Role::assistant, "growing", true, R::streaming, "growing"},
        {Role::assistant, "", true, R::streaming, ""},
        {Role::assistant, "", false, R::markdown, "\xE2\x80\xA6"},
        {Role::assistant, "see src/a.c or 1/2", false, R::fileCitation, "see src/a.c or 1/2"},
        {Role::assistant, "plain answer", false, R::markdown, "plain answer"},
        {Role::user, "open /etc/hosts", false, R::markdown, "open /etc/hosts"},
        {Role::user, "typed", true, R::markdown, "typed"},
        {Role::user, "", false, R::markdown, ""},
        {Role::toolCall, "", true, R::toolRow, ""},
        // A call written into the answer shows as its tool row, not as text, live or settled.
        {Role::assistant, "Looking. <tool_call>{\"tool\":\"read_file\",\"args\":{\"path\":\"/a\"}}</tool_call>Done.",
         false, R::markdown, "Looking. Done."},
        {Role::assistant, "Looking. <tool_call>{\"tool\":\"read_f", true, R::streaming, "Looking. "},
        {Role::assistant, "<tool_call>{}</tool_call>", false, R::markdown, "\xE2\x80\xA6"},
        {Role::user, "<tool_call>{}</tool_call>", false, R::markdown, "<tool_call>{}</tool_call>"},
    };
    for (const auto& c : cases) {
        ChatMessage m = row(c.role, c.content);
        const BubbleContent content = BubbleContent::of(m, c.streaming);
        EXPECT_EQ(content.renderer, c.renderer) << c.content;
        EXPECT_EQ(content.text, QString::fromUtf8(c.text)) << c.content;
    }
    EXPECT_EQ(BubbleContent::cursor, QString::fromUtf8(" \xE2\x96\x8C"));
    // An answer that comes whole says it is on its way until its text arrives.
    EXPECT_EQ(BubbleContent::of(row(Role::assistant, ""), true, true).text, BubbleContent::onItsWay);
    EXPECT_EQ(BubbleContent::of(row(Role::assistant, "done"), true, true).text, "done");
    EXPECT_EQ(BubbleContent::of(row(Role::assistant, ""), false, true).text, "\u2026");
}

// A runaway message (a 50 MB line) is laid out only in part: settled, its
// start with its whole size on a last line; an answer while it streams, its
// latest tail under a line that says the start is left out.
TEST(BubbleContent, AHugeMessageShowsItsStartOrWhileItStreamsItsTail) {
    // About 50 MiB of content, checked for both roles in both modes to stay within maxShownBytes
    // plus 128 bytes for the added lead or size line.
    const std::string huge = "\xC3\xA9" + std::string(50u << 20, 'x') + "END";
    for (const Role role : {Role::assistant, Role::user}) {
        for (const bool streaming : {true, false}) {
            const BubbleContent content = BubbleContent::of(row(role, huge), streaming);
            EXPECT_LE(size_t(content.text.toUtf8().size()), BubbleContent::maxShownBytes + 128);
            // Only a streaming assistant row shows the tail under tailLead; every other
            // combination shows the start followed by a size line.
            if (role == Role::assistant && streaming) {
                EXPECT_TRUE(content.text.startsWith(BubbleContent::tailLead));
                EXPECT_TRUE(content.text.endsWith(QStringLiteral("xxxEND")));
            } else {
                EXPECT_TRUE(content.text.startsWith(QString::fromUtf8("\xC3\xA9xxx")));
                EXPECT_TRUE(content.text.endsWith(QString::fromUtf8("\n\n\xE2\x80\xA6 shown in part: 50.0 MB in all")));
            }
            // A row keeps only the excerpt (only an answer streams), and shows the same from it.
            const std::string kept(BubbleContent::excerpt(huge, streaming && role == Role::assistant));
            EXPECT_LE(kept.size(), BubbleContent::maxShownBytes);
            EXPECT_EQ(BubbleContent::of(row(role, kept), streaming, false, huge.size()).text, content.text);
        }
    }
    // Content of exactly maxShownBytes is shown whole in both modes; cutting starts only above
    // that size.
    const std::string whole(BubbleContent::maxShownBytes, 'y');
    EXPECT_EQ(BubbleContent::of(row(Role::assistant, whole), false).text, QString::fromStdString(whole));
    EXPECT_EQ(BubbleContent::of(row(Role::assistant, whole), true).text, QString::fromStdString(whole));

    // Between steps of 32 KB the streaming tail only grows at its end, so
    // the renderer draws only what came.
    std::string growing(1 << 20, 'g');
    QString before = BubbleContent::of(row(Role::assistant, growing), true).text;
    int restarts = 0;
    for (int i = 0; i < 64; ++i) {
        growing += std::string(1024, 'h');
        const QString now = BubbleContent::of(row(Role::assistant, growing), true).text;
        if (!now.startsWith(before)) ++restarts;
        before = now;
    }
    EXPECT_EQ(restarts, 2);
}

// followedContent is nullopt for an empty list. It follows the last assistant row past the tool
// rows after it and changes when that answer or the tool row's preview, executing flag or result
// changes; a user row appended after them becomes the followed one. The key pairs a number with
// the text, as in "1:a" and "4:next".
TEST(TranscriptRules, TheListFollowsTheAnswerAlsoWhenToolRowsComeAfterIt) {
    std::vector<ChatMessage> rows{row(Role::user, "q"), row(Role::assistant, "a")};
    EXPECT_EQ(TranscriptRules::followedContent({}), std::nullopt);
    const auto alone = TranscriptRules::followedContent(rows);
    rows.push_back(row(Role::toolCall));
    const auto withTool = TranscriptRules::followedContent(rows);
    rows[1].content += "nswer grows";
    EXPECT_NE(TranscriptRules::followedContent(rows), withTool) << "the answer above the tool row grew";
    // The tool row's own lines: its streamed arguments, then its end.
    for (auto edit : std::vector<std::function<void(ChatMessage&)>>{
             [](ChatMessage& t) { t.toolArgsPreview = "{\"command\":\"sl"; },
             [](ChatMessage& t) { t.toolExecuting = true; },
             [](ChatMessage& t) { t.toolExecuting = false; t.toolResult = "error: stopped before it finished"; }}) {
        const auto before = TranscriptRules::followedContent(rows);
        edit(rows[2]);
        EXPECT_NE(TranscriptRules::followedContent(rows), before);
    }
    EXPECT_EQ(alone, "1:a");
    rows.push_back(row(Role::user, "next"));
    EXPECT_EQ(TranscriptRules::followedContent(rows), "4:next");
}

} // namespace
} // namespace vivirov::test
