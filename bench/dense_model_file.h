/*
 * Builds a synthetic Qwen2-shaped GGUF model file and gives the number of weight bytes one decode
 * step reads. tensors() is the single list of every tensor, with its dimensions and encoding.
 * stepMatrices() filters that list down to the two-dimensional matrices other than the embedding,
 * and weightBytesPerToken() sums their encoded sizes. write() lays out the same list as a metadata
 * header followed by tensor data, each tensor padded to 32 bytes. Because every path goes through
 * tensors(), the byte count and the written file describe the same tensors for a given type, mix
 * and layer count.
 */
#pragma once
// Synthetic Qwen2-shaped dense model files for the dense benchmarks: hidden
// 896, 14 heads, 2 key/value heads, feed-forward 4864, a 32000-row output,
// random weights of a chosen encoding per matrix: one type throughout, or a
// 4-bit K-quant mix as quantisers write it for a width off 256 (every
// 896-column matrix in Q5_0, the feed-forward down matrix in Q4_K or Q6_K).
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/GGUFWriter.h"
#include "tests/support/RandomBlocks.h"

namespace vivirov::bench {

struct DenseModelFile {
    static constexpr uint64_t kHidden = 896, kHeads = 14, kKVHeads = 2, kFF = 4864, kVocab = 32000;
    // Key and value heads share the per-head width, so this is 2 * 896 / 14 = 128 columns for the
    // key and value projections.
    static constexpr uint64_t kKV = kKVHeads * kHidden / kHeads;

    enum class Mix { Uniform, KQuant4 };

    struct Item {
        std::string name;
        std::vector<uint64_t> dims;
        uint32_t type;
    };

    uint32_t type; // of every matrix (Uniform), or of the output (KQuant4)
    Mix mix;
    uint64_t layers;

    std::vector<Item> tensors() const {
        using W = test::GGUFWriter;
        // In the K-quant mix, every per-layer matrix except the down matrix takes Q5_0, while the
        // output matrix keeps `type`.
        const uint32_t wide = mix == Mix::KQuant4 ? uint32_t(W::GQ5_0) : type;
        std::vector<Item> items = {{"token_embd.weight", {kHidden, kVocab}, W::GF32},
                                   {"output_norm.weight", {kHidden}, W::GF32},
                                   {"output.weight", {kHidden, kVocab}, type}};
        for (uint64_t l = 0; l < layers; ++l) {
            // The down matrix alternates by layer parity: even layers (layer 0 first) get Q6_K and
            // odd layers get Q4_K.
            const uint32_t down = mix == Mix::KQuant4 ? uint32_t(l % 2 ? W::GQ4_K : W::GQ6_K) : type;
            const std::string p = "blk." + std::to_string(l) + ".";
            for (const Item& it : std::vector<Item>{{"attn_norm.weight", {kHidden}, W::GF32},
                                                    {"ffn_norm.weight", {kHidden}, W::GF32},
                                                    {"attn_q.weight", {kHidden, kHidden}, wide},
                                                    {"attn_k.weight", {kHidden, kKV}, wide},
                                                    {"attn_v.weight", {kHidden, kKV}, wide},
                                                    {"attn_output.weight", {kHidden, kHidden}, wide},
                                                    {"ffn_gate.weight", {kHidden, kFF}, wide},
                                                    {"ffn_up.weight", {kHidden, kFF}, wide},
                                                    {"ffn_down.weight", {kFF, kHidden}, down},
                                                    {"attn_q.bias", {kHidden}, W::GF32},
                                                    {"attn_k.bias", {kKV}, W::GF32},
                                                    {"attn_v.bias", {kKV}, W::GF32}})
                items.push_back({p + it.name, it.dims, it.type});
        }
        return items;
    }

    // Multiplies all dimensions together, so a norm of {896} gives 896 and the output's {896,
    // 32000} gives 28,672,000.
    static uint64_t elements(const Item& it) {
        uint64_t n = 1;
        for (uint64_t d : it.dims) n *= d;
        return n;
    }

    // The matrices a step reads whole: every one but the embedding, of which
    // a step reads one row.
    std::vector<Item> stepMatrices() const {
        std::vector<Item> out;
        for (const Item& it : tensors())
            if (it.dims.size() == 2 && it.name != "token_embd.weight") out.push_back(it);
        return out;
    }

    // The encoded size without the 32-byte file padding, so weightBytesPerToken counts only the
    // bytes the kernels read.
    static uint64_t bytesOf(const Item& it) { return test::ggmlBytes(it.type, elements(it)); }

    double weightBytesPerToken() const {
        double bytes = 0;
        for (const Item& it : stepMatrices()) bytes += double(bytesOf(it));
        return bytes;
    }

    // Writes the file under /tmp; returns its path.
    std::string write(const std::string& tag) const {
        // The process id keeps concurrent benchmark runs from writing to the same file.
        const std::string path = "/tmp/vivirov_bench_dense_" + tag + "_" + std::to_string(getpid()) + ".gguf";
        test::GGUFWriter w;
        w.str("general.architecture", "qwen2")
            .u32("qwen2.embedding_length", kHidden)
            .u32("qwen2.attention.head_count", kHeads)
            .u32("qwen2.attention.head_count_kv", kKVHeads)
            .u32("qwen2.block_count", uint32_t(layers))
            .u32("qwen2.feed_forward_length", kFF);
        std::vector<std::string> tokens;
        for (uint64_t i = 0; i < kVocab; ++i) tokens.push_back("t" + std::to_string(i));
        w.strings("tokenizer.ggml.tokens", tokens);
        const auto items = tensors();
        uint64_t offset = 0;
        for (const Item& it : items) {
            w.tensorInfo(it.name, it.dims, it.type, offset);
            // Offsets are relative to the data section and advance by each tensor's size rounded
            // up to 32, so a 900-byte tensor moves the next one 928 bytes on; this must match the
            // padding written below.
            offset += (bytesOf(it) + 31) / 32 * 32;
        }
        const std::string header = w.bytes();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(header.data(), 1, header.size(), f);
        // A fixed seed makes every write of the same model produce identical weights.
        std::mt19937 rng(5);
        for (const Item& it : items) {
            std::string bytes;
            if (it.type == test::GGUFWriter::GF32) {
                std::vector<float> v(elements(it));
                const bool norm = it.name.find("norm") != std::string::npos;
                // Norm weights are 1. The other F32 values take rng() % 2001 - 1000, which lies
                // between -1000 and 1000, times 1e-4, giving values in [-0.1, 0.1].
                for (float& x : v) x = norm ? 1.0f : float(int(rng() % 2001) - 1000) * 1e-4f;
                bytes = test::GGUFWriter::f32Bytes(v);
            } else {
                bytes = test::randomBlocks(it.type, elements(it), rng);
            }
            // Padding each tensor's data to 32 bytes keeps it at the offset recorded in the
            // header.
            bytes.resize((bytes.size() + 31) / 32 * 32, '\0');
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        }
        std::fclose(f);
        return path;
    }
};

} // namespace vivirov::bench
