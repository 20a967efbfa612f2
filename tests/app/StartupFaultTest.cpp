// What a person sees when the program's surroundings fail it at the start: a display that does not
// answer is named and ends the program with status 1 (its log written), and a settings folder that
// cannot take the session password's verifier is told once, while the program runs on.
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

#if defined(RD_PROGRAM_PATH)

namespace startupfaulttest {
namespace {

using rdtest::ProgramProcess;

std::size_t Count(const std::string& output, const std::string& text)
{
    std::size_t count = 0;
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++count;
    return count;
}

TEST(StartupFaultTest, ADisplayWithoutAServerIsNamedAndEndsTheProgram)
{
    if (std::getenv("QT_QPA_PLATFORM"))
        GTEST_SKIP() << "the test run names a Qt platform of its own";
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ProgramProcess::Options options;
    // A display number that no server of the test machine uses.
    options.display = ":77";
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X77"));
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {}, options);
    EXPECT_EQ(program.WaitForExit(), 1) << program.Output();
    const std::string output = program.Output();
    const std::string line = "rondelmark: the X display :77 cannot be opened";
    EXPECT_EQ(Count(output, line), 1u) << output;
    EXPECT_EQ(output.find("Reinstalling"), std::string::npos) << output;
    EXPECT_TRUE(program.FindInLog(line)) << output;
}

TEST(StartupFaultTest, AVerifierTheSettingsCannotTakeIsToldOnceAndTheProgramRunsOn)
{
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    // A file where the settings folder would be: nobody can write there.
    fs::create_directories(home.Path() / "config");
    std::ofstream(home.Path() / "config" / "rondelmark") << "not a folder";
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-Gatewayname", "127.0.0.1", "-ConnectionProtocol", "8"});
    const std::string notice = "rondelmark: the session password could not be stored in the user settings file, so "
                               "it works only until this program ends and will not survive a restart\n";
    ASSERT_TRUE(rdtest::Eventually([&] { return Count(program.Output(), notice) == 1 || !program.Running(); },
                                   ProgramProcess::kWaitLimit))
        << program.Output();
    ASSERT_TRUE(program.WaitForLog("Rondelmark is going online!")) << program.Output();
    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(Count(program.Output(), notice), 1u) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
}

} // namespace
} // namespace startupfaulttest

#endif
