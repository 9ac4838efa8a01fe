// Model headers made from the input, through the second engine's create:
// every hyperparameter the input picks (any key of the list, any value type,
// any value, repeated or absent) must give an engine or a create error read
// back through the API, never a division fault, an overflow, a hang or an
// allocation sized by a hostile number. No tensors are needed for that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/include/vm_engine_v2.h"

namespace {

const char* const kKeys[] = {
    "qwen2.block_count",        "qwen2.embedding_length",      "qwen2.attention.head_count",
    "qwen2.attention.head_count_kv", "qwen2.feed_forward_length", "qwen2.rope.freq_base",
    "qwen2.attention.layer_norm_rms_epsilon", "deepseek4.block_count", "deepseek4.embedding_length",
    "deepseek4.attention.head_count",
};

// GGUF value types with their widths: u8 i8 u16 i16 u32 i32 f32 bool u64 i64 f64.
const uint32_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12};
const size_t kWidths[] = {1, 1, 2, 2, 4, 4, 4, 1, 8, 8, 8};

template <typename T>
void put(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Each record of the input is a key, a type and eight value bytes.
std::string header(const uint8_t* data, size_t size) {
    std::string entries;
    uint64_t count = 0;
    for (size_t at = 0; at + 10 <= size && count < 64; at += 10, ++count) {
        const char* key = kKeys[data[at] % (sizeof kKeys / sizeof *kKeys)];
        const size_t t = data[at + 1] % (sizeof kTypes / sizeof *kTypes);
        put<uint64_t>(entries, std::strlen(key));
        entries += key;
        put<uint32_t>(entries, kTypes[t]);
        entries.append(reinterpret_cast<const char*>(data + at + 2), kWidths[t]);
    }
    std::string file = "GGUF";
    put<uint32_t>(file, 3);
    put<uint64_t>(file, 0); // tensors
    put<uint64_t>(file, count);
    return file + entries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The CPU route: no device to set up, nothing sized for a GPU.
    setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
    setenv("VM_NO_FUSE", "1", 1);
    setenv("VIVIROV_SKIP_MLOCK", "1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = memfd_create("fuzz_vm_v2_create", 0);
    if (fd < 0) return 0;
    const std::string bytes = header(data, size);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    EngineWrapper* engine = vivirov_vm_v2_create(path.c_str());
    if (engine) {
        vivirov_vm_v2_destroy(engine);
        return 0;
    }
    char reason[256] = {};
    vivirov_vm_v2_last_create_error(reason, sizeof reason);
    if (reason[0] == '\0') __builtin_trap(); // a refusal always says why
    return 0;
}
