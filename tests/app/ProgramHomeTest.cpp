// The home that a test gives a program belongs to the user the program runs as: a program kept
// as root in a home of another user's would run what that user put there.
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace programhometest {
namespace {

using rdtest::ProgramProcess;

TEST(ProgramHomeTest, EachProgramsHomeBelongsToTheUserItRunsAs)
{
    for (const bool keepRoot : {true, false}) {
        rdtest::ScratchFolder home(ProgramProcess::HomeParent());
        ProgramProcess::Options options;
        options.keepRoot = keepRoot;
        // The program runs from a copy in its home.
        options.withoutDesktopProgram = true;
        ProgramProcess program("/bin/true", home.Path(), {}, options);
        EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
        struct stat folder {};
        ASSERT_EQ(::stat(home.Path().c_str(), &folder), 0);
        EXPECT_EQ(folder.st_uid, ProgramProcess::UserOf(options)) << (keepRoot ? "kept as root" : "as its user");
    }
}

} // namespace
} // namespace programhometest
