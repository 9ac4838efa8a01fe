/*
 * Holds the fixed list of models the library offers for download, built once and handed out by
 * reference. Each entry gives a display name, the hub account, repository and GGUF file that
 * together make its download id and URL, an approximate size in bytes and a fit badge. The
 * approximate size is the total a download shows until the hub reports the real length.
 */
#include "VivirovVizivurad/Core/Models/ModelCatalogue.h"

namespace vivirov {

namespace {
// The individual publisher of most of the GGUF conversions offered.
const char* const kPublisher = "bartowski";
// The second hub account in the list; its two entries share one repository with different files,
// so their ids still differ.
const char* const kCommunity = "lmstudio-community";
} // namespace

const std::vector<ModelRef>& modelCatalogue() {
    // A function-local static is built once, on the first call, and C++ makes that first build
    // thread-safe, so workers and the GUI thread can both call this.
    static const std::vector<ModelRef> catalogue = {
        {"Qwen2.5 0.5B Instruct (Q4_K_M)", kPublisher, "Qwen2.5-0.5B-Instruct-GGUF",
         "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf", 398000000, ModelFit::fast},
        {"Qwen2.5 1.5B Instruct (Q8_0)", kPublisher, "Qwen2.5-1.5B-Instruct-GGUF",
         "Qwen2.5-1.5B-Instruct-Q8_0.gguf", 1890000000, ModelFit::fast},
        {"gemma-2 2B it (Q4_K_M)", kPublisher, "gemma-2-2b-it-GGUF", "gemma-2-2b-it-Q4_K_M.gguf", 1710000000,
         ModelFit::fast},
        {"Qwen2.5 3B Instruct (Q4_K_M)", kPublisher, "Qwen2.5-3B-Instruct-GGUF",
         "Qwen2.5-3B-Instruct-Q4_K_M.gguf", 1930000000, ModelFit::fast},
        {"Llama 3.2 3B Instruct (Q4_K_M)", kPublisher, "Llama-3.2-3B-Instruct-GGUF",
         "Llama-3.2-3B-Instruct-Q4_K_M.gguf", 2019000000, ModelFit::fast},
        {"Phi-4 mini Instruct (Q4_K_M)", kPublisher, "Phi-4-mini-instruct-GGUF",
         "Phi-4-mini-instruct-Q4_K_M.gguf", 2490000000, ModelFit::fast},
        {"Llama 3.1 8B Instruct (Q8_0) \xE2\x98\x85 recommended", kCommunity, "Meta-Llama-3.1-8B-Instruct-GGUF",
         "Meta-Llama-3.1-8B-Instruct-Q8_0.gguf", 8540000000, ModelFit::fits},
        {"Llama 3.1 8B Instruct (Q4_K_M)", kCommunity, "Meta-Llama-3.1-8B-Instruct-GGUF",
         "Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf", 4920000000, ModelFit::fits},
        {"Qwen2.5 7B Instruct (Q4_K_M)", kPublisher, "Qwen2.5-7B-Instruct-GGUF",
         "Qwen2.5-7B-Instruct-Q4_K_M.gguf", 4680000000, ModelFit::fits},
        {"Qwen2.5 Coder 7B Instruct (Q4_K_M)", kPublisher, "Qwen2.5-Coder-7B-Instruct-GGUF",
         "Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf", 4680000000, ModelFit::fits},
        {"gemma-2 9B it (Q4_K_M)", kPublisher, "gemma-2-9b-it-GGUF", "gemma-2-9b-it-Q4_K_M.gguf", 5760000000,
         ModelFit::fits},
        {"DeepSeek-R1 Distill Qwen 7B (Q4_K_M)", kPublisher, "DeepSeek-R1-Distill-Qwen-7B-GGUF",
         "DeepSeek-R1-Distill-Qwen-7B-Q4_K_M.gguf", 4680000000, ModelFit::experimental},
    };
    // Every call returns the same vector, so references and iterators into it stay valid for the
    // program's life.
    return catalogue;
}

} // namespace vivirov
