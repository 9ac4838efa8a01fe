/*
 * Keeps one model file's loaded model in an atomic pointer that reload replaces with the current
 * runtime's result.
 */
#include "VivirovVizivurad/Core/NeuralEngine/NeuralModelSlot.h"

#include <filesystem>

#include "VivirovKit/Support/Log.h"
#include "VivirovVizivurad/Core/NeuralEngine/NeuralModelRuntime.h"

namespace vivirov {

NeuralModelSlot::NeuralModelSlot(std::string path, std::string inputName, std::string outputName,
                                 std::string logTag)
    : path_(std::move(path)), inputName_(std::move(inputName)), outputName_(std::move(outputName)),
      logTag_(std::move(logTag)) {}

void NeuralModelSlot::reload() {
    std::error_code ec;
    // A filesystem error counts as absent; a missing file clears the model without logging.
    if (!std::filesystem::exists(path_, ec)) {
        model_.store(nullptr);
        return;
    }
    std::string error;
    std::shared_ptr<NeuralModel> loaded = NeuralModelRuntime::current().load(path_, inputName_, outputName_, error);
    if (!loaded) logLine(logTag_ + " load failed: " + (error.empty() ? "unknown error" : error));
    // Stores even a failed load, so a bad file replaces any earlier working model with none.
    model_.store(std::move(loaded));
}

} // namespace vivirov
