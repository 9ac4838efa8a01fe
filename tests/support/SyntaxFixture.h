#pragma once
// The grammar samples under tests/Syntax/fixtures, stored as .txt so the
// build takes no fixture for a source of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vivirov::test {

inline std::string syntaxFixture(const std::string& name) {
    const char* data = std::getenv("VIVIROV_TEST_DATA");
    const std::string path = std::string(data ? data : "tests") + "/Syntax/fixtures/" + name + ".txt";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "no fixture at " << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace vivirov::test
