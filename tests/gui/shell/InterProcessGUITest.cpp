// The interface's end of the IPC link: its starts, the routing of what the service sends to the
// dispatchers of the classes, the refusal of its version, and the rebuild of a lost link.
#include "gui/shell/InterProcessGUI.h"

#include "core/BCommand.h"
#include "ipc/CIOService.h"
#include "ipc/IpcHandshake.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformationManager.h"
#include "platform/MonotonicClock.h"
#include "platform/SystemdControl.h"
#include "session/CEventHub.h"
#include "session/CRDMessageBoxHandler.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettingsKeys.h"
#include "session/CEventProperties.h"
#include "session/EventType.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingMessageBox.h"
#include "support/RecordingProgram.h"
#include "support/TestUserSettings.h"
#include "settings/Settings.h"
#include "settings/UserSettingsKeys.h"
#include "GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace guilinktest {
namespace {

using rdgui::InterProcessGUI;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdtest::MakeCommand;
using rdtest::RecordingGuiHandler;
namespace DisconnectIpcParam = rdinterprocessbase::DisconnectIpcParam;
namespace IpcControl = rdinterprocessbase::IpcControl;

constexpr uint8_t kControl = BCommand::ClassIpcControl;
constexpr uint8_t kSessionControl = BCommand::ClassSessionControl;
constexpr uint8_t kAccount = BCommand::ClassAccount;
constexpr uint8_t kMeeting = BCommand::ClassMeeting;

BCommand Disconnect(uint32_t reason, uint32_t processType)
{
    BCommand command = rdinterprocessbase::MakeDisconnectIpc(reason, processType, true);
    return command;
}

class RecordingSocketTable : public rdshared::IPseudoSocketTable {
public:
    bool ReceiveCommand(uint32_t socketId, const BCommand&) override
    {
        std::lock_guard lock(mutex);
        received.push_back(socketId);
        return false;
    }
    std::vector<uint32_t> Received()
    {
        std::lock_guard lock(mutex);
        return received;
    }
    bool MarkClosed(uint32_t socketId, bool value) override
    {
        std::lock_guard lock(mutex);
        closed.emplace_back(socketId, value);
        return true;
    }
    std::vector<std::pair<uint32_t, bool>> Closed()
    {
        std::lock_guard lock(mutex);
        return closed;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<uint32_t, bool>> closed;
    std::vector<uint32_t> received;
};

class GuiLinkTest : public testing::Test {
protected:
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
};

// The stand-alone program: the network side runs in this process and the handshake goes over an
// in-process pair.
TEST_F(GuiLinkTest, TheInProcessLinkReachesInitializedWithTheNetworkSide)
{
    auto machine = std::make_shared<rdnetwork::MachineSettings>();
    // The system picks the loopback port: the test needs only the in-process pair.
    machine->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), false, rdhelper::ChangedByLogic);
    rdnetwork::MachineSettingsInstance.Set(machine);
    rdnetwork::RDSessionInformationManager::CreateInstance();
    auto terminal = std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    rdnetwork::CTerminalServer::SetInstance(terminal);
    auto network = std::make_shared<rdnetwork::CInterProcessNetwork>();
    rdnetwork::InterProcessNetworkInstance.Set(network);
    network->Start(rdnetwork::kNetworkModeStandAlone);

    const auto link = InterProcessGUI::Create();
    EXPECT_TRUE(link->StartIntraProcessConnection());
    EXPECT_EQ(link->GetState(), InterProcessBase::Initialized);
    EXPECT_EQ(Logged("Starting intra process connection"), 1);
    EXPECT_EQ(network->GetProcessTypesOfOSSession(int(rdhelper::GetCurrentUserID())),
              InterProcessBase::ProcessTypeService | InterProcessBase::ProcessTypeGUI);

    link->DisconnectInProcess();
    network->Stop();
    rdnetwork::InterProcessNetworkInstance.Reset();
    rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
    rdnetwork::CTerminalServer::SetInstance(nullptr);
    rdnetwork::MachineSettingsInstance.Reset();
}

TEST_F(GuiLinkTest, WithoutANetworkSideTheInProcessStartFailsAtOnce)
{
    rdnetwork::InterProcessNetworkInstance.Reset();
    EXPECT_FALSE(InterProcessGUI::Create()->StartIntraProcessConnection());
}

TEST_F(GuiLinkTest, TheInitIpcCarriesTheInterfacesParameters)
{
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kHideOnlineStateOfRD, true, true, rdhelper::ChangedByLogic);
    rdshared::UserSettingsInstance.Set(settings);
    // The session's display as the interface sees it, for the desktop process the service starts.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("DISPLAY", ":31", 1);
    ::setenv("XAUTHORITY", "/run/user/1000/xauth_abc", 1);
    rdtest::ScriptedGuiService service;
    service.Authenticate();
    for (const auto& [name, value] : saved)
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    rdshared::UserSettingsInstance.Reset();
    const std::vector<BCommand> init = service.TakeSent(kControl, IpcControl::InitIPC);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].GetParamU32(rdinterprocessbase::InitIpcParam::ProcessType).value,
              InterProcessBase::ProcessTypeGUI);
    EXPECT_EQ(init[0].GetParamString(4).value, settings->GetString(rdhelper::Settings::kVersion));
    EXPECT_TRUE(init[0].GetParamString(5).length) << "edition tag";
    EXPECT_TRUE(init[0].GetParamString(6).length) << "language";
    EXPECT_TRUE(init[0].GetParamBool(7).value);
    EXPECT_EQ(init[0].GetParamU32(14).value, rdclientbase::GetClientFeatureFlags(*settings));
    EXPECT_TRUE(init[0].GetParamU32(14).value & 0x100000) << "the hidden online state";
    EXPECT_TRUE(init[0].GetParamU32(15).length);
    EXPECT_EQ(init[0].GetParamString(rdinterprocessbase::InitIpcParam::Display).value, L":31");
    EXPECT_EQ(init[0].GetParamString(rdinterprocessbase::InitIpcParam::XAuthority).value, L"/run/user/1000/xauth_abc");
}

// A desktop process that announces itself is given every user setting.
TEST_F(GuiLinkTest, ADesktopProcessThatAnnouncesItselfGetsTheUserSettings)
{
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    rdtest::ScriptedGuiService service;
    rdshared::InterProcessSharedInstance.Set(service.link);
    service.Initialize();
    service.TakeSent(kControl, rdshared::UserSettings::SettingsCommandType);
    BCommand desktop = rdinterprocessbase::MakeIpcControl(IpcControl::InitIPC);
    desktop.SetParamU32(rdinterprocessbase::InitIpcParam::ProcessType, InterProcessBase::ProcessTypeDesktop);
    desktop.SetParamU32(InterProcessBase::ParamSenderType, InterProcessBase::ProcessTypeDesktop);
    service.Deliver(desktop);
    const std::vector<BCommand> pushed = service.TakeSent(kControl, rdshared::UserSettings::SettingsCommandType);
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
    EXPECT_GT(pushed.size(), 10u);
    for (const BCommand& command : pushed)
        EXPECT_EQ(command.GetParamU32(InterProcessBase::ParamDestination).value, InterProcessBase::ProcessTypeDesktop);
}

// Reason 8 is the service's refusal of this version: the blocking connect returns false, with
// both versions in the log, and no other port is tried.
TEST_F(GuiLinkTest, TheServicesRefusalOfTheVersionEndsTheConnect)
{
    rdtest::FakeServiceOptions options;
    options.disconnectReason = rdinterprocessbase::DisconnectReason::IncompatibleVersion;
    rdtest::FakeService service(options);
    const auto link = InterProcessGUI::Create();
    link->SetSystemActions({.runsAsRoot = [] { return false; }});
    link->SetMaxRetries(0);
    EXPECT_FALSE(link->StartTcpCommunication(service.GetPort(), false));
    EXPECT_EQ(link->GetState(), InterProcessBase::Idle);
    EXPECT_FALSE(link->GetNetworkConnector());
    EXPECT_EQ(Logged("IPC disconnected because service sVersion different. Service sVersion is 10.0.43320. Own "
                     "sVersion is 10.0.43320"),
              1);
    EXPECT_EQ(Logged("trying this user's own"), 0);
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
}

TEST_F(GuiLinkTest, AnotherDisconnectReasonOnlyClearsTheProcessesBit)
{
    rdtest::ScriptedGuiService service;
    service.Initialize();
    BCommand desktop = rdinterprocessbase::MakeIpcControl(IpcControl::InitIPC);
    desktop.SetParamU32(rdinterprocessbase::InitIpcParam::ProcessType, InterProcessBase::ProcessTypeDesktop);
    desktop.SetParamU32(InterProcessBase::ParamSenderType, InterProcessBase::ProcessTypeDesktop);
    service.Deliver(desktop);
    ASSERT_EQ(service.link->GetConnectedProcesses(), 5u);

    service.Deliver(Disconnect(rdinterprocessbase::DisconnectReason::UserEnd, InterProcessBase::ProcessTypeDesktop));
    EXPECT_EQ(service.link->GetConnectedProcesses(), 1u);
    EXPECT_EQ(service.link->GetState(), InterProcessBase::Initialized);
    EXPECT_FALSE(service.connector->IsClosed());
    // Only the service tells who left.
    BCommand forged = Disconnect(rdinterprocessbase::DisconnectReason::UserEnd, InterProcessBase::ProcessTypeService);
    forged.SetParamU32(InterProcessBase::ParamSenderType, InterProcessBase::ProcessTypeDesktop);
    service.Deliver(forged);
    EXPECT_EQ(service.link->GetConnectedProcesses(), 1u);
}

TEST_F(GuiLinkTest, TheEndOfASessionIsRaisedAndClosesItsSocketWhateverItsHandlersSay)
{
    rdtest::ScriptedGuiService service;
    auto sockets = std::make_shared<RecordingSocketTable>();
    service.link->SetPseudoSocketTable(sockets);
    std::vector<uint32_t> raised;
    boost::signals2::scoped_connection raisedConnection = rdshared::CEventHub::GetInstance()->Connect(
        rdshared::EVENT_SESSION_TERMINATE,
        [&](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
            raised.push_back(properties->GetUInt(1000));
        });
    const auto claiming = RecordingGuiHandler::Register(service.link, kSessionControl, {4}, true);
    const auto watching = RecordingGuiHandler::Register(service.link, kSessionControl, {4}, false);
    service.Initialize();

    BCommand ended = MakeCommand(kSessionControl, 4);
    ended.SetParamU32(252, 77);
    ended.SetParamBool(1, true);
    service.Deliver(ended);
    EXPECT_EQ(raised, std::vector<uint32_t>{77});
    EXPECT_EQ(claiming->Seen(), std::vector<uint8_t>{4});
    EXPECT_EQ(watching->Seen(), std::vector<uint8_t>{4}) << "every handler of the type sees it";
    EXPECT_EQ(sockets->Closed(), (std::vector<std::pair<uint32_t, bool>>{{77, true}}));
}

// Session commands start logins, take over sessions and end them, and the partner's commands
// speak for the partner: only the service gives them, not a process it relays for.
TEST_F(GuiLinkTest, SessionAndPartnerCommandsFromAnotherProcessAreRefused)
{
    rdtest::ScriptedGuiService service;
    auto sockets = std::make_shared<RecordingSocketTable>();
    service.link->SetPseudoSocketTable(sockets);
    std::vector<uint32_t> raised;
    boost::signals2::scoped_connection raisedConnection = rdshared::CEventHub::GetInstance()->Connect(
        rdshared::EVENT_SESSION_TERMINATE,
        [&](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
            raised.push_back(properties->GetUInt(1000));
        });
    const auto handler = RecordingGuiHandler::Register(service.link, kSessionControl, {1, 3, 4, 12, 16, 17});
    service.Initialize();
    for (const uint32_t sender : {InterProcessBase::ProcessTypeDesktop, InterProcessBase::ProcessTypeGUI,
                                  InterProcessBase::ProcessType8, InterProcessBase::ProcessType512}) {
        for (const uint8_t type : {1, 3, 4, 12, 16, 17}) {
            BCommand forged = MakeCommand(kSessionControl, type);
            forged.SetParamU32(252, 77);
            forged.SetParamBool(14, true);
            forged.SetParamU32(InterProcessBase::ParamSenderType, sender);
            service.Deliver(forged);
        }
        for (const uint8_t partnerClass : {BCommand::ClassSession, BCommand::ClassRemoteSupport}) {
            BCommand forged = MakeCommand(partnerClass, 8);
            forged.SetParamU32(252, 77);
            forged.SetParamU32(InterProcessBase::ParamSenderType, sender);
            service.Deliver(forged);
        }
    }
    EXPECT_TRUE(sockets->Received().empty()) << "no process but the service speaks for the partner";
    EXPECT_TRUE(handler->Seen().empty());
    EXPECT_TRUE(raised.empty());
    EXPECT_TRUE(sockets->Closed().empty());
    EXPECT_GE(Logged("refused, only the service may send it"), 1);

    BCommand fromService = MakeCommand(kSessionControl, 3);
    fromService.SetParamU32(InterProcessBase::ParamSenderType, InterProcessBase::ProcessTypeService);
    service.Deliver(fromService);
    service.Deliver(MakeCommand(kSessionControl, 1));
    EXPECT_EQ(handler->Seen(), (std::vector<uint8_t>{3, 1}));
    BCommand partner = MakeCommand(BCommand::ClassSession, 9);
    partner.SetParamU32(252, 78);
    service.Deliver(partner);
    EXPECT_EQ(sockets->Received(), std::vector<uint32_t>{78});
}

// The desktop process hands on the partner's questions for a right and its requests to switch
// sides, which only it receives; no other partner command of it, and no question or request from
// another process, reaches a session.
TEST_F(GuiLinkTest, OfTheDesktopProcessOnlyThePartnersQuestionsReachTheSession)
{
    rdtest::ScriptedGuiService service;
    auto sockets = std::make_shared<RecordingSocketTable>();
    service.link->SetPseudoSocketTable(sockets);
    service.Initialize();
    struct Case {
        uint32_t sender;
        uint8_t commandClass;
        uint8_t type;
        uint32_t session;
    };
    const Case cases[] = {
        {InterProcessBase::ProcessTypeDesktop, BCommand::ClassSession, 22, 81},
        {InterProcessBase::ProcessTypeDesktop, BCommand::ClassSession, 23, 82},
        {InterProcessBase::ProcessTypeDesktop, BCommand::ClassSession, 7, 83},
        {InterProcessBase::ProcessTypeDesktop, BCommand::ClassRemoteSupport, 22, 84},
        {InterProcessBase::ProcessTypeGUI, BCommand::ClassSession, 22, 85},
        {InterProcessBase::ProcessType8, BCommand::ClassSession, 22, 86},
        {InterProcessBase::ProcessTypeDesktop, BCommand::ClassSession, 9, 87},
        {InterProcessBase::ProcessTypeDesktop, BCommand::ClassRemoteSupport, 9, 88},
        {InterProcessBase::ProcessTypeGUI, BCommand::ClassSession, 9, 89},
    };
    for (const Case& c : cases) {
        BCommand command = MakeCommand(c.commandClass, c.type);
        command.SetParamU32(252, c.session);
        command.SetParamU32(1, 1);
        command.SetParamU32(InterProcessBase::ParamSenderType, c.sender);
        service.Deliver(command);
    }
    EXPECT_EQ(sockets->Received(), (std::vector<uint32_t>{81, 87}));
}

TEST_F(GuiLinkTest, SessionEventsAndTheServicesQuestionsFromAnotherProcessAreRefused)
{
    rdtest::ScriptedGuiService service;
    const auto handler = RecordingGuiHandler::Register(service.link, kControl, {19, 32, 39, 69, 40});
    service.Initialize();
    for (const uint8_t type : {19, 32, 39, 69, 40})
        service.Deliver(MakeCommand(kControl, type, InterProcessBase::ProcessTypeDesktop));
    EXPECT_EQ(handler->Seen(), std::vector<uint8_t>{40}) << "only a command any process may give passes";
    EXPECT_GE(Logged("refused, only the service may send it"), 1);

    for (const uint8_t type : {19, 32, 39, 69})
        service.Deliver(MakeCommand(kControl, type, InterProcessBase::ProcessTypeService));
    service.Deliver(MakeCommand(kControl, 39));
    EXPECT_EQ(handler->Seen(), (std::vector<uint8_t>{40, 19, 32, 39, 69, 39}));
}

TEST_F(GuiLinkTest, MeetingCommandsFromAnotherProcessAreRefused)
{
    rdtest::ScriptedGuiService service;
    const auto handler = RecordingGuiHandler::Register(service.link, kMeeting, {6, 7});
    service.Initialize();
    for (const uint32_t sender : {InterProcessBase::ProcessTypeDesktop, InterProcessBase::ProcessTypeGUI})
        service.Deliver(MakeCommand(kMeeting, 6, sender));
    EXPECT_TRUE(handler->Seen().empty());

    service.Deliver(MakeCommand(kMeeting, 6, InterProcessBase::ProcessTypeService));
    service.Deliver(MakeCommand(kMeeting, 7));
    EXPECT_EQ(handler->Seen(), (std::vector<uint8_t>{6, 7}));
}

// What no handler takes: silent for session control, one line for the account and meeting classes.
TEST_F(GuiLinkTest, UnhandledCommandsAreLoggedByClass)
{
    rdtest::ScriptedGuiService service;
    const auto taken = RecordingGuiHandler::Register(service.link, kAccount, {51});
    service.Initialize();
    struct Case {
        uint8_t commandClass;
        uint8_t type;
        const char* line;  // empty: none
    };
    const Case cases[] = {
        {kSessionControl, 50, ""},
        {kAccount, 50, "InterProcessGUI::ProcessBuddyCommand Command 50 not handled"},
        {kAccount, 51, ""},
        {kMeeting, 50, "InterProcessGUI::ProcessMeetingCommand: Command with type: 50 not handled"},
        {kControl, 200, "InterProcessBase::ProcessControlCommand Command 200 not handled"},
        // Claimed by the built-in handlers.
        {kControl, 16, ""},
        {kSessionControl, 28, ""},
        {kControl, 14, ""},
    };
    for (const Case& c : cases) {
        const size_t before = log.Lines().size();
        service.Deliver(MakeCommand(c.commandClass, c.type));
        const std::vector<std::string> lines = log.Lines();
        int notHandled = 0;
        for (size_t i = before; i < lines.size(); ++i)
            notHandled += lines[i].find("not handled") != std::string::npos;
        if (*c.line) {
            EXPECT_EQ(rdtest::CountContaining(lines, c.line), 1) << int(c.commandClass) << "/" << int(c.type);
            EXPECT_EQ(notHandled, 1) << int(c.commandClass) << "/" << int(c.type);
        } else {
            EXPECT_EQ(notHandled, 0) << int(c.commandClass) << "/" << int(c.type);
        }
    }
    EXPECT_EQ(taken->Seen(), std::vector<uint8_t>{51});
}

TEST_F(GuiLinkTest, HandlersNeverSeeWhatTheLinkOrTheControlDispatcherTakesFirst)
{
    rdtest::ScriptedGuiService service;
    const auto control = RecordingGuiHandler::Register(service.link, kControl, {3, 76, 110, 111, 40});
    const auto session = RecordingGuiHandler::Register(service.link, BCommand::ClassSession, {9});
    service.Initialize();
    for (const uint8_t type : {3, 76, 110, 111, 40})
        service.Deliver(MakeCommand(kControl, type));
    BCommand partner = MakeCommand(BCommand::ClassSession, 9);
    partner.SetParamU32(252, 5);
    service.Deliver(partner);
    EXPECT_EQ(control->Seen(), std::vector<uint8_t>{40});
    EXPECT_TRUE(session->Seen().empty()) << "there is no dispatcher for class 4";
}

TEST_F(GuiLinkTest, TheShutdownClosesTheOpenMessageBoxes)
{
    rdtest::ScriptedGuiService service;
    auto boxes = std::make_shared<rdshared::CRDMessageBoxHandler>();
    auto box = std::make_shared<rdtest::RecordingMessageBox>(1, 2);
    box->Show();
    boxes->AddMessageBox(box);
    service.link->SetMessageBoxHandler(boxes);
    service.Initialize();
    service.link->Shutdown(rdinterprocessbase::DisconnectReason::UserEnd);
    EXPECT_EQ(box->closes, 1);
}

// A loopback link whose service went away is rebuilt at the retry pace, then at doubling delays;
// past the cap the process is ended in order.
class LostLinkTest : public GuiLinkTest {
protected:
    void Lose(rdtest::FakeService& service)
    {
        link->SetMaxRetries(2);
        link->SetTerminateHandler([this](int code) { End(code); });
        ASSERT_TRUE(link->StartTcpCommunication(service.GetPort(), true));
        service.Stop();
        ASSERT_TRUE(
            rdtest::Eventually([&] { return WaitingForRetry() && link->GetState() == InterProcessBase::Idle; }));
    }
    bool WaitingForRetry() { return !link->GetNetworkConnector(); }
    int Attempts() { return Logged("Retrying TCP communication"); }
    // Advances the clock by the delay and sees that the attempt comes only then.
    void ExpectAttemptAfter(uint64_t delay)
    {
        const int before = Attempts();
        clock.Advance(delay - 1);
        rdtest::RunDueTimers(io);
        EXPECT_EQ(Attempts(), before) << "after " << delay - 1 << " ms";
        clock.Advance(1);
        rdtest::RunDueTimers(io);
        ASSERT_TRUE(rdtest::Eventually([&] { return Attempts() == before + 1; })) << "after " << delay << " ms";
    }

    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& io = *rdhelper::CIOService::GetIOService();
    std::shared_ptr<InterProcessGUI> link = InterProcessGUI::Create();
    void End(int code)
    {
        std::lock_guard lock(endsLock);
        ends.push_back(code);
    }
    std::vector<int> Ends()
    {
        std::lock_guard lock(endsLock);
        return ends;
    }

    std::mutex endsLock;
    std::vector<int> ends;  // the exit codes the link asked for
};

TEST_F(LostLinkTest, BacksOffAndEndsTheProcessOnce)
{
    rdtest::FakeService service({});
    Lose(service);
    int refused = 0;
    for (const uint64_t delay : {250, 250, 500, 1000, 2000, 4000, 8000}) {
        ExpectAttemptAfter(delay);
        // The refused attempt is over once the next one is armed (the link is idle again after
        // the refusal), or the last one gave up.
        ++refused;
        ASSERT_TRUE(rdtest::Eventually([&] {
            return (Logged("Local TCP connection failed") == refused && WaitingForRetry() &&
                    link->GetState() == InterProcessBase::Idle) ||
                   !Ends().empty();
        }));
    }
    ASSERT_TRUE(rdtest::Eventually([&] { return !Ends().empty(); }));
    EXPECT_EQ(Ends(), std::vector<int>{InterProcessGUI::kLostLinkExitCode});
    EXPECT_EQ(Logged("Reconnecting to service failed. Terminate Process!"), 1);
    EXPECT_EQ(Logged("ending the process with status 1"), 1);
    clock.Advance(60000);
    rdtest::RunDueTimers(io);
    EXPECT_EQ(Attempts(), 7) << "nothing is tried once it is given up";
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
}

// A read failure on a link whose service still listens: the next attempt finds it.
TEST_F(LostLinkTest, ALinkThatBrokeIsRebuiltWhileTheServiceListens)
{
    rdtest::FakeService service({});
    link->SetTerminateHandler([this](int code) { End(code); });
    ASSERT_TRUE(link->StartTcpCommunication(service.GetPort(), true));
    link->GetNetworkConnector()->Close(rdhelper::CProcessConnector::EventReadFailed);
    ASSERT_TRUE(rdtest::Eventually([&] { return WaitingForRetry() && link->GetState() == InterProcessBase::Idle; }));
    ExpectAttemptAfter(250);
    ASSERT_TRUE(rdtest::Eventually([&] { return link->GetState() == InterProcessBase::Initialized; }));
    EXPECT_TRUE(Ends().empty());
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
}

// An agent that cannot reach its service asks for its own unit's stop and ends with status 1, so
// that it does not idle without a link.
TEST_F(GuiLinkTest, AnAgentWithoutItsServiceUnloadsItselfAndEnds)
{
    rdtest::RecordingProgram systemctl;
    rdplatform::SystemdControl::SetProgramForTesting(systemctl.Program());
    const auto link = InterProcessGUI::Create();
    std::vector<int> ends;
    link->SetTerminateHandler([&](int code) { ends.push_back(code); });
    link->UnloadAgentAndEnd();
    link->UnloadAgentAndEnd();
    EXPECT_EQ(ends, std::vector<int>{InterProcessGUI::kLostLinkExitCode}) << "the process is ended once";
    EXPECT_TRUE(rdtest::Eventually([&] { return !systemctl.Calls().empty(); }));
    EXPECT_EQ(systemctl.Calls().front(), "--user|stop|com.rondelmark.gui.service|");
    rdplatform::SystemdControl::SetProgramForTesting("");
}

// A user's own service listens 100 ports above the machine's: a non-root agent tries it once when
// the machine's port has no service.
TEST_F(GuiLinkTest, ANonRootAgentTriesItsOwnServiceAboveTheMachinesPort)
{
    rdtest::FakeService own({});
    ASSERT_GT(own.GetPort(), InterProcessGUI::kOwnServicePortOffset);
    const uint16_t machinePort = uint16_t(own.GetPort() - InterProcessGUI::kOwnServicePortOffset);
    struct Case {
        bool root;
        bool started;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        const auto link = InterProcessGUI::Create();
        link->SetSystemActions({.runsAsRoot = [&] { return c.root; }});
        link->SetMaxRetries(0);
        EXPECT_EQ(link->StartTcpCommunication(machinePort, false), c.started) << "root " << c.root;
        EXPECT_EQ(link->GetPort(), c.started ? own.GetPort() : machinePort) << "root " << c.root;
        link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
    }
}

// In own-service mode a listener of another user, root included, is not answered.
TEST_F(GuiLinkTest, InOwnServiceModeOnlyThisUsersListenerIsAnswered)
{
    if (rdhelper::GetCurrentUserID() == 0)
        GTEST_SKIP() << "as root the own user is root";
    rdtest::ScriptedGuiService service;
    service.connector->verifiedUid = 0;
    service.link->SetOwnServiceOnly(true);
    service.Authenticate();
    EXPECT_TRUE(service.TakeSent(kControl, IpcControl::InitIPC).empty());
    EXPECT_TRUE(service.connector->IsClosed());
}

} // namespace
} // namespace guilinktest
