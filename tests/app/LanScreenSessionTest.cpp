// The screen of one machine on another over the LAN, with no server at all: A (incoming) and B
// (controlling) run in network namespaces of their own joined by a veth pair, both holding the
// same LAN key block in their machine settings, not the built-in one. A has its fixed session
// password in its user settings and its desktop process on the test's Xvfb, which shows the test
// picture; B is told at start to connect to A's address, with the password from its private file.
// Both take the key block before any partner command goes, B logs in by SRP, and A's screen
// reaches B as tile-array updates that both ends decode to the same frame; a change drawn later
// goes alone. A caller with another key block cannot log in. Every process ends on SIGTERM with 0,
// its own end line last in its log.
#include "app/LanKeyBlock.h"
#include "app/SessionPrograms.h"
#include "core/TextConversion.h"
#include "support/Eventually.h"
#include "support/LanNamespaces.h"
#include "support/ProgramProcess.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_DESKTOP_PATH)

namespace lanscreensessiontest {
namespace {

namespace fs = std::filesystem;
using rdtest::ConfigureLanKey;
using rdtest::IndexOf;
using rdtest::LoginEnd;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;

constexpr const char* kAddressA = "10.9.0.1";
constexpr const char* kAddressB = "10.9.0.2";
constexpr uint16_t kLanPort = 5938;
constexpr const char* kPassword = "lan fixed 7";
constexpr const char* kKeyInPlace = "::EncryptLANConnection(): Encryption started";

std::string Both(SessionProgram& a, SessionProgram& b) { return rdtest::BothLogs(a.Program(), b.Program()); }

void RunsTheScreenSessionOnTheLan(rdtest::NetworkNamespace& ns)
{
    rdtest::LanNamespaces lan(ns, kAddressA, kAddressB);
    if (!lan.JoinOrEnd())
        return;
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    // A: LAN only, incoming LAN sessions allowed.
    SessionProgram a(
        {"-LanOnly", "YES", "-General_DirectLAN", "YES"},
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
            ConfigureLanKey(home);
        },
        xvfb.Name());
    ASSERT_TRUE(a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << a.Log();

    // B, once A's LAN port takes connections from B's side: A's address and B's own private
    // password file, outside its home.
    const rdtest::SessionPasswordFile passwordFile(kPassword, SessionProgram::User());
    rdtest::InnerNamespace& machineB = lan.B();
    ASSERT_TRUE(machineB.Run([] {
        return rdtest::Eventually([] { return rdtest::ListensOnLan(kAddressA, kLanPort); }, ProgramProcess::kWaitLimit);
    })) << a.Log();
    std::vector<std::string> arguments = {"-LanOnly", "YES", "-ConnectTo", kAddressA, "-SessionPasswordFile",
                                          passwordFile.Path().string()};
    for (const std::string& copy : rdtest::DecodedFrameCopyArguments())
        arguments.push_back(copy);
    std::unique_ptr<SessionProgram> b = machineB.Run([&] {
        return std::make_unique<SessionProgram>(arguments, [](const fs::path& home) { ConfigureLanKey(home); });
    });
    // A's program starts the desktop process of its user's session for the caller.
    std::optional<rdtest::StartedDesktop> desktopRun;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktopRun));
    const rdtest::StartedDesktop& desktop = *desktopRun;
    ASSERT_EQ(LoginEnd(b->Program()), std::string("rondelmark: logged in to ") + kAddressA) << Both(a, *b);
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectLoggedInBySrp(desktop));
    // A's terminal names the partner on the LAN by its address.
    const std::string partnerB = std::string("rondelmark: partner ") + kAddressB;
    EXPECT_EQ(rdtest::TerminalLines(a.Program(), partnerB, 2),
              (std::vector<std::string>{partnerB + " connects", partnerB + " logged in"}))
        << a.Program().Output();
    // The desktop process told A's network side, which frees the caller's place and lifts the
    // small bound on what the partner's commands may hold.
    EXPECT_TRUE(a.Program().WaitForLog("ReceiveCommand(): login succeeded")) << a.Log();

    // Each side took the key block before the session's first partner command: A's desktop process
    // greets once the session is announced, and B's login answers that greeting (B's request is
    // answered as soon as the connection stands, and its login waits for the greeting).
    {
        const std::vector<std::string> linesA = a.Program().LogLines(), linesB = b->Program().LogLines();
        const std::size_t keyedA = IndexOf(linesA, kKeyInPlace), keyedB = IndexOf(linesB, kKeyInPlace);
        ASSERT_LT(keyedA, linesA.size()) << Both(a, *b);
        ASSERT_LT(keyedB, linesB.size()) << Both(a, *b);
        EXPECT_LT(keyedA, IndexOf(linesA, "SessionControl::StartIncomingSession")) << a.Log();
        EXPECT_LT(keyedA, IndexOf(linesA, "DesktopSessionHost: incoming connection")) << a.Log();
        EXPECT_LT(keyedB, IndexOf(linesB, "CLoginClient::AuthenticateClient()")) << b->Log();
        for (const auto& [lines, keyed] : {std::pair{&linesA, keyedA}, std::pair{&linesB, keyedB}}) {
            // Nothing was negotiated, nothing was asked of a server, and what a side had to send
            // before the key waited for it.
            for (const char* none :
                 {"Negotiating session encryption", "NegotiateEncryptionV1", "MasterCommand", "KeepAlive"})
                EXPECT_EQ(IndexOf(*lines, none), lines->size()) << none;
            const std::size_t held = IndexOf(*lines, "::SendAllData(): encryption not ready!");
            if (held < lines->size()) {
                EXPECT_LT(held, keyed) << Both(a, *b);
            }
        }
    }

    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(a.Program(), b->Program(), desktop, 1, first));
    rdtest::ExpectWholeFirstFrame(*first, desktop);
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectFrameAgrees(b->Program(), desktop, 1, *first, false));
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectChangeGoesAlone(drawing, a.Program(), b->Program(), desktop, *first));

    // A second caller on B's machine whose LAN key block is another cannot read what A's desktop
    // process sends: its login fails.
    std::unique_ptr<SessionProgram> other = machineB.Run([&] {
        return std::make_unique<SessionProgram>(arguments, [](const fs::path& home) { ConfigureLanKey(home, 1); });
    });
    const std::string refused = LoginEnd(other->Program());
    EXPECT_EQ(refused.rfind(std::string("rondelmark: login to ") + kAddressA + " ", 0), 0u)
        << refused << Both(a, *other);

    // The caller whose login failed ends by itself with 1; SIGTERM ends B with 0, and its own last
    // line is its end line. Each of the two sessions ended with one line on A's terminal, and B's
    // own stop is no session end for its terminal; B's terminal's last line is its stop.
    EXPECT_EQ(other->Program().WaitForExit(), 1) << other->Program().Output();
    EXPECT_EQ(b->Program().Stop(), 0) << b->Program().Output();
    rdtest::ExpectStopLineLast(b->Program());
    for (ProgramProcess* process : {&b->Program(), &other->Program()}) {
        EXPECT_EQ(process->SanitizerReport(), "");
        EXPECT_EQ(rdtest::TerminalLines(*process, "rondelmark: session with").size(), 0u) << process->Output();
    }
    // Two connects, a login and two ends ("left", or "ended here" where A's side saw the failed
    // login first).
    const std::string anyB = std::string("partner ") + kAddressB;
    EXPECT_EQ(rdtest::TerminalLines(a.Program(), anyB, 5).size(), 5u) << a.Program().Output();
    // The desktop process ends with its last session, or on SIGTERM.
    EXPECT_TRUE(!desktop.Running() || desktop.Stop()) << a.Log();
    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
    EXPECT_EQ(rdtest::TerminalLines(a.Program(), anyB).size(), 5u) << a.Program().Output();
    rdtest::ExpectStopLineLast(a.Program());
    const std::vector<std::string> ownDesktop = OwnLines(desktop);
    ASSERT_FALSE(ownDesktop.empty());
    EXPECT_NE(ownDesktop.back().find("rondelmark-desktop: shutting down"), std::string::npos) << a.Log();
    using EndLine = std::pair<ProgramProcess*, const char*>;
    for (const auto& [process, end] : {EndLine{&a.Program(), "rondelmark: shutting down"},
                                       EndLine{&b->Program(), "rondelmark: shutting down"},
                                       EndLine{&other->Program(), "rondelmark: shutting down"}}) {
        const std::vector<std::string> own = OwnLines(*process);
        ASSERT_FALSE(own.empty());
        EXPECT_NE(own.back().find(end), std::string::npos) << rdtest::FileText(process->LogFile());
    }
    // The session password was in no log and no output.
    for (const std::string& text : {a.Log(), b->Log(), other->Log(), a.Program().Output(), b->Program().Output(),
                                    other->Program().Output()})
        EXPECT_EQ(text.find(kPassword), std::string::npos);
    machineB.Run([&] {
        b.reset();
        other.reset();
    });
}

TEST(LanScreenSessionTest, TheControllingSideGetsTheScreenOfAPartnerItReachesByAddress)
{
    rdtest::RunInOwnNetworkNamespace(RunsTheScreenSessionOnTheLan);
}

} // namespace
} // namespace lanscreensessiontest

#endif
