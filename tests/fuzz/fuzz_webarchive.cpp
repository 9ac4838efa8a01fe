// Any bytes in a file named .webarchive must come back from text extraction
// as one answer (the page's text or an "error: " text), never a crash, a hang
// or a scratch file left behind. The reader is a child program, so each run
// is slow: the seeds (a binary and an XML archive) carry the search.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    struct Folder {
        std::string path = std::filesystem::temp_directory_path().string() + "/vivirov-fuzz-webarchive-" +
                           std::to_string(::getpid());
        Folder() {
            std::filesystem::create_directories(path);
            ::setenv("TMPDIR", path.c_str(), 1); // the reader's scratch files land here, to be counted
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder scratch;
    const std::string& folder = scratch.path;
    const std::string path = folder + "/page.webarchive";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string answer = vivirov::DocumentTools::extract(path, 4000);
    if (answer.empty() || !vivirov::text::isValidUTF8(answer)) __builtin_trap();
    // Only the input itself remains in the folder.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) entries += entry.path() != path;
    if (entries != 0) __builtin_trap();
    return 0;
}
