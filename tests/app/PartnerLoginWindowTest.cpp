// The controlling side's login as a person at the full edition's window meets it: B's window,
// on an X display of its own, is given a partner and a password and Return is pressed; its status
// line (compared with the window drawn offscreen with the text) says how the login goes. An ID the
// master does not know shows its reason, in the status line and in a box; a login that waits for
// B to come online ends without a word when B is stopped; and over the LAN, with no server at
// all, B's window given A's address logs in to A's desktop process by SRP and A's screen reaches
// B's session.
#include "app/LanKeyBlock.h"
#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace partnerloginwindowtest {
namespace {

namespace fs = std::filesystem;
using rdtest::FileText;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;
using Window = rdtest::MainWindowAtDisplay;

constexpr const char* kPassword = "window 8642";
constexpr uint32_t kIdB = 300000779;
constexpr uint32_t kIcB = 55667711;
// An ID the fake master never hands out.
constexpr const char* kUnknownId = "123456789";

// The localised text of the key, its first placeholder filled in.
std::string Localized(const char* key, const std::string& argument = {})
{
    std::wstring text = GetLocalizedWString(rdhelper::Utf8ToWString(key));
    if (const auto at = text.find(L"%1%"); at != std::wstring::npos)
        text.replace(at, 3, rdhelper::Utf8ToWString(argument));
    return rdhelper::WStringToUtf8(text);
}

// B's program with its window on the display, in the full edition, online through the peers
// (or trying to reach a master on the port given).
std::unique_ptr<SessionProgram> WindowProgram(uint16_t masterPort, const std::string& display,
                                              std::vector<std::string> extra = {})
{
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(masterPort, "5941");
    arguments.insert(arguments.end(), {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC",
                                       std::to_string(kIcB)});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return std::make_unique<SessionProgram>(arguments, nullptr, display, true);
}

// Once the window's Connect was handled: whether it went to the session manager's
// StartConnection, which names the partner and the mode first, and from there to the login
// client's own connect request or its wait to be online.
bool ConnectStartedTheLogin(ProgramProcess& b, const std::string& partner)
{
    const std::string started = "Trying connection to " + partner + ", mode = 1";
    const auto loginClientRuns = [&] {
        return b.FindInLog("CLoginClient::ConnectToPartner(): session ") ||
               b.FindInLog("CLoginClient::runClient(): waiting for the network to come online");
    };
    // Or the connection the program was started with, which the window must not take.
    rdtest::Eventually(
        [&] { return loginClientRuns() || b.FindInLog("OutgoingConnection: asking for session") || !b.Running(); },
        ProgramProcess::kWaitLimit);
    return b.FindInLog(started) && loginClientRuns() && !b.FindInLog("OutgoingConnection: asking for session");
}

constexpr const char* kNoStartConnection =
    "the window's Connect did not run the session manager's CLoginClient::Connect";

// Neither the password nor anything of it in what the program wrote.
void ExpectPasswordNowhere(SessionProgram& program, const std::string& password)
{
    for (const std::string& text : {program.Log(), program.Program().Output()})
        EXPECT_EQ(text.find(password), std::string::npos) << password;
}

void ShowsTheReasonForAnUnknownId(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer s{"800x600x24"};
    if (!s.Available())
        return ns.Skip("no X server for the test: " + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());
    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)});
    const auto b = WindowProgram(peers.master.Port(), s.Name());
    // B keeps the ID the master knows it by.
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return b->Program().Output().find("rondelmark: online") != std::string::npos; },
        ProgramProcess::kWaitLimit))
        << b->Program().Output() << b->Log();
    ASSERT_TRUE(Window::Shown(s.Name())) << b->Log();

    ASSERT_NO_FATAL_FAILURE(Window::Type(s.Name(), kUnknownId, kPassword));
    ASSERT_TRUE(ConnectStartedTheLogin(b->Program(), kUnknownId)) << kNoStartConnection << "\n" << b->Log();
    // The box that says it cannot connect stands over the window; the person presses its OK.
    const std::string boxTitle = Localized("IDS_UNABLE_TO_CONNECT");
    const auto boxShown = [&] {
        return rdtest::RunOnDisplay(
                   {Window::BuiltTool("window_picture").string(), "--display", s.Name(), "--name", boxTitle, "--size"},
                   s.Name()) == 0;
    };
    ASSERT_TRUE(rdtest::Eventually(boxShown, ProgramProcess::kWaitLimit))
        << "no window titled \"" << boxTitle << "\"\n" << b->Log();
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + boxTitle + "$",
                                   "windowfocus", "--sync", "%1"},
          std::vector<std::string>{"xdotool", "key", "Return"}})
        ASSERT_EQ(rdtest::RunOnDisplay(step, s.Name()), 0) << step[1];
    ASSERT_TRUE(rdtest::Eventually([&] { return !boxShown(); }, ProgramProcess::kWaitLimit)) << b->Log();
    // The reason stays on the status line, with the ID as it was typed, alone or in the box's words.
    const std::string reason = Localized("IDS_STATUS_MSG_NOROUTE_IdNotFound", kUnknownId);
    std::size_t differing = 0;
    EXPECT_TRUE(Window::StatusShowsOneOf(s.Name(), pictures.Path(),
                                         {reason, Localized("IDS_NO_CONNECTION_ERROR", reason)}, differing))
        << differing << " pixels differ in the status line from \"" << reason << "\"; see " << pictures.Path()
        << "\n" << b->Log();
    // No partner was there to greet or to prove the password to.
    EXPECT_FALSE(b->Program().FindInLog("CLoginClient::AuthenticateClient()")) << b->Log();

    EXPECT_EQ(b->Program().Stop(), 0) << b->Program().Output();
    EXPECT_EQ(b->Program().SanitizerReport(), "");
    ExpectPasswordNowhere(*b, kPassword);
}

TEST(PartnerLoginWindowTest, AnIdTheMasterDoesNotKnowShowsItsReason)
{
    rdtest::RunInOwnNetworkNamespace(ShowsTheReasonForAnUnknownId);
}

void EndsTheOnlineWaitWithoutAWord(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer s{"800x600x24"};
    if (!s.Available())
        return ns.Skip("no X server for the test: " + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());
    // No master listens in the test's namespace: B never comes online.
    const auto b = WindowProgram(1, s.Name());
    ASSERT_TRUE(Window::Shown(s.Name())) << b->Log();

    ASSERT_NO_FATAL_FAILURE(Window::Type(s.Name(), "300000001", kPassword));
    ASSERT_TRUE(ConnectStartedTheLogin(b->Program(), "300000001")) << kNoStartConnection << "\n" << b->Log();
    std::size_t differing = 0;
    EXPECT_TRUE(
        Window::StatusShowsOneOf(s.Name(), pictures.Path(), {Localized("IDS_STATUS_CONNECTTOPARTNER")}, differing))
        << differing << " pixels differ in the status line; see " << pictures.Path() << "\n" << b->Log();
    ASSERT_EQ(b->Program().Output().find("rondelmark: online"), std::string::npos) << b->Program().Output();

    // The stop wakes the waiting login, which ends quietly: the program ends at once with 0, and
    // nothing after the stop reports the login or its failure.
    const std::size_t stopped = b->Program().LogLines().size();
    EXPECT_EQ(b->Program().Stop(), 0) << b->Program().Output() << b->Log();
    EXPECT_EQ(b->Program().SanitizerReport(), "");
    const std::vector<std::string> own = rdtest::OwnLines(b->Program());
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own.back().find("rondelmark: shutting down"), std::string::npos) << b->Log();
    const std::vector<std::string> lines = b->Program().LogLines();
    for (std::size_t i = stopped; i < lines.size(); ++i)
        for (const char* word : {"IDS_", "CLoginClient", "Login.AuthenticateClient"})
            EXPECT_EQ(lines[i].find(word), std::string::npos) << lines[i];
    for (const char* key : {"IDS_STATUS_CONNECTIONFAILED", "IDS_NO_CONNECTION_ERROR", "IDS_STATUS_AUTHENTICATIONFAILED"})
        EXPECT_EQ(b->Program().Output().find(Localized(key)), std::string::npos) << key;
    ExpectPasswordNowhere(*b, kPassword);
}

TEST(PartnerLoginWindowTest, StoppingWhileTheLoginWaitsToBeOnlineEndsItSilently)
{
    rdtest::RunInOwnNetworkNamespace(EndsTheOnlineWaitWithoutAWord);
}

constexpr const char* kAddressA = "10.9.0.1";
constexpr const char* kAddressB = "10.9.0.2";
constexpr uint16_t kLanPort = 5938;

void LogsInOverTheLanFromTheWindow(rdtest::NetworkNamespace& ns)
{
    rdtest::LanNamespaces lan(ns, kAddressA, kAddressB);
    if (!lan.JoinOrEnd())
        return;
    rdtest::XvfbServer p{rdtest::ScreenPicture::XvfbScreenSize()};
    // B's display lives on B's machine, where B and the person's tools reach it by its socket of
    // that namespace: the display's file socket, which other machines' servers may take over, is
    // never used.
    rdtest::InnerNamespace& machineB = lan.B();
    const auto sB = machineB.Run([] { return std::make_unique<rdtest::XvfbServer>("800x600x24"); });
    const rdtest::XvfbServer& s = *sB;
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::XvfbScreen drawing(p.Name());
    ASSERT_TRUE(drawing.Connected());
    rdtest::ScreenPicture::Draw(drawing);
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    // A: LAN only, incoming LAN sessions allowed, its desktop process on P.
    SessionProgram a(
        {"-LanOnly", "YES", "-General_DirectLAN", "YES"},
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
            rdtest::ConfigureLanKey(home);
        },
        p.Name());
    ASSERT_TRUE(a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << a.Log();

    // B on its own machine, its window on S.
    ASSERT_TRUE(machineB.Run([] {
        return rdtest::Eventually([] { return rdtest::ListensOnLan(kAddressA, kLanPort); }, ProgramProcess::kWaitLimit);
    })) << a.Log();
    const std::vector<std::string> arguments = {"-LanOnly", "YES", "-Module", "Full"};
    std::unique_ptr<SessionProgram> b = machineB.Run([&] {
        return std::make_unique<SessionProgram>(arguments, [](const fs::path& home) { rdtest::ConfigureLanKey(home); },
                                                s.Name(), true);
    });
    const auto stopB = [&] {
        machineB.Run([&] { b.reset(); });
    };
    ASSERT_TRUE(machineB.Run([&] { return Window::Shown(s.Name()); })) << b->Log();

    machineB.Run([&] { Window::Type(s.Name(), kAddressA, kPassword); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (!ConnectStartedTheLogin(b->Program(), kAddressA)) {
        const std::string log = b->Log();
        stopB();
        FAIL() << kNoStartConnection << "\n" << log;
    }
    // An address needs no online wait: A's program starts its desktop process for the caller,
    // which takes B's proof of the password by SRP.
    std::optional<rdtest::StartedDesktop> desktop;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktop));
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectLoggedInBySrp(*desktop));
    EXPECT_TRUE(b->Program().WaitForLog("CLoginClient::AuthenticateClient()")) << b->Log();
    std::size_t differing = 0;
    EXPECT_TRUE(machineB.Run([&] {
        return Window::StatusShowsOneOf(s.Name(), pictures.Path(), {Localized("IDS_STATUS_AUTHENTICATED")}, differing);
    })) << differing << " pixels differ in the status line; see " << pictures.Path() << "\n" << b->Log();

    // The hand-over made B's session, which reads A's screen: both ends decode the same first frame.
    ASSERT_TRUE(b->Program().WaitForLog("Decoded frame 1: ")) << b->Log();
    const std::string decodedB = rdtest::DecodedFrameLine(b->Program().LogLines(), 1);
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return rdtest::DecodedFrameLine(rdtest::OwnLines(*desktop), 1) == decodedB; }, ProgramProcess::kWaitLimit))
        << decodedB << "\n" << a.Log();

    EXPECT_EQ(machineB.Run([&] { return b->Program().Stop(); }), 0) << b->Program().Output();
    EXPECT_EQ(b->Program().SanitizerReport(), "");
    EXPECT_TRUE(!desktop->Running() || desktop->Stop()) << a.Log();
    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
    ExpectPasswordNowhere(a, kPassword);
    ExpectPasswordNowhere(*b, kPassword);
    stopB();
}

TEST(PartnerLoginWindowTest, TheWindowGivenAnAddressLogsInOverTheLanBySrp)
{
    rdtest::RunInOwnNetworkNamespace(LogsInOverTheLanFromTheWindow);
}

} // namespace
} // namespace partnerloginwindowtest

#endif
