// The session base: which IPC commands it takes and which of the session's slots they reach, the
// participant manager's start and synchronisation through the session, the access-control answers
// and their forms, removing a participant, the VPN start once both sides subscribe, the quality
// settings, the new-client event and the partner forwarders, with and without what they read.
#include "session/CServerClientBase.h"

#include "core/BCommand.h"
#include "core/LocalAddress.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/InfoCommandHandlerBase.h"
#include "settings/UserSettingsKeys.h"
#include "support/MeetingCommands.h"
#include "support/RecordingMessageBox.h"
#include "support/ScriptedSyncService.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace cserverclientbasetest {
namespace {

namespace meeting = rdtest::meeting;
namespace K = rdshared::UserSettingsKeys;
using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::TQualitySettingsStruct;
using rdshared::CParticipantManager;
using rdshared::CPseudoSocket;
using rdshared::CServerClientBase;

constexpr uint32_t kSession = 7301;
constexpr int32_t kOwnId = 123456;
constexpr ParticipantIdentifier kOwn(kSession, kOwnId);
constexpr ParticipantIdentifier kPartner(kSession, 987654);
constexpr ParticipantIdentifier kThird(kSession, 555555);
constexpr ParticipantIdentifier kFourth(kSession, 444444);

class TestSession : public CServerClientBase {
public:
    using CServerClientBase::CServerClientBase;

    int GetSessionSide() override { return 2; }
    void Received_MeetingRemoveParticipant(const std::shared_ptr<BCommand>&) override { calls.push_back("remove"); }
    void HandlePresenterChange(const std::shared_ptr<BCommand>&) override { calls.push_back("presenter"); }
    void Received_MeetingRequestPresenterHandover(const std::shared_ptr<BCommand>&) override
    {
        calls.push_back("handover");
    }
    void HandleSessionTerminate(const std::shared_ptr<BCommand>&) override { calls.push_back("terminate"); }

    std::vector<std::string> calls;
};

class CServerClientBaseTest : public ::testing::Test {
protected:
    CServerClientBaseTest()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        rdshared::UserSettingsInstance.Set(settings);
        Set(rdclientbase::ClientSettingsKeys::kClientIdOfSession, kOwnId);
        params->SessionID = kSession;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        manager->SetConnectParams(params);
        session->SetSocket(socket);
        link->SetReceiver([this](const std::shared_ptr<BCommand>& command) { session->ProcessIpcCommand(command); });
    }
    ~CServerClientBaseTest() override
    {
        socket->Close(false);
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    template <class T>
    void Set(const wchar_t* key, T value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }
    // The session started and its registry received: the own participant, the partner as
    // presenter, and whatever the test adds.
    void Synchronise(std::vector<std::shared_ptr<BCommand>> more = {}, bool partnerPresents = true)
    {
        std::vector<std::shared_ptr<BCommand>> registry = {meeting::Participant(kOwn, 2, L"Own"),
                                                           meeting::Participant(kPartner, partnerPresents ? 1 : 2,
                                                                                L"Partner")};
        registry.insert(registry.end(), more.begin(), more.end());
        link->SetRegistry(kSession, registry);
        session->InitParticipantManager();
        ASSERT_EQ(link->AnswerSynchronisations(), 1u);
        link->sent.clear();
    }
    // The commands the session sent, of a class and type.
    std::vector<BCommand> Sent(uint8_t commandClass, uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == type &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass)
                found.push_back(sent.command);
        return found;
    }
    static std::shared_ptr<BCommand> Ipc(uint8_t commandClass, uint8_t type, bool withError = true)
    {
        auto command = std::make_shared<BCommand>(type, commandClass);
        if (withError)
            command->SetParamU32(4, 0);
        return command;
    }

    std::shared_ptr<rdtest::ScriptedSyncService> link = std::make_shared<rdtest::ScriptedSyncService>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<CConnectParam> params = std::make_shared<CConnectParam>();
    std::shared_ptr<CParticipantManager> manager = params->ParticipantManager;
    std::shared_ptr<CPseudoSocket> socket = CPseudoSocket::GetOrCreate(kSession);
    std::shared_ptr<TestSession> session = std::make_shared<TestSession>(params);
};

TEST_F(CServerClientBaseTest, TakesOnlyMeetingCommandsAndTheTerminateCommand)
{
    struct Case {
        uint8_t commandClass;
        uint8_t type;
        bool withError;
        bool taken;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {6, 6, true, true, {"presenter"}},
        {6, 18, true, true, {"handover"}},
        // The manager refuses these (no error code; not synchronised): taken, but no slot runs.
        {6, 6, false, true, {}},
        {6, 5, true, true, {}},
        // Applied, but not a type the session acts on.
        {6, 4, true, true, {}},
        {2, 4, true, true, {"terminate"}},
        {2, 5, true, false, {}},
        {4, 4, true, false, {}},
        {1, 4, true, false, {}},
        {0, 6, true, false, {}},
    };
    for (const Case& c : cases) {
        session->calls.clear();
        const auto command = Ipc(c.commandClass, c.type, c.withError);
        EXPECT_EQ(session->ProcessIpcCommand(command), c.taken) << int(c.commandClass) << "/" << int(c.type);
        EXPECT_EQ(session->calls, c.calls) << int(c.commandClass) << "/" << int(c.type);
        // The IPC entry answers the same.
        session->calls.clear();
        EXPECT_EQ(session->HandleIpcCommand(command), c.taken);
    }

    // Without a participant manager a meeting command is still taken and reaches no slot.
    const auto alone = std::make_shared<TestSession>();
    EXPECT_TRUE(alone->ProcessIpcCommand(Ipc(6, 6)));
    EXPECT_TRUE(alone->calls.empty());
}

TEST_F(CServerClientBaseTest, StartingTheManagerSynchronisesItOnceThroughTheSession)
{
    Synchronise();
    EXPECT_EQ(manager->GetMyParticipantIdentifier(), kOwn);
    EXPECT_EQ(session->GetMyParticipantIdentifier(), kOwn);
    EXPECT_TRUE(manager->HasParticipant(kPartner));
    EXPECT_EQ(manager->GetFirstPresenter(), kPartner);

    // Synchronised: the removal of a participant now reaches the session's slot.
    EXPECT_TRUE(session->ProcessIpcCommand(meeting::RemoveParticipant(kPartner)));
    EXPECT_EQ(session->calls, (std::vector<std::string>{"remove"}));
    EXPECT_FALSE(manager->HasParticipant(kPartner));
}

TEST_F(CServerClientBaseTest, TheOwnIdentifierAndTheMeetingOptions)
{
    session->InitParticipantManager();
    ASSERT_EQ(Sent(2, 17).size(), 1u);
    EXPECT_EQ(Sent(2, 17)[0].GetParamU32(BCommand::ParamSessionId).value, kSession);
    EXPECT_FALSE(manager->CheckSessionOptions());

    struct Case {
        uint32_t flags;
        bool defaultSession;
    };
    for (const Case c : {Case{CConnectParam::MeetingOptionDefaultSession, true}, Case{0, false}}) {
        auto meetingParams = std::make_shared<CConnectParam>();
        meetingParams->SessionID = kSession + 1;
        meetingParams->SetConnectionMode(CConnectParam::ModeMeeting);
        meetingParams->MeetingFlagsWord = c.flags;
        meetingParams->DirectLAN = true;
        const auto meetingManager = meetingParams->ParticipantManager;
        meetingManager->SetConnectParams(meetingParams);
        TestSession(meetingParams).InitParticipantManager();
        EXPECT_EQ(meetingManager->CheckSessionOptions(), c.defaultSession) << c.flags;
        // Over the LAN the own ID is the local address.
        EXPECT_EQ(meetingManager->GetMyParticipantIdentifier(),
                  ParticipantIdentifier(kSession + 1, static_cast<int32_t>(rdhelper::GetLocalIPv4())));
    }
}

TEST_F(CServerClientBaseTest, WithoutConnectionParametersOrManagerNothingStarts)
{
    TestSession alone;
    alone.InitParticipantManager();
    EXPECT_EQ(alone.GetMyParticipantIdentifier(), ParticipantIdentifier());
    EXPECT_EQ(alone.GetSessionID(), 0u);
    EXPECT_FALSE(alone.GetParticipantManager());

    params->ParticipantManager.reset();
    session->InitParticipantManager();
    EXPECT_EQ(session->GetMyParticipantIdentifier(), ParticipantIdentifier());
    EXPECT_TRUE(link->sent.empty());
}

TEST_F(CServerClientBaseTest, PlainAndParticipantAnswers)
{
    session->SendAnswer(RCAccessControl::RemoteControl, true);
    session->SendAnswer(RCAccessControl::FileTransfer, false);
    session->SendAnswer(RCAccessControl::AllowPresenterHandover, true, kPartner);
    session->SendAnswer(RCAccessControl::AllowPresenterHandover, false, kPartner, kThird);
    const std::vector<BCommand> answers = Sent(4, 22);
    ASSERT_EQ(answers.size(), 4u);
    for (const auto& sent : link->sent) {
        EXPECT_EQ(sent.destinationMask, 1u);
        EXPECT_EQ(sent.command.GetParamU32(CPseudoSocket::ParamSendClass).value, 136u);
        EXPECT_EQ(sent.command.GetParamU32(BCommand::ParamSessionId).value, kSession);
    }

    struct Expected {
        uint32_t form;
        uint32_t subject;
        bool granted;
        ParticipantIdentifier participant;
        ParticipantIdentifier target;
    };
    const Expected expected[] = {
        {2, RCAccessControl::RemoteControl, true, {}, {}},
        {2, RCAccessControl::FileTransfer, false, {}, {}},
        {1, RCAccessControl::AllowPresenterHandover, true, kPartner, {}},
        {1, RCAccessControl::AllowPresenterHandover, false, kPartner, kThird},
    };
    for (size_t i = 0; i < answers.size(); ++i) {
        const BCommand& answer = answers[i];
        const Expected& e = expected[i];
        EXPECT_EQ(answer.GetParamU32(245).value, e.form) << i;
        EXPECT_EQ(answer.GetParamU32(1).value, e.subject) << i;
        EXPECT_EQ(answer.GetParamBool(2).length, 1u) << i;
        EXPECT_EQ(answer.GetParamBool(2).value, e.granted) << i;
        // Only a refusal carries the error parameter.
        EXPECT_EQ(answer.GetParamU32(4).length, e.granted ? 0u : 4u) << i;
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(answer.GetParam(247)), e.participant) << i;
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(answer.GetParam(3)), e.target) << i;
    }
    // The last presenter hand-over answer was a refusal.
    EXPECT_FALSE(session->GetPresenterHandoverGranted());
}

TEST_F(CServerClientBaseTest, BoxAnswerGoesToTheRequesterAndToADifferentTarget)
{
    Synchronise();
    session->SendAnswer(RCAccessControl::RemoteControl, false, kPartner, kPartner, nullptr);
    ASSERT_EQ(Sent(4, 22).size(), 1u);

    link->sent.clear();
    session->SendAnswer(RCAccessControl::RemoteControl, false, kPartner, kThird, nullptr);
    const std::vector<BCommand> answers = Sent(4, 22);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(answers[0].GetParam(247)), kPartner);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(answers[1].GetParam(247)), kThird);
    for (const BCommand& answer : answers) {
        EXPECT_EQ(answer.GetParamU32(245).value, 1u);
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(answer.GetParam(3)), kThird);
        EXPECT_EQ(answer.GetParamU32(4).length, 4u);
    }
    // A refusal asks nothing of the presenter.
    EXPECT_TRUE(Sent(2, 9).empty());
}

TEST_F(CServerClientBaseTest, GrantedBoxAnswerWithoutPresenterAsksTheServiceForOne)
{
    Synchronise({}, false);
    const auto box = std::make_shared<rdtest::RecordingMessageBox>(1, 1);
    box->checkState = true;
    session->SendAnswer(RCAccessControl::AllowPresenterHandover, true, kPartner, kPartner, box);
    EXPECT_EQ(Sent(4, 22).size(), 1u);
    const std::vector<BCommand> noPresenter = Sent(2, 9);
    ASSERT_EQ(noPresenter.size(), 1u);
    EXPECT_EQ(noPresenter[0].GetParamU32(2).value, 4u);
    EXPECT_EQ(noPresenter[0].GetParamU32(BCommand::ParamSessionId).value, kSession);

    // The hand-over answer keeps its flag and the box's check state, which becomes the own status.
    EXPECT_TRUE(session->GetPresenterHandoverGranted());
    EXPECT_TRUE(session->GetPresenterHandoverCheckState());
    bool statusSent = false;
    for (const BCommand& change : Sent(6, 11))
        if (change.GetParamU8(100).value == 252 && ParticipantIdentifier::FromBuffer(change.GetParam(120)) == kOwn)
            statusSent = change.GetParamU32(125).value == 1;
    EXPECT_TRUE(statusSent);
}

TEST_F(CServerClientBaseTest, GrantedBoxAnswerWithAPresenterSendsOnlyTheAnswer)
{
    Synchronise();
    session->SendAnswer(RCAccessControl::RemoteControl, true, kPartner, kPartner, nullptr);
    EXPECT_EQ(Sent(4, 22).size(), 1u);
    EXPECT_TRUE(Sent(2, 9).empty());
}

TEST_F(CServerClientBaseTest, AnswersWithoutASocketSendNothing)
{
    const auto unconnected = std::make_shared<TestSession>(params);
    unconnected->SendAnswer(RCAccessControl::RemoteControl, true);
    unconnected->SendAnswer(RCAccessControl::RemoteControl, true, kPartner);
    unconnected->SendAnswer(RCAccessControl::RemoteControl, true, kPartner, kThird);
    unconnected->SendAnswer(RCAccessControl::RemoteControl, true, kPartner, kThird, nullptr);
    unconnected->SendRemoveParticipant(true, kPartner);
    EXPECT_TRUE(link->sent.empty());
}

TEST_F(CServerClientBaseTest, RemoveParticipantNamesTheVictimOnlyWhenThereIsOne)
{
    session->SendRemoveParticipant(false, ParticipantIdentifier());
    session->SendRemoveParticipant(true, kPartner);
    const std::vector<BCommand> removals = Sent(6, 5);
    ASSERT_EQ(removals.size(), 2u);
    EXPECT_EQ(removals[0].GetParamU32(4).length, 4u);
    EXPECT_FALSE(removals[0].HasParam(100));
    EXPECT_FALSE(removals[0].HasParam(101));
    EXPECT_EQ(removals[1].GetParamU8(100).value, 1u);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(removals[1].GetParam(101)), kPartner);
}

TEST_F(CServerClientBaseTest, VpnStartsOnlyWithPartnersSubscribedBothWays)
{
    constexpr uint32_t kVpn = BCommand::StreamType_VPN;
    // Own stream 11; the partner's 12, the third's 13 and the fourth's 14. The partner and the own
    // participant subscribe to each other; the third subscribes to ours, but we not to its; we
    // subscribe to the fourth's, but it not to ours.
    for (const ParticipantIdentifier& id : {kPartner, kThird, kFourth})
        session->AddPendingVpnParticipant(id);
    Synchronise({meeting::Participant(kThird, 2, L"Third"), meeting::Participant(kFourth, 2, L"Fourth"),
                 meeting::RegisterStream(kOwn, 11, kVpn), meeting::RegisterStream(kPartner, 12, kVpn),
                 meeting::RegisterStream(kThird, 13, kVpn), meeting::RegisterStream(kFourth, 14, kVpn),
                 meeting::Subscription(11, kPartner, true), meeting::Subscription(12, kOwn, true),
                 meeting::Subscription(11, kThird, true), meeting::Subscription(14, kOwn, true)});

    session->SendStartVpnIfAvailable();
    const std::vector<BCommand> starts = Sent(2, 8);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].GetParamU32(1).value, 1u);
    EXPECT_EQ(starts[0].GetParamU32(BCommand::ParamSessionId).value, kSession);
    EXPECT_EQ(link->sent.back().destinationMask, 1u);
    EXPECT_EQ(session->GetPendingVpnParticipants(), (std::set<ParticipantIdentifier>{kThird, kFourth}));

    // The third's stream gets our subscription: it starts too.
    link->sent.clear();
    EXPECT_EQ(manager->Received_MeetingCommand(meeting::Subscription(13, kOwn, true)), 2);
    session->SendStartVpnIfAvailable();
    EXPECT_EQ(Sent(2, 8).size(), 1u);
    EXPECT_EQ(session->GetPendingVpnParticipants(), (std::set<ParticipantIdentifier>{kFourth}));
}

TEST_F(CServerClientBaseTest, VpnWaitsForTheSynchronisedRegistry)
{
    session->AddPendingVpnParticipant(kPartner);
    session->SendStartVpnIfAvailable();
    EXPECT_TRUE(Sent(2, 8).empty());
    EXPECT_EQ(session->GetPendingVpnParticipants().size(), 1u);
}

TEST_F(CServerClientBaseTest, QualitySettingsAnnounceEveryChange)
{
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    const auto connection = session->ConnectQualitySettingsChanged(
        [&](const TQualitySettingsStruct& before, const TQualitySettingsStruct& after) {
            changes.emplace_back(before.TrueColorQuality, after.TrueColorQuality);
        });
    TQualitySettingsStruct settings = session->GetQualitySettings();
    const uint32_t initial = settings.TrueColorQuality;
    settings.TrueColorQuality = 33;
    session->SetQualitySettings(settings);
    session->SetQualitySettings(settings);
    EXPECT_EQ(changes, (std::vector<std::pair<uint32_t, uint32_t>>{{initial, 33}, {33, 33}}));
    EXPECT_EQ(params->QualitySettings.TrueColorQuality, 33u);
    EXPECT_EQ(session->GetQualitySettings().TrueColorQuality, 33u);

    TestSession alone;
    EXPECT_FALSE(alone.ConnectQualitySettingsChanged([&](auto&, auto&) {}).connected());
    alone.SetQualitySettings(settings);
    EXPECT_EQ(alone.GetQualitySettings().TrueColorQuality, TQualitySettingsStruct{}.TrueColorQuality);
}

TEST_F(CServerClientBaseTest, NewClientEventCarriesTheSessionAndTheParticipant)
{
    std::shared_ptr<rdshared::CEventProperties> received;
    const auto connection = rdshared::CEventHub::GetInstance()->Connect(
        rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING,
        [&](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
            received = properties;
        });
    auto command = std::make_shared<BCommand>(65, BCommand::ClassSession);
    command->SetParticipantId(kPartner);
    session->RaiseNewClientUpAndRunningEvent(command);
    rdshared::CEventHub::GetInstance()->Disconnect(rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING, connection);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->GetInt(1000), static_cast<int32_t>(kSession));
    EXPECT_EQ(received->GetInt64(1001), static_cast<int64_t>(kPartner.ToUInt64()));
}

TEST_F(CServerClientBaseTest, SwitchSidesFollowsTheOutgoingViewOfTheDesktop)
{
    struct Case {
        bool outgoing;
        int32_t clientType;
        RCAccessControl::AccessValue switchSides;
    };
    for (const Case c : {Case{true, RCAccessControl::FullAccess, RCAccessControl::Allowed},
                         Case{true, RCAccessControl::DenyAccess, RCAccessControl::Denied},
                         Case{false, RCAccessControl::FullAccess, RCAccessControl::Denied}}) {
        Set(K::AccessControl_AC_AllowOutgoingConnections, c.outgoing);
        Set(K::AccessControl_AC_Client_AccessControlType, c.clientType);
        const RCAccessControl record = CServerClientBase::AccessControlForSwitchSides(RCAccessControl(RCAccessControl::ViewAndShow));
        EXPECT_EQ(record.getType(), RCAccessControl::Custom);
        EXPECT_EQ(record.getSwitchSides(), c.switchSides) << c.outgoing << " " << c.clientType;
        // The other subjects stay those of the given record.
        EXPECT_EQ(record.getRemoteControl(), RCAccessControl(RCAccessControl::ViewAndShow).getRemoteControl());
    }
}

TEST_F(CServerClientBaseTest, PartnerForwardersWithAndWithoutThePartnerInformation)
{
    // Nothing known of the partner yet: what an unknown partner answers.
    EXPECT_EQ(session->GetPartnerPlatform(), 255);
    EXPECT_EQ(session->GetPartnerVersionText(), L"");
    EXPECT_EQ(session->GetPartnerLockState(), rdshared::windowssessionevent::Unknown);
    EXPECT_FALSE(session->IsPartnerVideoSupported());
    session->SetPartnerSessionEvent(7);
    auto event = std::make_shared<BCommand>(55, BCommand::ClassSession);
    event->SetParamU32(1, 5);
    EXPECT_FALSE(session->ReceivedPartnerSessionEvent(*event));

    auto info = std::make_shared<rdshared::InfoCommandHandlerBase>(params);
    info->SetSocket(socket);
    session->SetPartnerInformation(info);
    BCommand partner(7, BCommand::ClassSession);
    partner.SetParamU32(19, 32768);
    partner.SetParamString(13, L"10.0.1");
    partner.SetParamBool(31, true);
    info->ProcessInfoCommand(partner);
    EXPECT_EQ(session->GetPartnerPlatform(), 32768);
    EXPECT_EQ(session->GetPartnerVersionText(), L"10.0.1");
    EXPECT_TRUE(session->IsPartnerVideoSupported());
    EXPECT_FALSE(session->IsPartnerAudioSupported());
    session->SetPartnerSessionEvent(7);
    EXPECT_EQ(session->GetPartnerLockState(), rdshared::windowssessionevent::Locked);
    EXPECT_FALSE(session->ReceivedPartnerSessionEvent(*event));
    EXPECT_EQ(session->GetPartnerLogonState(), rdshared::windowssessionevent::LoggedOn);

    // In a meeting audio is taken for granted.
    params->SetConnectionMode(CConnectParam::ModeMeeting);
    EXPECT_TRUE(session->IsPartnerAudioSupported());
}

TEST_F(CServerClientBaseTest, DisplayNamesFallBackWithoutAManager)
{
    Synchronise();
    EXPECT_EQ(CServerClientBase::GetParticipantDisplayNameOf(session, kPartner, 0),
              manager->GetParticipantDisplayName(kPartner, 0));
    EXPECT_EQ(CServerClientBase::GetParticipantNameOf(session, 0), manager->GetPartnerDisplayName(0));
    const std::wstring unknown = GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
    EXPECT_EQ(CServerClientBase::GetParticipantDisplayNameOf(nullptr, kPartner, 0), unknown);
    EXPECT_EQ(CServerClientBase::GetParticipantNameOf(std::make_shared<TestSession>(), 0), unknown);
}

TEST(ParticipantIdentifierTextTest, HighWordThenLowWordInDecimal)
{
    const std::pair<ParticipantIdentifier, std::wstring> cases[] = {
        {ParticipantIdentifier(42, 123456789), L"[123456789,42]"},
        {ParticipantIdentifier(), L"[0,0]"},
        // An own ID from a LAN address fills the high bit; it stays positive.
        {ParticipantIdentifier(4000000000u, static_cast<int32_t>(0xC0A80001u)), L"[3232235521,4000000000]"},
    };
    for (const auto& [id, text] : cases) {
        std::wostringstream out;
        out << id;
        EXPECT_EQ(out.str(), text);
    }
}

} // namespace
} // namespace cserverclientbasetest
