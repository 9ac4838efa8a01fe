#include <gtest/gtest.h>

#include "VivirovVizivurad/Core/Markdown/InlineMarkdown.h"
#include "VivirovVizivurad/Core/Markdown/Segment.h"

using namespace vivirov;

namespace {
Segment prose(int id, const QString& text) { return {id, Segment::Kind::prose, text, std::nullopt}; }
Segment code(int id, const QString& text, std::optional<QString> lang = std::nullopt) {
    return {id, Segment::Kind::code, text, lang};
}
} // namespace

TEST(Segment, ParseCases) {
    const QString lang24(24, u'l'), lang25(25, u'l');
    const struct {
        const char* name;
        QString text;
        std::vector<Segment> expected;
    } cases[] = {
        {"no fence", "just prose", {prose(0, "just prose")}},
        {"empty", "", {prose(0, "")}},
        {"blanks only", " \n\t", {prose(0, " \n\t")}},
        {"language", "a\n```json\n{}\n```\nb", {prose(0, "a\n"), code(1, "{}", "json"), prose(2, "\nb")}},
        {"24-unit language", "```" + lang24 + "\nx```", {code(0, "x", lang24)}},
        {"25-unit first line stays code", "```" + lang25 + "\nx```", {code(0, lang25 + "\nx")}},
        {"first line with a space", "```a b\nx```", {code(0, "a b\nx")}},
        {"empty first line", "```\nx\n```", {code(0, "\nx")}},
        {"no line feed", "```inline```", {code(0, "inline")}},
        {"mid-sentence fence and unclosed rest", "say ```x``` and ```y", {prose(0, "say "), code(1, "x"), prose(2, " and "), code(3, "y")}},
        {"empty code between fences", "``````", {code(0, "")}},
        // 100,000 backticks: not 16,667 empty boxes stacked into a tall bubble.
        {"a long run of backticks", QString(100000, u'`'), {code(0, ""), code(1, "`")}},
        {"empty blocks apart stay apart", "``````\ntext\n``````", {code(0, ""), prose(1, "\ntext\n"), code(2, "")}},
        {"blank prose between blocks keeps ids consecutive", "```a```  \n```b```", {code(0, "a"), code(1, "b")}},
        {"two trailing line feeds keep one", "```sh\nls\n\n```", {code(0, "ls\n", "sh")}},
    };
    for (const auto& c : cases) EXPECT_EQ(Segment::parse(c.text), c.expected) << c.name;
}

TEST(InlineMarkdown, ParsesInlineSyntaxAndKeepsTheRest) {
    auto runs = InlineMarkdown::parse(u"# Title\n- **bold** and *it* ~~old~~ `a*b*` [x](y) \\*lit\\*  end");
    ASSERT_TRUE(runs.has_value());
    QString joined;
    for (const auto& run : *runs) joined += run.text;
    EXPECT_EQ(joined, QStringLiteral("# Title\n- bold and it old a*b* x *lit*  end"));
    auto find = [&](const QString& text) {
        for (const auto& run : *runs)
            if (run.text == text) return run;
        return InlineRun{};
    };
    EXPECT_TRUE(find("bold").strong);
    EXPECT_TRUE(find("it").emphasis);
    EXPECT_TRUE(find("old").strikethrough);
    EXPECT_TRUE(find("a*b*").code);
    EXPECT_EQ(find("x").link, QStringLiteral("y"));

    // Unmatched or space-flanked markers and snake_case stay literal.
    runs = InlineMarkdown::parse(u"2 * 3 * 4, snake_case_name, **open");
    ASSERT_TRUE(runs.has_value());
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ(runs->front().text, QStringLiteral("2 * 3 * 4, snake_case_name, **open"));

    const QChar lone[] = {QChar(0xD800), u'a'};
    EXPECT_FALSE(InlineMarkdown::parse(QStringView(lone, 2)).has_value());
}

namespace {
QString repeated(const QString& piece, int times) {
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}
QString joined(const std::vector<InlineRun>& runs) {
    QString out;
    for (const auto& run : runs) out += run.text;
    return out;
}
} // namespace

// Replies built to make a parser search the rest of the text from every
// character (their time is measured by the markdown_bombs benchmark). Each
// parses as a short sample of the same pattern does, repeated: a search
// skipped because an earlier one failed never changes what is found.
TEST(InlineMarkdown, HostileRepliesParseAsTheirMarkdownSays) {
    auto describe = [](const std::vector<InlineRun>& runs) {
        QString out;
        for (const auto& run : runs)
            out += QStringLiteral("%1%2%3%4|").arg(run.code ? "c" : "", run.strong ? "s" : "", run.emphasis ? "e" : "",
                                                     run.link.isEmpty() ? "" : "l") + run.text + u'\n';
        return out;
    };
    // The pattern's unit, and how many units make one period of the result.
    const struct {
        QString unit;
        int period;
    } shapes[] = {{"[*_`", 2}, {"*_[`", 2}, {"`", 1}, {"[a](", 1}, {"*_[", 1}, {"**a*", 1}};
    for (const auto& shape : shapes) {
        const auto small = InlineMarkdown::parse(repeated(shape.unit, 8 * shape.period));
        const auto large = InlineMarkdown::parse(repeated(shape.unit, 25000 * shape.period));
        ASSERT_TRUE(small && large) << shape.unit.toStdString();
        // The first runs of the large text are those of the small one, but
        // for the small text's last period, which meets its end.
        const QString head = describe(*small).section(u'\n', 0, int(small->size()) / 2);
        EXPECT_TRUE(describe(*large).startsWith(head)) << shape.unit.toStdString() << "\n" << head.toStdString();
        EXPECT_LE(joined(*large).size(), 25000 * shape.period * shape.unit.size());
    }
    // Links nested 20,000 deep: the outer ones up to the depth bound are
    // links, the inner ones stay as written.
    const QString nested = repeated("[", 20000) + "x" + repeated("](a)", 20000);
    auto runs = InlineMarkdown::parse(nested);
    ASSERT_TRUE(runs);
    EXPECT_TRUE(joined(*runs).contains(QStringLiteral("[[[x](a)](a)")));
    EXPECT_EQ(std::count_if(runs->begin(), runs->end(), [](const InlineRun& r) { return r.link == "a"; }) > 0, true);
    // A link whose target never ends stays text, however often it repeats.
    const QString open = repeated("[a](", 25000) + QString(1000, u'b');
    EXPECT_EQ(joined(*InlineMarkdown::parse(open)), open);
}
