#include "network/SessionControl.h"

#include "core/BCommand.h"
#include "network/AcceptRequestConnect.h"
#include "network/CTerminalServer.h"
#include "network/DataCmdSender.h"
#include "network/IPCHandler.h"
#include "network/MachineSettings.h"
#include "network/MeetingCommandReceiver.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionMembers.h"
#include "session/ClientSettingsKeys.h"
#include "support/EndRecordingControl.h"
#include "support/Eventually.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordedDesktopStart.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/RecordingLocalProcess.h"
#include "support/RecordingSessionStatistics.h"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <thread>

namespace {

using rdhelper::BCommand;
using rdnetwork::RDSessionInformation;
using rdnetwork::SessionControl;
namespace Keys = rdclientbase::ClientSettingsKeys;

constexpr int kConsoleSession = 1000;
constexpr uint32_t kOwnId = 555000111;

// A transport session that only notes the reasons it is asked to end with.
class EndingRemoteSession : public rdtest::FakeRemoteSession {
public:
    EndingRemoteSession() : FakeRemoteSession(Dir_Incoming, SessionType_RoutingSession) {}
    void Disconnect(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

// Counts the shut-downs of its record's members.
class CountingDirectionControl : public rdnetwork::DirectionControl {
public:
    using DirectionControl::DirectionControl;
    void Shutdown() override { ++shutdowns; }
    std::atomic<int> shutdowns{0};
};

// The network side of one computer whose console user has OS session 1000, with a recording IPC
// server, and incoming records made through the registry.
class SessionControlTest : public ::testing::Test {
protected:
    SessionControlTest()
    {
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        terminal->AddOSSession(kConsoleSession);
        rdtest::RecordDesktopStarts(*terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
    }
    ~SessionControlTest() override
    {
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::MachineSettingsInstance.Reset();
    }

    std::shared_ptr<RDSessionInformation> Incoming(uint32_t target = kOwnId)
    {
        auto session = rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(0);
        session->OwnID = kOwnId;
        session->TargetID = target;
        session->PartnerID = 123456789;
        session->SessionMode.ActionID = 77001;
        rdtest::RecordSnapshots(*session);
        return session;
    }

    // What went to the processes, of that type of class 2.
    std::vector<rdtest::RecordingInterProcessNetwork::Sent> Sent(uint8_t type) const
    {
        std::vector<rdtest::RecordingInterProcessNetwork::Sent> sent;
        for (auto& one : ipc->SentCommands())
            if (one.command.GetType() == type && one.command.GetParamU8(BCommand::ParamCommandClass).value == 2)
                sent.push_back(one);
        return sent;
    }

    static int Snapshots(const RDSessionInformation& session)
    {
        return dynamic_cast<const rdtest::RecordingSessionStatistics&>(*session.SessionStatisticsMember).snapshots;
    }

    void Start(RDSessionInformation& session, std::optional<uint32_t> preset = {}, uint32_t connectLength = 0)
    {
        rdnetwork::AccountAccessData access;
        access.Access = 2;
        access.AccountID = 3;
        access.TargetBuddyID = 4;
        access.PasswordHash = "hash";
        access.SessionID = 6;
        access.Text = L"seven";
        rdhelper::ByteArrayTuple connect(connectLength, std::shared_ptr<uint8_t[]>(new uint8_t[connectLength + 1]()));
        session.SessionControlMember->StartIncomingSession(access, connect, preset);
    }

    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> ipc = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(kConsoleSession); });
};

TEST_F(SessionControlTest, TheAnnouncementCarriesExactlyItsParameters)
{
    using Ids = std::vector<uint8_t>;
    // The fixed part, with the class and the request number that every command to the processes has.
    const Ids fixed{1, 2, 3, 4, 5, 6, 7, 24, 252, 254, 255};
    const auto with = [&](Ids extra) {
        extra.insert(extra.end(), fixed.begin(), fixed.end());
        std::sort(extra.begin(), extra.end());
        return extra;
    };
    struct Case {
        const char* name;
        std::optional<uint32_t> callerPreset;
        std::optional<uint32_t> recordPreset;
        uint32_t connectLength;
        Ids ids;
        std::optional<uint32_t> preset;
    };
    const Case cases[] = {
        {"plain", {}, {}, 0, fixed, {}},
        {"connect data", {}, {}, 5, with({8}), {}},
        {"record's preset", {}, 41, 0, with({22}), 41},
        {"caller's preset first", 42, 41, 0, with({22}), 42},
        {"everything", 42, {}, 3, with({8, 22}), 42},
    };
    for (const Case& c : cases) {
        const auto session = Incoming();
        session->PresetValue = c.recordPreset;
        const std::size_t before = Sent(SessionControl::kTypeIncomingSession).size();
        Start(*session, c.callerPreset, c.connectLength);
        const auto sent = Sent(SessionControl::kTypeIncomingSession);
        ASSERT_EQ(sent.size(), before + 1) << c.name;
        const auto& announced = sent.back();
        EXPECT_EQ(rdtest::RecordingLocalProcess::ParameterIds(announced.command), c.ids) << c.name;
        EXPECT_EQ(announced.processTypeMask, 6u) << c.name;
        EXPECT_EQ(announced.session, kConsoleSession) << c.name;
        const BCommand& command = announced.command;
        EXPECT_EQ(command.GetParamU32(252).value, session->RDSessionID) << c.name;
        EXPECT_EQ(command.GetParamU32(1).value, 123456789u) << c.name;
        EXPECT_EQ(command.GetParamString(5).value, L"hash") << c.name;
        EXPECT_EQ(command.GetParamString(7).value, L"seven") << c.name;
        EXPECT_EQ(command.GetParamU32(24).value, 77001u) << c.name;
        EXPECT_EQ(command.GetParam(8).length, c.connectLength) << c.name;
        EXPECT_EQ(command.GetParamU32(22).length != 0, c.preset.has_value()) << c.name;
        EXPECT_EQ(command.GetParamU32(22).value, c.preset.value_or(0)) << c.name;

        EXPECT_EQ(session->Direction, 4u);
        EXPECT_EQ(session->OSSessionID, kConsoleSession);
        EXPECT_EQ(session->ParticipantManagerMember->GetMyParticipantIdentifier(),
                  rdhelper::ParticipantIdentifier::FromClientAndSession(int32_t(kOwnId), session->RDSessionID));
        EXPECT_EQ(Snapshots(*session), 1) << c.name;
    }
    EXPECT_EQ(terminal->GetSessionEntryValue(kConsoleSession), 1u);
}

TEST_F(SessionControlTest, WithoutAnOSSessionTheSessionEndsWithSevenAndNothingIsAnnounced)
{
    // Without the console user's record no desktop process starts. Without a transport the end is
    // reported at once, but to nobody: the session was never announced.
    terminal->Stop();
    const auto alone = Incoming(kOwnId + 1);
    Start(*alone);
    EXPECT_EQ(alone->OSSessionID, -1);
    EXPECT_TRUE(alone->SessionControlMember->IsEndReported());

    const auto carried = Incoming(kOwnId + 1);
    const auto transport = std::make_shared<EndingRemoteSession>();
    carried->RemoteSession = transport;
    Start(*carried);
    EXPECT_EQ(transport->reasons, std::vector<uint32_t>{SessionControl::kReasonNoOSSession});
    EXPECT_TRUE(carried->SessionControlMember->IsEndedLocally());
    EXPECT_FALSE(carried->SessionControlMember->IsEndReported()) << "the routing handler reports it";

    EXPECT_TRUE(ipc->SentCommands().empty());
    EXPECT_EQ(Snapshots(*carried), 0);

    // The console target finds the console user's session whatever the own ID.
    terminal->AddOSSession(kConsoleSession);
    const auto console = Incoming(rdnetwork::CTerminalServer::kConsoleTarget);
    Start(*console);
    EXPECT_EQ(console->OSSessionID, kConsoleSession);
}

TEST_F(SessionControlTest, TwoThreadsThatEndTheSessionReportItOnce)
{
    for (int round = 0; round < 100; ++round) {
        const auto session = Incoming();
        Start(*session);
        auto counting = std::make_unique<CountingDirectionControl>(*session);
        auto* const count = counting.get();
        session->DirectionControlMember = std::move(counting);
        std::latch go(2);
        const auto end = [&](bool viaEndSession) {
            go.arrive_and_wait();
            if (viaEndSession)
                session->SessionControlMember->EndSession(1);
            else
                session->SessionControlMember->ReportSessionEnd();
        };
        std::thread first(end, true);
        std::thread second(end, false);
        first.join();
        second.join();
        ASSERT_EQ(count->shutdowns, 1) << round;
    }
    const auto reports = Sent(SessionControl::kTypeEndReport);
    ASSERT_EQ(reports.size(), 100u);
    const BCommand& report = reports.back().command;
    EXPECT_EQ(report.GetParamU8(5).value, 0);
    EXPECT_EQ(report.GetParamU32(243).value, 1u);
    EXPECT_NE(report.GetParam(4).length, 0u) << "the console handler's GUID, empty until one came";
    EXPECT_EQ(report.GetParamU32(7).length, 0u) << "no transport, no end reason";
    EXPECT_EQ(reports.back().processTypeMask, 6u);
}

TEST_F(SessionControlTest, ATimeLimitEndsTheSessionUnlessTheControlWasShutDownBefore)
{
    // Armed first, so it would be due before the other one.
    const auto stopped = rdtest::RecordEnds(Incoming());
    stopped->Shutdown();
    stopped->SetTimeLimit(1);
    const auto limited = rdtest::RecordEnds(Incoming());
    limited->SetTimeLimit(1);
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return limited->Reasons() == std::vector<uint32_t>{SessionControl::kReasonTimeLimit}; }));
    EXPECT_TRUE(stopped->Reasons().empty());
}

TEST_F(SessionControlTest, ThePresetPasswordGoesWithTheLastSessionUnlessARestartKeepsIt)
{
    struct Case {
        int32_t rebootAutostart;
        bool otherSessionOpen;
        bool cleared;
    };
    const Case cases[] = {{0, false, true}, {1, false, false}, {2, false, false}, {3, false, false}, {4, false, true},
                          {5, false, true}, {6, false, false}, {0, true, false},  {5, true, false}};
    const rdhelper::ByteArrayTuple verifier(3, std::shared_ptr<uint8_t[]>(new uint8_t[3]{1, 2, 3}));
    for (const Case& c : cases) {
        settings->SetProperty(Keys::kReboot_Autostart_Set, c.rebootAutostart, false, rdhelper::ChangedByLogic);
        settings->SetProperty(Keys::kPredefined_Session_Password_Data, verifier, false, rdhelper::ChangedByLogic);
        settings->SetProperty(Keys::kPredefined_Session_Password_Text, std::wstring(L"preset"), false,
                              rdhelper::ChangedByLogic);
        std::shared_ptr<RDSessionInformation> other;
        if (c.otherSessionOpen) {
            other = Incoming();
            Start(*other);
        }
        const auto ending = Incoming();
        Start(*ending);
        ending->SessionControlMember->EndSession(1);
        EXPECT_EQ(settings->GetString(Keys::kPredefined_Session_Password_Text).empty(), c.cleared)
            << c.rebootAutostart << " " << c.otherSessionOpen;
        EXPECT_EQ(settings->GetByteArray(Keys::kPredefined_Session_Password_Data).length == 0, c.cleared)
            << c.rebootAutostart << " " << c.otherSessionOpen;
    }

    // Nobody at the console: nothing to decide for.
    rdnetwork::CTerminalServer::SetInstance(std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); }));
    settings->SetProperty(Keys::kReboot_Autostart_Set, int32_t(0), false, rdhelper::ChangedByLogic);
    SessionControl::ClearPresetPasswordIfUnused();
    EXPECT_EQ(settings->GetString(Keys::kPredefined_Session_Password_Text), L"preset");
}

TEST_F(SessionControlTest, JoinRolesFollowDirectionModeAndSide)
{
    using Roles = SessionControl::JoinRoles;
    struct Case {
        uint32_t direction;
        uint32_t mode;
        bool outgoingSide;
        Roles roles;
    };
    const Case cases[] = {
        {4, 9, false, {7, true}}, {4, 1, false, {3, true}}, {2, 1, true, {6, true}},  {2, 10, false, {3, true}},
        {2, 9, true, {2, false}}, {0, 9, false, {2, false}},
    };
    for (const Case& c : cases) {
        const auto session = Incoming();
        session->Direction = c.direction;
        session->ConnectionMode = c.mode;
        session->IsOutgoing = c.outgoingSide;
        EXPECT_EQ(SessionControl::RolesForJoin(*session), c.roles) << c.direction << " " << c.mode;
    }
}

TEST_F(SessionControlTest, AnIncomingMeetingJoinsAndStartsTheStreamsEvenWithoutAKey)
{
    rdtest::LogCapture log;
    const auto session = Incoming();
    Start(*session);
    session->ConnectionMode = 9;
    ASSERT_EQ(session->SessionKey, nullptr);
    session->SessionControlMember->JoinMeeting(false);
    EXPECT_EQ(SessionControl::RolesForJoin(*session).roles, 7u);
    EXPECT_EQ(session->GetCurrentDataCmdSender(), session->StreamedDataCmdSenderMember.get());
    EXPECT_TRUE(session->StreamsStarted);
    EXPECT_EQ(session->MeetingCommandSenderMember->Log.Calls(), std::vector<std::string>{"HandleBCommandInternal"})
        << "the own participant's addition";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JoinMeeting(): no session key"), 1);
}

TEST_F(SessionControlTest, ATerminateRequestEndsWithTheReasonOfItsCause)
{
    // No cause at all ends it like an unknown one.
    const std::pair<std::optional<uint32_t>, uint32_t> causes[] = {{1, 26}, {2, 25}, {3, 28}, {0, 1}, {5, 1},
                                                                    {std::nullopt, 1}};
    for (const auto& [cause, reason] : causes) {
        const auto session = Incoming();
        const auto transport = std::make_shared<EndingRemoteSession>();
        session->RemoteSession = transport;
        BCommand terminate(rdnetwork::IPCHandler::kTypeTerminate, BCommand::ClassSessionControl);
        if (cause)
            terminate.SetParamU32(6, *cause);
        session->IPCHandlerMember->HandleSessionControlCommand(terminate);
        EXPECT_EQ(transport->reasons, std::vector<uint32_t>{reason}) << cause.value_or(999);
    }
}

TEST_F(SessionControlTest, AReconnectStateOutsideTheThreeIsOnlyLogged)
{
    rdtest::LogCapture log;
    const auto session = Incoming();
    session->RemoteSessionID = 31;
    Start(*session);
    session->SessionControlMember->PartnerReconnect(rdhelper::ParticipantIdentifier(1, 2), 3);
    session->SessionControlMember->PartnerReconnect(rdhelper::ParticipantIdentifier(1, 2), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CProcessCommandHandlerRouting[31]::PartnerReconnect(): Invalid state 3"),
              1);
    const auto states = Sent(rdnetwork::IPCHandler::kTypeConnectionState);
    ASSERT_EQ(states.size(), 1u) << "only the restored state";
    EXPECT_EQ(states[0].command.GetParamU8(1).value, 0);
    EXPECT_EQ(states[0].processTypeMask, 6u);
}

TEST_F(SessionControlTest, AMoveTellsTheOldSessionAndHandsOverToTheNewDesktopProcess)
{
    const auto session = Incoming();
    Start(*session);
    session->DialledPartnerID = 987;
    session->ConnectionMode = 1;
    session->SessionMode.Byte17 = 5;
    session->SessionMode.Word0 = 11;
    session->RouteWord1 = 19;
    session->PartnerTexts[0] = L"partner";
    // An own stream that the desktop process registered.
    auto& streams = *session->StreamManagerMember;
    const rdhelper::ParticipantIdentifier own(7, 8);
    streams.JoinMeeting(rdhelper::CParticipant(own), nullptr, nullptr, 0, false);
    streams.RememberOwnerProcessMask(4, 99);
    BCommand announcement(rdnetwork::CStreamManager::kTypeStreamRegistration, BCommand::ClassMeeting);
    announcement.SetParamBuffer(1, own.ToBuffer());
    announcement.SetParamU32(3, 41);
    announcement.SetParamU32(4, 0);
    announcement.SetParamU32(BCommand::ParamAnsweredRequest, 99);
    session->MeetingCommandReceiverMember->ProcessBCommand(announcement);
    std::vector<uint32_t> removed;
    session->MeetingCommandSenderMember->NotifySignal.connect([&](BCommand& command) {
        if (command.GetType() == rdnetwork::CStreamManager::kTypeStreamRemoval)
            removed.push_back(command.GetParamU32(3).value);
    });
    session->SessionControlMember->MoveToOSSession(2000);

    EXPECT_EQ(session->OSSessionID, 2000);
    EXPECT_EQ(session->ParticipantManagerMember->Log.Calls().back(), "RemoveSubscriberProcess");
    EXPECT_EQ(removed, std::vector<uint32_t>{41}) << "the desktop process's stream goes";
    const auto movedAway = Sent(SessionControl::kTypeEndReport);
    ASSERT_EQ(movedAway.size(), 1u);
    EXPECT_EQ(rdtest::RecordingLocalProcess::ParameterIds(movedAway[0].command), (std::vector<uint8_t>{1, 252, 254, 255}));
    EXPECT_EQ(movedAway[0].session, kConsoleSession);
    EXPECT_EQ(movedAway[0].processTypeMask, 6u);
    const auto handOver = Sent(SessionControl::kTypeHandOver);
    ASSERT_EQ(handOver.size(), 1u);
    EXPECT_EQ(rdtest::RecordingLocalProcess::ParameterIds(handOver[0].command),
              (std::vector<uint8_t>{1, 2, 8, 9, 11, 12, 13, 14, 16, 17, 18, 19, 252, 254, 255}));
    EXPECT_EQ(handOver[0].session, 2000);
    EXPECT_EQ(handOver[0].processTypeMask, 4u);
    const BCommand& command = handOver[0].command;
    EXPECT_EQ(command.GetParamU32(1).value, 987u);
    EXPECT_EQ(command.GetParamU32(18).value, 5u);
    EXPECT_EQ(command.GetParamU32(9).value, 11u);
    EXPECT_EQ(command.GetParamU32(19).value, 19u);
    EXPECT_EQ(command.GetParamString(12).value, L"partner");
    EXPECT_EQ(command.GetParamString(11).value, session->SessionGuid);
}

} // namespace
