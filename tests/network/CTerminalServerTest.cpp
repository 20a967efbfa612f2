// The table of OS sessions: which user's session serves incoming sessions (the console user of
// logind's seat, or, on a machine without a seat, the user who runs the program), the processes a
// session holds, the events passed on to them, log-off requests, the dump, and the refresh of the
// sessions' Halvorn IDs that waits for a console user.
#include "network/CTerminalServer.h"
#include "core/BCommand.h"
#include "core/PropertyValue.h"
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

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using rdnetwork::CTerminalServer;
using namespace std::chrono_literals;

constexpr uint32_t kGui = rdhelper::CProcessConnector::ProcessType_GUI;
constexpr uint32_t kDesktop = rdhelper::CProcessConnector::ProcessType_Desktop;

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
    terminal->ProcessConnected(4001, 501, kGui);
    terminal->ProcessConnected(4002, 501, kDesktop);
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
        EXPECT_EQ(events[before], std::tuple(kGui, 501, uint32_t(c.event)));
        EXPECT_EQ(events[before + 1], std::tuple(kDesktop, 501, uint32_t(c.event)));
    }
}

TEST_F(SessionTableTest, ASessionWithoutDesktopProcessHasItsEventsGoToTheConsoleSessionsOne)
{
    terminal->Start(); // console session 501
    terminal->ProcessConnected(4002, 501, kDesktop);
    terminal->ProcessConnected(5001, 502, kGui);
    terminal->SetDetailedStateForTesting(502, 7);

    terminal->SendStatusInfo(502, true, true);
    EXPECT_EQ(StatusEvents(), (std::vector{std::tuple(kGui, 502, 7u), std::tuple(kDesktop, 501, 7u)}));

    // Only to the side asked for, and only to a process that is still connected.
    terminal->ProcessTerminated(5001);
    terminal->SendStatusInfo(502, true, false);
    EXPECT_EQ(StatusEvents().size(), 2u);
    terminal->SendStatusInfo(600, true, true);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SessionInfo for session 600 not found!"), 1);
}

TEST_F(SessionTableTest, ConnectedProcessesAreRecordedAndForgottenByTheirProcessID)
{
    terminal->ProcessConnected(4001, 501, kGui, {L"15.1", L"full", L"de", true, 3, 4});
    terminal->ProcessConnected(4002, 501, 8192);
    terminal->ProcessConnected(4003, 502, 8193);

    const auto record = terminal->GetSessionInfo(501);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->HalvornID, kMachineId);
    EXPECT_EQ(record->Gui.GUILanguage, L"de");
    EXPECT_TRUE(record->Gui.HideOnlineState);
    EXPECT_EQ(record->Gui.ExtendedFeatureFlags, 4u);
    EXPECT_EQ(terminal->GetStartedProcessID(501, kGui), 4001);
    EXPECT_EQ(terminal->GetStartedProcessID(501, 8192), 4002) << "any type below 8193 is recorded";
    EXPECT_TRUE(terminal->IsProcessConnected(501, kGui));
    EXPECT_TRUE(terminal->HasGUI(501));
    EXPECT_FALSE(terminal->GUIProcessStartedByService(501)) << "a process that connected by itself";
    EXPECT_FALSE(terminal->HasDesktopProcess(501));

    EXPECT_FALSE(terminal->GetSessionInfo(502)) << "type 8193 changes nothing";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CTerminalServer::ProcessConnected() invalid processtype 8193"), 1);

    terminal->ProcessTerminated(4001);
    EXPECT_EQ(terminal->GetStartedProcessID(501, kGui), 0);
    EXPECT_FALSE(terminal->IsProcessConnected(501, kGui));
    EXPECT_EQ(terminal->GetStartedProcessID(501, 8192), 4002);
    EXPECT_TRUE(terminal->GetSessionInfo(501)) << "the record stays";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Process 4001 in session 501 has terminated"), 1);
    EXPECT_FALSE(terminal->GUIProcessStartedByService(501));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "no GUI process in session 501"), 1);
    EXPECT_FALSE(terminal->GUIProcessStartedByService(777));
    EXPECT_EQ(terminal->GetStartedProcessID(777, kGui), 0);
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
    terminal->ProcessConnected(4001, 501, kGui);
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
    terminal->ProcessConnected(4002, 501, kDesktop);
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

} // namespace
