// A program that a test cannot stop leaves what it wrote where the test run's removal of its
// scratch folders does not reach, and the report names the place.
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/StuckProgramReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace stuckprogramreporttest {
namespace {

namespace fs = std::filesystem;
using rdtest::ProgramProcess;

// Points the report's kept folder at a scratch folder of the test's own through RD_KEPT_FOLDER,
// then provokes a report and compares what went to stderr with the files copied there. One case
// gets its report from stopping a program that exits with a nonzero code, the other asks for one
// directly while the program still runs.
class StuckProgramReportTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the path exists by now; the destructor
    // clears the variable before they go.
    StuckProgramReportTest() { ::setenv("RD_KEPT_FOLDER", kept.Path().c_str(), 1); }
    ~StuckProgramReportTest() override { ::unsetenv("RD_KEPT_FOLDER"); }

    // The one folder kept; empty when there is none or more.
    fs::path KeptFolder() const
    {
        fs::path found;
        int count = 0;
        for (const auto& entry : fs::directory_iterator(kept.Path()))
            found = entry.path(), ++count;
        // A second report's folder also yields the empty path, so the callers' check for a
        // non-empty one proves exactly one report.
        return count == 1 ? found : fs::path();
    }
    void WriteLog(const std::string& text) const
    {
        fs::create_directories(home.Path() / "state" / "rondelmark");
        std::ofstream(home.Path() / "state" / "rondelmark" / "Rondelmark10_Logfile.log") << text;
    }

    rdtest::ScratchFolder kept;
    rdtest::ScratchFolder home{ProgramProcess::HomeParent()};
};

TEST_F(StuckProgramReportTest, AProgramThatEndsBadlyOnSigtermLeavesItsHomeKept)
{
    // The shell itself: a link to it would be copied as a link.
    ProgramProcess program(fs::canonical("/bin/sh"), home.Path(),
                           {"-c", "trap 'echo leaving; exit 3' TERM; echo started; while :; do sleep 0.05; done"});
    // The shell echoes this after setting its trap; a SIGTERM sent earlier would kill it by the
    // signal instead of giving exit code 3.
    ASSERT_TRUE(rdtest::Eventually([&] { return program.Output().find("started") != std::string::npos; },
                                   ProgramProcess::kWaitLimit));
    // The shell writes no log, so the test supplies one: two lines, of which a limit of one leaves
    // one out.
    WriteLog("first line\nthe line before the end\n");

    testing::internal::CaptureStderr();
    // A shell runs its trap once the current command ends, so the loop's short sleeps delay the
    // exit by about 0.05 s at most.
    EXPECT_EQ(program.Stop(), 3);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("ended with 3 on SIGTERM"), std::string::npos) << report;
    EXPECT_NE(report.find("the line before the end"), std::string::npos) << report;
    const fs::path folder = KeptFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(report.find("kept in " + folder.string()), std::string::npos) << report;
    // Two lines are within the limit of five, so no left-out note precedes them; "leaving" shows
    // that output written after the signal is kept too.
    EXPECT_EQ(rdtest::LastLinesOf(folder / "output", 5), "started\nleaving\n");
    EXPECT_EQ(rdtest::LastLinesOf(folder / "state" / "rondelmark" / "Rondelmark10_Logfile.log", 1),
              "[1 earlier lines left out]\nthe line before the end\n");
    EXPECT_FALSE(fs::exists(folder / "bin")) << "the programs linked into the home are not copied";
    EXPECT_FALSE(fs::exists(folder / "thread-stacks")) << "an ended program has no stacks to show";
}

TEST_F(StuckProgramReportTest, AStillRunningProgramsThreadStacksAreKept)
{
    // The shell returns nonzero when it finds no gdb, which skips the case.
    if (std::system("gdb --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no gdb on this machine";
    ProgramProcess program(fs::canonical("/bin/sleep"), home.Path(), {"600"});
    ASSERT_TRUE(program.Running());

    testing::internal::CaptureStderr();
    rdtest::ReportStuckProgram("a sleeper", program.Pid(), true, home.Path(), {home.Path() / "output"});
    const std::string report = testing::internal::GetCapturedStderr();
    const fs::path folder = KeptFolder();
    ASSERT_FALSE(folder.empty()) << report;
    // The report must repeat this text right after its heading.
    const std::string stacks = rdtest::LastLinesOf(folder / "thread-stacks", 1000);
    EXPECT_NE(stacks.find("nanosleep"), std::string::npos) << stacks;
    EXPECT_NE(report.find("threads' stacks:\n" + stacks), std::string::npos) << report;
    EXPECT_TRUE(program.Running()) << "gdb leaves the program as it was";
}

} // namespace
} // namespace stuckprogramreporttest
