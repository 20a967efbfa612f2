// Runs a test's body in a process of its own: the test program started again for that one test
// (gtest's thread-safe death-test style). For what a process does once in its life, such as a
// process-wide instance made on first use or a once-only shut-down: the test leaves the process
// it runs in as it found it, and a second run of it in one process starts as fresh as the first.
// The body's failures are printed by that process and fail the test here through its exit status.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace rdtest {

// In the test's own process: its failures so far, on standard error, which this process shows.
inline void ReportFailuresOfFreshProcess()
{
    const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                         part.message());
    }
    std::fflush(stderr);
}

inline void RunInFreshProcess(const std::function<void()>& body)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            ReportFailuresOfFreshProcess();
            std::_Exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace rdtest
