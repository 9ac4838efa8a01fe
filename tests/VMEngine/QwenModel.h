/*
 * Generates a small Qwen2-style transformer from seeded random floats, writes it as a GGUF file
 * through GGUFWriter, and computes reference logits for it in double precision. The constructor
 * draws all raw weights and the byte-level tokenizer once. writer() encodes them per tensor type,
 * and referenceLogits() decodes the same encoded bytes through seen(), so for types taken from the
 * shape both sides see identical values. With quantised set, the reference also repeats the
 * per-32-block activation quantisation of the block types and can count codes that lie near a
 * rounding tie.
 */
#pragma once
// Small Qwen2-shaped models written as real GGUF files, with a plain
// double-precision reference of the same model to check the engine against.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/Kernels/ReferenceDecoder.h"
#include "tests/Tokenizer/TokenizerFixture.h"
#include "tests/support/GGUFWriter.h"
#include "tests/support/RandomBlocks.h"

namespace vivirov::test {

// The defaults give a head size of 64 / 4 = 16 and, with 2 KV heads, a key and value width of 32.
// scale bounds the weight matrices, and seed fixes every random draw.
struct QwenShape {
    int hidden = 64;
    int heads = 4;
    int kvHeads = 2;
    int ff = 96;
    int layers = 2;
    int vocab = 320;
    uint32_t type = GGUFWriter::GF32; // type of the weight matrices
    // Type of token_embd.weight when it differs from the matrices' (the
    // embedding reads only F32, F16, Q5_0 and Q8_0).
    int embdType = -1;
    // Writes an own "output.weight" (of `type`) instead of tying the logits to
    // the embedding.
    bool outputWeight = false;
    // Matrices of another type than `type` (as a K-quant mix has them), by
    // tensor name; the reference decodes them as written.
    std::map<std::string, uint32_t> matrixTypes;
    float scale = 0.15f;
    uint32_t seed = 1;
};

class QwenModel {
public:
    // Weights as the reference uses them, already passed through seen() for their written type.
    struct Layer {
        std::vector<double> attnNorm, ffnNorm, wq, wk, wv, wo, gate, up, down, bq, bk, bv;
    };

    // All values come from one generator in a fixed order, so the same shape always yields the
    // same model. Norm weights fall near 1 (offset 1, spread 0.2), matrices lie within ±scale and
    // biases within ±0.1.
    explicit QwenModel(const QwenShape& s) : shape(s) {
        std::mt19937 rng(s.seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        auto rnd = [&](size_t n, float scale, float offset = 0.0f) {
            std::vector<float> v(n);
            for (auto& x : v) x = offset + scale * u(rng);
            return v;
        };
        // Q equals H because the query heads cover the full hidden width; KV is kvHeads times the
        // head size, 32 for the defaults.
        const size_t H = size_t(s.hidden), Q = H, KV = size_t(s.kvHeads) * H / size_t(s.heads), F = size_t(s.ff);
        embd = rnd(size_t(s.vocab) * H, 1.0f);
        outNorm = rnd(H, 0.2f, 1.0f);
        // The output matrix is drawn before the layers, so switching outputWeight shifts every
        // later draw and changes all layer weights too.
        if (s.outputWeight) out = rnd(size_t(s.vocab) * H, s.scale);
        for (int l = 0; l < s.layers; ++l) {
            RawLayer r;
            r.attnNorm = rnd(H, 0.2f, 1.0f);
            r.ffnNorm = rnd(H, 0.2f, 1.0f);
            r.wq = rnd(Q * H, s.scale);
            r.wk = rnd(KV * H, s.scale);
            r.wv = rnd(KV * H, s.scale);
            r.wo = rnd(H * Q, s.scale);
            r.gate = rnd(F * H, s.scale);
            r.up = rnd(F * H, s.scale);
            r.down = rnd(H * F, s.scale);
            r.bq = rnd(Q, 0.1f);
            r.bk = rnd(KV, 0.1f);
            r.bv = rnd(KV, 0.1f);
            raw.push_back(r);
        }
        // Byte symbols, a few merged words, then unique fillers up to the vocabulary size.
        for (int b = 0; b < 256; ++b) tokens.push_back(byteSymbol((unsigned char)b));
        // Token ids 0 … 255 are the byte symbols. Each word then adds one merge and one token per
        // extra character: hello adds four and the four words add 15 in all, taking ids 256 … 270.
        for (const char* w : {"hello", " world", " the", "user"}) {
            std::string acc = byteSymbol((unsigned char)w[0]);
            for (const char* p = w + 1; *p; ++p) {
                std::string next = byteSymbol((unsigned char)*p);
                merges.push_back(acc + " " + next);
                acc += next;
                tokens.push_back(acc);
            }
        }
        while (int(tokens.size()) < s.vocab) tokens.push_back("<f" + std::to_string(tokens.size()) + ">");
        // Fillers are named after their id, so they stay unique; resize trims the list when vocab
        // is below 271.
        tokens.resize(size_t(s.vocab));
    }

    // What the engine will see after dequantisation, as doubles.
    std::vector<double> seen(const std::vector<float>& v, uint32_t type) const {
        // The bytes come from encoded(), the function writer() also uses, so the reference decodes
        // exactly what was written.
        std::string bytes = encoded(v, type);
        std::vector<double> out(v.size());
        if (type == GGUFWriter::GF32) {
            for (size_t i = 0; i < v.size(); ++i) out[i] = v[i];
        } else if (type == GGUFWriter::GF16) {
            for (size_t i = 0; i < v.size(); ++i) {
                uint16_t h;
                std::memcpy(&h, bytes.data() + 2 * i, 2);
                out[i] = GGUFWriter::f16Value(h);
            }
        } else if (type != GGUFWriter::GQ8_0) {
            std::vector<float> f = refDecode(type, reinterpret_cast<const uint8_t*>(bytes.data()), v.size());
            for (size_t i = 0; i < v.size(); ++i) out[i] = f[i];
        } else {
            // A Q8_0 block is 34 bytes: a half-precision scale followed by 32 signed codes, and
            // each value is scale × code.
            for (size_t b = 0; b < v.size() / 32; ++b) {
                uint16_t h;
                std::memcpy(&h, bytes.data() + 34 * b, 2);
                double d = GGUFWriter::f16Value(h);
                for (size_t i = 0; i < 32; ++i) out[b * 32 + i] = d * double(int8_t(bytes[34 * b + 2 + i]));
            }
        }
        return out;
    }

    // The 4- and 5-bit types and the K-quants have no encoder here: their
    // matrices are random valid blocks, seeded by the values they stand for.
    static std::string encoded(const std::vector<float>& v, uint32_t type) {
        if (type == GGUFWriter::GF16) return GGUFWriter::f16Bytes(v);
        if (type == GGUFWriter::GQ8_0) return GGUFWriter::q8_0Bytes(v);
        if (type == GGUFWriter::GQ4_0 || type == GGUFWriter::GQ4_1 || type == GGUFWriter::GQ5_0 ||
            type == GGUFWriter::GQ5_1 || type == GGUFWriter::GQ4_K || type == GGUFWriter::GQ6_K) {
            // The seed mixes the length with the bit patterns of at most the first eight values
            // (seed × 31 + bits), so equal inputs always give equal blocks and the writer and the
            // reference agree.
            uint32_t seed = uint32_t(v.size());
            for (size_t i = 0; i < v.size() && i < 8; ++i) {
                uint32_t bits;
                std::memcpy(&bits, &v[i], 4);
                seed = seed * 31u + bits;
            }
            return randomBlocks(type, v.size(), seed);
        }
        // Any other type, F32 included, is written as raw floats.
        return GGUFWriter::f32Bytes(v);
    }

    // A negative embdType means the embedding follows the matrix type.
    uint32_t embdType() const { return shape.embdType < 0 ? shape.type : uint32_t(shape.embdType); }

    // The writer for this model; `skip` names a tensor to leave out, and
    // `typeOf` overrides the type of single tensors.
    GGUFWriter writer(const std::set<std::string>& skip = {}, const std::map<std::string, uint32_t>& typeOf = {},
                      bool keys = true, bool tokenizer = true) const {
        // keys and tokenizer can be switched off to write a file without the architecture metadata
        // or without the token and merge lists.
        GGUFWriter w;
        if (keys) {
            w.str("general.architecture", "qwen2")
                .u32("qwen2.embedding_length", uint32_t(shape.hidden))
                .u32("qwen2.attention.head_count", uint32_t(shape.heads))
                .u32("qwen2.attention.head_count_kv", uint32_t(shape.kvHeads))
                .u32("qwen2.block_count", uint32_t(shape.layers))
                .u32("qwen2.feed_forward_length", uint32_t(shape.ff));
        }
        if (tokenizer) w.strings("tokenizer.ggml.tokens", tokens).strings("tokenizer.ggml.merges", merges);
        const uint64_t H = uint64_t(shape.hidden), KV = uint64_t(kvDim()), F = uint64_t(shape.ff);
        // Type precedence is typeOf, then shape.matrixTypes, then the given default.
        // referenceLogits consults only matrixTypes, so a typeOf override changes the file but not
        // the reference.
        auto put = [&](const std::string& name, std::vector<uint64_t> dims, const std::vector<float>& v, uint32_t type) {
            if (skip.count(name)) return;
            auto it = typeOf.find(name);
            uint32_t t = it == typeOf.end() ? typeFor(name, type) : it->second;
            w.tensor(name, dims, t, encoded(v, t));
        };
        // Dimensions are listed as {columns, rows}: attn_k is stored as {H, KV} for a KV × H
        // row-major matrix, matching matvec's W[r × cols + c]. Without output.weight, the
        // reference ties the logits to this embedding.
        put("token_embd.weight", {H, uint64_t(shape.vocab)}, embd, embdType());
        put("output_norm.weight", {H}, outNorm, GGUFWriter::GF32);
        if (shape.outputWeight) put("output.weight", {H, uint64_t(shape.vocab)}, out, shape.type);
        for (int l = 0; l < shape.layers; ++l) {
            const RawLayer& r = raw[size_t(l)];
            std::string p = "blk." + std::to_string(l) + ".";
            put(p + "attn_norm.weight", {H}, r.attnNorm, GGUFWriter::GF32);
            put(p + "ffn_norm.weight", {H}, r.ffnNorm, GGUFWriter::GF32);
            put(p + "attn_q.weight", {H, H}, r.wq, shape.type);
            put(p + "attn_k.weight", {H, KV}, r.wk, shape.type);
            put(p + "attn_v.weight", {H, KV}, r.wv, shape.type);
            put(p + "attn_output.weight", {H, H}, r.wo, shape.type);
            put(p + "ffn_gate.weight", {H, F}, r.gate, shape.type);
            put(p + "ffn_up.weight", {H, F}, r.up, shape.type);
            put(p + "ffn_down.weight", {F, H}, r.down, shape.type);
            put(p + "attn_q.bias", {H}, r.bq, GGUFWriter::GF32);
            put(p + "attn_k.bias", {KV}, r.bk, GGUFWriter::GF32);
            put(p + "attn_v.bias", {KV}, r.bv, GGUFWriter::GF32);
        }
        return w;
    }

    int kvDim() const { return shape.kvHeads * shape.hidden / shape.heads; }

    // Per-tensor type from shape.matrixTypes, or fallback when the name is absent.
    uint32_t typeFor(const std::string& name, uint32_t fallback) const {
        auto it = shape.matrixTypes.find(name);
        return it == shape.matrixTypes.end() ? fallback : it->second;
    }

    // The dense engine's CPU kernels multiply the 4- to 8-bit block types by
    // activations quantised per block of 32: with `quantised` set the
    // reference sees the values those codes stand for (the codes found in
    // single precision, as the engine finds them).
    static bool quantisesActivations(uint32_t type) {
        return type == GGUFWriter::GQ4_0 || type == GGUFWriter::GQ4_1 || type == GGUFWriter::GQ5_0 ||
               type == GGUFWriter::GQ5_1 || type == GGUFWriter::GQ8_0 || type == GGUFWriter::GQ4_K ||
               type == GGUFWriter::GQ6_K;
    }
    // A code whose scaled value lies this close (relative) to a tie between
    // two codes may round either way in the engine's single-precision sums.
    static constexpr double kNearTie = 4e-6;
    // Inputs whose length is not a multiple of 32 come back unchanged. Each block of 32 gets d =
    // amax / 127 in float, and an all-zero block has id 0, so all its codes and outputs are 0.
    static std::vector<double> quantisedActivations(const std::vector<double>& x, int* nearTies = nullptr) {
        if (x.size() % 32) return x;
        std::vector<double> out(x.size());
        for (size_t b = 0; b < x.size(); b += 32) {
            float amax = 0;
            for (size_t i = b; i < b + 32; ++i) amax = std::max(amax, std::fabs(float(x[i])));
            const float d = amax / 127.0f, id = d > 0 ? 1.0f / d : 0.0f;
            for (size_t i = b; i < b + 32; ++i) {
                const float v = std::clamp(float(x[i]) * id, -127.0f, 127.0f);
                // std::nearbyint rounds in the current rounding mode, ties to even by default, so
                // a scaled 2.5 becomes code 2.
                out[i] = double(d) * double(std::nearbyint(v));
                // The tie test repeats the scaling in double. A value whose fraction lies within
                // kNearTie of 0.5 is counted, relative for magnitudes above 1 and absolute below:
                // 10.5 and 10.500001 both count.
                const double scaled = x[i] * double(id);
                if (nearTies && std::fabs(scaled - std::floor(scaled) - 0.5) <= kNearTie * std::max(1.0, std::fabs(scaled)))
                    ++*nearTies;
            }
        }
        return out;
    }

    // Logits of every position of `ids`, computed in double with plain loops.
    // With `quantised`, nearTies (if given) gets each position's count of
    // activation codes near a tie (kNearTie).
    std::vector<std::vector<double>> referenceLogits(const std::vector<int>& ids,
                                                     std::vector<std::vector<double>>* finalNormed = nullptr,
                                                     bool quantised = false, std::vector<int>* nearTies = nullptr) const {
        // hd is the head size, 16 for the defaults.
        const int H = shape.hidden, nh = shape.heads, nkv = shape.kvHeads, hd = H / nh, KV = kvDim(), F = shape.ff;
        const std::vector<double> E = seen(embd, embdType());
        const std::vector<double> O = shape.outputWeight ? seen(out, typeFor("output.weight", shape.type)) : E;
        const std::vector<double> on = seen(outNorm, GGUFWriter::GF32);
        std::vector<Layer> L;
        for (size_t l = 0; l < raw.size(); ++l) {
            const RawLayer& r = raw[l];
            auto matrix = [&](const std::vector<float>& v, const char* name) {
                return seen(v, typeFor("blk." + std::to_string(l) + "." + name, shape.type));
            };
            Layer d;
            d.attnNorm = seen(r.attnNorm, GGUFWriter::GF32);
            d.ffnNorm = seen(r.ffnNorm, GGUFWriter::GF32);
            d.wq = matrix(r.wq, "attn_q.weight");
            d.wk = matrix(r.wk, "attn_k.weight");
            d.wv = matrix(r.wv, "attn_v.weight");
            d.wo = matrix(r.wo, "attn_output.weight");
            d.gate = matrix(r.gate, "ffn_gate.weight");
            d.up = matrix(r.up, "ffn_up.weight");
            d.down = matrix(r.down, "ffn_down.weight");
            d.bq = seen(r.bq, GGUFWriter::GF32);
            d.bk = seen(r.bk, GGUFWriter::GF32);
            d.bv = seen(r.bv, GGUFWriter::GF32);
            L.push_back(d);
        }
        // RMS normalisation: x times 1 / sqrt(mean(x²) + 1e-6), then times the weight.
        auto norm = [&](const std::vector<double>& x, const std::vector<double>& w) {
            double s = 0;
            for (double v : x) s += v * v;
            double r = 1.0 / std::sqrt(s / double(x.size()) + 1e-6);
            std::vector<double> y(x.size());
            for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] * r * w[i];
            return y;
        };
        auto matvec = [](const std::vector<double>& W, int rows, int cols, const std::vector<double>& x) {
            std::vector<double> y(size_t(rows), 0.0);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) y[size_t(r)] += W[size_t(r) * size_t(cols) + size_t(c)] * x[size_t(c)];
            return y;
        };
        // The activations matrix `name` of layer l meets.
        auto input = [&](size_t l, const char* name, const std::vector<double>& x) {
            return quantised && quantisesActivations(typeFor("blk." + std::to_string(l) + "." + name, shape.type))
                       ? quantisedActivations(x, nearTies ? &nearTies->back() : nullptr)
                       : x;
        };
        // The logit matrix is output.weight when written, else the embedding, so that type decides
        // whether the final normed vector is quantised.
        const bool outQuantises = quantised && quantisesActivations(shape.outputWeight ? typeFor("output.weight", shape.type) : embdType());
        // Rotary encoding with base 1000000 pairs element i of each head with element i + hd / 2,
        // not with its neighbour. For i 0 the angle equals pos, and higher pairs turn more slowly.
        auto rotate = [&](std::vector<double>& v, int heads, int pos) {
            for (int h = 0; h < heads; ++h)
                for (int i = 0; i < hd / 2; ++i) {
                    double ang = pos * std::pow(1000000.0, -2.0 * i / hd);
                    double& a = v[size_t(h * hd + i)];
                    double& b = v[size_t(h * hd + i + hd / 2)];
                    double na = a * std::cos(ang) - b * std::sin(ang), nb = b * std::cos(ang) + a * std::sin(ang);
                    a = na;
                    b = nb;
                }
        };
        // Per-layer caches of every earlier position's rotated key and value, grown by one entry
        // per position, so attention at pos covers all t ≤ pos.
        std::vector<std::vector<std::vector<double>>> keys(L.size()), values(L.size());
        std::vector<std::vector<double>> logits;
        for (size_t pos = 0; pos < ids.size(); ++pos) {
            // A fresh counter must exist for this position before input() increments
            // nearTies->back().
            if (nearTies) nearTies->push_back(0);
            std::vector<double> x(E.begin() + long(ids[pos]) * H, E.begin() + long(ids[pos] + 1) * H);
            for (size_t l = 0; l < L.size(); ++l) {
                const Layer& d = L[l];
                std::vector<double> xn = norm(x, d.attnNorm);
                std::vector<double> q = matvec(d.wq, H, H, input(l, "attn_q.weight", xn)),
                                    k = matvec(d.wk, KV, H, input(l, "attn_k.weight", xn)),
                                    v = matvec(d.wv, KV, H, input(l, "attn_v.weight", xn));
                for (int i = 0; i < H; ++i) q[size_t(i)] += d.bq[size_t(i)];
                for (int i = 0; i < KV; ++i) k[size_t(i)] += d.bk[size_t(i)], v[size_t(i)] += d.bv[size_t(i)];
                rotate(q, nh, int(pos));
                rotate(k, nkv, int(pos));
                keys[l].push_back(k);
                values[l].push_back(v);
                std::vector<double> att(size_t(H), 0.0);
                for (int h = 0; h < nh; ++h) {
                    // Grouped-query attention: nh / nkv query heads share one KV group, so with
                    // the defaults heads 0 and 1 read group 0 and heads 2 and 3 read group 1.
                    int g = h / (nh / nkv);
                    std::vector<double> sc(pos + 1);
                    // Scores are shifted by their maximum before exp, which keeps the softmax from
                    // overflowing without changing its result.
                    double m = -1e300;
                    for (size_t t = 0; t <= pos; ++t) {
                        double dot = 0;
                        for (int i = 0; i < hd; ++i) dot += q[size_t(h * hd + i)] * keys[l][t][size_t(g * hd + i)];
                        sc[t] = dot / std::sqrt(double(hd));
                        m = std::max(m, sc[t]);
                    }
                    double sum = 0;
                    for (double& s : sc) sum += (s = std::exp(s - m));
                    for (size_t t = 0; t <= pos; ++t)
                        for (int i = 0; i < hd; ++i)
                            att[size_t(h * hd + i)] += sc[t] / sum * values[l][t][size_t(g * hd + i)];
                }
                std::vector<double> o = matvec(d.wo, H, H, input(l, "attn_output.weight", att));
                for (int i = 0; i < H; ++i) x[size_t(i)] += o[size_t(i)];
                xn = norm(x, d.ffnNorm);
                std::vector<double> g = matvec(d.gate, F, H, input(l, "ffn_gate.weight", xn)),
                                    u = matvec(d.up, F, H, input(l, "ffn_up.weight", xn));
                // SiLU of the gate, g / (1 + e^-g), times the up projection.
                for (int i = 0; i < F; ++i) g[size_t(i)] = g[size_t(i)] / (1.0 + std::exp(-g[size_t(i)])) * u[size_t(i)];
                std::vector<double> dn = matvec(d.down, H, F, input(l, "ffn_down.weight", g));
                for (int i = 0; i < H; ++i) x[size_t(i)] += dn[size_t(i)];
            }
            std::vector<double> xn = norm(x, on);
            // finalNormed, when given, collects each position's normed hidden state before the
            // logit product.
            if (finalNormed) finalNormed->push_back(xn);
            logits.push_back(matvec(O, shape.vocab, H,
                                    outQuantises ? quantisedActivations(xn, nearTies ? &nearTies->back() : nullptr) : xn));
        }
        return logits;
    }

    QwenShape shape;
    std::vector<float> embd, outNorm, out;
    std::vector<std::string> tokens, merges;

private:
    // Source floats as drawn; both writer() and referenceLogits() start from these.
    struct RawLayer {
        std::vector<float> attnNorm, ffnNorm, wq, wk, wv, wo, gate, up, down, bq, bk, bv;
    };
    std::vector<RawLayer> raw;
};

} // namespace vivirov::test
