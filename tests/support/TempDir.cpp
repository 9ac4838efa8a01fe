/*
 * Creates a uniquely named directory with mkdtemp under a parent, the kit's temporary folder by
 * default, and removes it recursively on destruction, ignoring errors; write and read move file
 * contents through it in binary mode.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "VivirovKit/Support/Paths.h"

namespace vivirov::test {

TempDir::TempDir() : TempDir(paths::temporary()) {}

TempDir::TempDir(const std::string& parent) {
    std::string pattern = parent + "/vivirov-test-XXXXXX";
    // mkdtemp fills in the XXXXXX suffix in place, so pattern then holds the created path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    std::string full = file(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full;
}

std::string TempDir::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace vivirov::test
