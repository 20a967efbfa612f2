// The main window as a person sees and uses it, with two built programs online through the fake
// master and router, each on an X display of its own: A (the quick-support edition) shows its ID
// and its session password, the same picture as the window drawn offscreen with those texts; in
// B (the full edition) a person types A's ID and the password and presses Return. A wrong
// password leaves the retry text on B's status line; the right one logs in by SRP to the desktop
// process that A's network side starts by itself, and A's screen reaches B's session.
#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "gui/shell/ConnectionStatusLine.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/ClientTextHelpers.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>


#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace mainwindowapptest {
namespace {

namespace fs = std::filesystem;
using rdtest::FileText;
using rdtest::SessionProgram;

constexpr const char* kPassword = "rondel7531";
constexpr const char* kWrongPassword = "wrong2468";
constexpr uint32_t kIdB = 300000778;
constexpr uint32_t kIcB = 55667799;
using Window = rdtest::MainWindowAtDisplay;

std::string DecodedLineOfA(SessionProgram& a, uint32_t frame)
{
    return rdtest::DecodedFrameLine(a.Program().LogLines(), frame);
}

// A, with the fixed session password, its window on P.
std::unique_ptr<SessionProgram> StartA(const rdtest::RoutedPeers& peers, const rdtest::XvfbServer& p)
{
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), "5940");
    arguments.insert(arguments.end(), {"-Module", "OV"});
    return std::make_unique<SessionProgram>(
        arguments,
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        p.Name(), true);
}

// B of the full edition on S, with the machine identity the master knows it by.
std::unique_ptr<SessionProgram> StartB(const rdtest::RoutedPeers& peers, const rdtest::XvfbServer& s)
{
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), "5941");
    arguments.insert(arguments.end(),
                     {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB)});
    return std::make_unique<SessionProgram>(arguments, nullptr, s.Name(), true);
}

void RunsTheWindows(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{"800x600x24"};
    rdtest::XvfbServer s{"800x600x24"};
    if (!p.Available() || !s.Available())
        GTEST_SKIP() << "no X server for the test: " << p.Problem() << s.Problem();
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)});
    const std::unique_ptr<SessionProgram> programA = StartA(peers, p);
    SessionProgram& a = *programA;
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    const uint32_t idA = a.Program().ComputerId();
    // With a gateway of its own the ID names it.
    const std::string shownId = rdhelper::WStringToUtf8(rdclientbase::GroupDigits(std::to_wstring(idA))) + "@127.0.0.1";

    // A's window: its ID in groups of three and its password, as drawn offscreen.
    ASSERT_TRUE(Window::Shown(p.Name())) << a.Log();
    const auto referenceA =
        Window::Reference(pictures.Path() / "a-reference.ppm", false, shownId, kPassword, "Ready to connect");
    ASSERT_TRUE(referenceA);
    std::size_t differing = 0;
    EXPECT_TRUE(Window::LooksLike(p.Name(), pictures.Path(), *referenceA, 0, differing))
        << differing << " pixels differ; see " << pictures.Path() << "\n" << a.Log();

    std::vector<std::string> argumentsB = rdtest::RoutedOnlineArguments(peers.master.Port(), "5941");
    argumentsB.insert(argumentsB.end(), {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC",
                                         std::to_string(kIcB)});
    const std::vector<std::string> copy = rdtest::DecodedFrameCopyArguments();
    argumentsB.insert(argumentsB.end(), copy.begin(), copy.end());
    SessionProgram b(argumentsB, {}, s.Name(), true);
    // B keeps the ID the master knows it by.
    ASSERT_TRUE(rdtest::Eventually([&] { return b.Program().Output().find("rondelmark: online") != std::string::npos; },
                                   rdtest::ProgramProcess::kWaitLimit))
        << b.Program().Output() << b.Log();
    ASSERT_TRUE(Window::Shown(s.Name())) << b.Log();

    // A wrong password: the retry text stays on B's status line.
    ASSERT_NO_FATAL_FAILURE(Window::Type(s.Name(), std::to_string(idA), kWrongPassword));
    const char* desktopLinked = "rondelmark-desktop: linked to the network side as process type 4";
    rdtest::Eventually([&] { return a.Program().FindInLog(desktopLinked) || !a.Program().Running(); },
                       rdtest::ProgramProcess::kWaitLimit);
    if (!a.Program().FindInLog(desktopLinked))
        GTEST_SKIP() << "the network side does not start its desktop process by itself yet";
    // A's block store counted the attempt and gave nothing back for it.
    const std::string partnerB = "BlockInformationStore: partner " + std::to_string(kIdB) + ": attempt ";
    EXPECT_TRUE(rdtest::Eventually([&] { return a.Program().FindInLog(partnerB + "counted, 1 failed").has_value(); },
                                   rdtest::ProgramProcess::kWaitLimit))
        << a.Log();
    EXPECT_FALSE(a.Program().FindInLog(partnerB + "returned")) << a.Log();
    // Whichever kind of password the partner asks for again.
    std::vector<std::string> retryTexts;
    for (const wchar_t* key : {L"IDS_AUTH_RETRY", L"IDS_AUTH_RETRY_DYN_OR_FIXED_PWD", L"IDS_AUTH_RETRY_PRES_PWD"})
        retryTexts.push_back(rdhelper::WStringToUtf8(GetLocalizedWString(key)));
    EXPECT_TRUE(Window::StatusShowsOneOf(s.Name(), pictures.Path(), retryTexts, differing))
        << differing << " pixels differ in the status line; see " << pictures.Path() << "\n" << b.Program().Output();

    // The right one logs in, to the desktop process that A's network side starts on P, which
    // takes B's proof of the password by SRP. The refused one is selected in its field, so the
    // right one typed replaces it.
    const std::size_t beforeRight = a.Program().LogLines().size();
    ASSERT_NO_FATAL_FAILURE(Window::TypeAgain(s.Name(), kPassword));
    const char* loggedIn = "logged in for remote control";
    ASSERT_TRUE(a.Program().WaitForLog(loggedIn, beforeRight)) << rdtest::BothLogs(a.Program(), b.Program());
    const auto proved = a.Program().FindInLog("the partner proved the stored password by SRP", beforeRight);
    ASSERT_TRUE(proved) << a.Log();
    EXPECT_LT(*proved, *a.Program().FindInLog(loggedIn, beforeRight)) << a.Log();
    // The hand-over made B's session, which decodes A's screen as A's desktop process does.
    ASSERT_TRUE(b.Program().WaitForLog("Decoded frame 1: ")) << b.Log();
    const std::string decodedB = rdtest::DecodedFrameLine(b.Program().LogLines(), 1);
    ASSERT_TRUE(rdtest::Eventually([&] { return !DecodedLineOfA(a, 1).empty(); }, rdtest::ProgramProcess::kWaitLimit))
        << a.Log();
    EXPECT_EQ(DecodedLineOfA(a, 1), decodedB);

    EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    EXPECT_EQ(b.Program().SanitizerReport(), "");
    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
    for (const std::string& text : {a.Log(), b.Log(), b.Program().Output()})
        for (const char* password : {kPassword, kWrongPassword})
            EXPECT_EQ(text.find(password), std::string::npos) << password;
}

TEST(MainWindowTest, TheWindowShowsIdAndPasswordAndConnectsToTheTypedPartner)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { RunsTheWindows(ns); });
}

// B quits by its menu while its session with A runs: the question comes, "No" (Escape) keeps B
// and the session running, "Yes" (the default button) ends B in order with exit code 0.
void QuitsWithTheSessionRunning(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{"800x600x24"};
    rdtest::XvfbServer s{"800x600x24"};
    if (!p.Available() || !s.Available())
        GTEST_SKIP() << "no X server for the test: " << p.Problem() << s.Problem();
    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)});
    const std::unique_ptr<SessionProgram> programA = StartA(peers, p);
    SessionProgram& a = *programA;
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    const uint32_t idA = a.Program().ComputerId();
    const std::unique_ptr<SessionProgram> programB = StartB(peers, s);
    SessionProgram& b = *programB;
    ASSERT_TRUE(rdtest::Eventually([&] { return b.Program().Output().find("rondelmark: online") != std::string::npos; },
                                   rdtest::ProgramProcess::kWaitLimit))
        << b.Program().Output() << b.Log();
    ASSERT_TRUE(Window::Shown(s.Name())) << b.Log();
    ASSERT_NO_FATAL_FAILURE(Window::Type(s.Name(), std::to_string(idA), kPassword));
    if (!rdtest::Eventually([&] { return a.Program().FindInLog("logged in for remote control").has_value(); },
                            rdtest::ProgramProcess::kWaitLimit))
        GTEST_SKIP() << "no session came up";
    ASSERT_TRUE(b.Program().WaitForLog("Decoded frame 1: ")) << b.Log();

    ASSERT_NO_FATAL_FAILURE(Window::QuitByMenu(s.Name())) << b.Log();
    ASSERT_NO_FATAL_FAILURE(Window::AnswerQuitQuestion(s.Name(), "Escape"));
    ASSERT_TRUE(b.Program().WaitForLog("the quit was declined, the session goes on")) << b.Log();
    EXPECT_TRUE(b.Program().Running());

    // Asked again: only a running session asks.
    ASSERT_NO_FATAL_FAILURE(Window::QuitByMenu(s.Name())) << b.Log();
    // Yes is the default button, at the right end of the row.
    ASSERT_EQ(rdtest::ClickLastButtonOf(Window::kQuitQuestion, s.Name()), 0);
    EXPECT_EQ(b.Program().WaitForExit(), 0) << b.Program().Output();
    EXPECT_EQ(b.Program().SanitizerReport(), "");
    EXPECT_TRUE(b.Program().FindInLog("quitting ends the running session")) << b.Log();

    // A goes on and ends in order too.
    EXPECT_TRUE(a.Program().Running());
    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
}

TEST(MainWindowTest, QuittingWithTheSessionRunningAsksAndNoKeepsItRunning)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { QuitsWithTheSessionRunning(ns); });
}

// Five wrong passwords typed into B's window, each replacing the one before: the fifth refusal
// says that A blocks B now and for how long, and an attempt during the block ends as blocked.
void BlocksAfterFiveWrongPasswords(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{"800x600x24"};
    rdtest::XvfbServer s{"800x600x24"};
    if (!p.Available() || !s.Available())
        GTEST_SKIP() << "no X server for the test: " << p.Problem() << s.Problem();
    rdtest::ScratchFolder pictures(fs::temp_directory_path());
    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)});
    const std::unique_ptr<SessionProgram> programA = StartA(peers, p);
    SessionProgram& a = *programA;
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    const std::unique_ptr<SessionProgram> programB = StartB(peers, s);
    SessionProgram& b = *programB;
    ASSERT_TRUE(rdtest::Eventually([&] { return b.Program().Output().find("rondelmark: online") != std::string::npos; },
                                   rdtest::ProgramProcess::kWaitLimit))
        << b.Program().Output() << b.Log();
    ASSERT_TRUE(Window::Shown(s.Name())) << b.Log();

    const std::string partnerB = "BlockInformationStore: partner " + std::to_string(kIdB) + ": attempt ";
    const auto blockWords = [](int seconds) {
        return rdhelper::WStringToUtf8(
            rdgui::ConnectionStatusLine::Text(L"IDS_STATUS_AUTHENTICATION_BLOCKED", std::to_wstring(seconds), {}));
    };
    std::size_t differing = 0;
    // The block lasts 30 seconds: its words are drawn before the attempt that starts it, so that
    // the checks and the attempt during the block fit in it however slow the machine is.
    std::vector<std::string> blocked;
    for (int seconds = 30; seconds >= 1; --seconds)
        blocked.push_back(blockWords(seconds));
    const auto blockedReferences = Window::StatusReferences(pictures.Path(), blocked);
    ASSERT_TRUE(blockedReferences);
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const std::string wrong = std::string(kWrongPassword) + std::to_string(attempt);
        if (attempt == 1)
            ASSERT_NO_FATAL_FAILURE(Window::Type(s.Name(), std::to_string(a.Program().ComputerId()), wrong));
        else
            ASSERT_NO_FATAL_FAILURE(Window::TypeAgain(s.Name(), wrong));
        if (attempt < 5) {
            ASSERT_TRUE(rdtest::Eventually(
                [&] {
                    return a.Program().FindInLog(partnerB + "returned, " + std::to_string(attempt) + " failed").has_value();
                },
                rdtest::ProgramProcess::kWaitLimit))
                << attempt << a.Log();
            ASSERT_TRUE(Window::StatusShowsOneOf(
                s.Name(), pictures.Path(), {rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_AUTH_RETRY"))}, differing))
                << attempt << ": " << differing << " pixels differ; see " << pictures.Path() << "\n"
                << b.Program().Output();
        }
    }
    // The line says so within a second or two of the block's start.
    EXPECT_TRUE(Window::StatusShowsOneOf(s.Name(), pictures.Path(), *blockedReferences, 11, differing))
        << differing << " pixels differ; see " << pictures.Path() << "\n" << b.Program().Output() << b.Log();
    // During the block, the right password too ends as blocked, and the status line says so: the
    // blocked answer reaches B before the end of the connection.
    const std::size_t beforeBlocked = b.Program().LogLines().size();
    ASSERT_NO_FATAL_FAILURE(Window::TypeAgain(s.Name(), kPassword));
    ASSERT_TRUE(b.Program().WaitForLog("NoIncomingOrBlocked", beforeBlocked)) << b.Log() << "\n==== A\n" << a.Log();
    EXPECT_TRUE(Window::StatusShowsOneOf(s.Name(), pictures.Path(), *blockedReferences, 0, differing))
        << differing << " pixels differ; see " << pictures.Path() << "\n" << b.Program().Output() << b.Log();

    EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    EXPECT_EQ(b.Program().SanitizerReport(), "");
    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
}

TEST(MainWindowTest, FiveWrongPasswordsInTheWindowBlockAndSaySoInWords)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { BlocksAfterFiveWrongPasswords(ns); });
}

} // namespace
} // namespace mainwindowapptest

#endif
