// The whole routed session of two built programs, as real processes on loopback: the fake master and
// the fake router, A (incoming, with its fixed session password in its settings and its desktop
// process on the test's Xvfb, which shows the test picture) and B (controlling), told at start to
// connect to A's ID with the password from its private file. The two agree on the session key
// before any partner command goes, B logs in by SRP, and A's screen reaches B as tile-array
// updates that both ends decode to the same frame; a change drawn later goes alone. A wrong
// password is refused with the partner's reasons and blocks the next attempt. Every process ends
// on SIGTERM with 0, its own end line last in its log.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "network/CommandHandlerRouting.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace screensessiontest {
namespace {

namespace fs = std::filesystem;
using rdtest::FileText;
using rdtest::IndexOf;
using rdtest::LoginEnd;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::RoutedOnline;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;
using rdtest::TerminalLines;
using rdtest::ExpectStopLineLast;

constexpr const char* kPassword = "rondel fixed 7";
constexpr const char* kWrongPassword = "not the password";
// B's ID and installation code, which the master knows: B keeps its ID from one start to the next.
constexpr uint32_t kIdB = 300000777;
constexpr uint32_t kIcB = 55667788;

enum class Negotiation { V2, V1 };

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string Both(SessionProgram& a, SessionProgram& b) { return rdtest::BothLogs(a.Program(), b.Program()); }

std::vector<std::string> ControllingArguments(const rdtest::RoutedPeers& peers, uint32_t idA, const fs::path& file)
{
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), "5941");
    arguments.insert(arguments.end(), {"-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB)});
    arguments.insert(arguments.end(), {"-ConnectTo", std::to_string(idA), "-SessionPasswordFile", file.string()});
    const std::vector<std::string> copy = rdtest::DecodedFrameCopyArguments();
    arguments.insert(arguments.end(), copy.begin(), copy.end());
    return arguments;
}

// The encryption both logs show, and that the session's first partner command on either side
// came only after it.
void ExpectEncryptionFirst(SessionProgram& a, SessionProgram& b, const rdtest::FakeRouterProcess& router, uint32_t idA,
                           uint32_t idB, Negotiation negotiation)
{
    // On the router: the session's data commands only after the negotiation's last step.
    const std::string relayed = FileText(router.Log());
    const auto firstData = relayed.find(" (106)");
    ASSERT_NE(firstData, std::string::npos) << relayed;
    if (negotiation == Negotiation::V2) {
        EXPECT_GT(firstData, relayed.rfind(" (114)")) << relayed;
        EXPECT_EQ(relayed.find(" (93)"), std::string::npos) << relayed;
    } else {
        const auto confirmation = relayed.find(" (94)");
        ASSERT_NE(confirmation, std::string::npos) << relayed;
        EXPECT_GT(firstData, confirmation) << relayed;
        EXPECT_EQ(relayed.find(" (114)"), std::string::npos) << relayed;
    }

    const std::vector<std::string> linesA = a.Program().LogLines(), linesB = b.Program().LogLines();
    std::size_t keyedA = 0, keyedB = 0;
    if (negotiation == Negotiation::V2) {
        keyedB = IndexOf(linesB, "Negotiating session encryption: server handshake received, encryption established");
        keyedA = IndexOf(linesA, "Negotiating session encryption: server handshake sent, encryption established");
        EXPECT_LT(IndexOf(linesB, "Negotiating session encryption: client hello sent to " + std::to_string(idA)),
                  keyedB);
        EXPECT_TRUE(a.Program().WaitForLog("Negotiating session encryption: client hello received from " +
                                           std::to_string(idB)))
            << a.Log();
        for (const auto* lines : {&linesA, &linesB})
            EXPECT_EQ(IndexOf(*lines, "NegotiateEncryptionV1"), lines->size());
    } else {
        keyedB = IndexOf(linesB, "Encryption confirmed by partner");
        keyedA = IndexOf(linesA, "Session key successfully decrypted, signature check ok");
        EXPECT_LT(IndexOf(linesB, "Sending encrypted session key"), keyedB);
        for (const auto* lines : {&linesA, &linesB})
            EXPECT_EQ(IndexOf(*lines, "Negotiating session encryption"), lines->size());
    }
    ASSERT_LT(keyedA, linesA.size()) << Both(a, b);
    ASSERT_LT(keyedB, linesB.size()) << Both(a, b);
    // What either side had to send before the key held back until the key was there.
    for (const auto& [lines, keyed] : {std::pair{&linesA, keyedA}, std::pair{&linesB, keyedB}})
        if (const std::size_t held = IndexOf(*lines, "::SendAllData(): encryption not ready!"); held < lines->size()) {
            EXPECT_LT(held, keyed) << Both(a, b);
        }
}

// Each process's own last line is its end line.
template <class Process>
void ExpectEndedInOrder(const Process& process, const std::string& endLine)
{
    const std::vector<std::string> own = OwnLines(process);
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own.back().find(endLine), std::string::npos) << own.back();
}

// B once more, with the password its file now holds: the network side ends the desktop process
// once its session is over, and starts a new one for the next.
void LogInAgain(SessionProgram& a, SessionProgram& b, const std::vector<std::string>& arguments,
                std::optional<rdtest::StartedDesktop>& desktop)
{
    EXPECT_TRUE(desktop->WaitForExit()) << a.Log();
    ExpectEndedInOrder(*desktop, "rondelmark-desktop: shutting down");
    const std::size_t from = a.Program().LogLines().size();
    b.StartAgain(arguments);
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktop, from));
}

void RunsTheScreenSession(rdtest::NetworkNamespace& ns, Negotiation negotiation)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    std::vector<std::string> routerOptions;
    if (negotiation == Negotiation::V1)
        routerOptions = {"--clear-capabilities", std::to_string(rdnetwork::CommandHandlerRouting::kCapabilityNegotiationV2)};
    rdtest::RoutedPeers peers(routerOptions, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)});
    SessionProgram a(
        rdtest::RoutedOnlineArguments(peers.master.Port(), "5940"),
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        xvfb.Name());
    ASSERT_TRUE(RoutedOnline(a)) << a.Program().Output() << a.Log();
    const uint32_t idA = a.Program().ComputerId();
    ASSERT_TRUE(a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << a.Log();

    // B's password file, its own and private, outside its home.
    rdtest::SessionPasswordFile passwordFile(kPassword, SessionProgram::User());
    const std::vector<std::string> arguments = ControllingArguments(peers, idA, passwordFile.Path());
    SessionProgram b(arguments);
    // A's program starts the desktop process of its user's session, on the test's display, for B.
    std::optional<rdtest::StartedDesktop> desktopRun;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktopRun));
    const rdtest::StartedDesktop& desktop = *desktopRun;
    ASSERT_EQ(LoginEnd(b.Program()), "rondelmark: logged in to " + std::to_string(idA)) << Both(a, b);
    const uint32_t idB = kIdB;
    ASSERT_NO_FATAL_FAILURE(ExpectEncryptionFirst(a, b, peers.router, idA, idB, negotiation));
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectLoggedInBySrp(desktop));

    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(a.Program(), b.Program(), desktop, 1, first));
    rdtest::ExpectWholeFirstFrame(*first, desktop);
    // The picture's text-like and palette tiles went in their lossless codings, to be checked exactly.
    EXPECT_FALSE(first->kinds.at("two-colour").empty()) << a.Log();
    EXPECT_FALSE(first->kinds.at("palette").empty()) << a.Log();
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectFrameAgrees(b.Program(), desktop, 1, *first, false));
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectChangeGoesAlone(drawing, a.Program(), b.Program(), desktop, *first));

    const std::string partnerA = "partner " + std::to_string(idB);
    const std::string withA = " " + std::to_string(idA);
    EXPECT_EQ(TerminalLines(a.Program(), partnerA, 2),
              (std::vector<std::string>{"rondelmark: " + partnerA + " connects", "rondelmark: " + partnerA + " logged in"}))
        << a.Program().Output();

    // The desktop process ends on SIGTERM in the midst of the session, in order; the session ends
    // with it, and both terminals say so at once.
    EXPECT_TRUE(desktop.Stop()) << a.Log();
    ExpectEndedInOrder(desktop, "rondelmark-desktop: shutting down");
    EXPECT_EQ(TerminalLines(a.Program(), partnerA, 3, 2),
              std::vector<std::string>{"rondelmark: session with " + partnerA + " ended here"})
        << a.Program().Output();
    // The first of them says whom it connects to.
    EXPECT_EQ(TerminalLines(b.Program(), withA, 4, 1),
              (std::vector<std::string>{"rondelmark: session request to" + withA + " answered Success",
                                        "rondelmark: logged in to" + withA,
                                        "rondelmark: session with" + withA + " ended: the partner ended it"}))
        << b.Program().Output();
    EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    EXPECT_EQ(b.Program().SanitizerReport(), "");
    ExpectEndedInOrder(b.Program(), "rondelmark: shutting down");
    EXPECT_EQ(TerminalLines(b.Program(), "ended").size(), 1u) << b.Program().Output();
    ExpectStopLineLast(b.Program());

    if (negotiation == Negotiation::V2) {
        // A wrong password costs one attempt: the unchanged file is no new password, so the login
        // ends at once with one line, and the next login, with the right password, is not blocked.
        passwordFile.Write(kWrongPassword);
        ASSERT_NO_FATAL_FAILURE(LogInAgain(a, b, arguments, desktopRun));
        EXPECT_EQ(LoginEnd(b.Program()), "rondelmark: login to " + std::to_string(idA) + " failed: wrong password")
            << Both(a, b);
        EXPECT_EQ(Count(b.Program().Output(), "wrong password"), 1u) << b.Program().Output();
        EXPECT_EQ(Count(b.Program().Output(), "asks for the password again"), 0u) << b.Program().Output();
        // The incoming side's terminal: the refused attempt in words, once, and the partner gone.
        EXPECT_EQ(TerminalLines(a.Program(), partnerA, 6, 3),
                  (std::vector<std::string>{"rondelmark: " + partnerA + " connects",
                                            "rondelmark: " + partnerA + " refused: wrong password",
                                            "rondelmark: " + partnerA + " left"}))
            << a.Program().Output();
        // The connection it was started for failed: B ends by itself, with 1, after its line.
        EXPECT_EQ(b.Program().WaitForExit(), 1) << b.Program().Output();
        EXPECT_EQ(Count(b.Program().Output(), "login to " + std::to_string(idA) + " failed"), 1u) << b.Program().Output();
        EXPECT_EQ(Count(b.Program().Output(), "rondelmark: ending, since the connection asked for failed"), 1u)
            << b.Program().Output();

        passwordFile.Write(kPassword);
        ASSERT_NO_FATAL_FAILURE(LogInAgain(a, b, arguments, desktopRun));
        EXPECT_EQ(LoginEnd(b.Program()), "rondelmark: logged in to " + std::to_string(idA)) << Both(a, b);
        EXPECT_NE(b.Program().Output().find("rondelmark: this computer's ID is " + std::to_string(idB)), std::string::npos)
            << b.Program().Output();
        EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
        EXPECT_EQ(b.Program().SanitizerReport(), "");
        // The controlling side's own stop is no session end to report; the other side sees it leave.
        EXPECT_EQ(TerminalLines(b.Program(), "ended").size(), 0u) << b.Program().Output();
        ExpectStopLineLast(b.Program());
        EXPECT_EQ(TerminalLines(a.Program(), partnerA, 9, 6),
                  (std::vector<std::string>{"rondelmark: " + partnerA + " connects",
                                            "rondelmark: " + partnerA + " logged in",
                                            "rondelmark: " + partnerA + " left"}))
            << a.Program().Output();
        EXPECT_TRUE(desktopRun->WaitForExit()) << a.Log();
        ExpectEndedInOrder(*desktopRun, "rondelmark-desktop: shutting down");
    }

    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
    ExpectStopLineLast(a.Program());
    ExpectEndedInOrder(a.Program(), "rondelmark: shutting down");
    // No password in any log or output (A's log holds its desktop processes' lines too).
    for (const std::string& text : {a.Log(), a.Program().Output(), b.Log(), b.Program().Output()})
        for (const char* password : {kPassword, kWrongPassword})
            EXPECT_EQ(text.find(password), std::string::npos) << password;
}

// A program without a display: its desktop process says so once and stays, and refuses each
// partner at its login, before any password, telling it why; the partner's terminal gives the
// reason, and its program ends with 1, as for any connection that fails.
void RefusesWithoutADisplay(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)});
    SessionProgram a(
        rdtest::RoutedOnlineArguments(peers.master.Port(), "5940"),
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        {}, false, false, {}, true);
    ASSERT_TRUE(RoutedOnline(a)) << a.Program().Output() << a.Log();
    const uint32_t idA = a.Program().ComputerId();
    rdtest::SessionPasswordFile passwordFile(kPassword, SessionProgram::User());
    const std::vector<std::string> arguments = ControllingArguments(peers, idA, passwordFile.Path());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::size_t from = attempt == 0 ? 0 : a.Program().LogLines().size();
        SessionProgram b(arguments);
        EXPECT_EQ(LoginEnd(b.Program()),
                  "rondelmark: login to " + std::to_string(idA) +
                      " refused: authentication failed (the partner rejected the login) (reason 6): The "
                      "partner's computer has no screen to show: Rondelmark runs there without a display.")
            << Both(a, b);
        EXPECT_EQ(b.Program().WaitForExit(), 1) << b.Program().Output();
        EXPECT_EQ(b.Program().SanitizerReport(), "");
        // No password was asked for: the refusal came before it.
        const std::vector<std::string> linesA = a.Program().LogLines();
        EXPECT_TRUE(rdtest::TextAfterFrom(linesA, "Login: connection not allowed, no screen to show", from)) << a.Log();
        EXPECT_FALSE(rdtest::TextAfterFrom(linesA, "the partner proved", from)) << a.Log();
    }
    // The network side starts a desktop process for each partner: each said it once, at its start.
    EXPECT_EQ(Count(a.Program().Output(), "rondelmark-desktop: no X display to show: DISPLAY is not set; partners "
                                          "cannot be shown this screen\n"),
              2u)
        << a.Program().Output();
    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
}

TEST(ScreenSessionTest, WithoutADisplayEachPartnerIsRefusedAndToldThatNoScreenCanBeShown)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { RefusesWithoutADisplay(ns); });
}

TEST(ScreenSessionTest, TwoProgramsRunAnEncryptedSessionThatCarriesTheScreenAndRefusesWrongPasswords)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { RunsTheScreenSession(ns, Negotiation::V2); });
}

TEST(ScreenSessionTest, WithoutTheSecondNegotiationTheSessionCarriesTheScreenUnderTheFirst)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { RunsTheScreenSession(ns, Negotiation::V1); });
}

} // namespace
} // namespace screensessiontest

#endif
