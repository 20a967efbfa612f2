// Which user's session serves incoming sessions: the console user of logind's seat, or, on a
// machine without a seat, the user who runs the program.
#include "network/CTerminalServer.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(CTerminalServerTest, TheSeatNamesTheConsoleUserAndWithoutOneTheProgramsOwnUserServes)
{
    rdtest::LogCapture log;
    const fs::path seats = log.Root() / "machine" / "run" / "systemd" / "seats";
    const rdnetwork::CTerminalServer terminal;

    fs::create_directories(seats);
    std::ofstream(seats / "seat0") << "IS_SEAT0=1\nACTIVE_UID=4711\n";
    EXPECT_EQ(terminal.GetConsoleSession(), 4711);
    // A seat that nobody is logged in at serves nobody: its user is not replaced by ours.
    std::ofstream(seats / "seat0", std::ios::trunc) << "IS_SEAT0=1\n";
    EXPECT_EQ(terminal.GetConsoleSession(), -1);

    fs::remove(seats / "seat0");
    EXPECT_EQ(terminal.GetConsoleSession(), int(::geteuid())) << "no seat file at all";
    EXPECT_EQ(terminal.GetConsoleSession(), int(::geteuid()));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "who runs this program"), 1) << "said once, not per session\n"
                                                                                << log.Text();
}

} // namespace
