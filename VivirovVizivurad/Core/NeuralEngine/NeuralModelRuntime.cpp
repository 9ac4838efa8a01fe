/*
 * Chooses the model runtime: an installed override if one is set, otherwise the shared ONNX
 * Runtime.
 */
#include "VivirovVizivurad/Core/NeuralEngine/NeuralModelRuntime.h"

#include <atomic>

#include "VivirovVizivurad/Core/NeuralEngine/OnnxModelRuntime.h"

namespace vivirov {

namespace {
std::atomic<NeuralModelRuntime*> installed{nullptr};
}

NeuralModelRuntime& NeuralModelRuntime::current() {
    // Acquire pairs with the release store in setCurrent, so a runtime installed on another thread
    // is seen fully built.
    NeuralModelRuntime* runtime = installed.load(std::memory_order_acquire);
    return runtime ? *runtime : OnnxModelRuntime::shared();
}

void NeuralModelRuntime::setCurrent(NeuralModelRuntime* runtime) {
    installed.store(runtime, std::memory_order_release);
}

} // namespace vivirov
