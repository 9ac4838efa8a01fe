#pragma once
// A worker stuck past its bound cannot be joined, and leaving its scope would
// free what it still uses: the test says what it waited for and ends its
// process at once. test_guard then ends whatever the test had started, so the
// failure is reported in seconds instead of at the area's time limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vivirov::test {

[[noreturn]] inline void endStuckTest(const std::string& waitedFor) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fflush(stdout);
    std::fprintf(stderr, "[  FAILED  ] %s.%s: %s; a worker is stuck, so the test process ends here\n",
                 test ? test->test_suite_name() : "?", test ? test->name() : "?", waitedFor.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace vivirov::test
