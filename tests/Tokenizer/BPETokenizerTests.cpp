// The tokenizer: pre-tokenisation rules, merge order, special tokens,
// detokenisation and the encode/decode round trip.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>

#include "VivirovKit/Support/Regex.h"
#include "tests/Tokenizer/TokenizerFixture.h"

using namespace vivirov::test;
using Pieces = std::vector<std::string>;

namespace {

// One fixture over an empty Vocab, built on first use and shared by every caller; its GGUF file
// has neither a tokens nor a merges key.
const TokenizerFixture& noVocab() {
    static TokenizerFixture f{Vocab{}};
    return f;
}

// The merge loop as plainly stated: one merge per pass, the lowest rank, the
// leftmost on equal ranks, every pair rescanned each pass.
std::vector<std::string> naiveBpe(const std::string& piece, const std::map<std::string, int>& rank) {
    std::vector<std::string> syms;
    // Starts from one byte symbol per byte, the same alphabet the merge table is written in.
    for (unsigned char c : piece) syms.push_back(byteSymbol(c));
    while (syms.size() >= 2) {
        // Strict < keeps the first pair found among equal ranks, which is the leftmost.
        int best = -1, bestRank = INT_MAX;
        for (size_t i = 0; i + 1 < syms.size(); ++i) {
            auto it = rank.find(syms[i] + " " + syms[i + 1]);
            if (it != rank.end() && it->second < bestRank) {
                bestRank = it->second;
                best = int(i);
            }
        }
        // No adjacent pair has a rank, so the symbols are final.
        if (best < 0) break;
        // The left symbol absorbs the right one. With ranks {"b c":0, "a b":1}, "abc" merges to
        // [a, bc] in pass one; "a bc" has no rank, so pass two stops.
        syms[size_t(best)] += syms[size_t(best) + 1];
        syms.erase(syms.begin() + best + 1);
    }
    return syms;
}

// One character in three is any code point from 1 to 0x10FFFF and the rest come from a fixed pool.
// About one character in 50 is followed by the text of the <|im_start|> special.
std::string randomUtf8(std::mt19937& rng, size_t chars) {
    static const std::vector<uint32_t> pool = {'a', 'Z', ' ', ' ', '\n', '\r', '\t', '0', '7', '\'', '!', '<',
                                               '|', '>', 0x7F, 0x01, 0xE9, 0x3B1, 0x65E5, 0x3002, 0x1F600, 0xFEFF};
    std::string s;
    for (size_t i = 0; i < chars; ++i) {
        uint32_t c = rng() % 3 == 0 ? 1 + rng() % 0x10FFFF : pool[rng() % pool.size()];
        // Surrogate code points have no UTF-8 form, so they are replaced to keep the text valid.
        if (c >= 0xD800 && c <= 0xDFFF) c = 'x';
        s += BPETokenizer::utf8(c);
        if (rng() % 50 == 0) s += "<|im_start|>";
    }
    return s;
}

} // namespace

// byte_enc is indexed by byte and byte_dec by a symbol's code point. 288 is 0x120, the symbol of
// byte 32, and 'A' (65) stands for itself. 32 itself is no symbol, and 400 lies above the highest
// code the rule makes (256 + 67 = 323), so both give -1.
TEST(BPETokenizer, ByteMapMatchesTheGPT2Rule) {
    const BPETokenizer& t = noVocab().tok();
    for (int b = 0; b < 256; ++b) EXPECT_EQ(t.byte_enc[b], byteSymbol((unsigned char)b)) << b;
    EXPECT_EQ(t.byte_enc[32], "\xC4\xA0"); // U+0120
    EXPECT_EQ(t.byte_enc[10], "\xC4\x8A"); // U+010A
    EXPECT_EQ(t.byte_dec[288], 32);
    EXPECT_EQ(t.byte_dec[65], 65);
    EXPECT_EQ(t.byte_dec[32], -1);
    EXPECT_EQ(t.byte_dec[400], -1);
}

TEST(BPETokenizer, PreTokenizerCutsPiecesByClassRules) {
    // Letters take at most one leading character that is neither letter nor digit (" world", "'x",
    // "\tword"). Digits are cut one at a time. A run of spaces leaves its last space to the
    // following word, contractions split off in any case, and punctuation keeps one leading space
    // and any trailing newlines ("!!\n\n").
    const std::vector<std::pair<std::string, Pieces>> cases = {
        {"", {}},
        {"Hello world", {"Hello", " world"}},
        {"  world", {" ", " world"}},
        {"a\n\n  b", {"a", "\n\n", " ", " b"}},
        {"123", {"1", "2", "3"}},
        {" 12", {" ", "1", "2"}},
        {"I'M", {"I", "'M"}},
        {"don't", {"don", "'t"}},
        {"we'RE they'll I'd", {"we", "'RE", " they", "'ll", " I", "'d"}},
        {"'x", {"'x"}},
        {"foo!!\n\nbar", {"foo", "!!\n\n", "bar"}},
        {"x ?", {"x", " ?"}},
        {"été", {"été"}},
        {"日本語。", {"日本語。"}},
        {"\tword", {"\tword"}},
        {"\t!", {"\t", "!"}},
        {"a  \n  \n  b", {"a", "  \n  \n", " ", " b"}},
        {"end   ", {"end", "   "}},
        {"\r\nx", {"\r\n", "x"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(noVocab().pieces(text), expected) << text;
}

TEST(BPETokenizer, PreTokenizerAgreesWithTheQwen2PatternOnAscii) {
    vivirov::Regex pattern(R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N})"
                           R"(| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)");
    ASSERT_TRUE(pattern.isValid()) << pattern.error();
    const std::string alphabet = "aZ'sRtlLveEdM  \n\r\t\x0b\x0c!?.,;-0193\x01\x7f";
    std::mt19937 rng(11);
    // Random ASCII strings of 1 to 24 characters, with vertical tab and form feed among the
    // whitespace, must split exactly as the regex's successive matches do. The fixed seed makes a
    // failing input reproducible.
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        size_t n = 1 + rng() % 24;
        for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
        Pieces expected;
        // Each match's byte range becomes one expected piece, in match order.
        for (const auto& m : pattern.allMatches(s)) expected.push_back(s.substr(m.begin, m.end - m.begin));
        ASSERT_EQ(noVocab().pieces(s), expected) << "input: " << testing::PrintToString(s);
    }
}

TEST(BPETokenizer, MergesFollowRankThenPosition) {
    Vocab v = Vocab::bytes();
    v.tokens.insert(v.tokens.end(), {"ab", "abc", "bc", "aa"});
    v.merges = {"a b", "ab c"};
    TokenizerFixture f(v);
    // Rank 0 "a b" gives [ab, c], then rank 1 "ab c" joins them into the single symbol "abc".
    EXPECT_EQ(f.tok().bpe("abc"), (std::vector<int32_t>{v.id("abc")}));
    EXPECT_EQ(f.tok().bpe(""), (std::vector<int32_t>{}));

    Vocab w = Vocab::bytes();
    w.tokens.insert(w.tokens.end(), {"ab", "bc", "aa"});
    w.merges = {"b c", "a b", "a a"};
    TokenizerFixture g(w);
    EXPECT_EQ(g.tok().bpe("abc"), (std::vector<int32_t>{'a', w.id("bc")})); // rank beats position
    EXPECT_EQ(g.tok().bpe("aaa"), (std::vector<int32_t>{w.id("aa"), 'a'}));  // leftmost on a tie

    Vocab missing; // a merge whose result the vocabulary lacks
    missing.tokens = {"a", "b"};
    missing.merges = {"a b"};
    TokenizerFixture h(missing);
    // The merge still applies, but "ab" has no id, so the piece gives a single -1.
    EXPECT_EQ(h.tok().bpe("ab"), (std::vector<int32_t>{-1}));
    // No merge applies to "b a"; ids 1 and 0 are the places of "b" and "a" in this two-token
    // vocabulary.
    EXPECT_EQ(h.tok().bpe("ba"), (std::vector<int32_t>{1, 0}));
}

TEST(BPETokenizer, MergeOrderEqualsThePlainRescanOnRandomVocabularies) {
    std::mt19937 rng(5);
    // Twenty random merge tables over a, b and c are each checked against naiveBpe on 50 random
    // pieces.
    for (int vocabRound = 0; vocabRound < 20; ++vocabRound) {
        Vocab v = Vocab::bytes();
        std::map<std::string, int> rank;
        std::vector<std::string> syms = {"a", "b", "c"};
        for (int m = 0; m < 30; ++m) {
            // Either side may be a byte or an earlier result, so merges chain into longer symbols.
            std::string l = syms[rng() % syms.size()], r = syms[rng() % syms.size()];
            std::string key = l + " " + r;
            // A pair that already has a rank is skipped, so each pair keeps one rank, equal to its
            // index in merges.
            if (rank.count(key)) continue;
            rank[key] = int(v.merges.size());
            v.merges.push_back(key);
            // Only results shorter than 7 bytes join the pool, which keeps symbols short.
            if (l.size() + r.size() < 7) syms.push_back(l + r);
            // About one result in four is left out of tokens, so some merges make symbols without
            // ids. v.id gives -1 for those, and the tokenizer must give -1 in the same places.
            if (rng() % 4) v.tokens.push_back(l + r);
        }
        TokenizerFixture f(v);
        for (int s = 0; s < 50; ++s) {
            std::string piece;
            size_t n = 1 + rng() % 40;
            for (size_t i = 0; i < n; ++i) piece += char('a' + rng() % 3);
            std::vector<int32_t> expected;
            for (const auto& sym : naiveBpe(piece, rank)) expected.push_back(v.id(sym));
            ASSERT_EQ(f.tok().bpe(piece), expected) << piece;
        }
    }
}

TEST(BPETokenizer, SpecialTokensAreMatchedAnywhereWhenTheVocabularyHasThem) {
    Vocab v = Vocab::bytes();
    v.chain("user");
    v.tokens.push_back("<|im_start|>");
    v.tokens.push_back("<|im_end|>");
    TokenizerFixture f(v);
    const int start = v.id("<|im_start|>"), end = v.id("<|im_end|>"), user = v.id("user");
    // The special is taken whole even when glued to other text, and "user" merges through its
    // chain to one id.
    EXPECT_EQ(f.tok().encode("<|im_start|>user"), (std::vector<int32_t>{start, user}));
    EXPECT_EQ(f.tok().encode("user<|im_end|><|im_start|>"), (std::vector<int32_t>{user, end, start}));
    // An unfinished special is plain text. No merges join these bytes, so each id is the byte's
    // value.
    EXPECT_EQ(f.tok().encode("<|im_end"), (std::vector<int32_t>{'<', '|', 'i', 'm', '_', 'e', 'n', 'd'}));
    // Exactly the two specials of this vocabulary are found. "<|im_start|>" (12 bytes) sorts
    // before "<|im_end|>" (10 bytes).
    ASSERT_EQ(f.tok().specials.size(), 2u);
    EXPECT_EQ(f.tok().specials[0].first, "<|im_start|>"); // longest first

    Vocab plain = Vocab::bytes();
    TokenizerFixture g(plain);
    std::vector<int32_t> ids = g.tok().encode("<|im_start|>");
    // Without the token, the special's text falls back to one id per byte: 12 bytes give 12 ids.
    EXPECT_EQ(ids.size(), 12u);
    EXPECT_EQ(g.decode(ids), "<|im_start|>");
}

TEST(BPETokenizer, DetokWritesTheBytesOfOneTokenUpToTheCap) {
    Vocab v = Vocab::bytes();
    v.chain(" world");
    v.tokens.push_back("<|endoftext|>");
    v.tokens.push_back("a b");          // a literal space stands for no byte
    v.tokens.push_back("x\xC4");        // a cut-off sequence ends the walk
    v.tokens.push_back("y\xFF" "z");    // an impossible lead ends the walk
    v.tokens.push_back("\xE2\x82\xAC"); // U+20AC stands for no byte
    v.tokens.push_back("");
    TokenizerFixture f(v);
    const BPETokenizer& t = f.tok();
    const int world = v.id("\xC4\xA0world");
    ASSERT_GE(world, 0);
    char buf[64];
    // detok_into returns the number of bytes written, never more than the cap: all 6 bytes of "
    // world", then only 3.
    EXPECT_EQ(std::string(buf, t.detok_into(world, buf, sizeof buf)), " world");
    EXPECT_EQ(std::string(buf, t.detok_into(world, buf, 3)), " wo");
    // A cap of 0, and ids outside [0, tokens.size()), write nothing.
    EXPECT_EQ(t.detok_into(world, buf, 0), 0u);
    EXPECT_EQ(t.detok_into(-1, buf, sizeof buf), 0u);
    EXPECT_EQ(t.detok_into(int32_t(v.tokens.size()), buf, sizeof buf), 0u);
    // Printable ASCII symbols stand for themselves, so this token's bytes are its own text.
    EXPECT_EQ(std::string(buf, t.detok_into(v.id("<|endoftext|>"), buf, sizeof buf)), "<|endoftext|>");
    EXPECT_EQ(std::string(buf, t.detok_into(v.id("a b"), buf, sizeof buf)), "ab");
    EXPECT_EQ(std::string(buf, t.detok_into(v.id("x\xC4"), buf, sizeof buf)), "x");
    EXPECT_EQ(std::string(buf, t.detok_into(v.id("y\xFFz"), buf, sizeof buf)), "y");
    EXPECT_EQ(t.detok_into(v.id("\xE2\x82\xAC"), buf, sizeof buf), 0u);
    EXPECT_EQ(t.detok_into(v.id(""), buf, sizeof buf), 0u);
}

TEST(BPETokenizer, ControlUnusedAndPaddingTokensAreHidden) {
    const std::vector<std::pair<std::string, int32_t>> extra = {
        {"<ctl>", 3}, {"<spare>", 5}, {"[PAD151806]", 1}, {"[PAD]", 1}, {"[PADx1]", 1}, {"<|im_end|>", 1}, {"ok", 1}};
    for (bool typed : {true, false}) {
        Vocab v = Vocab::bytes();
        // Every byte token gets type 1 as well, so types stays parallel to tokens.
        if (typed) v.types.assign(v.tokens.size(), 1);
        for (const auto& [token, type] : extra) {
            v.tokens.push_back(token);
            if (typed) v.types.push_back(type);
        }
        TokenizerFixture f(v);
        const BPETokenizer& t = f.tok();
        for (const auto& [token, type] : extra) {
            // Without types only the specials and the padding names are known.
            const bool hidden = token == "[PAD151806]" || token == "<|im_end|>" || (typed && type != 1);
            EXPECT_EQ(t.hidden(v.id(token)), hidden) << token << " typed " << typed;
        }
        // Out-of-range ids are not hidden, the same answer as for an ordinary token.
        EXPECT_FALSE(t.hidden(-1));
        EXPECT_FALSE(t.hidden(int32_t(v.tokens.size())));
    }
}

TEST(BPETokenizer, AFileWithoutTokensEncodesToMissingIdsAndDecodesToNothing) {
    const BPETokenizer& t = noVocab().tok();
    // "hi" is one piece of two byte symbols. With no tokens at all, neither has an id, so each
    // becomes -1.
    EXPECT_EQ(t.encode("hi"), (std::vector<int32_t>{-1, -1}));
    EXPECT_TRUE(t.encode("").empty());
    char buf[8];
    // Id 0 does not exist here, so nothing is written.
    EXPECT_EQ(t.detok_into(0, buf, sizeof buf), 0u);
}

TEST(BPETokenizer, EncodeThenDecodeGivesAnyValidUtf8Back) {
    Vocab v = Vocab::bytes();
    // Ġ and Ċ are U+0120 and U+010A, two UTF-8 bytes each: the symbols for space and newline.
    for (const char* w : {"Ġthe", "the", "Ġand", "ing", "Ġworld", "ĠĠ", "ĠĠĠĠ", "ĊĊ"}) {
        std::string word;
        // Words are given in byte-encoded form; chain() takes raw text.
        for (const char* p = w; *p;) {
            // Two bytes are compared at a time to find those symbols; every other byte is copied
            // as it is.
            if (std::string(p, 2) == "Ġ") { word += ' '; p += 2; }
            else if (std::string(p, 2) == "Ċ") { word += '\n'; p += 2; }
            else word += *p++;
        }
        v.chain(word);
    }
    v.chain("日本");
    v.tokens.push_back("<|im_start|>");
    TokenizerFixture f(v);
    std::mt19937 rng(3);
    for (int round = 0; round < 400; ++round) {
        std::string text = randomUtf8(rng, 1 + rng() % 80);
        std::vector<int32_t> ids = f.tok().encode(text);
        // Vocab::bytes covers every byte value, so no id may be missing.
        for (int32_t id : ids) ASSERT_GE(id, 0);
        ASSERT_EQ(f.decode(ids), text);
    }
    const std::string words = " the and the world\n\n  ing日本";
    // The chained words must really merge, giving fewer than half as many ids as bytes.
    EXPECT_LT(f.tok().encode(words).size(), words.size() / 2);
    EXPECT_EQ(f.decode(f.tok().encode(words)), words);
}

TEST(BPETokenizer, LongRunsOfOneClassStayFastAndExact) {
    // Doubling merges over a run of one letter: a rescan of every pair after
    // each merge would take hours on this input; the result must still equal
    // the plain rescan's (checked on a shorter run).
    Vocab v = Vocab::bytes();
    std::map<std::string, int> rank;
    std::string sym = "a";
    // After round k the symbol is 2^(k+1) a's, each built from two copies of the one before, so
    // the last token is 4096 a's.
    for (int k = 0; k < 12; ++k) {
        rank[sym + " " + sym] = int(v.merges.size());
        v.merges.push_back(sym + " " + sym);
        sym += sym;
        v.tokens.push_back(sym);
    }
    TokenizerFixture f(v);
    // An odd length leaves a remainder at every doubling level, so the tail is compared too.
    std::string shortRun(3000 + 7, 'a');
    std::vector<int32_t> expected;
    for (const auto& s : naiveBpe(shortRun, rank)) expected.push_back(v.id(s));
    EXPECT_EQ(f.tok().encode(shortRun), expected);

    // 2^20 a's make 256 tokens of 4096. No merge involves the 2^18 spaces or "b", so they add one
    // id per byte.
    std::string run(1 << 20, 'a');
    run += std::string(1 << 18, ' ') + "b";
    std::vector<int32_t> ids = f.tok().encode(run);
    EXPECT_EQ(ids.front(), v.id(std::string(4096, 'a')));
    EXPECT_EQ(ids.size(), 256u + (1u << 18) + 1u);
    EXPECT_TRUE(f.decode(ids) == run);
}
