// The local seat: its file's word, the moved system root of tests, and logind's answer on this
// machine, which must tell a machine without a seat from a seat that nobody sits at.
#include "platform/LoginSeat.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using rdplatform::LoginSeat;

TEST(LoginSeatTest, TheSeatFileTellsNoSeatFromNobodyAtIt)
{
    rdtest::LogFolder folder;
    const fs::path seat = folder.Root() / "seat0";
    struct Case {
        std::optional<std::string> content; // none: no file
        LoginSeat::State expected;
    };
    const Case cases[] = {
        {std::nullopt, {false, -1}},
        {"IS_SEAT0=1\nACTIVE=c2\nACTIVE_UID=4711\n", {true, 4711}},
        {"IS_SEAT0=1\n", {true, -1}},
        {"IS_SEAT0=1\nACTIVE_UID=x1\n", {true, -1}},
        {"ACTIVE_UID=0\n", {true, 0}},
    };
    for (const Case& c : cases) {
        fs::remove(seat);
        if (c.content)
            std::ofstream(seat) << *c.content;
        const LoginSeat::State state = LoginSeat::ReadFile(seat.string());
        EXPECT_EQ(state.seated, c.expected.seated) << c.content.value_or("(no file)");
        EXPECT_EQ(state.activeUid, c.expected.activeUid) << c.content.value_or("(no file)");
    }

    // Below a moved system root the seat file there is read.
    const fs::path seats = folder.Root() / "machine" / "run" / "systemd" / "seats";
    EXPECT_EQ(LoginSeat::Read(), (LoginSeat::State{false, -1}));
    fs::create_directories(seats);
    std::ofstream(seats / "seat0") << "ACTIVE_UID=501\n";
    EXPECT_EQ(LoginSeat::Read(), (LoginSeat::State{true, 501}));
}

// A container or a CI machine has no seat (and often no logind): that must read as "no seat", not
// as a seat with nobody at it, or nobody's session would serve incoming sessions.
TEST(LoginSeatTest, LogindsAnswerOnThisMachineAgreesWithItsSeatFile)
{
    const char* moved = std::getenv("RONDELMARK_SYSTEM_ROOT");
    const std::optional<std::string> saved = moved ? std::optional<std::string>(moved) : std::nullopt;
    ::unsetenv("RONDELMARK_SYSTEM_ROOT");
    const LoginSeat::State state = LoginSeat::Read();
    if (saved)
        ::setenv("RONDELMARK_SYSTEM_ROOT", saved->c_str(), 1);

    std::error_code error;
    const fs::path file = "/run/systemd/seats/seat0";
    EXPECT_EQ(state.seated, fs::exists(file, error));
    if (!state.seated)
        EXPECT_EQ(state.activeUid, -1);
    else
        EXPECT_EQ(state.activeUid, LoginSeat::ReadFile(file.string()).activeUid);
}

} // namespace
