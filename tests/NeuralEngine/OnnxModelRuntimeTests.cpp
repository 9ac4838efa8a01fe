/*
 * Tests the model runtime in both kinds of build. Without ONNX Runtime, any model fails to load
 * with a fixed reason, which is logged to stderr. With it, a Python script writes tiny models into
 * a temp folder, and the decoder and router run on them. The router answers through a callback, so
 * the test pumps Qt events until that callback has run. Mismatched and corrupt models exercise the
 * failure paths.
 */
#include <gtest/gtest.h>

#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovVizivurad/Core/NeuralEngine/ANENeuralDecompress.h"
#include "VivirovVizivurad/Core/NeuralEngine/ANERouterOracle.h"
#include "VivirovVizivurad/Core/NeuralEngine/OnnxModelRuntime.h"
#include "tests/support/QtHarness.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiedToTest.h"

namespace vivirov {
namespace {

// Writes tiny models with the onnx package: a decoder that doubles its
// latent, a router whose logits are its hidden state, and a model whose
// names fit neither (input "x", output "logits").
constexpr const char* modelWriter = R"(
import sys
from onnx import TensorProto, helper, save

def write(path, input_name, output_name, node, initializers=[]):
    graph = helper.make_graph(
        [node], "tiny",
        [helper.make_tensor_value_info(input_name, TensorProto.FLOAT, [1, "n"])],
        [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, [1, "n"])],
        initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    save(model, path)

folder = sys.argv[1]
write(folder + "/decoder.onnx", "latent", "weights", helper.make_node("Mul", ["latent", "two"], ["weights"]),
      [helper.make_tensor("two", TensorProto.FLOAT, [], [2.0])])
write(folder + "/router.onnx", "hidden", "logits", helper.make_node("Identity", ["hidden"], ["logits"]))
write(folder + "/mismatched.onnx", "x", "logits", helper.make_node("Identity", ["x"], ["logits"]))
)";

TEST(OnnxModelRuntime, WithoutTheRuntimeAPresentModelFailsToLoadWithTheReason) {
    if (OnnxModelRuntime::isBuiltIn()) GTEST_SKIP() << "this build has ONNX Runtime";
    EXPECT_FALSE(OnnxModelRuntime::shared().isAvailable());
    EXPECT_EQ(OnnxModelRuntime::shared().unavailableReason(), "no model runtime: built without ONNX Runtime");
    test::TempDir dir;
    test::StderrCapture err;
    // The file's contents never matter here: loading fails on the missing runtime before the file
    // is read as a model.
    ANENeuralDecompress decoder(dir.write("expert_decoder.onnx", "model"));
    EXPECT_FALSE(decoder.isAvailable());
    EXPECT_EQ(err.text(), "[ANENeuralDecompress] load failed: no model runtime: built without ONNX Runtime\n");
}

TEST(OnnxModelRuntime, RunsModelsWrittenByTheOnnxPackage) {
    if (!OnnxModelRuntime::isBuiltIn()) GTEST_SKIP() << "this build has no ONNX Runtime";
    ASSERT_TRUE(OnnxModelRuntime::shared().isAvailable()) << OnnxModelRuntime::shared().unavailableReason();
    test::TempDir dir;
    ProcessRequest request;
    request.program = ProgramPaths::path("python3");
    // The script is passed inline with -c, and the temp folder becomes its sys.argv[1].
    request.arguments = {"-c", modelWriter, dir.path()};
    ProcessRunResult written = ProcessRunner::run(test::tiedToTest(request));
    ASSERT_TRUE(written.succeeded()) << written.startError << written.stderrData;

    const std::vector<float> latent = {1, -2, 3};
    // The buffer is prefilled with 9 so the check shows every slot is written. The latent {1,-2,3}
    // doubles to {2,-4,6}, and the fourth slot, past the model's output, comes back 0.
    std::vector<float> out(4, 9);
    ANENeuralDecompress decoder(dir.file("decoder.onnx"));
    ASSERT_TRUE(decoder.isAvailable());
    EXPECT_TRUE(decoder.decodeInto(latent.data(), 3, out.data(), 4));
    EXPECT_EQ(out, (std::vector<float>{2, -4, 6, 0}));

    // No "weights" output: the decode fails.
    ANENeuralDecompress mismatchedDecoder(dir.file("mismatched.onnx"));
    // Loading does not check tensor names, so this model loads and the mismatch only shows when it
    // runs.
    ASSERT_TRUE(mismatchedDecoder.isAvailable());
    EXPECT_FALSE(mismatchedDecoder.decodeInto(latent.data(), 3, out.data(), 4));

    // The application object must exist before the router, so qtWaitUntil can pump events until
    // the callback fires.
    test::qtApp();
    ANERouterOracle router(dir.file("router.onnx"));
    std::optional<ANEExpertPrediction> prediction;
    bool done = false;
    // The logits equal the hidden state {0.1,0.9,0.9,0.3}. Asking for 2 picks indices 1 and 2,
    // which tie at 0.9 and come back in index order.
    router.predictAsync(4, {0.1f, 0.9f, 0.9f, 0.3f}, 2, [&](auto p) {
        prediction = std::move(p);
        done = true;
    });
    ASSERT_TRUE(test::qtWaitUntil([&] { return done; }));
    ASSERT_TRUE(prediction.has_value());
    EXPECT_EQ(prediction->expertIds, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(prediction->scores, (std::vector<float>{0.9f, 0.9f}));

    // No "hidden" input: the run itself fails.
    test::StderrCapture err;
    ANERouterOracle wrongModel(dir.file("mismatched.onnx"));
    done = false;
    // The earlier prediction is left in place, so the check below proves the callback overwrote it
    // with an empty result.
    wrongModel.predictAsync(0, {1}, 1, [&](auto p) {
        prediction = std::move(p);
        done = true;
    });
    ASSERT_TRUE(test::qtWaitUntil([&] { return done; }));
    EXPECT_FALSE(prediction.has_value());
    // rfind from position 0 returning 0 means the text starts with this prefix.
    EXPECT_EQ(err.text().rfind("[ANERouterOracle] predict failed: ", 0), 0u) << err.text();

    // Unlike the mismatched model, unparseable bytes fail already at load.
    ANENeuralDecompress corrupt(dir.write("corrupt.onnx", "not a model"));
    EXPECT_FALSE(corrupt.isAvailable());
    EXPECT_NE(err.text().find("[ANENeuralDecompress] load failed: "), std::string::npos);
}

} // namespace
} // namespace vivirov
