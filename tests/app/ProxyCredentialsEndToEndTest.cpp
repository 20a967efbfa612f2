// A proxy that wants credentials, as a person meets it: the built program reaches its servers only
// through a tinyproxy that asks for a user name and password (Basic authentication). The program's connection that meets the proxy's demand waits for one question
// to the console user's GUI; its dialog comes up on the program's X display, a person types the
// credentials into it with xdotool, and the connections go through the proxy with them from then
// on. Nothing asks twice, and the password reaches neither the program's log nor its output.
#include "app/RoutedPrograms.h"
#include "support/DisplayTool.h"
#include "support/LogLines.h"
#include "support/Tinyproxy.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace proxycredentialsendtoendtest {
namespace {

constexpr const char* kProxyUser = "officeuser";
constexpr const char* kProxyPassword = "proxy5813pw";
constexpr const char* kAsked = "CInterProcessNetwork::ShowProxyDialog: asking OS session";
// The dialog's window title (ProxyAuthentificationController::kWindowTitle).
constexpr const char* kDialogTitle = "Proxy authentication";
constexpr const char* kGiven = "CInterProcessNetwork: proxy credentials given; ";

// The person at the dialog: focus it, the user name, Tab, the password, Return for OK.
void TypeIntoTheDialog(const std::string& display)
{
    const std::string title = std::string("^") + kDialogTitle + "$";
    const std::vector<std::vector<std::string>> steps = {
        {"search", "--sync", "--name", title, "windowfocus", "--sync", "%1"},
        {"type", "--delay", "20", kProxyUser},
        {"key", "Tab"},
        {"type", "--delay", "20", kProxyPassword},
        {"key", "Return"}};
    for (std::vector<std::string> step : steps) {
        step.insert(step.begin(), "xdotool");
        ASSERT_EQ(rdtest::RunOnDisplay(step, display), 0) << step[1];
    }
}

int Count(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// How many connections the answer resumed, from its line; 0 without one.
int ResumedConnections(const std::vector<std::string>& lines)
{
    const std::regex given(std::string(kGiven) + "([0-9]+) waiting connection");
    for (const std::string& line : lines)
        if (std::smatch match; std::regex_search(line, match, given))
            return std::stoi(match[1]);
    return 0;
}

void GoesThroughTheProxyWithTheTypedCredentials(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer screen{"800x600x24"};
    if (!screen.Available())
        GTEST_SKIP() << "no X server for the test: " << screen.Problem();
    rdtest::RoutedPeers peers;
    // The connectivity check pings the configured server at the tunnel's port 443.
    rdtest::FakeRouterProcess pingServer(RD_FAKE_ROUTER_PATH, {"--port", "443"});
    rdtest::Tinyproxy proxy;
    if (const std::string problem = proxy.Start({443, rdtest::kRoutedRouterPort, peers.master.Port()}, kProxyUser,
                                                kProxyPassword);
        !problem.empty())
        GTEST_SKIP() << problem;

    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), "5942");
    // Tunnelled through the proxy (CONNECT), and only through it: on loopback the direct way would
    // work as well.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-AllowedConnectionProtocols" || arguments[i] == "-ConnectionProtocol")
            arguments[i + 1] = "4";
    arguments.insert(arguments.end(), {"-Proxy_Type", "2", "-Proxy_IP", "127.0.0.1:" + std::to_string(proxy.Port()),
                                       "-ForceManualProxy", "YES"});
    rdtest::SessionProgram program(arguments, {}, screen.Name(), true, true);

    ASSERT_TRUE(program.Program().WaitForLog(kAsked)) << program.Program().Output() << program.Log();
    TypeIntoTheDialog(screen.Name());
    if (::testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "no dialog to type into\n" << program.Log();
        return;
    }
    ASSERT_TRUE(program.Program().WaitForLog(kGiven)) << program.Log();
    const std::size_t given = *program.Program().FindInLog(kGiven);
    // Through the proxy with them: it opens tunnels for the program from now on (the connectivity
    // check's, then the master login's), and refuses none.
    EXPECT_TRUE(rdtest::Eventually([&] { return Count(proxy.Log(), "Established connection to host") >= 2; },
                                   rdtest::ProgramProcess::kWaitLimit))
        << proxy.Log() << program.Log();

    const std::vector<std::string> lines = program.Program().LogLines();
    const std::vector<std::string> after(lines.begin() + std::ptrdiff_t(given), lines.end());
    EXPECT_EQ(rdtest::CountContaining(after, "response 407"), 0) << program.Log();
    EXPECT_EQ(rdtest::CountContaining(lines, kAsked), 1) << program.Log();
    // The program's start-up meets the proxy with one connection at a time (the connectivity
    // check first, the master login after it): the answer resumes the one that waits, and the
    // later ones take the credentials without asking.
    EXPECT_GE(ResumedConnections(lines), 1) << program.Log();
    EXPECT_EQ(rdtest::CountContaining(lines, "no answer within"), 0);

    EXPECT_EQ(program.Program().Stop(), 0) << program.Program().Output();
    EXPECT_EQ(program.Program().SanitizerReport(), "");
    for (const std::string& text : {program.Log(), program.Program().Output()})
        EXPECT_EQ(text.find(kProxyPassword), std::string::npos);
}

TEST(ProxyCredentialsEndToEndTest, TheConsoleUserIsAskedOnceAndTheConnectionsGoThroughWithTheTypedAnswer)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { GoesThroughTheProxyWithTheTypedCredentials(ns); });
}

} // namespace
} // namespace proxycredentialsendtoendtest

#endif
