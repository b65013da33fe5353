#pragma once
// A check of state the product sets once per process and never takes back
// (a creator handed to a registry for good): expectInFreshProcess runs it in
// a new run of this test program that runs only the current test, so what
// other tests of this process did cannot be seen. The test's code before the
// call runs in that process too; put the whole check inside. The check's
// failures go to the child's error output, which the failure shows. The
// child writes a marker once the check has run, and the parent requires it:
// a child that leaves with code 0 before that (an exit in the check or in the
// code before it) fails.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace zeltest {

namespace freshprocess {

inline constexpr const char* kCheckRan = "zeltest: the fresh-process check ran";

// The child's part: the check, its failures written out, its verdict as exit code.
[[noreturn]] inline void runCheck(const std::function<void()>& check)
{
    check();
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                         part.message());
    }
    std::fprintf(stderr, "%s\n", kCheckRan);
    std::fflush(nullptr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

} // namespace freshprocess

inline void expectInFreshProcess(const std::function<void()>& check)
{
    // "threadsafe" starts the program again rather than forking this one.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(freshprocess::runCheck(check), ::testing::ExitedWithCode(0), freshprocess::kCheckRan)
        << "in a process of its own";
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace zeltest
