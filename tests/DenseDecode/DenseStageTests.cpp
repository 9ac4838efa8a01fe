// Several products per pool job give bit for bit the single-thread product of
// each matrix: row claims cross product boundaries and ragged last claims.
#include "engine/vm_cabi/gguf_file.h"
#include "engine/vm_cabi_v2/kernels/fused_q_kernels.h"
#include "engine/vm_cabi_v2/kernels/q8_products.h"
#include "engine/vm_v2/dense_decode_stages.h"
#include "engine/vm_v2/dense_math.h"
#include "engine/vm_v2/dense_row_groups.h"
#include "tests/support/GGUFWriter.h"
#include "tests/support/RandomBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using vivirov::test::GGUFWriter;

namespace {

// Holds random quantised blocks for a matrix of the given rows and columns, plus a GGUFTensor
// whose data points into those bytes. The tensor borrows that buffer, so a Matrix must outlive
// every use of t, and a copied Matrix's t.data still points at the source's string.
struct Matrix {
    std::string bytes;
    GGUFTensor t;
    Matrix(uint32_t type, uint64_t rows, uint64_t cols, uint32_t seed)
        : bytes(vivirov::test::randomBlocks(type, rows * cols, seed)) {
        // Dimensions are listed columns first, so dims[0] is a row's width and dims[1] the row
        // count: 17 rows of 256 give {256, 17}. alone and the stages read them in that order.
        t.dims = {cols, rows};
        t.type = type;
        t.nbytes = bytes.size();
        t.data = reinterpret_cast<const uint8_t*>(bytes.data());
    }
    // The product on its own: the 4- and 5-bit types against quantised activations.
    std::vector<float> alone(const std::vector<float>& x) const {
        std::vector<float> y(t.dims[1]);
        // Types for which q8_activation_type holds go through quantised_gemv, the others through
        // fused_q_gemv. Both take (type, data, rows, cols, x, y), and this single-thread result is
        // what every pooled stage below must match bit for bit.
        const auto product = vm::q8_activation_type(t.type) ? vm::apex::quantised_gemv : vm::apex::fused_q_gemv;
        // A false return records a failure here, and y goes back still zero-filled, so the
        // sameBits check that follows fails as well.
        EXPECT_TRUE(product(t.type, t.data, int32_t(t.dims[1]), int32_t(t.dims[0]), x.data(), y.data()));
        return y;
    }
};

std::vector<float> input(size_t n) {
    std::vector<float> x(n);
    // i * 37 % 101 lies in 0..100, so the values run from -0.50 to 0.50 in steps of 0.01; for i =
    // 3, 111 % 101 = 10 gives -0.40. Equal lengths give equal vectors, and input(512) begins with
    // input(256).
    for (size_t i = 0; i < n; ++i) x[i] = float(int(i * 37 % 101) - 50) * 0.01f;
    return x;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // Compares bytes rather than values, so 0.0 and -0.0 differ and NaNs with the same bits match.
    // This is stricter than operator==.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

TEST(DenseStages, ProductsSharingOneJobEqualEachProductAlone) {
    // Five products (more than one job's worth), row counts off the claim
    // size, mixed types, and a missing matrix whose output is left alone.
    const Matrix a(GGUFWriter::GQ8_0, 17, 256, 1), b(GGUFWriter::GF32, 1, 256, 2), c(GGUFWriter::GQ4_K, 300, 256, 3),
        d(GGUFWriter::GQ6_K, 33, 512, 4), e(GGUFWriter::GQ5_0, 64, 256, 5);
    const std::vector<float> x = input(256), x2 = input(512);
    std::vector<float> ya(17), yb(1), yc(300), yd(33), ye(64), untouched(5, 7.0f);
    // Each entry is {tensor, activation, output}. The null-tensor entry sits between real ones,
    // and d reads x2 because its rows are 512 wide.
    vivirov::dense::cpu_products({{&a.t, x.data(), ya.data()},
                                  {&b.t, x.data(), yb.data()},
                                  {nullptr, x.data(), untouched.data()},
                                  {&c.t, x.data(), yc.data()},
                                  {&d.t, x2.data(), yd.data()},
                                  {&e.t, x.data(), ye.data()}});
    EXPECT_TRUE(sameBits(ya, a.alone(x)));
    EXPECT_TRUE(sameBits(yb, b.alone(x)));
    EXPECT_TRUE(sameBits(yc, c.alone(x)));
    EXPECT_TRUE(sameBits(yd, d.alone(x2)));
    EXPECT_TRUE(sameBits(ye, e.alone(x)));
    // The seven written into untouched before the call must survive it.
    EXPECT_EQ(untouched, std::vector<float>(5, 7.0f));
}

TEST(DenseStages, GatedFeedForwardEqualsItsProductsAndActivation) {
    const Matrix gate(GGUFWriter::GQ8_0, 37, 256, 6), up(GGUFWriter::GQ6_K, 37, 256, 7);
    const std::vector<float> x = input(256);
    std::vector<float> g(37), u(37), act(37), want(37);
    // Fills g with the gate product, u with the up product and act with swiglu(g, u); 37 is the
    // row count both matrices share.
    vivirov::dense::cpu_gated_ffn(&gate.t, &up.t, x.data(), g.data(), u.data(), act.data(), 37);
    const std::vector<float> g0 = gate.alone(x), u0 = up.alone(x);
    // The expected activation is rebuilt from the products made alone, so act must match both the
    // products and the activation's arithmetic.
    vivirov::dense::swiglu(g0.data(), u0.data(), 37, want.data());
    EXPECT_TRUE(sameBits(g, g0));
    EXPECT_TRUE(sameBits(u, u0));
    EXPECT_TRUE(sameBits(act, want));
}

TEST(DenseStages, LargeProductsClaimedInLongRunsEqualEachProductAlone) {
    // Jobs of hundreds of kilobytes: rows go out in long runs, then a short
    // tail of the last product; runs and tail end off any multiple of four.
    const Matrix a(GGUFWriter::GQ8_0, 701, 896, 10), b(GGUFWriter::GQ8_0, 130, 896, 11),
        c(GGUFWriter::GQ6_K, 257, 512, 12), gate(GGUFWriter::GQ8_0, 1003, 896, 13), up(GGUFWriter::GQ8_0, 1003, 896, 14);
    const std::vector<float> x = input(896), x2 = input(512);
    std::vector<float> ya(701), yb(130), yc(257);
    // These matrices are large enough that rows go out in long runs, and none of 701, 130 or 257
    // is a multiple of four.
    vivirov::dense::cpu_products({{&a.t, x.data(), ya.data()}, {&b.t, x.data(), yb.data()}, {&c.t, x2.data(), yc.data()}});
    EXPECT_TRUE(sameBits(ya, a.alone(x)));
    EXPECT_TRUE(sameBits(yb, b.alone(x)));
    EXPECT_TRUE(sameBits(yc, c.alone(x2)));
    std::vector<float> g(1003), u(1003), act(1003), want(1003);
    vivirov::dense::cpu_gated_ffn(&gate.t, &up.t, x.data(), g.data(), u.data(), act.data(), 1003);
    const std::vector<float> g0 = gate.alone(x), u0 = up.alone(x);
    vivirov::dense::swiglu(g0.data(), u0.data(), 1003, want.data());
    EXPECT_TRUE(sameBits(g, g0));
    EXPECT_TRUE(sameBits(u, u0));
    EXPECT_TRUE(sameBits(act, want));
}

TEST(DenseStages, OnlyMatricesTheKernelsServeArePooled) {
    const Matrix q8(GGUFWriter::GQ8_0, 4, 64, 8), f16(GGUFWriter::GF16, 4, 64, 9);
    // Shares q8's bytes and type; only the dims change, so the refusal below depends on shape
    // alone.
    GGUFTensor ragged = q8.t;
    // 48 columns leave one and a half 32-value blocks per row.
    ragged.dims = {48, 4}; // not a whole number of 32-value blocks
    EXPECT_TRUE(vivirov::dense::cpu_multiplies(&q8.t));
    EXPECT_FALSE(vivirov::dense::cpu_multiplies(&f16.t));
    EXPECT_FALSE(vivirov::dense::cpu_multiplies(&ragged));
    EXPECT_FALSE(vivirov::dense::cpu_multiplies(nullptr));
}

TEST(DenseStages, ProductsOfSeveralActivationRowsEqualEachRowAlone) {
    // Weight runs of several rows each (Q4_1), runs of four rows larger than
    // the cache share (F32 of 4864 columns), and the gated feed-forward.
    const Matrix a(GGUFWriter::GQ4_1, 301, 896, 20), b(GGUFWriter::GF32, 37, 4864, 21),
        gate(GGUFWriter::GQ5_0, 203, 896, 22), up(GGUFWriter::GQ8_0, 203, 896, 23);
    constexpr int32_t kRows = 3;
    // For each matrix the stages read activation row i at i times that matrix's width. The buffer
    // is sized for the widest matrix (4864), and the 896-wide matrices use only its first 3 * 896
    // values.
    std::vector<float> X(kRows * 4864);
    // i * 53 % 97 lies in 0..96, which gives values from -0.96 to 0.96 in steps of 0.02.
    for (size_t i = 0; i < X.size(); ++i) X[i] = float(int(i * 53 % 97) - 48) * 0.02f;
    std::vector<float> ya(kRows * 301), yb(kRows * 37), g(kRows * 203), u(kRows * 203), act(kRows * 203);
    // The fourth field is the activation row count; outputs are stacked row by row, so ya's row i
    // starts at i * 301.
    vivirov::dense::cpu_products({{&a.t, X.data(), ya.data(), kRows}, {&b.t, X.data(), yb.data(), kRows}});
    vivirov::dense::cpu_gated_ffn(&gate.t, &up.t, X.data(), g.data(), u.data(), act.data(), 203, kRows);
    // Copies elements [i*n, (i+1)*n), the i-th row of a buffer of n-wide rows.
    auto row = [](const std::vector<float>& v, size_t i, size_t n) {
        return std::vector<float>(v.begin() + long(i * n), v.begin() + long((i + 1) * n));
    };
    for (size_t i = 0; i < kRows; ++i) {
        const std::vector<float> x896 = row(X, i, 896), x4864 = row(X, i, 4864);
        EXPECT_TRUE(sameBits(row(ya, i, 301), a.alone(x896))) << i;
        EXPECT_TRUE(sameBits(row(yb, i, 37), b.alone(x4864))) << i;
        const std::vector<float> g0 = gate.alone(x896), u0 = up.alone(x896);
        std::vector<float> want(203);
        vivirov::dense::swiglu(g0.data(), u0.data(), 203, want.data());
        EXPECT_TRUE(sameBits(row(g, i, 203), g0)) << i;
        EXPECT_TRUE(sameBits(row(u, i, 203), u0)) << i;
        EXPECT_TRUE(sameBits(row(act, i, 203), want)) << i;
    }
}

TEST(DenseStages, GatedFeedForwardQuantisesItsActivationForTheNextProduct) {
    // Several claims of rows per activation row, and three activation rows:
    // every block as quantised on its own, and the down product that reads
    // them as it would from the floats.
    const Matrix gate(GGUFWriter::GQ5_0, 1024, 896, 30), up(GGUFWriter::GQ5_0, 1024, 896, 31),
        down(GGUFWriter::GQ4_K, 96, 1024, 32);
    constexpr int32_t kRows = 3, kFF = 1024;
    std::vector<float> X(kRows * 896);
    for (size_t i = 0; i < X.size(); ++i) X[i] = float(int(i * 41 % 89) - 44) * 0.02f;
    std::vector<float> g(kRows * kFF), u(kRows * kFF), act(kRows * kFF);
    // q8_blocks(kRows, kFF) sizes one buffer of quantised blocks for all three activation rows.
    std::vector<vm::Q8Act> quantised(vm::apex::q8_blocks(kRows, kFF)), want(quantised.size());
    // The trailing pointer asks the stage to quantise act as it is made; the two empty arguments
    // before it take their defaults.
    vivirov::dense::cpu_gated_ffn(&gate.t, &up.t, X.data(), g.data(), u.data(), act.data(), kFF, kRows, {}, {},
                                  quantised.data());
    vm::apex::quantize_activations(act.data(), kRows, kFF, want.data());
    // Whole blocks are compared byte for byte against quantising the finished floats in one pass.
    EXPECT_EQ(std::memcmp(quantised.data(), want.data(), want.size() * sizeof(vm::Q8Act)), 0);

    std::vector<float> y(kRows * 96), from_floats(kRows * 96);
    // The fifth field hands the down product the blocks already quantised; its output must match
    // the run that quantises act itself.
    vivirov::dense::cpu_products({{&down.t, act.data(), y.data(), kRows, quantised.data()}});
    vivirov::dense::cpu_products({{&down.t, act.data(), from_floats.data(), kRows}});
    EXPECT_TRUE(sameBits(y, from_floats));
}

TEST(DenseStages, RegroupedCopiesStayWithinTheirBudget) {
    const Matrix a(GGUFWriter::GQ5_0, 64, 256, 40), b(GGUFWriter::GQ4_0, 64, 256, 41);
    // The budget fits all of a but only half of b, so a can be regrouped and b cannot.
    vivirov::dense::GroupedMatrices groups(a.t.nbytes + b.t.nbytes / 2);
    // served() is static. Where it is false, use returns the tensor it was given, and the checks
    // below still hold.
    const bool served = vivirov::dense::GroupedMatrices::served();
    const GGUFTensor* copy = groups.use(&a.t);
    EXPECT_EQ(copy != &a.t, served);
    // b no longer fits in what a left of the budget, so the original tensor comes back.
    EXPECT_EQ(groups.use(&b.t), &b.t) << "past the budget a matrix keeps the file's layout";
    EXPECT_EQ(groups.use(&a.t), copy) << "a matrix is copied once";
    const std::vector<float> x = input(256);
    std::vector<float> y(64);
    // The regrouped copy goes straight into cpu_products and must give a's product on its own.
    vivirov::dense::cpu_products({{copy, x.data(), y.data()}});
    EXPECT_TRUE(sameBits(y, a.alone(x)));
}

TEST(DenseStages, GateAndUpReadAsOnePairGiveTheirOwnProducts) {
    // One and three activation rows, the activation quantised for the next
    // product, over a 4- and a 5-bit type and a K-quant.
    for (const uint32_t type : {uint32_t(GGUFWriter::GQ5_0), uint32_t(GGUFWriter::GQ4_0), uint32_t(GGUFWriter::GQ4_K)}) {
        constexpr int32_t kFF = 96, kCols = 256;
        const Matrix gate(type, kFF, kCols, 50), up(type, kFF, kCols, 51);
        // Four times one matrix's size leaves room for the pair, which holds both gate and up.
        vivirov::dense::GroupedMatrices groups(4 * gate.t.nbytes);
        const GGUFTensor* pair = groups.pair(&gate.t, &up.t);
        if (!vivirov::dense::GroupedMatrices::served()) {
            EXPECT_EQ(pair, nullptr);
            continue;
        }
        ASSERT_NE(pair, nullptr) << type;
        // The pair stacks up's rows after gate's: the width stays kCols and the row count doubles.
        EXPECT_EQ(pair->dims, (std::vector<uint64_t>{kCols, 2 * kFF}));
        EXPECT_EQ(groups.pair(&gate.t, &up.t), pair) << "a pair is copied once";
        for (const int32_t rows : {1, 3}) {
            std::vector<float> X(size_t(rows) * kCols);
            for (size_t i = 0; i < X.size(); ++i) X[i] = float(int(i * 29 % 83) - 41) * 0.03f;
            struct Out {
                std::vector<float> g, u, act;
                std::vector<vm::Q8Act> quantised;
            } separate, paired;
            for (Out* o : {&separate, &paired}) {
                // X.size() / kCols is the activation row count, so each output holds rows * kFF
                // values.
                o->g.resize(X.size() / kCols * kFF);
                o->u.resize(o->g.size());
                o->act.resize(o->g.size());
                o->quantised.resize(vm::apex::q8_blocks(rows, kFF));
                // The last argument selects the pair for one run and nullptr for the other. Every
                // output, including the quantised blocks, must agree bit for bit.
                vivirov::dense::cpu_gated_ffn(&gate.t, &up.t, X.data(), o->g.data(), o->u.data(), o->act.data(), kFF,
                                              rows, {}, {}, o->quantised.data(), o == &paired ? pair : nullptr);
            }
            EXPECT_TRUE(sameBits(paired.g, separate.g)) << type << " " << rows;
            EXPECT_TRUE(sameBits(paired.u, separate.u)) << type << " " << rows;
            EXPECT_TRUE(sameBits(paired.act, separate.act)) << type << " " << rows;
            EXPECT_EQ(std::memcmp(paired.quantised.data(), separate.quantised.data(),
                                  separate.quantised.size() * sizeof(vm::Q8Act)),
                      0)
                << type << " " << rows;
        }
    }
}

TEST(DenseStages, OnlyMatchingWholeRunsArePairedWithinTheBudget) {
    const Matrix gate(GGUFWriter::GQ5_0, 64, 256, 60), up(GGUFWriter::GQ5_0, 64, 256, 61),
        other(GGUFWriter::GQ4_0, 64, 256, 62), ragged_gate(GGUFWriter::GQ5_0, 40, 256, 63),
        ragged_up(GGUFWriter::GQ5_0, 40, 256, 64), q8(GGUFWriter::GQ8_0, 64, 256, 65);
    // tight is one byte short of holding both gate and up.
    vivirov::dense::GroupedMatrices roomy(1u << 20), tight(gate.t.nbytes + up.t.nbytes - 1);
    EXPECT_EQ(roomy.pair(&gate.t, &other.t), nullptr) << "types differ";
    EXPECT_EQ(roomy.pair(&ragged_gate.t, &ragged_up.t), nullptr) << "rows not whole runs";
    // A matrix paired with itself is refused too, because Q8_0 has no grouped form.
    EXPECT_EQ(roomy.pair(&q8.t, &q8.t), nullptr) << "no grouped form";
    EXPECT_EQ(roomy.pair(&gate.t, nullptr), nullptr);
    EXPECT_EQ(tight.pair(&gate.t, &up.t), nullptr) << "past the budget";
    // Matching types, whole runs and room in the budget leave served() as the only condition.
    EXPECT_EQ(roomy.pair(&gate.t, &up.t) != nullptr, vivirov::dense::GroupedMatrices::served());
}

TEST(DenseStages, CopiesLieEndToEndInTheOrderTheyAreMade) {
    // A step that asks for its matrices in the order it reads them reads one stream.
    const Matrix q(GGUFWriter::GQ5_0, 36, 256, 70), gate(GGUFWriter::GQ5_0, 32, 256, 71),
        up(GGUFWriter::GQ5_0, 32, 256, 72), down(GGUFWriter::GQ4_K, 12, 512, 73);
    if (!vivirov::dense::GroupedMatrices::served()) GTEST_SKIP() << "no grouped kernels here";
    vivirov::dense::GroupedMatrices groups(1u << 20);
    const GGUFTensor *a = groups.use(&q.t), *b = groups.pair(&gate.t, &up.t), *c = groups.use(&down.t);
    // Each copy's end is rounded up to 64 bytes; a copy of 100 bytes would end at offset 128,
    // where the next copy begins.
    auto end = [](const GGUFTensor* t) { return t->data + (t->nbytes + 63) / 64 * 64; };
    // Copies follow one another in the order use and pair are called, so a step that asks in
    // reading order reads one stream.
    EXPECT_EQ(b->data, end(a));
    EXPECT_EQ(c->data, end(b));
    const std::vector<float> x = input(256), x2 = input(512);
    std::vector<float> y(12);
    // The last copy, placed after the others, still gives down's product on its own.
    vivirov::dense::cpu_products({{c, x2.data(), y.data()}});
    EXPECT_TRUE(sameBits(y, down.alone(x2)));
}
