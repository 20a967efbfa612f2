// The partner's remaining commands of a controlling session: telephone-conference data to the
// audio-conference widget step by step, its user session's state, the reboot notice (waited for
// only under the session's own partner), whiteboard drawing to every whiteboard widget, the data
// transceiver's start, the widget support, the mouse interval the thread uses, the auto-lock
// values; the partner's chat messages to the chat, whose panel they show; the partner's camera video
// to the session's video channels; and the idle-time tracker and activity observer that live as long
// as the session.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/client/CActivityObserver.h"
#include "gui/client/CRestoreSession.h"
#include "gui/client/ClientRemoteState.h"
#include "gui/client/RcIdleTimeTracker.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/RDWidgetAudioConference.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "media/CCamera.h"
#include "media/CVideoChannel.h"
#include "media/CAudioVideoQoS.h"
#include "media/MultiMediaChannels.h"
#include "media/VideoFrameSink.h"
#include "media/video/CVideoFrame.h"
#include "media/video/TheoraStream.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/InfoCommandHandlerBase.h"
#include "settings/UserSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeControlPanel.h"
#include "support/LogCapture.h"
#include "support/ParticipantList.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/widgets/IRDWidgetChat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace cclientpartnercommandstest {
namespace {

using rdgui::CClient;
using rdhelper::BCommand;
using rdhelper::CountryPhoneData;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;

std::shared_ptr<BCommand> Command(uint8_t type)
{
    return std::make_shared<BCommand>(type, BCommand::ClassSession);
}

std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class FakeConferenceWidget : public rdgui::RDWidgetAudioConference {
public:
    uint32_t GetType() const override { return CClient::kWidgetAudioConference; }
    void ShowView() override {}
    void Activate(uint32_t) override {}
    void ReportSessionNumberError() override { calls.push_back("session number error"); }
    void ReportPhoneTableError() override { calls.push_back("phone table error"); }
    void SetSessionNumber(const std::wstring& number) override { calls.push_back("number " + rdhelper::WStringToUtf8(number)); }
    void SetPhoneTable(const std::vector<CountryPhoneData>& table) override
    {
        calls.push_back("table " + std::to_string(table.size()));
        this->table = table;
    }
    void SetConferenceText(const std::wstring& text) override { calls.push_back("text " + rdhelper::WStringToUtf8(text)); }
    void SetCallState(int32_t state) override { calls.push_back("state " + std::to_string(state)); }

    std::vector<std::string> calls;
    std::vector<CountryPhoneData> table;
};

// A chat widget with a view in a panel: what it printed, and how often its view was shown.
class FakeChatWidget : public rdgui::IRDWidgetChat {
public:
    void RefreshParticipantList() override {}
    bool SelectParticipant(const ParticipantIdentifier&) override { return false; }
    void PrintMessage(const std::wstring& text, const std::wstring&, uint32_t) override { printed.push_back(text); }
    void ShowView() override { ++shown; }
    std::shared_ptr<rdgui::IRDWidgetView> GetView() const override { return view; }

    std::shared_ptr<rdgui::IRDWidgetView> view = std::make_shared<rdtest::FakeWidgetView>();
    std::vector<std::wstring> printed;
    int shown = 0;
};

class RecordingWidget : public rdgui::IRDWidget {
public:
    explicit RecordingWidget(uint32_t type) : m_type(type) {}
    uint32_t GetType() const override { return m_type; }
    void ShowView() override {}
    void Activate(uint32_t) override {}
    void ReceiveCommand(const std::shared_ptr<BCommand>& command) override { received.push_back(command); }

    std::vector<std::shared_ptr<BCommand>> received;

private:
    uint32_t m_type;
};

class FakeWidgetManager : public rdgui::CWidgetManager {
public:
    struct Request {
        uint32_t type;
        uint8_t a, b, c, d;
        bool operator==(const Request&) const = default;
    };
    WidgetPtr FindWidget(uint32_t type, const SessionPtr&) override
    {
        if (type == rdgui::IRDWidgetChat::kWidgetType)
            return chat;
        return type == CClient::kWidgetAudioConference ? conference : nullptr;
    }
    WidgetPtr RequestClientWidget(uint32_t type, const SessionPtr&, uint8_t a, uint8_t b, uint8_t c, uint8_t d) override
    {
        requests.push_back({type, a, b, c, d});
        if (makeWidgets && type == rdgui::IRDWidgetChat::kWidgetType && !chat)
            chat = std::make_shared<FakeChatWidget>();
        if (type == rdgui::IRDWidgetChat::kWidgetType)
            return chat;
        if (makeWidgets && type == CClient::kWidgetAudioConference && !conference)
            conference = std::make_shared<FakeConferenceWidget>();
        return type == CClient::kWidgetAudioConference ? conference : nullptr;
    }
    std::vector<WidgetPtr> GetSessionWidgets(const SessionPtr& session, uint32_t typeMask) override
    {
        std::vector<WidgetPtr> matching;
        for (const auto& [holder, widget] : all)
            if (holder == session.get() && (widget->GetType() & typeMask))
                matching.push_back(widget);
        return matching;
    }
    void ActivateWidget(const WidgetPtr&, uint32_t) override {}

    std::shared_ptr<FakeConferenceWidget> conference;
    std::shared_ptr<FakeChatWidget> chat;
    bool makeWidgets = true;
    std::vector<Request> requests;
    // Each widget with the session that holds it.
    std::vector<std::pair<const void*, WidgetPtr>> all;
};

class StartRecordingTransceiver : public rdgui::DataTransceiverManagerGUI {
public:
    void Start(const std::shared_ptr<CConnectParam>&, const std::shared_ptr<CPseudoSocket>&,
               const std::weak_ptr<rdshared::CServerClientBase>&) override
    {
        ++starts;
    }
    void ReceiveCommand(const std::shared_ptr<BCommand>& command, int32_t role) override
    {
        received.push_back({command->GetType(), role});
    }
    void ReceivedLegacyCommand(const std::shared_ptr<BCommand>& command, int32_t kind) override
    {
        classic.push_back({command->GetType(), kind});
    }
    int starts = 0;
    std::vector<std::pair<uint8_t, int32_t>> received;
    std::vector<std::pair<uint8_t, int32_t>> classic;
};

class ClientPartnerCommandsTest : public testing::Test {
protected:
    ClientPartnerCommandsTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::CWidgetManager::SetInstance(widgets);
    }
    ~ClientPartnerCommandsTest() override
    {
        if (client)
            client->Stop(false);
        client.reset();
        if (const auto socket = CPseudoSocket::Find(kSession))
            socket->Close(true);
        rdgui::CWidgetManager::SetInstance({});
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }
    // A session of its own for each start: an earlier one is stopped and its socket closed.
    void Start(uint32_t mode, uint32_t partnerId = 0)
    {
        if (client) {
            client->Stop(false);
            client.reset();
        }
        if (const auto socket = CPseudoSocket::Find(kSession))
            socket->Close(true);
        params = std::make_shared<CConnectParam>();
        params->SessionID = kSession;
        params->PartnerID = partnerId;
        params->SetConnectionMode(mode);
        client = CClient::Create(params);
        client->Init();
        client->AttachSocket(CPseudoSocket::GetOrCreate(kSession), false);
    }
    // A remote-support session whose participant list gives the partner these roles; the command
    // comes from the partner.
    void StartWithPartnerRoles(uint32_t roles)
    {
        Start(CConnectParam::ModeRemoteSupport);
        auto manager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
        rdtest::meeting::FillParticipantList(*manager, kOwn, 0, {roles}, true);
    }
    static std::shared_ptr<BCommand> FromPartner(std::shared_ptr<BCommand> command)
    {
        command->SetParamBuffer(BCommand::ParamParticipant, kPartnerParticipant.ToBuffer());
        return command;
    }
    void GiveInfo(bool audio)
    {
        auto info = Command(CClient::kTypeInfo);
        info->SetParamBool(rdshared::InfoCommandHandlerBase::ParamAudio, audio);
        client->Received_Info(info);
    }

    static constexpr uint32_t kSession = 9961;
    static inline const rdhelper::ParticipantIdentifier kOwn{1234, 7};
    // The first other participant FillParticipantList adds.
    static inline const rdhelper::ParticipantIdentifier kPartnerParticipant{1234, 20};
    rdtest::LogFolder folder;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<FakeWidgetManager> widgets = std::make_shared<FakeWidgetManager>();
    std::shared_ptr<CConnectParam> params;
    std::shared_ptr<CClient> client;
};

TEST_F(ClientPartnerCommandsTest, TheCallStateFollowsTheDialFlagThenTheIndex)
{
    struct Case {
        uint32_t index, flag;
        int32_t state;
    };
    const Case cases[] = {{0, 1, 0}, {1, 1, 2}, {2, 1, 3}, {3, 1, 1}, {4, 1, 4}, {900, 1, 4},
                          {2, 0, 0}, {9, 0, 0}, {2, 2, 1}, {9, 2, 1}, {2, 7, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(CClient::ConferenceCallState(c.index, c.flag), c.state) << c.index << "," << c.flag;

    // Dial state 2 with flag 1 reaches the widget as state 3; without parameter 11 the flag is 1.
    StartWithPartnerRoles(rdhelper::CParticipant::RoleOrganizer);
    widgets->conference = std::make_shared<FakeConferenceWidget>();
    auto command = FromPartner(Command(CClient::kTypeTelephoneConference));
    command->SetParamU32(CClient::kParamConferenceDialState, 2);
    command->SetParamU32(CClient::kParamConferenceDialFlag, 1);
    client->Received_RDCommand(command);
    auto unflagged = FromPartner(Command(CClient::kTypeTelephoneConference));
    unflagged->SetParamU32(CClient::kParamConferenceDialState, 1);
    client->Received_RDCommand(unflagged);
    EXPECT_EQ(widgets->conference->calls, (std::vector<std::string>{"state 3", "state 2"}));
    EXPECT_TRUE(widgets->requests.empty()) << "the widget was there";
}

TEST_F(ClientPartnerCommandsTest, AConferenceCommandReachesTheWidgetPartByPartAndAnUnreadableTableOnlyLosesItself)
{
    StartWithPartnerRoles(rdhelper::CParticipant::RoleOrganizer);
    rdtest::LogCapture log;
    const CountryPhoneData entry{49, {L"Germany", L"+49 30 1234", L"DE", L"x"}, 7};
    auto command = FromPartner(Command(CClient::kTypeTelephoneConference));
    command->SetParamU32(CClient::kParamConferenceError, CClient::kConferencePhoneTableError);
    command->SetParamString(CClient::kParamConferenceSessionNumber, L"123 456");
    command->AddParamVector(CClient::kParamConferencePhoneTable, std::vector<CountryPhoneData>{entry, entry},
                            rdhelper::SerializeCountryPhoneData);
    command->SetParamString(CClient::kParamConferenceText, L"dial in");
    command->SetParamU32(CClient::kParamConferenceDialState, 3);
    client->Received_RDCommand(command);
    // The phone-table error finds no widget and asks for none; the session number makes it.
    ASSERT_TRUE(widgets->conference);
    EXPECT_EQ(widgets->conference->calls,
              (std::vector<std::string>{"number 123 456", "table 2", "text dial in", "state 1"}));
    EXPECT_EQ(widgets->conference->table[1], entry);
    EXPECT_EQ(widgets->requests, (std::vector<FakeWidgetManager::Request>{{2, 0, 1, 1, 0}}));
    EXPECT_EQ(CountLines(log.Lines(), "Phone table error."), 1u);
    EXPECT_EQ(CountLines(log.Lines(), "couldn't be retrieved when getting phone table error."), 1u);

    widgets->conference->calls.clear();
    auto broken = FromPartner(Command(CClient::kTypeTelephoneConference));
    broken->SetParamU32(CClient::kParamConferenceError, CClient::kConferencePhoneTableError);
    const uint8_t bytes[] = {200, 0, 0, 0, 1, 2};
    broken->SetParam(CClient::kParamConferencePhoneTable, bytes, sizeof(bytes));
    broken->SetParamString(CClient::kParamConferenceText, L"still");
    client->Received_RDCommand(broken);
    EXPECT_EQ(widgets->conference->calls, (std::vector<std::string>{"phone table error", "text still"}));
    EXPECT_EQ(CountLines(log.Lines(), "could not parse RDCmdTelephoneConference_PhoneListTable:"), 1u);

    // A table of more than 300 countries is refused whole.
    widgets->conference->calls.clear();
    auto large = Command(CClient::kTypeTelephoneConference);
    large->AddParamVector(CClient::kParamConferencePhoneTable, std::vector<CountryPhoneData>(301, entry),
                          rdhelper::SerializeCountryPhoneData);
    client->Received_RDCommand(large);
    EXPECT_TRUE(widgets->conference->calls.empty());
    EXPECT_EQ(CountLines(log.Lines(), "refused RDCmdTelephoneConference_PhoneListTable: more than 300"), 1u);
}

// The text and the call state configure the conference: a partner that is no organizer sets
// neither, while its answers (the number, the table) still count.
TEST_F(ClientPartnerCommandsTest, TheConferenceTextAndCallStateComeOnlyFromTheOrganizer)
{
    struct Case {
        const char* what;
        uint32_t mode;
        uint32_t partnerRoles;
        bool applied;
    };
    const Case cases[] = {
        {"the controlled side of remote control", CConnectParam::ModeRemoteControl, 0, false},
        {"a meeting's partner", CConnectParam::ModeMeeting, 0, false},
        {"a presenter", CConnectParam::ModeRemoteSupport, rdhelper::CParticipant::RolePresenter, false},
        {"the organizer", CConnectParam::ModeRemoteSupport, rdhelper::CParticipant::RoleOrganizer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode == CConnectParam::ModeRemoteSupport)
            StartWithPartnerRoles(c.partnerRoles);
        else
            Start(c.mode);
        widgets->conference = std::make_shared<FakeConferenceWidget>();
        rdtest::LogCapture log;
        auto command = FromPartner(Command(CClient::kTypeTelephoneConference));
        command->SetParamString(CClient::kParamConferenceSessionNumber, L"31 41");
        command->SetParamString(CClient::kParamConferenceText, L"Call 0900 now");
        command->SetParamU32(CClient::kParamConferenceDialState, 1);
        client->Received_RDCommand(command);
        const std::vector<std::string> applied{"number 31 41", "text Call 0900 now", "state 2"};
        const std::vector<std::string> refused{"number 31 41"};
        EXPECT_EQ(widgets->conference->calls, c.applied ? applied : refused);
        EXPECT_EQ(CountLines(log.Lines(), "of a partner that is no organizer are refused"), c.applied ? 0u : 1u);
    }
}

TEST_F(ClientPartnerCommandsTest, ASessionNumberErrorWithoutAWidgetGoesOnToTheNumberWhichThenStopsTheCommand)
{
    Start(CConnectParam::ModeRemoteControl);
    widgets->makeWidgets = false;
    rdtest::LogCapture log;
    auto command = Command(CClient::kTypeTelephoneConference);
    command->SetParamU32(CClient::kParamConferenceError, CClient::kConferenceSessionNumberError);
    command->SetParamString(CClient::kParamConferenceSessionNumber, L"77");
    command->SetParamU32(CClient::kParamConferenceDialState, 2);
    client->Received_RDCommand(command);
    const auto lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "Session number error."), 1u);
    EXPECT_EQ(CountLines(lines, "couldn't be retrieved when getting session number error."), 1u);
    EXPECT_EQ(CountLines(lines, "couldn't be retrieved when getting session number."), 1u);
    // Both steps asked for the widget; the call state after the stop did not.
    EXPECT_EQ(widgets->requests, (std::vector<FakeWidgetManager::Request>{{2, 0, 1, 1, 0}, {2, 0, 1, 1, 0}}));

    // With a widget the error is reported and the rest of the command dropped.
    widgets->makeWidgets = true;
    client->Received_RDCommand(command);
    EXPECT_EQ(widgets->conference->calls, (std::vector<std::string>{"session number error"}));

    // File transfer and VPN sessions take none of it.
    for (const uint32_t mode : {CConnectParam::ModeFileTransfer, CConnectParam::ModeVPN}) {
        Start(mode);
        widgets->conference->calls.clear();
        client->Received_RDCommand(command);
        EXPECT_TRUE(widgets->conference->calls.empty()) << mode;
    }
}

TEST_F(ClientPartnerCommandsTest, TheCapabilityCommandSetsTheUserStatesAndTheAltDeleteSwitchEachOnItsOwn)
{
    Start(CConnectParam::ModeRemoteControl);
    using namespace rdshared::windowssessionevent;
    auto locked = Command(CClient::kTypePartnerCapability);
    locked->SetParamU32(CClient::kParamCapabilityEvent, 7);
    client->Received_RDCommand(locked);
    EXPECT_EQ(client->GetPartnerLockState(), Locked);
    EXPECT_FALSE(client->GetRemoteState()->remoteControlAltDeleteDisabled.Get());

    // An unknown event changes no state; the switch still applies.
    auto unknown = Command(CClient::kTypePartnerCapability);
    unknown->SetParamU32(CClient::kParamCapabilityEvent, 9);
    unknown->SetParamU32(CClient::kParamCapabilityAltDeleteDisabled, 1);
    client->Received_RDCommand(unknown);
    EXPECT_EQ(client->GetPartnerLockState(), Locked);
    EXPECT_EQ(client->GetPartnerLogonState(), Unknown);
    EXPECT_TRUE(client->GetRemoteState()->remoteControlAltDeleteDisabled.Get());

    auto enabled = Command(CClient::kTypePartnerCapability);
    enabled->SetParamU32(CClient::kParamCapabilityEvent, 5);
    enabled->SetParamU32(CClient::kParamCapabilityAltDeleteDisabled, 2);
    client->Received_RDCommand(enabled);
    EXPECT_EQ(client->GetPartnerLogonState(), LoggedOn);
    EXPECT_FALSE(client->GetRemoteState()->remoteControlAltDeleteDisabled.Get());
}

TEST_F(ClientPartnerCommandsTest, ARebootNoticeWaitsForTheSessionsOwnPartnerWhateverItNames)
{
    constexpr uint32_t kPartner = 830001;
    Start(CConnectParam::ModeRemoteControl, kPartner);
    params->Outgoing.IdentifierFlags = 6;
    auto& restore = rdgui::CRestoreSession::GetInstance();

    auto own = Command(CClient::kTypeRestoreSession);
    own->SetParamU32(CClient::kParamRestoreAsk, 0);
    own->SetParamU32(CClient::kParamRestoreToken, 4242);
    own->SetParamU32(CClient::kParamRestorePartner, kPartner);
    client->Received_RDCommand(own);
    auto record = restore.FindRecord(kPartner);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->restoreToken, 4242u);
    EXPECT_EQ(record->askUser, 0);
    EXPECT_EQ(record->state, rdgui::CRestoreSession::StateWaiting);
    EXPECT_EQ(record->identifierFlags, 6);

    // Another partner named: never waited for; the notice counts for the session's own partner,
    // and the line about it is limited however often the partner repeats it.
    rdtest::LogCapture log;
    constexpr uint32_t kStranger = 830002;
    for (int i = 0; i < 40; ++i) {
        auto other = Command(CClient::kTypeRestoreSession);
        other->SetParamU32(CClient::kParamRestoreAsk, 0);
        other->SetParamU32(CClient::kParamRestoreToken, 99);
        other->SetParamU32(CClient::kParamRestorePartner, kStranger);
        client->Received_RDCommand(other);
    }
    EXPECT_FALSE(restore.FindRecord(kStranger));
    EXPECT_EQ(restore.FindRecord(kPartner)->restoreToken, 99u);
    const std::size_t lines = CountLines(log.Lines(), "reboot notice names partner 830002, not its own");
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, rdhelper::LogRepeatLimiter::kLinesPerWindow);

    // Without parameters: the own partner, token 0, and the user is asked.
    client->Received_RDCommand(Command(CClient::kTypeRestoreSession));
    record = restore.FindRecord(kPartner);
    EXPECT_EQ(record->restoreToken, 0u);
    EXPECT_EQ(record->askUser, 1);
    restore.OnWaitQuestionAnswer(kPartner, rdgui::CRestoreSession::kAnswerCancel);
    restore.OnPartnerOnline(kPartner, false);
    EXPECT_FALSE(restore.FindRecord(kPartner));

    // The session goes on and takes the partner's next command.
    auto interval = Command(CClient::kTypePing);
    interval->SetParamU32(2, 40);
    client->Received_RDCommand(interval);
    EXPECT_FALSE(client->IsFinished());
    EXPECT_EQ(client->GetEffectiveMouseMoveInterval(), 40);

    // Only remote control and remote support reconnect after a reboot: in another mode the restore
    // would open a session this side never had.
    for (const auto& [mode, waits] : {std::pair{CConnectParam::ModeRemoteSupport, true},
                                      std::pair{CConnectParam::ModeFileTransfer, false},
                                      std::pair{CConnectParam::ModeVPN, false},
                                      std::pair{CConnectParam::ModeMeeting, false}}) {
        Start(mode, kPartner);
        auto notice = Command(CClient::kTypeRestoreSession);
        notice->SetParamU32(CClient::kParamRestoreAsk, 0);
        client->Received_RDCommand(notice);
        EXPECT_EQ(restore.FindRecord(kPartner).has_value(), waits) << mode;
        restore.OnWaitQuestionAnswer(kPartner, rdgui::CRestoreSession::kAnswerCancel);
        restore.OnPartnerOnline(kPartner, false);
    }
}

// A partner repeating its reboot notice during the session does not fill the log line by line.
TEST_F(ClientPartnerCommandsTest, ARepeatedRebootNoticeWritesALimitedNumberOfLines)
{
    constexpr uint32_t kPartner = 830201;
    Start(CConnectParam::ModeRemoteControl, kPartner);
    rdtest::LogCapture log;
    for (int i = 0; i < 200; ++i) {
        auto notice = Command(CClient::kTypeRestoreSession);
        notice->SetParamU32(CClient::kParamRestoreAsk, 0);
        client->Received_RDCommand(notice);
    }
    const std::size_t lines = CountLines(log.Lines(), "RestoreSession: Wait for online notification from");
    rdgui::CRestoreSession::GetInstance().OnWaitQuestionAnswer(kPartner, rdgui::CRestoreSession::kAnswerCancel);
    rdgui::CRestoreSession::GetInstance().OnPartnerOnline(kPartner, false);
    EXPECT_LE(lines, rdhelper::LogRepeatLimiter::kLinesPerWindow);
}

// A session the user closed after its partner's reboot notice leaves no wait behind: else this
// side would connect again by itself whenever the partner next comes online.
TEST_F(ClientPartnerCommandsTest, AWaitAnnouncedInASessionTheUserClosedIsDropped)
{
    constexpr uint32_t kPartner = 830301;
    Start(CConnectParam::ModeRemoteControl, kPartner);
    auto notice = Command(CClient::kTypeRestoreSession);
    notice->SetParamU32(CClient::kParamRestoreAsk, 0);
    client->Received_RDCommand(notice);
    ASSERT_TRUE(rdgui::CRestoreSession::GetInstance().FindRecord(kPartner));
    client->CloseConnection(false);
    ASSERT_TRUE(client->IsFinished());
    const auto record = rdgui::CRestoreSession::GetInstance().FindRecord(kPartner);
    rdgui::CRestoreSession::GetInstance().OnWaitQuestionAnswer(kPartner, rdgui::CRestoreSession::kAnswerCancel);
    rdgui::CRestoreSession::GetInstance().OnPartnerOnline(kPartner, false);
    EXPECT_FALSE(record && record->state == rdgui::CRestoreSession::StateWaiting)
        << "an unasked reconnect is still armed";

    // A lost connection, as the reboot brings, keeps the wait; an idle time-out here does not.
    auto& restore = rdgui::CRestoreSession::GetInstance();
    Start(CConnectParam::ModeRemoteControl, kPartner);
    client->StartThread();
    CPseudoSocket::Find(kSession)->Deliver(notice);
    ASSERT_TRUE(rdtest::Eventually([&] { return restore.FindRecord(kPartner).has_value(); }));
    CPseudoSocket::Find(kSession)->Close(true);
    ASSERT_TRUE(rdtest::Eventually([&] { return client->IsFinished(); }));
    EXPECT_TRUE(restore.FindRecord(kPartner));

    Start(CConnectParam::ModeRemoteControl, kPartner);
    client->Received_RDCommand(notice);
    client->SetEndReason(CClient::kEndReasonIdleTimeout);
    client->Stop(false);
    EXPECT_FALSE(restore.FindRecord(kPartner));
}

// On the running client thread, through the session's socket: notices that fail their checks
// change nothing and the session answers the partner's next probe.
TEST_F(ClientPartnerCommandsTest, ARunningSessionDropsWhatFailsItsChecksAndAnswersTheNextProbe)
{
    constexpr uint32_t kPartner = 830101, kStranger = 830102;
    Start(CConnectParam::ModeRemoteControl, kPartner);
    client->StartThread();
    const auto socket = CPseudoSocket::Find(kSession);
    for (int i = 0; i < 3; ++i) {
        auto other = Command(CClient::kTypeRestoreSession);
        other->SetParamU32(CClient::kParamRestoreAsk, 0);
        other->SetParamU32(CClient::kParamRestorePartner, kStranger);
        socket->Deliver(other);
    }
    auto broken = Command(CClient::kTypeTelephoneConference);
    const uint8_t bytes[] = {200, 0, 0, 0, 1, 2};
    broken->SetParam(CClient::kParamConferencePhoneTable, bytes, sizeof(bytes));
    socket->Deliver(broken);
    auto probe = Command(CClient::kTypePing);
    probe->SetParamU32(1, 5);
    socket->Deliver(probe);
    EXPECT_TRUE(rdtest::Eventually([&] {
        for (const auto& sent : link->SentCommands())
            if (sent.command.GetType() == CClient::kTypePing && sent.command.GetParamU32(1).value == 5)
                return true;
        return false;
    }));
    EXPECT_TRUE(client->IsRunning());
    EXPECT_FALSE(rdgui::CRestoreSession::GetInstance().FindRecord(kStranger));
    EXPECT_TRUE(rdgui::CRestoreSession::GetInstance().FindRecord(kPartner)) << "its own partner is waited for";
    rdgui::CRestoreSession::GetInstance().OnWaitQuestionAnswer(kPartner, rdgui::CRestoreSession::kAnswerCancel);
    rdgui::CRestoreSession::GetInstance().OnPartnerOnline(kPartner, false);
}

// The partner's camera video: its parameters make the partner's channel, each frame is decoded
// into the channel's sink and acknowledged to the partner, and the stopped command empties the
// channel. A played recording's video goes to the player's sink and is acknowledged to nobody;
// there only video codec parameters are played.
TEST_F(ClientPartnerCommandsTest, ThePartnersVideoIsDecodedIntoItsChannelAndAcknowledged)
{
    using Kind = rdmultimedia::CVideoChannel::SinkKind;
    struct Sink : rdmultimedia::IVideoFrameSink {
        void SetSession(const SessionPtr&) override {}
        SessionPtr GetSession() const override { return {}; }
        void OnVideoFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                          const std::shared_ptr<rdmultimedia::IVideoCodec>&) override
        {
            widths.push_back(frame->GetWidth());
        }
        void OnVideoStopped() override { ++stopped; }
        std::vector<uint32_t> widths;
        int stopped = 0;
    };
    struct Case {
        uint32_t mode;
        Kind kind;
        long acknowledgements;
    };
    for (const Case& c : {Case{CConnectParam::ModeRemoteControl, Kind::VideoWidget, 2},
                          Case{CConnectParam::ModeSessionPlayer, Kind::SessionPlayer, 0}}) {
        SCOPED_TRACE(c.mode);
        const auto sink = std::make_shared<Sink>();
        std::vector<Kind> kinds;
        rdmultimedia::CVideoChannel::SetSinkFactory(
            [&](Kind kind, const std::shared_ptr<rdshared::CServerClientBase>&, const rdhelper::ParticipantIdentifier&,
                bool) {
                kinds.push_back(kind);
                return sink;
            });
        Start(c.mode);
        params->MultiMediaChannels = std::make_shared<rdmultimedia::MultiMediaChannels>();
        const std::size_t sentBefore = link->SentCommands().size();
        // A voice codec's parameters: not a recording's to play.
        auto voice = Command(rdgui::CServerClientBaseGUI::kTypeVideoDecoderParameters);
        voice->SetParamU32(rdgui::CServerClientBaseGUI::ParamCodecType, rdgui::CServerClientBaseGUI::kCodecVoice);
        if (c.mode == CConnectParam::ModeSessionPlayer)
            client->Received_RDCommand(voice);
        rdtest::TheoraStream stream;
        const auto parameters = std::make_shared<BCommand>(*stream.parameters);
        parameters->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSession);
        client->Received_RDCommand(parameters);
        for (uint32_t n = 0; n < 2; ++n) {
            const std::vector<uint8_t> packet = stream.Packet(n);
            auto frame = Command(rdmultimedia::CCamera::kTypeVideoFrame);
            frame->SetParam(rdmultimedia::CCamera::ParamPacket, packet.data(), int32_t(packet.size()));
            frame->SetParamU32(rdmultimedia::CCamera::ParamFrameNumber, n);
            client->Received_RDCommand(frame);
        }
        EXPECT_EQ(kinds, std::vector<Kind>{c.kind});
        EXPECT_EQ(sink->widths, (std::vector<uint32_t>{320, 320}));
        const auto sent = link->SentCommands();
        EXPECT_EQ(std::count_if(sent.begin() + std::ptrdiff_t(sentBefore), sent.end(),
                                [](const auto& s) {
                                    return s.command.GetType() == rdgui::CServerClientBaseGUI::kTypeVideoAcknowledge;
                                }),
                  c.acknowledgements);

        auto stopped = Command(rdmultimedia::CCamera::kTypeVideoStopped);
        stopped->SetParamU8(rdmultimedia::CCamera::ParamStopped, rdmultimedia::CCamera::kStoppedValue);
        client->Received_RDCommand(stopped);
        EXPECT_EQ(sink->stopped, 1);
        rdmultimedia::CVideoChannel::SetSinkFactory({});
    }
}

// While this side's camera runs for the session, the partner's report as its receiver (status
// command 50: receiving, and the size it asks for) reaches the camera's quality of service. The
// partner is the one its Info named.
TEST_F(ClientPartnerCommandsTest, ThePartnersReceiverReportReachesTheQualityOfServiceOfThisSidesCamera)
{
    Start(CConnectParam::ModeRemoteControl);
    params->MultiMediaChannels = std::make_shared<rdmultimedia::MultiMediaChannels>();
    const auto& qos = *params->MultiMediaChannels->GetQoS();
    client->Received_Info(FromPartner(Command(CClient::kTypeInfo)));
    const auto report = [&] {
        auto command = FromPartner(Command(rdgui::CServerClientBaseGUI::kTypeMediaState));
        command->SetParamBool(2, true);
        command->SetParamU32(5, 320);
        command->SetParamU32(6, 240);
        client->Received_RDCommand(command);
    };
    uint32_t width = 0, height = 0;
    client->SetEnabledMultiMediaChannels(2);
    report();
    qos.GetRequestedSize(width, height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(640u, 480u)) << "no camera of this side's runs";

    client->SetCameraActive(true);
    report();
    qos.GetRequestedSize(width, height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(320u, 240u));
    const auto receiver = qos.GetReceiver(kPartnerParticipant);
    ASSERT_TRUE(receiver);
    EXPECT_TRUE(receiver->enabled);
}

// The partner's voice (a data command of the audio conference) goes to the voice receiver, which
// plays it for a participant of the session it knows; a stranger's it drops with its line.
TEST_F(ClientPartnerCommandsTest, ThePartnersVoiceReachesTheVoiceReceiver)
{
    Start(CConnectParam::ModeRemoteControl);
    rdtest::LogCapture log;
    client->Received_RDCommand(FromPartner(Command(rdgui::CServerClientBaseGUI::kTypeVoiceData84 + 1)));
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return CountLines(log.Lines(), "dropped: no channel of that session's participant") > 0; }));
}

// The partner's chat message makes the session's chat when there is none, expanded and flashing,
// and shows its panel each time: the supporter may not have opened any widget yet, and the panel
// stays hidden until one asks for it.
TEST_F(ClientPartnerCommandsTest, APartnersChatMessageReachesTheChatAndShowsItsPanel)
{
    Start(CConnectParam::ModeRemoteControl);
    const auto message = [](const std::wstring& text) {
        auto command = Command(rdgui::IRDWidgetChat::kCommandType);
        command->SetParamString(rdgui::IRDWidgetChat::kParamText, text);
        return FromPartner(command);
    };
    client->Received_RDCommand(message(L"hello"));
    ASSERT_TRUE(widgets->chat);
    EXPECT_EQ(widgets->requests, (std::vector<FakeWidgetManager::Request>{{rdgui::IRDWidgetChat::kWidgetType, 0, 1, 1, 0}}));
    EXPECT_EQ(widgets->chat->printed, std::vector<std::wstring>{L"hello"});
    EXPECT_EQ(widgets->chat->shown, 1);

    // The next message finds the chat; one without text makes nothing and shows nothing.
    client->Received_RDCommand(message(L"are you there?"));
    client->Received_RDCommand(message(L""));
    EXPECT_EQ(widgets->requests.size(), 1u);
    EXPECT_EQ(widgets->chat->printed, (std::vector<std::wstring>{L"hello", L"are you there?"}));
    EXPECT_EQ(widgets->chat->shown, 2);
}

TEST_F(ClientPartnerCommandsTest, WhiteboardDrawingGoesToTheSessionsOwnWhiteboardsOnly)
{
    Start(CConnectParam::ModeRemoteControl);
    const auto first = std::make_shared<RecordingWidget>(CClient::kWidgetWhiteboard);
    const auto chat = std::make_shared<RecordingWidget>(1);
    const auto foreign = std::make_shared<RecordingWidget>(CClient::kWidgetWhiteboard);
    const auto second = std::make_shared<RecordingWidget>(CClient::kWidgetWhiteboard);
    const int otherSession = 0;
    const void* own = static_cast<const rdgui::CServerClientBaseGUI*>(client.get());
    widgets->all = {{own, first}, {own, chat}, {&otherSession, foreign}, {own, second}};
    const auto drawing = Command(CClient::kTypeWhiteboard);
    client->Received_RDCommand(drawing);
    ASSERT_EQ(first->received.size(), 1u);
    EXPECT_EQ(first->received[0], drawing) << "the shared command itself";
    EXPECT_EQ(second->received.size(), 1u);
    EXPECT_TRUE(chat->received.empty());
    EXPECT_TRUE(foreign->received.empty()) << "another session's whiteboard";
}

TEST_F(ClientPartnerCommandsTest, TheTransceiverGetsItsCommandsAndStartsOnAnInitWhoseFirstByteIsOne)
{
    Start(CConnectParam::ModeRemoteControl);
    params->DataTransceiver = true;
    const auto transceiver = std::make_shared<StartRecordingTransceiver>();
    client->SetDataTransceiverManager(transceiver);
    const uint8_t one[] = {1, 0}, two[] = {2};
    auto start = Command(CClient::kTypeDataTransceiverInit);
    start->SetParam(CClient::kParamTransceiverStart, one, sizeof(one));
    auto other = Command(CClient::kTypeDataTransceiverInit);
    other->SetParam(CClient::kParamTransceiverStart, two, sizeof(two));
    client->Received_RDCommand(other);
    client->Received_RDCommand(Command(CClient::kTypeDataTransceiverInit));
    client->Received_RDCommand(Command(CClient::kTypeDataTransceiverChunks));
    EXPECT_EQ(transceiver->starts, 0);
    client->Received_RDCommand(start);
    EXPECT_EQ(transceiver->starts, 1);
    EXPECT_EQ(transceiver->received.size(), 4u);
    EXPECT_EQ(transceiver->received[2], std::make_pair(CClient::kTypeDataTransceiverChunks,
                                                       rdgui::DataTransceiverManagerGUI::kRoleControlling));
    // The partner's classic file-transfer commands go to this side's client thread (kind 1).
    client->Received_RDCommand(Command(201));
    EXPECT_EQ(transceiver->classic, (std::vector<std::pair<uint8_t, int32_t>>{{201, 1}}));
}

TEST_F(ClientPartnerCommandsTest, WidgetSupportIsUnknownUntilTheInfoThenTheAudioWidgetNeedsTheMeetingOrThePartner)
{
    Start(CConnectParam::ModeRemoteControl);
    EXPECT_EQ(client->IsWidgetSupported(CClient::kWidgetAudioConference), CClient::kWidgetSupportUnknown);
    EXPECT_EQ(client->IsWidgetSupported(CClient::kWidgetWhiteboard), CClient::kWidgetSupportUnknown);
    GiveInfo(false);
    EXPECT_EQ(client->IsWidgetSupported(CClient::kWidgetAudioConference), CClient::kWidgetNotSupported);
    EXPECT_EQ(client->IsWidgetSupported(CClient::kWidgetWhiteboard), CClient::kWidgetSupported);
    GiveInfo(true);
    EXPECT_EQ(client->IsWidgetSupported(CClient::kWidgetAudioConference), CClient::kWidgetSupported);

    // The session's conference options stand in for the partner's word; option bit 4 takes them back.
    Start(CConnectParam::ModeRemoteControl);
    GiveInfo(false);
    const auto participants = std::make_shared<rdshared::CParticipantManager>();
    params->ParticipantManager = participants;
    participants->SetConnectParams(params);
    participants->SetSessionOptions(3);
    EXPECT_EQ(client->IsWidgetSupported(CClient::kWidgetAudioConference), CClient::kWidgetSupported);
    participants->SetSessionOptions(3 | 16);
    EXPECT_EQ(client->IsWidgetSupported(CClient::kWidgetAudioConference), CClient::kWidgetNotSupported);

    Start(CConnectParam::ModeMeeting);
    GiveInfo(false);
    EXPECT_EQ(client->IsWidgetSupported(CClient::kWidgetAudioConference), CClient::kWidgetSupported);
}

TEST_F(ClientPartnerCommandsTest, ThePartnersMouseIntervalIsUsedOnlyWithinItsRange)
{
    Start(CConnectParam::ModeRemoteControl);
    EXPECT_EQ(client->GetEffectiveMouseMoveInterval(), CClient::kDefaultMouseMoveIntervalMs) << "none set";
    struct Case {
        uint32_t sent;
        int32_t used;
    };
    const Case cases[] = {{0, 0}, {150, 150}, {300, 300}, {301, 300}, {1000, 300}, {0x7fffffff, 300},
                          {0xffffffff, 100}, {0x80000000, 100}};
    for (const auto& c : cases) {
        auto interval = Command(CClient::kTypePing);
        interval->SetParamU32(2, c.sent);
        client->Received_RDCommand(interval);
        EXPECT_EQ(client->GetEffectiveMouseMoveInterval(), c.used) << c.sent;
    }
}

TEST_F(ClientPartnerCommandsTest, TheAutoLockValuesNeedParameterZero)
{
    Start(CConnectParam::ModeRemoteControl);
    auto without = Command(CClient::kTypeAutoLock);
    without->SetParamBool(1, true);
    client->Received_RDCommand(without);
    EXPECT_FALSE(client->IsLockWorkstationSupported());
    EXPECT_FALSE(client->IsAutoLockOnSessionEnd());

    auto both = Command(CClient::kTypeAutoLock);
    both->SetParamBool(0, true);
    both->SetParamBool(1, true);
    client->Received_RDCommand(both);
    auto onlyFirst = Command(CClient::kTypeAutoLock);
    onlyFirst->SetParamBool(0, false);
    client->Received_RDCommand(onlyFirst);
    EXPECT_FALSE(client->IsAutoLockOnSessionEnd());
    EXPECT_TRUE(client->IsLockWorkstationSupported()) << "kept without parameter 1";
}

TEST_F(ClientPartnerCommandsTest, TheActivitiesOfTheStartAreFinishedAsTheSessionGetsThere)
{
    rdtest::LogCapture log;
    Start(CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(client->GetActivityObserver());
    GiveInfo(false);
    GiveInfo(false);
    client->Received_RDCommand(Command(CClient::kTypeDisplayParams));
    client->Received_RDCommand(Command(CClient::kTypeDisplayParams));
    client->OnReconnecting(rdhelper::ParticipantIdentifier());
    client->OnReconnecting(rdhelper::ParticipantIdentifier());
    client->OnReconnected();
    client->OnReconnected();
    const auto lines = log.Lines();
    for (const char* name : {"Initializing Session", "Remote Display Parameters", "Reconnecting"}) {
        EXPECT_EQ(CountLines(lines, std::string("Started activity: ") + name), 1u) << name;
        EXPECT_EQ(CountLines(lines, std::string("Finished activity: ") + name), 1u) << name;
    }
    EXPECT_EQ(CountLines(lines, "Started activity: First Screen Update"), 1u);
    EXPECT_EQ(CountLines(lines, "Could not find activity"), 0u);
    client->Stop(false);
    EXPECT_FALSE(client->GetActivityObserver());
}

// The idle-time tracker of a remote-control session, on a manual clock: the session's own mouse
// and key commands move its time-out, other commands do not; it ends with the session.
class ClientIdleTrackerTest : public ClientPartnerCommandsTest {
protected:
    ClientIdleTrackerTest()
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::CMainWindow::Services services;
        services.showNotification = [this](const std::shared_ptr<rdgui::TrayNotificationData>&, double, bool) {
            ++notices;
        };
        services.canBeReused = [](int32_t id, uint32_t) { return id != 0; };
        services.dismissNotification = [](int32_t) {};
        rdgui::MainWindowInstance.Set(rdgui::CMainWindow::Create(services));
        settings->SetValue(rdshared::UserSettingsKeys::InactiveTime, 30, true, rdhelper::ChangedByLogic);
    }
    ~ClientIdleTrackerTest() override
    {
        if (client)
            client->Stop(false);
        client.reset();
        rdtest::DrainService(service);
        loop->RunPending();
        rdgui::MainWindowInstance.Reset();
        rdgui::CMainThreadCall::SetLoop({});
    }
    void AdvanceMinutes(uint64_t minutes)
    {
        clock.Advance(minutes * 60000);
        rdtest::RunDueTimers(service);
        loop->RunPending();
    }

    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    int notices = 0;
};

TEST_F(ClientIdleTrackerTest, OnlyRemoteControlSessionsHaveOneAndItGoesWithTheSession)
{
    for (const uint32_t mode : {CConnectParam::ModeMeeting, CConnectParam::ModeFileTransfer}) {
        Start(mode);
        EXPECT_FALSE(client->GetIdleTimeTracker()) << mode;
        client->Stop(false);
    }
    Start(CConnectParam::ModeRemoteControl);
    ASSERT_TRUE(client->GetIdleTimeTracker());
    client->Stop(false);
    EXPECT_FALSE(client->GetIdleTimeTracker());
    AdvanceMinutes(40);
    EXPECT_EQ(notices, 0) << "a finished session is not watched";
}

TEST_F(ClientIdleTrackerTest, TheSessionsOwnInputMovesTheTimeOutAndOtherCommandsDoNot)
{
    struct Case {
        uint8_t type;
        bool input;
    };
    const Case cases[] = {{CClient::kTypeMouse, true},
                          {CClient::kTypeKeyState, true},
                          {CClient::kTypeInput71, true},
                          {CClient::kTypeRefreshScreen, false}};
    for (const auto& c : cases) {
        notices = 0;
        Start(CConnectParam::ModeRemoteControl);
        AdvanceMinutes(20);
        BCommand sent(c.type, BCommand::ClassSession);
        client->SendCommand(sent);
        // The warning comes a minute before the time-out: at 29 minutes without input, at 49
        // after input at 20.
        AdvanceMinutes(10);
        EXPECT_EQ(notices > 0, !c.input) << int(c.type);
        client->Stop(false);
    }
}

} // namespace
} // namespace cclientpartnercommandstest
