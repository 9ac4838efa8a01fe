/*
 * Tests web_search, which runs a helper Python script with the query and turns the script's
 * outcome into text. The fixture points the bundled script path at a file that does not exist and
 * unsets VIVIROV_WEBSEARCH_SCRIPT, so each test selects its script through
 * VIVIROV_WEB_SEARCH_SCRIPT unless it sets a variable itself. Scripts run through a
 * ProcessRegistry, which is also the means of ending a hanging one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "VivirovVizivurad/Core/HostTools/ProcessRegistry.h"
#include "VivirovVizivurad/Core/HostTools/PublicWebTools.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace vivirov {
namespace {

struct SearchFixture : ::testing::Test {
    test::TempDir dir;
    ProcessRegistry registry;
    PublicWebTools tools{dir.file("missing-bundled.py")};
    // A nullopt value unsets the fallback variable for the fixture's lifetime, so a value from the
    // host environment cannot change which script runs.
    test::ScopedEnv env{"VIVIROV_WEBSEARCH_SCRIPT", std::nullopt};

    std::string script(const std::string& name, const std::string& body) {
        // Every script starts by importing sys, so test bodies can use argv, stderr and exit
        // directly.
        return dir.write(name, "import sys\n" + body);
    }
};

TEST_F(SearchFixture, OutcomesOfTheScript) {
    struct Case {
        std::string body, expected;
    };
    // Standard output is returned unchanged on success, even when it is only whitespace, and
    // stderr is dropped. On failure the stderr text becomes the error message. With a non-zero
    // exit and no output at all, only the exit status is reported.
    const std::vector<Case> cases = {
        {"print('results here')\nprint('warn', file=sys.stderr)\n", "results here\n"},
        {"sys.stdout.write('   ')\n", "   "},
        {"print('it broke', file=sys.stderr)\nsys.exit(1)\n", "web_search error: it broke\n"},
        {"sys.exit(2)\n", "web_search returned no output (exit 2)."},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case writes a differently named script, and the override is restored at the end of
        // each loop iteration.
        test::ScopedEnv use("VIVIROV_WEB_SEARCH_SCRIPT", script("s" + std::to_string(i) + ".py", cases[i].body));
        EXPECT_EQ(tools.webSearch(" query ", registry, {}), cases[i].expected) << cases[i].body;
    }
}

TEST_F(SearchFixture, QueryReachesTheScriptAsOneArgument) {
    test::ScopedEnv use("VIVIROV_WEB_SEARCH_SCRIPT",
                        script("echo.py", "print(len(sys.argv) - 1)\nprint(sys.argv[1])\n"));
    // The script reports exactly one argument, and the shell metacharacters come back literally,
    // so the query is never split or expanded by a shell. The single newline in the output comes
    // from print, which shows that the query's trailing newline was stripped.
    EXPECT_EQ(tools.webSearch("it's a; $HOME `id` \"q\"\n", registry, {}), "1\nit's a; $HOME `id` \"q\"\n");
}

TEST_F(SearchFixture, ScriptLookupAndRefusals) {
    // A query that is only whitespace is refused before any script is looked up.
    EXPECT_EQ(tools.webSearch(" \n\t", registry, {}), "error: empty web_search query");
    {
        test::ScopedEnv missing("VIVIROV_WEB_SEARCH_SCRIPT", dir.file("nope.py"));
        // A primary variable that names a missing file produces an error naming that variable.
        EXPECT_EQ(tools.webSearch("q", registry, {}).rfind("error: web_search helper script not found \xE2\x80\x94 "
                                                           "checked $VIVIROV_WEB_SEARCH_SCRIPT",
                                                           0),
                  0u);
        // The second variable is the fallback, then the bundled script.
        test::ScopedEnv second("VIVIROV_WEBSEARCH_SCRIPT", script("second.py", "print('second')\n"));
        // With the primary variable still pointing at a missing file, the fallback variable's
        // script runs.
        EXPECT_EQ(tools.webSearch("q", registry, {}), "second\n");
    }
    // Once the fallback's scope has ended, an empty primary variable leaves only the script path
    // given to the constructor.
    PublicWebTools bundled{script("bundled.py", "print('bundled')\n")};
    test::ScopedEnv empty("VIVIROV_WEB_SEARCH_SCRIPT", "");
    EXPECT_EQ(bundled.webSearch("q", registry, {}), "bundled\n");
}

TEST_F(SearchFixture, KillSwitchEndsAHangingScript) {
    const std::string marker = dir.file("started");
    test::ScopedEnv use("VIVIROV_WEB_SEARCH_SCRIPT",
                        script("hang.py", "import time\nopen('" + marker + "', 'w').close()\ntime.sleep(600)\n"));
    auto result = std::async(std::launch::async, [&] { return tools.webSearch("q", registry, {}); });
    // The wait is bounded at 60 seconds so that a script that never starts fails the test instead
    // of hanging it.
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(60)));
    registry.terminateAll(250);
    // The prefix leaves out the closing parenthesis, so any detail the tool appends after the exit
    // status is still accepted.
    EXPECT_EQ(result.get().rfind("web_search returned no output (exit 1", 0), 0u);
}

} // namespace
} // namespace vivirov
