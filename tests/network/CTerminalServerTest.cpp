// The table of OS sessions: which user's session serves incoming sessions (the console user of
// logind's seat, or, on a machine without a seat, the user who runs the program), the processes a
// session holds, the events passed on to them, log-off requests, the dump, and the refresh of the
// sessions' Halvorn IDs that waits for a console user; and the start of a session's desktop process,
// from the program next to our own, as the session's user with the session's display.
#include "network/CTerminalServer.h"
#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "core/PropertyValue.h"
#include "ipc/ProcessHandle.h"
#include "ipc/CProcessConnector.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "platform/MonotonicClock.h"
#include "platform/UserAccount.h"
#include "settings/Settings.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using rdnetwork::CTerminalServer;
using namespace std::chrono_literals;

constexpr uint32_t kGuiType = rdhelper::CProcessConnector::ProcessType_GUI;
constexpr uint32_t kDesktopType = rdhelper::CProcessConnector::ProcessType_Desktop;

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

// A table whose console user and wall clock the test sets, with a recording IPC server and
// machine settings that carry the machine's ID.
class SessionTableTest : public ::testing::Test {
protected:
    static constexpr uint32_t kMachineId = 123456789;

    SessionTableTest()
    {
        settings->SetProperty(rdhelper::Settings::kClientID, int32_t(kMachineId), true, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
    }
    ~SessionTableTest() override
    {
        terminal.reset();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::MachineSettingsInstance.Reset();
    }

    // The status events the table sent: (process types, OS session, event).
    std::vector<std::tuple<uint32_t, int, uint32_t>> StatusEvents() const
    {
        std::vector<std::tuple<uint32_t, int, uint32_t>> events;
        for (const auto& sent : ipc->SentCommands())
            if (sent.command.GetType() == CTerminalServer::kControlSessionStatusEvent)
                events.emplace_back(sent.processTypeMask, sent.session, sent.command.GetParamU32(1).value);
        return events;
    }

    rdtest::LogCapture log;
    std::atomic<int64_t> consoleUser{501};
    std::chrono::system_clock::time_point wallNow = std::chrono::system_clock::time_point(1767000000s) + 300ms;
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> ipc = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    std::unique_ptr<CTerminalServer> terminal =
        std::make_unique<CTerminalServer>([this] { return consoleUser.load(); }, [this] { return wallNow; });
};

TEST_F(SessionTableTest, OnlyLogonLogoffLockAndUnlockReachTheConnectedProcesses)
{
    struct Case {
        int event;
        bool sent;
    };
    const Case cases[] = {{0, false}, {4, false}, {5, true}, {6, true}, {7, true}, {8, true}, {9, false}};
    terminal->Start();
    terminal->ProcessConnected(4001, 501, kGuiType);
    terminal->ProcessConnected(4002, 501, kDesktopType);
    EXPECT_TRUE(StatusEvents().empty()) << "a record as this system makes it has no event to pass on";

    for (const Case& c : cases) {
        const auto before = StatusEvents().size();
        terminal->SetDetailedStateForTesting(501, c.event);
        terminal->SendStatusInfo(501, true, true);
        const auto events = StatusEvents();
        if (!c.sent) {
            EXPECT_EQ(events.size(), before) << "event " << c.event;
            continue;
        }
        ASSERT_EQ(events.size(), before + 2) << "event " << c.event;
        EXPECT_EQ(events[before], std::tuple(kGuiType, 501, uint32_t(c.event)));
        EXPECT_EQ(events[before + 1], std::tuple(kDesktopType, 501, uint32_t(c.event)));
    }
}

TEST_F(SessionTableTest, ASessionWithoutDesktopProcessHasItsEventsGoToTheConsoleSessionsOne)
{
    terminal->Start(); // console session 501
    terminal->ProcessConnected(4002, 501, kDesktopType);
    terminal->ProcessConnected(5001, 502, kGuiType);
    terminal->SetDetailedStateForTesting(502, 7);

    terminal->SendStatusInfo(502, true, true);
    EXPECT_EQ(StatusEvents(), (std::vector{std::tuple(kGuiType, 502, 7u), std::tuple(kDesktopType, 501, 7u)}));

    // Only to the side asked for, and only to a process that is still connected.
    terminal->ProcessTerminated(5001);
    terminal->SendStatusInfo(502, true, false);
    EXPECT_EQ(StatusEvents().size(), 2u);
    terminal->SendStatusInfo(600, true, true);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SessionInfo for session 600 not found!"), 1);
}

TEST_F(SessionTableTest, ConnectedProcessesAreRecordedAndForgottenByTheirProcessID)
{
    terminal->ProcessConnected(4001, 501, kGuiType, {L"15.1", L"full", L"de", true, 3, 4, {}, {}});
    terminal->ProcessConnected(4002, 501, 8192);
    terminal->ProcessConnected(4003, 502, 8193);

    const auto record = terminal->GetSessionInfo(501);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->HalvornID, kMachineId);
    EXPECT_EQ(record->Gui.GUILanguage, L"de");
    EXPECT_TRUE(record->Gui.HideOnlineState);
    EXPECT_EQ(record->Gui.ExtendedFeatureFlags, 4u);
    EXPECT_EQ(terminal->GetStartedProcessID(501, kGuiType), 4001);
    EXPECT_EQ(terminal->GetStartedProcessID(501, 8192), 4002) << "any type below 8193 is recorded";
    EXPECT_TRUE(terminal->IsProcessConnected(501, kGuiType));
    EXPECT_TRUE(terminal->HasGUI(501));
    EXPECT_FALSE(terminal->GUIProcessStartedByService(501)) << "a process that connected by itself";
    EXPECT_FALSE(terminal->HasDesktopProcess(501));

    EXPECT_FALSE(terminal->GetSessionInfo(502)) << "type 8193 changes nothing";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CTerminalServer::ProcessConnected() invalid processtype 8193"), 1);

    terminal->ProcessTerminated(4001);
    EXPECT_EQ(terminal->GetStartedProcessID(501, kGuiType), 0);
    EXPECT_FALSE(terminal->IsProcessConnected(501, kGuiType));
    EXPECT_EQ(terminal->GetStartedProcessID(501, 8192), 4002);
    EXPECT_TRUE(terminal->GetSessionInfo(501)) << "the record stays";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Process 4001 in session 501 has terminated"), 1);
    EXPECT_FALSE(terminal->GUIProcessStartedByService(501));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "no GUI process in session 501"), 1);
    EXPECT_FALSE(terminal->GUIProcessStartedByService(777));
    EXPECT_EQ(terminal->GetStartedProcessID(777, kGuiType), 0);
}

TEST_F(SessionTableTest, ACommandForIDZeroHasNoSessionAndAnUnknownIDGoesToSessionZeroFromThenOn)
{
    consoleUser = -1;
    EXPECT_EQ(terminal->GetSessionForHalvornID(0), -1);
    EXPECT_EQ(terminal->GetSessionForHalvornID(99), 0);
    consoleUser = 501;
    EXPECT_EQ(terminal->GetSessionForHalvornID(99), 0) << "remembered";
    terminal->RecordSession(501, 99);
    EXPECT_EQ(terminal->GetSessionForHalvornID(99), 501) << "the console user's record answers to it";
}

TEST_F(SessionTableTest, ARemoteLogoffIsPendingForTenSecondsOnTheWallClock)
{
    terminal->ProcessConnected(4001, 501, kGuiType);
    EXPECT_FALSE(terminal->IsRemoteLogoffPending(501)) << "never requested";

    terminal->SetRemoteLogoffTime(501, wallNow);
    wallNow += 9s;
    EXPECT_TRUE(terminal->IsRemoteLogoffPending(501));
    wallNow += 2s;
    EXPECT_FALSE(terminal->IsRemoteLogoffPending(501));

    terminal->SetRemoteLogoffTime(501, wallNow);
    terminal->SetRemoteLogoffTime(501, std::chrono::system_clock::time_point::min());
    EXPECT_FALSE(terminal->IsRemoteLogoffPending(501)) << "withdrawn";

    EXPECT_FALSE(terminal->IsRemoteLogoffPending(502));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Session 502 for remote logoff state not found."), 1);
}

TEST_F(SessionTableTest, TheDumpShowsAFreshRecordLineByLine)
{
    terminal->ProcessConnected(4002, 501, kDesktopType);
    terminal->DumpSessions();
    const std::string name = rdplatform::UserNameOfUser(501);
    const bool ownGui = ::getuid() == 501;
    const std::string expected = "SessionID=501 Name= State=WTSInit Detailed state= User=" +
                                 (name.empty() ? std::string("unknown") : name) +
                                 " Console=0 RDPClientIP= RDPClientName= HalvornID=" + std::to_string(kMachineId) +
                                 " GUIRunning=" + (ownGui ? "1" : "0") + " IsUserLoggedIn=0";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), expected), 1) << log.Text();
}

// The refresh waits for a console user on a timer of the I/O service, read on the manual clock.
TEST_F(SessionTableTest, TheRefreshRetriesWithBackOffUntilTheConsoleUserIsKnown)
{
    rdplatform::ScopedManualClock clock;
    terminal->RecordSession(501, 7);
    consoleUser = -1;

    terminal->RefreshSessionIDs();
    EXPECT_EQ(terminal->PendingRefreshDelay(), CTerminalServer::kRefreshRetryFirst);
    terminal->RefreshSessionIDs();
    EXPECT_EQ(terminal->PendingRefreshDelay(), CTerminalServer::kRefreshRetryFirst) << "no second timer";

    // Every expiry that still finds nobody waits twice as long, up to the cap.
    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < 10; ++i) {
        const auto wait = *terminal->PendingRefreshDelay();
        waits.push_back(wait);
        clock.Advance(uint64_t(wait.count()));
        const auto next = std::min(wait * 2, CTerminalServer::kRefreshRetryCap);
        ASSERT_TRUE(rdtest::Eventually([&] { return terminal->PendingRefreshDelay() == next; })) << i;
    }
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 6400ms,
                                                               10000ms, 10000ms, 10000ms}));
    EXPECT_EQ(terminal->GetSessionInfo(501)->HalvornID, 7u) << "nothing changes while nobody is known";

    consoleUser = 501;
    clock.Advance(10000);
    // The timer is released before the records change.
    ASSERT_TRUE(rdtest::Eventually([&] { return terminal->GetSessionInfo(501)->HalvornID == kMachineId; }));
    EXPECT_FALSE(terminal->PendingRefreshDelay());

    // The stop releases a waiting timer; the next unmet refresh starts again at the first wait.
    consoleUser = -1;
    terminal->RefreshSessionIDs();
    clock.Advance(100);
    ASSERT_TRUE(rdtest::Eventually([&] { return terminal->PendingRefreshDelay() == 200ms; }));
    terminal->Stop();
    EXPECT_FALSE(terminal->PendingRefreshDelay());
    terminal->RefreshSessionIDs();
    EXPECT_EQ(terminal->PendingRefreshDelay(), CTerminalServer::kRefreshRetryFirst);
}

TEST_F(SessionTableTest, WithoutAnIPCServerTheRefreshWaitsToo)
{
    rdplatform::ScopedManualClock clock;
    rdnetwork::InterProcessNetworkInstance.Reset();
    terminal->RefreshSessionIDs();
    EXPECT_EQ(terminal->PendingRefreshDelay(), CTerminalServer::kRefreshRetryFirst);
    // A table that goes while its timer waits leaves nothing behind for the worker.
    terminal.reset();
    clock.Advance(100);
}

// The desktop process's start on a table whose program folder is the test's own. A recording
// launcher stands in for the start unless a test wants the real one.
class DesktopStartTest : public SessionTableTest {
protected:
    DesktopStartTest()
    {
        ::chmod(folder.Path().c_str(), 0777);
        terminal->SetProgramFolderForTesting(folder.Path().string());
        terminal->SetSleeperForTesting([this](std::chrono::milliseconds wait) { sleeps.push_back(wait); });
        terminal->SetDesktopLauncherForTesting([this](const CTerminalServer::DesktopLaunch& launch) {
            launches.push_back(launch);
            return nextPid;
        });
    }
    ~DesktopStartTest() override
    {
        std::ofstream(Program().string() + ".stop");
    }

    fs::path Program() const { return folder.Path() / CTerminalServer::kDesktopProgram; }
    // The stub desktop program: it records its arguments, user and display, then waits for its
    // stop file.
    void InstallStub() const
    {
        std::ofstream(Program()) << "#!/bin/sh\n"
                                    "printf '%s|%s|%s\\n' \"$*\" \"$(id -u)\" \"$DISPLAY\" > \"$0.part\"\n"
                                    "mv \"$0.part\" \"$0.record\"\n"
                                    "while [ ! -e \"$0.stop\" ]; do sleep 0.05; done\n";
        ::chmod(Program().c_str(), 0755);
    }
    void ConnectGui(uint32_t session, const std::string& display)
    {
        CTerminalServer::GuiProperties gui;
        gui.Display = display;
        gui.XAuthority = "/run/user/" + std::to_string(session) + "/xauth";
        terminal->ProcessConnected(4001, session, kGuiType, gui);
    }
    CTerminalServer::ProcessEntryState DesktopState(int session) const
    {
        const auto record = terminal->GetSessionInfo(session);
        if (!record || !record->Processes.count(kDesktopType))
            return CTerminalServer::ProcessEntryState::None;
        return record->Processes.at(kDesktopType).State;
    }

    rdtest::ScratchFolder folder{fs::path("/tmp")};
    std::vector<CTerminalServer::DesktopLaunch> launches;
    std::vector<std::chrono::milliseconds> sleeps;
    int32_t nextPid = 9001;
};

std::vector<std::string> EnvironmentOf(const CTerminalServer::DesktopLaunch& launch, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& entry : launch.environment)
        if (entry.rfind(prefix, 0) == 0)
            found.push_back(entry);
    return found;
}

TEST_F(DesktopStartTest, TheConsoleTargetKeepsTheRecordsIDAndAnotherIDHoldsItUntilTheNextRefresh)
{
    InstallStub();
    ConnectGui(501, ":5");

    EXPECT_EQ(terminal->StartDesktopProcess(CTerminalServer::kConsoleTarget), 501);
    EXPECT_EQ(terminal->GetSessionInfo(501)->HalvornID, kMachineId);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, Program().string());
    EXPECT_EQ(launches[0].arguments, (std::vector<std::string>{"-IPCport", "0", "-Module", "Full"}));
    EXPECT_EQ(launches[0].uid, 501u);
    EXPECT_EQ(EnvironmentOf(launches[0], "DISPLAY="), (std::vector<std::string>{"DISPLAY=:5"}));
    EXPECT_EQ(EnvironmentOf(launches[0], "XAUTHORITY="), (std::vector<std::string>{"XAUTHORITY=/run/user/501/xauth"}));
    EXPECT_EQ(EnvironmentOf(launches[0], "PATH="), (std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin"}));
    EXPECT_EQ(DesktopState(501), CTerminalServer::ProcessEntryState::Started);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Starting desktop process for ID " + std::to_string(kMachineId) +
                                                       " in session 501"),
              1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Filename for desktop process is " + Program().string()), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Desktop process started, PID=9001"), 1);

    // A LAN caller who connects again and again before the process has connected starts no more.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(terminal->StartDesktopProcess(CTerminalServer::kConsoleTarget), 501);
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Connect to existing desktop process in session 501"), 3);
    terminal->ProcessTerminated(9001, 501);

    // Another ID takes the record, which holds the started process until it connects.
    EXPECT_EQ(terminal->StartDesktopProcess(555), 501);
    EXPECT_EQ(terminal->GetSessionInfo(501)->HalvornID, 555u);
    EXPECT_EQ(DesktopState(501), CTerminalServer::ProcessEntryState::Started);
    EXPECT_EQ(terminal->GetStartedProcessID(501, kDesktopType), 9001);

    // A second start while the first has not connected starts nothing.
    EXPECT_EQ(terminal->StartDesktopProcess(555), 501);
    EXPECT_EQ(launches.size(), 2u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Connect to existing desktop process in session 501"), 4);

    terminal->RefreshSessionIDs();
    EXPECT_EQ(terminal->GetSessionInfo(501)->HalvornID, kMachineId);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session 501 answers to " + std::to_string(kMachineId)), 1);

    // Once it has left, the next start launches a new one.
    terminal->ProcessTerminated(9001, 501);
    nextPid = 9002;
    EXPECT_EQ(terminal->StartDesktopProcess(555), 501);
    EXPECT_EQ(launches.size(), 3u);
    EXPECT_EQ(terminal->GetStartedProcessID(501, kDesktopType), 9002);
}

TEST_F(DesktopStartTest, StartsWithoutAValidRecordFailAndStartsThatCannotBeMadeStartNothing)
{
    InstallStub();
    EXPECT_EQ(terminal->StartDesktopProcess(555), -1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "StartDesktopProcess(): External connection failed for ID 555"), 1);
    EXPECT_EQ(terminal->StartDesktopProcess(CTerminalServer::kConsoleTarget), -1);

    // Three rounds, 0, 100 and 200 ms apart, with a refresh after each.
    EXPECT_EQ(terminal->StartDesktopInSession(600), -1);
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{0ms, 100ms, 200ms}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "StartDesktopInSession(): infos session 600 not found/invalid"), 1);
    // A record without an ID is valid once the refresh between the rounds has given it the machine's.
    sleeps.clear();
    terminal->RecordSession(700, 0);
    EXPECT_EQ(terminal->StartDesktopInSession(700), 700);
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{0ms}));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(DesktopState(700), CTerminalServer::ProcessEntryState::None) << "recorded when it connects";

    // The console user's record is there, but no process starts.
    consoleUser = 700;
    nextPid = 0;
    EXPECT_EQ(terminal->StartDesktopProcess(555), -1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Could not start the Desktop process (" + Program().string() +
                                                       " -IPCport 0 -Module Full)"),
              1);
    EXPECT_EQ(DesktopState(700), CTerminalServer::ProcessEntryState::None);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SessionID=700 "), 0) << "only a missing record dumps the table";
}

TEST_F(DesktopStartTest, AMissingProgramAsksTheGuiForTheBoxAndStartsNothing)
{
    ConnectGui(501, ":5");
    EXPECT_EQ(terminal->getPathToApplicationExe(kDesktopType), L"");
    EXPECT_EQ(terminal->StartDesktopProcess(555), -1);
    EXPECT_TRUE(launches.empty());
    // The recording server has no GUI connected, so it says so instead of sending the box; the
    // box is no server message, so its ID is 0.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "No GUI for message box (ID: 0)."), 1)
        << log.Text();
    EXPECT_EQ(DesktopState(501), CTerminalServer::ProcessEntryState::None);

    // Only the desktop process has a program, and only an executable file counts.
    std::ofstream(Program()) << "#!/bin/sh\n";
    EXPECT_EQ(terminal->getPathToApplicationExe(kDesktopType), L"");
    ::chmod(Program().c_str(), 0755);
    EXPECT_EQ(terminal->getPathToApplicationExe(kDesktopType), rdhelper::Utf8ToWString(Program().string()));
    EXPECT_EQ(terminal->getPathToApplicationExe(kGuiType), L"");
}

TEST(DesktopArgumentsTest, TheModuleWordFollowsTheRunningModule)
{
    const uint32_t held = rdhelper::GetModuleType();
    const auto split = [](uint16_t port) {
        std::vector<std::wstring> arguments =
            rdhelper::ProcessHandle::SplitArguments(CTerminalServer::DesktopArgumentText(port));
        return arguments;
    };
    struct Case {
        uint32_t module;
        uint16_t port;
        std::vector<std::wstring> arguments;
    };
    const Case cases[] = {{2, 6039, {L"-IPCport", L"6039", L"-Module", L"OV"}},
                          {10, 6039, {L"-IPCport", L"6039", L"-Module", L"PQ"}},
                          {4, 5939, {L"-IPCport", L"5939", L"-Module", L"Host"}},
                          {1, 5939, {L"-IPCport", L"5939", L"-Module", L"Full"}}};
    for (const Case& c : cases) {
        rdhelper::SetModuleType(c.module);
        EXPECT_EQ(split(c.port), c.arguments) << c.module;
    }
    rdhelper::SetModuleType(held == 0 ? 1 : held);
}

// The real start: as root (in CI) the session is nobody's, whose user the stub then runs as.
TEST_F(DesktopStartTest, TheProgramRunsAsTheSessionsUserWithItsDisplayAndIsReapedWhenItEnds)
{
    const uint32_t user = ::geteuid() == 0 ? 65534u : uint32_t(::geteuid());
    InstallStub();
    terminal->SetDesktopLauncherForTesting({});
    consoleUser = user;
    ConnectGui(user, ":77");

    ASSERT_EQ(terminal->StartDesktopProcess(555), int(user)) << log.Text();
    const int32_t pid = terminal->GetStartedProcessID(int(user), kDesktopType);
    ASSERT_GT(pid, 0);
    const fs::path record = Program().string() + ".record";
    ASSERT_TRUE(rdtest::Eventually([&] { return fs::exists(record); })) << log.Text();
    std::string line;
    std::getline(std::ifstream(record) >> std::ws, line);
    EXPECT_EQ(line, "-IPCport 0 -Module Full|" + std::to_string(user) + "|:77");
    EXPECT_EQ(terminal->StartDesktopProcess(555), int(user));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Connect to existing desktop process in session " +
                                                       std::to_string(user)),
              1);

    // It ends without ever connecting: reaped, and its entry goes.
    std::ofstream(Program().string() + ".stop");
    ASSERT_TRUE(rdtest::Eventually([&] { return terminal->GetStartedProcessID(int(user), kDesktopType) == 0; }));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Process " + std::to_string(pid) + " in session " +
                                                       std::to_string(user) + " has terminated"),
              1);
    EXPECT_NE(::kill(pid, 0), 0) << "no zombie left";
}

// A program that ends at once, before its start has been recorded: its entry still goes, and
// the next start launches it anew instead of waiting for a process that is not there.
TEST_F(DesktopStartTest, AProgramThatEndsAtOnceLeavesNoEntryBehind)
{
    const uint32_t user = ::geteuid() == 0 ? 65534u : uint32_t(::geteuid());
    std::ofstream(Program()) << "#!/bin/sh\nexit 0\n";
    ::chmod(Program().c_str(), 0755);
    terminal->SetDesktopLauncherForTesting({});
    consoleUser = user;
    ConnectGui(user, ":77");

    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(terminal->StartDesktopProcess(555), int(user)) << log.Text();
        ASSERT_TRUE(rdtest::Eventually([&] { return terminal->GetStartedProcessID(int(user), kDesktopType) == 0; }))
            << round << "\n"
            << log.Text();
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Desktop process started"), 3);
}

} // namespace
