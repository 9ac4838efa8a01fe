/*
 * Writes a test vocabulary into a real GGUF file in a temporary directory and builds a
 * BPETokenizer over it, so tests go through the tokenizer's own file loading. Vocab holds tokens
 * and merges in the byte-encoded alphabet that byteSymbol produces, plus optional token types.
 * TokenizerFixture writes each non-empty list under its tokenizer key, opens the file and keeps
 * the tokenizer. decode and pieces turn detok_into and pretokenize results into strings for
 * comparison.
 */
#pragma once
// A tokenizer over a vocabulary written into a real GGUF file.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/vm_cabi/bpe_tokenizer.h"
#include "engine/vm_cabi/gguf_file.h"
#include "tests/support/GGUFWriter.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {

// GPT-2 byte-to-unicode, written out independently of the tokenizer.
inline std::string byteSymbol(unsigned char b) {
    // Bytes in these ranges are their own symbol; the rest are moved above 255.
    auto printable = [](unsigned c) { return (c >= 33 && c <= 126) || (c >= 161 && c <= 172) || c >= 174; };
    unsigned code = b;
    if (!printable(b)) {
        // A non-printable byte maps to 256 plus the number of non-printable bytes below it: byte 0
        // gives 256, byte 10 gives 266 (0x10A), and byte 32 gives 288 (0x120).
        code = 256;
        for (unsigned c = 0; c < b; ++c) code += printable(c) ? 0 : 1;
    }
    std::string s;
    if (code < 0x80) {
        s += char(code);
    } else {
        // Codes never exceed 323, so two UTF-8 bytes suffice: 288 gives 0xC0|4 = 0xC4 and 0x80|32
        // = 0xA0.
        s += char(0xC0 | (code >> 6));
        s += char(0x80 | (code & 0x3F));
    }
    return s;
}

inline std::string byteEncoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += byteSymbol(c);
    return out;
}

struct Vocab {
    std::vector<std::string> tokens;
    std::vector<std::string> merges;
    std::vector<int32_t> types; // "tokenizer.ggml.token_type", written when not empty

    // All 256 byte symbols first (id = byte value).
    static Vocab bytes() {
        Vocab v;
        for (int b = 0; b < 256; ++b) v.tokens.push_back(byteSymbol((unsigned char)b));
        return v;
    }
    // Merges that build `word` left to right, each result added as a token.
    void chain(const std::string& word) {
        // word must not be empty. "user" adds merges "u s", "us e" and "use r" and tokens "us",
        // "use" and "user"; a one-byte word adds nothing.
        std::string acc = byteSymbol((unsigned char)word[0]);
        for (size_t i = 1; i < word.size(); ++i) {
            std::string next = byteSymbol((unsigned char)word[i]);
            merges.push_back(acc + " " + next);
            acc += next;
            tokens.push_back(acc);
        }
    }
    int id(const std::string& token) const {
        // The search runs from the end, so when a token appears twice the later id wins.
        for (size_t i = tokens.size(); i-- > 0;)
            if (tokens[i] == token) return int(i);
        return -1;
    }
};

class TokenizerFixture {
public:
    explicit TokenizerFixture(const Vocab& v) {
        GGUFWriter w;
        // An empty list is left out entirely, so the file has no such key rather than an empty
        // array.
        if (!v.tokens.empty()) w.strings("tokenizer.ggml.tokens", v.tokens);
        if (!v.merges.empty()) w.strings("tokenizer.ggml.merges", v.merges);
        if (!v.types.empty()) {
            constexpr uint32_t kArray = 9, kI32 = 5;
            // The raw array value is a 4-byte element type, an 8-byte count, then 4 bytes per
            // value, each copied in host byte order.
            std::string bytes(12 + 4 * v.types.size(), '\0');
            const uint64_t count = v.types.size();
            std::memcpy(bytes.data(), &kI32, 4);
            std::memcpy(bytes.data() + 4, &count, 8);
            std::memcpy(bytes.data() + 12, v.types.data(), 4 * v.types.size());
            w.raw("tokenizer.ggml.token_type", kArray, bytes);
        }
        file_ = std::make_unique<GGUFFile>(w.write(dir_.file("vocab.gguf")));
        tok_ = std::make_unique<BPETokenizer>(*file_);
    }
    const BPETokenizer& tok() const { return *tok_; }

    std::string decode(const std::vector<int32_t>& ids) const {
        std::string out;
        // One 64 KiB buffer is reused for every id, so a token's output is capped at that size.
        std::string buf(1 << 16, '\0');
        for (int32_t id : ids) out.append(buf.data(), tok_->detok_into(id, buf.data(), buf.size()));
        return out;
    }
    std::vector<std::string> pieces(const std::string& text) const {
        std::vector<std::string> out;
        // pretokenize yields byte offsets [b, e) into text, which become substrings.
        for (auto [b, e] : tok_->pretokenize(BPETokenizer::decode_utf8(text), text)) out.push_back(text.substr(b, e - b));
        return out;
    }

private:
    // Members are destroyed in reverse order, so the tokenizer goes before the file it was built
    // from, and the directory holding the file goes last.
    TempDir dir_;
    std::unique_ptr<GGUFFile> file_;
    std::unique_ptr<BPETokenizer> tok_;
};

} // namespace vivirov::test
