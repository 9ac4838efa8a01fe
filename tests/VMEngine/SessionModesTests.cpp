// The int8 and KIVI key-value modes of a session against the full-precision
// rows of the same model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engine/vm_cabi/half.h"
#include "engine/vm_cabi/kivi_pos_codec.h"
#include "engine/vm_cabi/vm_engine_core.h"
#include "tests/VMEngine/VMEngineAccess.h"
#include "tests/VMEngine/QwenModel.h"
#include "tests/support/TempDir.h"

using namespace vivirov::test;

namespace {

class SessionModes : public ::testing::Test {
protected:
    // Turning VIVIROV_VM_MLOCK off before any engine is built leaves the weights pageable, so
    // constructing an engine locks nothing and prints no pin line.
    void SetUp() override {
        setenv("VIVIROV_VM_MLOCK", "0", 1);
        // Each test gets its own model file, written with the default QwenShape into the fixture's
        // temporary folder.
        path_ = QwenModel(QwenShape{}).writer().write(dir_.file("m.gguf"));
    }
    void TearDown() override {
        unsetenv("VIVIROV_VM_MLOCK");
        // Only the KIVI test sets KIVI_WINDOW and KIVI_FRAC, and init_session reads them, so they
        // are cleared here to keep them out of later tests.
        unsetenv("KIVI_WINDOW");
        unsetenv("KIVI_FRAC");
    }

    // Runs `n` positions of a fixed token sequence; returns each position's logits.
    static std::vector<std::vector<float>> run(VMEngine& e, VMEngine::Session& s, int n) {
        std::vector<std::vector<float>> out;
        std::vector<float> logits;
        for (int pos = 0; pos < n; ++pos) {
            // Token ids follow 40 + (pos × 7) mod 200: pos 0 gives 40, pos 3 gives 61, pos 30
            // gives 50. They stay in 40..239, inside the default vocabulary of 320. The logits
            // buffer is reused, and push_back stores a copy of each position's logits.
            e.forward_token_into(s, 40 + (pos * 7) % 200, pos, logits);
            out.push_back(logits);
        }
        return out;
    }

    // Returns the largest absolute difference, computed in double. Only a's length is walked, so b
    // must be at least as long.
    static double maxDiff(const std::vector<float>& a, const std::vector<float>& b) {
        double m = 0;
        for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(double(a[i]) - double(b[i])));
        return m;
    }

    TempDir dir_;
    std::string path_;
};

} // namespace

TEST_F(SessionModes, Int8RowsStayCloseToFullPrecision) {
    VMEngine e(path_);
    // The engine's own session supplies the exact rows. Its layer-0 k_f32 is read again below, so
    // this run must come before those checks.
    auto exact = run(e, VMEngineAccess::session(e), 12);
    VMEngine::Session s8;
    e.init_session(s8, 64, true, false);
    auto coarse = run(e, s8, 12);
    for (int pos = 0; pos < 12; ++pos) {
        double scale = 0;
        for (float v : exact[size_t(pos)]) scale = std::max(scale, std::fabs(double(v)));
        // The tolerance scales with the largest |logit| at that position: 2% of it, so a largest
        // logit of 5 allows a difference of 0.1.
        EXPECT_LT(maxDiff(coarse[size_t(pos)], exact[size_t(pos)]), 0.02 * scale) << pos;
    }

    // Each stored code is the value over the head's scale, rounded half away
    // from zero (layer 0's keys depend only on the token and position).
    const size_t hd = size_t(VMEngineAccess::head_dim(e));
    for (int pos = 0; pos < 12; ++pos)
        for (int h = 0; h < VMEngineAccess::n_head_kv(e); ++h) {
            // Rows are ordered position-major, then by kv head. With 2 kv heads, position 3 head 1
            // is row c = 7, and its keys start at 7 × hd.
            size_t c = size_t(pos) * size_t(VMEngineAccess::n_head_kv(e)) + size_t(h);
            const float* k = VMEngineAccess::session(e).k_f32[0].data() + c * hd;
            float amax = 0;
            for (size_t i = 0; i < hd; ++i) amax = std::max(amax, std::fabs(k[i]));
            // Exact equality: the scale is the head's largest magnitude over 127, so that value
            // maps to a code of ±127.
            ASSERT_EQ(s8.k_q8_scale[0][c], amax / 127.0f);
            for (size_t i = 0; i < hd; ++i)
                ASSERT_EQ(s8.k_q8[0][c * hd + i], int8_t(std::round(k[i] * (1.0f / (amax / 127.0f)))));
        }

    // A head whose keys are all zero gets scale 1 and zero codes.
    std::fill(VMEngineAccess::layers(e)[0].wk.data.begin(), VMEngineAccess::layers(e)[0].wk.data.end(), 0.0f);
    // With layer 0's key weights and bias zeroed, every layer-0 key row is zero whatever the
    // token. That makes amax 0, and amax / 127 would then be a zero scale.
    std::fill(VMEngineAccess::layers(e)[0].bk.begin(), VMEngineAccess::layers(e)[0].bk.end(), 0.0f);
    VMEngine::Session z;
    e.init_session(z, 8, true, false);
    // A fresh session is needed because s8 already holds rows computed with the old weights. Only
    // row 0 is checked afterwards.
    run(e, z, 2);
    EXPECT_EQ(z.k_q8_scale[0][0], 1.0f);
    for (size_t i = 0; i < hd; ++i) EXPECT_EQ(z.k_q8[0][i], 0);
}

TEST_F(SessionModes, KiviKeepsRecentPositionsInTheWindowAndEncodesOlderOnes) {
    VMEngine e(path_);
    // The full-precision run supplies the v_f32 rows that the encoded and windowed rows are
    // compared against.
    run(e, VMEngineAccess::session(e), 10);
    setenv("KIVI_WINDOW", "4", 1);
    // Both variables must be set before init_session, which takes the window and outlier count
    // from them, as the next asserts show.
    setenv("KIVI_FRAC", "0.25", 1);
    VMEngine::Session s;
    e.init_session(s, 64, false, true);
    ASSERT_EQ(s.window, 4);
    ASSERT_EQ(s.n_outliers, 4); // 0.25 × head_dim 16
    run(e, s, 10);

    const size_t hd = size_t(VMEngineAccess::head_dim(e)), n = size_t(s.n_outliers);
    for (int pos = 0; pos < 10; ++pos)
        for (int h = 0; h < VMEngineAccess::n_head_kv(e); ++h) {
            size_t c = size_t(pos) * size_t(VMEngineAccess::n_head_kv(e)) + size_t(h);
            const float* exact = VMEngineAccess::session(e).v_f32[0].data() + c * hd;
            // After 10 positions, a window of 4 holds positions 6 through 9, so positions 0
            // through 5 have been encoded.
            if (pos < 6) {
                // Left the window when position pos + 4 took its slot: encoded
                // from the f16 copy, within half a step.
                std::vector<float> row(hd);
                // Each encoded row takes hd / 4 bytes, four codes per byte: 4 bytes for hd 16.
                // Each row has n outlier positions and n outlier values, stored at c × n.
                kivi::decode_row(s.v_codes[0].data() + c * (hd / 4), s.v_scale[0][c], s.v_zero[0][c],
                                 s.v_out_pos[0].data() + c * n, s.v_out_val[0].data() + c * n, int(hd), int(n),
                                 row.data());
                for (size_t i = 0; i < hd; ++i)
                    EXPECT_NEAR(row[i], exact[i], s.v_scale[0][c] * 0.5f + 1e-3f) << pos << " " << i;
            } else {
                // A zero scale marks a row that is still unencoded.
                EXPECT_EQ(s.v_scale[0][c], 0.0f) << "position " << pos << " should still be in the window";
                // The window is a ring of 4 slots, each kv_dim wide, with head h at h × hd.
                // Position 9 sits in slot 9 % 4 = 1, and positions 6 to 9 use slots 2, 3, 0 and 1.
                const uint16_t* slot = s.v_window[0].data() + size_t(pos % 4) * size_t(VMEngineAccess::kv_dim(e)) + size_t(h) * hd;
                for (size_t i = 0; i < hd; ++i) EXPECT_EQ(slot[i], vm::float_to_half(exact[i]));
            }
        }
}

TEST_F(SessionModes, KiviWithAWideWindowMatchesFullPrecisionToHalfPrecision) {
    VMEngine e(path_);
    auto exact = run(e, VMEngineAccess::session(e), 10);
    VMEngine::Session s;
    // Here no KIVI variables are set, so nothing is encoded. The only difference from full
    // precision is the f16 storage, which the absolute bound of 5e-3 allows for.
    e.init_session(s, 64, false, true); // window 128 holds every position
    auto windowed = run(e, s, 10);
    for (int pos = 0; pos < 10; ++pos) EXPECT_LT(maxDiff(windowed[size_t(pos)], exact[size_t(pos)]), 5e-3) << pos;
}
