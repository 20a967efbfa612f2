// The ThreadSanitizer build's suppressions of races inside Qt leave the races of our own code
// reported, where Qt's event loop runs that code and starts its threads, and a program's report
// reaches the test as a failing exit code.
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(RD_QT_EVENT_RACE_PATH)

namespace sanitizersuppressiontest {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(SanitizerSuppressionTest, OurRacesRunFromQtsEventLoopAreReportedAndFailTheProgram)
{
    if (!kThreadSanitizer)
        GTEST_SKIP() << "only the ThreadSanitizer build reports races";
    const char* options = std::getenv("TSAN_OPTIONS");
    ASSERT_TRUE(options && std::string(options).find("suppressions=") != std::string::npos)
        << "the test runs with the suppressions the other tests have (ctest sets them)";

    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::ProgramProcess program(RD_QT_EVENT_RACE_PATH, home.Path(), {});
    // ThreadSanitizer's exit code once it reported.
    EXPECT_EQ(program.WaitForExit(), 66) << program.Output();
    const std::string report = program.SanitizerReport();
    for (const char* function : {"RaceInTimerHandler", "RaceInQueuedCall"})
        EXPECT_NE(report.find(function), std::string::npos) << function << " unreported:\n" << program.Output();
}

} // namespace
} // namespace sanitizersuppressiontest

#endif
