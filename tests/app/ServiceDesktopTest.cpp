// The desktop process as the service starts it: rondelmarkd of the installed edition online through
// the fake master and router, the agent of a user session (rondelmark -RunAsAgent YES) on the test's
// Xvfb, and a stand-alone program that connects to the machine's ID. The service starts
// rondelmark-desktop in the agent's session, as the agent's user, on the display the agent named in
// its link (the machine has no logind session, and the service itself has no display); that process
// logs the partner in and carries the Xvfb's screen. A second start while the first process has not
// linked yet finds it; without the desktop program the agent's GUI is asked for the box and the
// session ends.
#include "app/AgentMachine.h"
#include "app/RoutedPrograms.h"
#include "app/ServiceWithAgent.h"
#include "app/SessionOfAnotherUser.h"
#include "app/SessionPrograms.h"
#include "core/TextConversion.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/ServiceProcess.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"
#include "ui/qt/shell/QtMainWindowView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(RD_SERVICE_PATH) && defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace servicedesktoptest {
namespace {

namespace fs = std::filesystem;
using rdtest::AgentMachine;
using rdtest::FileText;
using rdtest::LoginEnd;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::ServiceProcess;
using rdtest::SessionProgram;

constexpr const char* kPassword = "service fixed 7";
// The supporters' IDs and installation codes, which the master knows.
constexpr uint32_t kIdB = 300000779;
constexpr uint32_t kIcB = 55667790;
constexpr uint32_t kIdC = 300000780;
constexpr uint32_t kIcC = 55667791;

std::string Machine(uint32_t id, uint32_t ic) { return std::to_string(id) + ":" + std::to_string(ic); }

// The machine of the service and its agent, online through the fake master, on the test's Xvfb.
class ServiceMachine : public rdtest::ServiceWithAgent {
public:
    // The service runs as the installed edition, with the desktop program beside it as `settings`
    // say; the agent runs as `agentUser` (the test's own, or nobody), whose session is the one at
    // the seat.
    ServiceMachine(const rdtest::RoutedPeers& peers, const std::string& display, uid_t agentUser,
                   ServiceProcess::Settings settings)
        : ServiceWithAgent(ProgramProcess::HomeParent(), WritePassword, Online(peers.master.Port(), std::move(settings)),
                           display, agentUser)
    {
        if (Port() != 0)
            StartAgent({}, nullptr);
    }

    // The agent is linked, the service online with the machine's ID.
    bool Online(std::string& problem)
    {
        if (Port() == 0 || !AgentIfStarted()) {
            problem = "the service does not serve\n" + Service().Process().Output();
            return false;
        }
        if (!rdtest::LinkedAndOnline(Service(), Agent())) {
            problem = Log() + "\n----\n" + FileText(Agent().LogFile()) + Agent().Output();
            return false;
        }
        return true;
    }

    std::string Log() const { return FileText(ServiceOfMachine().Process().LogFile()); }

private:
    // The service's own user's settings hold the fixed session password: a desktop process of
    // that user takes the service's folders.
    static void WritePassword(const fs::path& home)
    {
        rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), ::geteuid());
    }
    static ServiceProcess::Settings Online(uint16_t masterPort, ServiceProcess::Settings settings)
    {
        settings.integers.insert({{"MasterPort", masterPort},
                                  {"AllowedConnectionProtocols", 8},
                                  {"LanAcceptServerPort", 5940},
                                  {"Reboot_Autostart_Set", 1}});
        settings.texts.insert({"Gatewayname", "127.0.0.1"});
        settings.flags.insert({"UseTestMasterKeys", true});
        // As root the user's values are the machine-wide domain's, which is the service's file.
        if (::geteuid() == 0)
            settings.data.insert({rdhelper::WStringToUtf8(rdgui::CServerGUI::kFixedPassword),
                                  rdtest::FixedSessionPasswordData(rdhelper::Utf8ToWString(kPassword))});
        return settings;
    }
};

std::vector<std::string> SupporterArguments(const rdtest::RoutedPeers& peers, uint32_t id, uint32_t ic, uint32_t target,
                                            const fs::path& passwordFile, const char* lanPort)
{
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), lanPort);
    arguments.insert(arguments.end(), {"-ClientID", std::to_string(id), "-ClientIC", std::to_string(ic), "-ConnectTo",
                                       std::to_string(target), "-SessionPasswordFile", passwordFile.string()});
    const std::vector<std::string> copy = rdtest::DecodedFrameCopyArguments();
    arguments.insert(arguments.end(), copy.begin(), copy.end());
    return arguments;
}

// The desktop process that the service started after the first `from` lines of its log: its PID
// as the log names it, its four arguments, and (unless `linked` is false) its link back as
// process type 4.
void WaitForServiceDesktop(ServiceMachine& machine, std::optional<rdtest::StartedDesktop>& desktop,
                           std::size_t from = 0, bool linked = true)
{
    ProgramProcess& service = machine.Service().Process();
    ASSERT_NO_FATAL_FAILURE(
        rdtest::WaitForServiceDesktopStart(service, service, desktop, from, [&] { return machine.Log(); }));
    const std::string pid = std::to_string(desktop->Pid());
    if (!linked)
        return;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            const auto own = rdtest::OwnLines(*desktop);
            return rdtest::IndexOf(own, "rondelmark-desktop: linked to the network side as process type 4") < own.size() ||
                   machine.Log().find("process " + pid + " of type 4 in OS session") != std::string::npos;
        },
        ProgramProcess::kWaitLimit))
        << machine.Log();
    const std::vector<std::string> words = desktop->CommandLine();
    ASSERT_EQ(words.size(), 5u) << machine.Log();
    EXPECT_EQ(fs::path(words[0]).filename(), "rondelmark-desktop");
    EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()),
              (std::vector<std::string>{"-IPCport", std::to_string(machine.Port()), "-Module", "Full"}));
}

// The agent's host panel comes up with the session at the top right of its screen, where the
// desktop process captures it too.
using WideScreen = rdtest::ScreenBesideThePanel;
constexpr uint32_t kScreenColumns = WideScreen::kColumns;

// The first frame carried the whole screen, both ends decoded it alike, and the supporter's copy
// holds the picture where it was drawn, tile by tile as it was coded.
void ExpectPictureInFirstFrame(ProgramProcess& supporter, const rdtest::StartedDesktop& desktop,
                               const rdtest::SentFrame& first)
{
    EXPECT_EQ(first.tiles, kScreenColumns * ScreenPicture::kRows) << FileText(desktop.LogFile());
    rdtest::ExpectWholeFirstFrame(WideScreen::PictureTiles(first), desktop);
    const std::string decoded = rdtest::DecodedFrameLine(supporter.LogLines(), 1);
    ASSERT_FALSE(decoded.empty()) << FileText(supporter.LogFile());
    EXPECT_EQ(rdtest::DecodedFrameLine(rdtest::OwnLines(desktop), 1), decoded) << FileText(desktop.LogFile());
    const std::optional<rdtest::FrameImage> image = rdtest::WaitForFrameCopy(supporter.Home(), 1);
    ASSERT_TRUE(image) << FileText(supporter.LogFile());
    ASSERT_EQ(image->width, kScreenColumns * ScreenPicture::kTile);
    ASSERT_EQ(image->height, ScreenPicture::kHeight);
    EXPECT_EQ(rdtest::TileMismatches([&](uint32_t x, uint32_t y) { return image->At(x, y); }, rdtest::PictureOf(false),
                                     WideScreen::PictureTiles(first)),
              std::vector<std::string>{});
}

// The service starts the desktop process in the agent's session as the agent's user, on the
// agent's display; it logs the supporter in and shows it the Xvfb's picture.
void StartsInTheAgentsSession(rdtest::NetworkNamespace& ns, bool carriesScreen)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb{WideScreen::Size()};
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    rdtest::RoutedPeers peers({}, {"--machine", Machine(kIdB, kIcB)});
    ServiceMachine machine(peers, xvfb.Name(), ::geteuid(), {});
    std::string problem;
    ASSERT_TRUE(machine.Online(problem)) << problem;
    // The agent's window, shown at the screen's corner, would hide the picture.
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--sync", "--onlyvisible", "--name",
                                    std::string("^") + rdgui::QtMainWindowView::kTitle + "$", "windowunmap",
                                    "--sync", "%@"},
                                   xvfb.Name()),
              0);
    ScreenPicture::Draw(drawing);

    const rdtest::SessionPasswordFile password(kPassword, SessionProgram::User());
    SessionProgram b(SupporterArguments(peers, kIdB, kIcB, machine.Id(), password.Path(), "5941"));
    std::optional<rdtest::StartedDesktop> started;
    ASSERT_NO_FATAL_FAILURE(WaitForServiceDesktop(machine, started));
    const rdtest::StartedDesktop& desktop = *started;
    EXPECT_EQ(rdtest::ProcessStatusField(desktop.Pid(), "Uid:"), std::to_string(::geteuid()));
    // The display comes from the agent's link: the service has none of its own.
    EXPECT_EQ(rdtest::ProcessEnvironment(machine.Service().Process().Pid(), "DISPLAY"), std::nullopt);
    EXPECT_EQ(rdtest::ProcessEnvironment(desktop.Pid(), "DISPLAY"), xvfb.Name());
    const std::string log = machine.Log();
    EXPECT_NE(log.find("Starting desktop process for ID " + std::to_string(machine.Id()) + " in session " +
                       std::to_string(::geteuid())),
              std::string::npos)
        << log;

    if (!carriesScreen) {
        // The login ends either way before the supporter goes.
        EXPECT_FALSE(LoginEnd(b.Program()).empty()) << b.Program().Output();
        EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
        EXPECT_TRUE(desktop.WaitForExit()) << machine.Log();
        machine.StopAndExpectCleanExits();
        return;
    }
    ASSERT_EQ(LoginEnd(b.Program()), "rondelmark: logged in to " + std::to_string(machine.Id()))
        << machine.Log() << b.Log() << b.Program().Output();
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectLoggedInBySrp(desktop));
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(machine.Service().Process(), b.Program(), desktop, 1, first));
    ASSERT_NO_FATAL_FAILURE(ExpectPictureInFirstFrame(b.Program(), desktop, *first));
    // The desktop process's hand-over reaches the agent's interface as a new incoming session.
    EXPECT_TRUE(machine.Agent().WaitForLog("SessionManagerServer: new server session, sessionID = "))
        << FileText(machine.Agent().LogFile());

    EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    EXPECT_EQ(b.Program().SanitizerReport(), "");
    EXPECT_TRUE(desktop.WaitForExit()) << machine.Log();
    // The session's end reaches the interface's session too.
    EXPECT_TRUE(machine.Agent().WaitForLog("SessionManagerServer: session ")) << FileText(machine.Agent().LogFile());
    machine.StopAndExpectCleanExits();
    for (const std::string& text : {machine.Log(), machine.Service().Process().Output(), b.Log()})
        EXPECT_EQ(text.find(kPassword), std::string::npos);
}

TEST(ServiceDesktopTest, TheServiceStartsTheDesktopProcessInTheAgentsSessionOnItsDisplay)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { StartsInTheAgentsSession(ns, false); });
}

TEST(ServiceDesktopTest, TheDesktopProcessOfTheAgentsSessionCarriesItsScreen)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { StartsInTheAgentsSession(ns, true); });
}

// An agent of another user than the service's: the desktop process runs as that user, on the
// display its agent named.
void RunsAsTheAgentsUser(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb;
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::RoutedPeers peers({}, {"--machine", Machine(kIdB, kIcB)});
    ServiceProcess::Settings settings;
    settings.desktop = ServiceProcess::Settings::Desktop::Copied;
    ServiceMachine machine(peers, xvfb.Name(), ProgramProcess::kNobody, settings);
    std::string problem;
    ASSERT_TRUE(machine.Online(problem)) << problem;
    ASSERT_EQ(machine.Agent().Uid(), ProgramProcess::kNobody);

    const rdtest::SessionPasswordFile password(kPassword, SessionProgram::User());
    SessionProgram b(SupporterArguments(peers, kIdB, kIcB, machine.Id(), password.Path(), "5941"));
    std::optional<rdtest::StartedDesktop> started;
    ASSERT_NO_FATAL_FAILURE(WaitForServiceDesktop(machine, started));
    const rdtest::StartedDesktop& desktop = *started;
    EXPECT_EQ(rdtest::ProcessStatusField(desktop.Pid(), "Uid:"), std::to_string(ProgramProcess::kNobody));
    EXPECT_EQ(rdtest::ProcessEnvironment(desktop.Pid(), "DISPLAY"), xvfb.Name());
    EXPECT_TRUE(machine.Service().Process().FindInLog("process " + std::to_string(desktop.Pid()) +
                                                      " of type 4 in OS session " +
                                                      std::to_string(ProgramProcess::kNobody) + " connected"))
        << machine.Log();

    const std::string end = LoginEnd(b.Program());
    EXPECT_FALSE(end.empty()) << b.Program().Output();
    // A failed login ends the supporter by itself.
    if (end.rfind("rondelmark: logged in", 0) == 0)
        EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    else
        EXPECT_EQ(b.Program().WaitForExit(), 1) << b.Program().Output();
    EXPECT_EQ(b.Program().SanitizerReport(), "");
    EXPECT_TRUE(desktop.WaitForExit()) << machine.Log();
    machine.StopAndExpectCleanExits();
}

TEST(ServiceDesktopTest, TheDesktopProcessRunsAsTheAgentsUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "an agent of another user needs root to be made (CI runs as root)";
    rdtest::RunInOwnNetworkNamespace(RunsAsTheAgentsUser);
}

// A second supporter while the desktop process that the first one's session started has not linked
// yet (its program waits for the test's word before it runs) finds that process: one start.
void FindsTheDesktopProcessStillLinking(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb;
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::RoutedPeers peers({}, {"--machine", Machine(kIdB, kIcB), "--machine", Machine(kIdC, kIcC)});
    const rdtest::ScratchFolder gateFolder(ProgramProcess::HomeParent());
    const fs::path gate = gateFolder.Path() / "go";
    ServiceProcess::Settings settings;
    settings.desktop = ServiceProcess::Settings::Desktop::Script;
    settings.desktopScript = "#!/bin/sh\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.1; done\nexec '" +
                             std::string(RD_DESKTOP_PATH) + "' \"$@\"\n";
    ServiceMachine machine(peers, xvfb.Name(), ::geteuid(), settings);
    std::string problem;
    ASSERT_TRUE(machine.Online(problem)) << problem;

    const rdtest::SessionPasswordFile password(kPassword, SessionProgram::User());
    SessionProgram b(SupporterArguments(peers, kIdB, kIcB, machine.Id(), password.Path(), "5941"));
    std::optional<rdtest::StartedDesktop> started;
    ASSERT_NO_FATAL_FAILURE(WaitForServiceDesktop(machine, started, 0, false));
    SessionProgram c(SupporterArguments(peers, kIdC, kIcC, machine.Id(), password.Path(), "5942"));
    ASSERT_TRUE(machine.Service().Process().WaitForLog("Connect to existing desktop process in session " +
                                                       std::to_string(::geteuid())))
        << machine.Log();

    std::ofstream(gate) << "go\n";
    ASSERT_NO_FATAL_FAILURE(WaitForServiceDesktop(machine, started));
    EXPECT_FALSE(LoginEnd(b.Program()).empty()) << b.Program().Output();
    EXPECT_FALSE(LoginEnd(c.Program()).empty()) << c.Program().Output();
    const std::string log = machine.Log();
    EXPECT_EQ(log.find("Desktop process started, PID="), log.rfind("Desktop process started, PID=")) << log;
    for (SessionProgram* supporter : {&b, &c}) {
        EXPECT_EQ(supporter->Program().Stop(), 0) << supporter->Program().Output();
        EXPECT_EQ(supporter->Program().SanitizerReport(), "");
    }
    EXPECT_TRUE(started->WaitForExit()) << machine.Log();
    machine.StopAndExpectCleanExits();
}

TEST(ServiceDesktopTest, ASecondSessionFindsTheDesktopProcessThatIsStillLinking)
{
    rdtest::RunInOwnNetworkNamespace(FindsTheDesktopProcessStillLinking);
}

// Without the desktop program beside the service the agent's GUI is sent the box request
// ("IDS_DESKTOP_START_FAILED") and shows it, and the session ends with reason 7 before anything is
// announced.
void RefusesWithoutTheDesktopProgram(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb;
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::RoutedPeers peers({}, {"--machine", Machine(kIdB, kIcB)});
    ServiceProcess::Settings settings;
    settings.desktop = ServiceProcess::Settings::Desktop::Missing;
    ServiceMachine machine(peers, xvfb.Name(), ::geteuid(), settings);
    std::string problem;
    ASSERT_TRUE(machine.Online(problem)) << problem;

    const rdtest::SessionPasswordFile password(kPassword, SessionProgram::User());
    SessionProgram b(SupporterArguments(peers, kIdB, kIcB, machine.Id(), password.Path(), "5941"));
    const std::string id = std::to_string(machine.Id());
    ASSERT_TRUE(machine.Service().Process().WaitForLog("no OS session serves target " + id)) << machine.Log();
    EXPECT_TRUE(machine.Service().Process().FindInLog("Starting desktop process for ID " + id));
    EXPECT_FALSE(machine.Service().Process().FindInLog("Filename for desktop process is"));
    EXPECT_FALSE(machine.Service().Process().FindInLog("Desktop process started"));
    // The box request (class 1, type 4) reached the agent, whose GUI shows it.
    EXPECT_TRUE(machine.Agent().WaitForLog("showing message box 0 'IDS_DESKTOP_START_FAILED'"))
        << FileText(machine.Agent().LogFile());
    EXPECT_FALSE(machine.Agent().FindInLog("ProcessControlCommand Command 4 ")) << FileText(machine.Agent().LogFile());
    EXPECT_EQ(b.Program().Output().find("logged in to"), std::string::npos) << b.Program().Output();

    EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    EXPECT_EQ(b.Program().SanitizerReport(), "");
    machine.StopAndExpectCleanExits();
}

TEST(ServiceDesktopTest, WithoutTheDesktopProgramTheAgentIsAskedForTheBoxAndTheSessionEnds)
{
    rdtest::RunInOwnNetworkNamespace(RefusesWithoutTheDesktopProgram);
}

} // namespace
} // namespace servicedesktoptest

#endif
