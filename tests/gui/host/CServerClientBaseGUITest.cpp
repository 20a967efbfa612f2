// The GUI session base on a session of its own: which events it reacts to, the participant
// manager's streams, the close dialog on fake dialog views, the bandwidth report and its event,
// the time-out notice through the main window, the presenter settings, the camera hook and the
// keep-awake timer on the manual clock.
#include "gui/host/CServerClientBaseGUI.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/RecurringTimer.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/host/SessionWidgetSettings.h"
#include "gui/remote/IControl.h"
#include "gui/remote/IRDWidget.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/CIOService.h"
#include "media/CAudioVideoQoS.h"
#include "media/CCamera.h"
#include "media/MultiMediaChannels.h"
#include "platform/DisplayPower.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/DataStream.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/FakeDialogViews.h"
#include "support/MeetingCommands.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace cserverclientbaseguitest {
namespace {

using rdgui::CServerClientBaseGUI;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::CEventProperties;
using rdshared::IMessageBox;
using Config = CServerClientBaseGUI::SCollabConfigCloseDialog;
using Result = CServerClientBaseGUI::eSCMD_RT;

constexpr uint32_t kSession = 31;
constexpr uint32_t kOtherSession = 32;
// The session id is the first half of each identifier, so kOwn and kBob belong to session 31 and
// kStranger to session 32. Tests of a session filter depend on that difference.
constexpr ParticipantIdentifier kOwn(kSession, 100);
constexpr ParticipantIdentifier kBob(kSession, 200);
constexpr ParticipantIdentifier kStranger(kOtherSession, 300);

// Counts the ShowView calls and keeps the Activate flags in call order, so a test can tell a
// repeated opening from a single one.
class RecordingWidget : public rdgui::IRDWidget {
public:
    uint32_t GetType() const override { return 2; }
    void ShowView() override { ++shown; }
    void Activate(uint32_t flags) override { activations.push_back(flags); }
    int shown = 0;
    std::vector<uint32_t> activations;
};

// The smallest concrete session: the overrides answer with fixed values or record the call. The
// using-declaration makes OnStreamSubscriptionChanged public here, so that a test can play a
// subscription without a real stream.
class Session : public CServerClientBaseGUI {
public:
    using CServerClientBaseGUI::CServerClientBaseGUI;
    using CServerClientBaseGUI::OnStreamSubscriptionChanged;
    // Initialisation is a second step because InitSession takes the shared pointer that owns the
    // session, and that exists only once the constructor is done. The returned pointer is the only
    // lasting owner, which the lifetime tests below rely on. A test that must set something up
    // before InitSession performs both steps by hand.
    static std::shared_ptr<Session> Make(std::shared_ptr<CConnectParam> params)
    {
        auto session = std::make_shared<Session>(std::move(params));
        session->InitSession(session);
        return session;
    }

    int GetSessionSide() override { return 1; }
    rdclientbase::RCAccessControl GetAccessControl() override
    {
        return rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
    }
    std::shared_ptr<rdgui::CSessionRecorder> GetRecorderForRecording(const std::wstring&) override { return {}; }
    void OnPartnerCommandHandled(const std::shared_ptr<BCommand>&) override {}
    void OnCameraActiveChanged(bool active) override { cameraChanges.push_back(active); }
    std::shared_ptr<rdgui::IRDWidget> GetAudioConferenceWidget() override { return audioWidget; }
    void HandleNewRemoteFileInFileShareWidget() override { ++newRemoteFiles; }
    ParticipantIdentifier GetSessionPartner() const override { return partner; }

    // Left default-constructed, this stands for a partner that is not known yet. It is read
    // through GetSessionPartner, so a test must set it before the call that looks the partner up.
    ParticipantIdentifier partner;
    std::vector<bool> cameraChanges;
    std::shared_ptr<rdgui::IRDWidget> audioWidget;
    int newRemoteFiles = 0;
};

// Stands in for the data transceiver and only records. Initialize, Start and UpdateParticipants
// are kept apart so that a test can check each one's count and arguments, and the participant
// lists are copied as they were at the call.
class RecordingTransceiver : public rdgui::DataTransceiverManagerGUI {
public:
    void Initialize(int32_t role, const std::shared_ptr<rdshared::CParticipantManager>&,
                    const std::shared_ptr<rdclientbase::ClientSettings>&, const std::weak_ptr<CConnectParam>&,
                    const std::shared_ptr<rdshared::CPseudoSocket>&) override
    {
        roles.push_back(role);
    }
    void Start(const std::shared_ptr<CConnectParam>&, const std::shared_ptr<rdshared::CPseudoSocket>&,
               const std::weak_ptr<rdshared::CServerClientBase>&) override
    {
        ++starts;
    }
    void UpdateParticipants(const std::vector<ParticipantIdentifier>& participants,
                            const rdclientbase::RCAccessControl&) override
    {
        updates.push_back(participants);
    }
    std::vector<int32_t> roles;
    int starts = 0;
    std::vector<std::vector<ParticipantIdentifier>> updates;
};

// Only ApplyWidgetSettings leaves a trace, one title key per call, so the size of titles is the
// number of times the settings were applied.
class RecordingControl : public rdgui::IControl {
public:
    void HandleEvent(rdshared::eEventType, const std::shared_ptr<CEventProperties>&) override {}
    void ApplyWidgetSettings(const rdgui::SessionWidgetSettings& settings) override { titles.push_back(settings.titleKey); }
    void ApplyWidgetOrder() override {}
    std::wstring GetName() override { return {}; }
    void CloseSessions(bool) override {}
    std::shared_ptr<rdgui::IRDWidget> GetOrCreateWidget(uint32_t, uint8_t, uint8_t, uint8_t) override { return {}; }
    std::shared_ptr<rdgui::CServerClientBaseGUI> GetSession() override { return {}; }
    bool HasSessionId(uint32_t) override { return false; }
    std::vector<std::wstring> titles;
};

class CServerClientBaseGUITest : public testing::Test {
protected:
    // Parameters and manager refer to each other: the parameters hold the manager, and the manager
    // is given the parameters. Both are created by their member initialisers before this body
    // runs, and the fixture is complete before a test makes a session from params.
    CServerClientBaseGUITest()
    {
        params->SessionID = kSession;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        params->ParticipantManager = manager;
        params->MultiMediaChannels = std::make_shared<rdmultimedia::MultiMediaChannels>();
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
    }

    // Lists the own participant and Bob and completes the synchronisation (event 1013).
    void Synchronise()
    {
        manager->MarkFullSynchronisationStarted();
        // AddParticipant must answer 2 for both entries. A failed ASSERT leaves only this helper,
        // so the completion below would not happen, while the calling test would still go on.
        for (const auto& id : {kOwn, kBob})
            ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(id, 0, L"P")), 2u);
        manager->SynchronizationComplete();
    }
    // Sends an event through the process-wide hub, as any other part of the program would. The
    // handlers have run when this returns, so tests check the effect on the next line. Without a
    // participant the property is left out altogether instead of being set to zero.
    static void Raise(rdshared::eEventType type, uint32_t session, std::optional<ParticipantIdentifier> participant = {})
    {
        auto properties = std::make_shared<CEventProperties>();
        properties->SetInt(rdshared::EventParam::SessionID, static_cast<int32_t>(session));
        if (participant)
            properties->SetInt64(rdshared::EventParam::ParticipantID, static_cast<int64_t>(participant->ToUInt64()));
        rdshared::CEventHub::GetInstance()->RaiseEvent(type, properties);
    }
    // Looks the channels up through params on each call, so a test that replaces
    // params->MultiMediaChannels gets the new object and not the old one.
    rdmultimedia::MultiMediaChannels& Channels() const { return *params->MultiMediaChannels; }

    std::shared_ptr<CConnectParam> params = std::make_shared<CConnectParam>();
    std::shared_ptr<rdshared::CParticipantManager> manager = std::make_shared<rdshared::CParticipantManager>();
};

TEST_F(CServerClientBaseGUITest, NewParticipantEventsMakeChannelEntriesOnlyForOtherParticipantsOfThisSession)
{
    const auto session = Session::Make(params);
    // Neither of the next two events may create an entry: the first names Bob but carries a
    // foreign session id, the second has the right session but names the session's own
    // participant.
    Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, kOtherSession, kBob);
    Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, kSession, kOwn);
    EXPECT_EQ(Channels().GetSlotCount(), 0u);
    Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, kSession, kBob);
    EXPECT_NE(Channels().FindVideoChannelSlot(kBob), nullptr);
    EXPECT_EQ(Channels().GetSlotCount(), 1u);

    // Two events, one of them foreign, must lead to exactly one call of the file widget hook.
    Raise(rdshared::EVENT_DATA_TRANSCEIVER_INFOS_RECEIVED, kOtherSession);
    Raise(rdshared::EVENT_DATA_TRANSCEIVER_INFOS_RECEIVED, kSession);
    EXPECT_EQ(session->newRemoteFiles, 1);
}

TEST_F(CServerClientBaseGUITest, VoiceSenderActivityIsNotFilteredBySessionAndOpensTheAudioWidgetOnTheMainThread)
{
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    // The loop is a process-wide setting, and this thread takes the part of the main thread from
    // here on. It has to be removed at the end, or later tests would inherit it.
    rdgui::CMainThreadCall::SetLoop(loop);
    const auto session = Session::Make(params);
    auto widget = std::make_shared<RecordingWidget>();
    session->audioWidget = widget;
    // The foreign session id is deliberate: this event still has to open the widget. As no pending
    // work is run before the check, the step must also have been carried out directly, since the
    // event was raised on the main thread.
    Raise(rdshared::EVENT_VOICE_SENDER_ACTIVITY_STATUS, kOtherSession);
    EXPECT_EQ(widget->shown, 1);
    EXPECT_EQ(widget->activations, std::vector<uint32_t>{rdgui::IRDWidget::kActivateExpandAndFlash});
    // Off the main thread the step is posted there.
    std::thread([&] { session->OnVoiceSenderActivity(4); }).join();
    // The helper thread has already been joined, so an unchanged count means that its step is
    // waiting in the loop. RunPending then carries it out on this thread and the count goes from 1
    // to 2.
    EXPECT_EQ(widget->shown, 1);
    loop->RunPending();
    EXPECT_EQ(widget->shown, 2);
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

TEST_F(CServerClientBaseGUITest, SynchronisationUpdatesAndStartsTheDataTransceiver)
{
    params->DataTransceiver = true;
    // Session::Make cannot be used here: the transceiver has to be in place before InitSession,
    // because that call initialises it with the incoming role.
    auto session = std::make_shared<Session>(params);
    auto transceiver = std::make_shared<RecordingTransceiver>();
    session->SetDataTransceiverManager(transceiver);
    session->InitSession(session);
    EXPECT_EQ(transceiver->roles, std::vector<int32_t>{rdgui::DataTransceiverManagerGUI::kRoleIncoming});
    Synchronise();
    // One completed synchronisation gives one update, holding both listed participants, the own
    // one and Bob, and one start.
    ASSERT_EQ(transceiver->updates.size(), 1u);
    EXPECT_EQ(transceiver->updates[0].size(), 2u);
    EXPECT_EQ(transceiver->starts, 1);
    // Another session's synchronisation is not this one's.
    Raise(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED, kOtherSession);
    EXPECT_EQ(transceiver->starts, 1);
}

TEST_F(CServerClientBaseGUITest, ControlButtonsFollowTheWidgetSettingsOnlyInModesWithAPanel)
{
    const auto session = Session::Make(params);
    auto control = std::make_shared<RecordingControl>();
    session->SetControl(control);
    // The session id matches, so it is only the missing synchronisation that keeps the settings
    // from being applied.
    Raise(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, kSession);
    EXPECT_TRUE(control->titles.empty()) << "not synchronised yet";
    // A session on streams gets its rights during the synchronisation, then nothing more: its
    // completion alone must bring the buttons.
    manager->MarkFullSynchronisationStarted();
    Raise(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, kSession);
    Raise(rdshared::EVENT_MEETING_SETTINGS_CHANGE, kSession);
    EXPECT_TRUE(control->titles.empty()) << "synchronisation still running";
    // Marks the start a second time, then lists the participants and completes. The events refused
    // above are not made up for later: the completion accounts for exactly one application.
    Synchronise();
    EXPECT_EQ(control->titles.size(), 1u) << "the completed synchronisation applies the settings";
    Raise(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, kSession);
    Raise(rdshared::EVENT_MEETING_SETTINGS_CHANGE, kSession);
    // One application from the completion plus one from each of the two events makes three, all
    // with the remote-control title.
    EXPECT_EQ(control->titles, std::vector<std::wstring>(3, L"IDS_WIDGET_SESSIONLIST_TITLE_RC"));
    // Another session's completion is not this one's.
    Raise(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED, kOtherSession);
    // The participants are still synchronised and the session id is right, so the mode alone must
    // hold back both of the following events. The count stays at 3.
    params->SetConnectionMode(CConnectParam::ModeFileTransfer);
    Raise(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, kSession);
    Raise(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED, kSession);
    EXPECT_EQ(control->titles.size(), 3u);
}

TEST_F(CServerClientBaseGUITest, WidgetSettingsByModeAndTheirFlagWords)
{
    using Settings = rdgui::SessionWidgetSettings;
    const auto session = Session::Make(params);
    // A snapshot taken by value: later changes to the mode, roles or rights do not alter it, so
    // each stage of this test asks for new settings.
    const Settings remote = rdgui::GetSessionWidgetSettings(*session);
    // Widget type -> its word in a remote-control session.
    const std::pair<uint32_t, uint32_t> words[] = {
        {Settings::kAudioConference, 0x010001}, {Settings::kChat, 0x010001},       {Settings::kVideo, 0x010001},
        {Settings::kBackMonitor, 0},            {Settings::kFileBox, 0x01000000}, {Settings::kSessionList, 0x0101},
        {Settings::kWhiteboard, 0},             {4, 0},                           {512, 0},
    };
    // The raw types 4 and 512 are part of the table to pin down that they yield the word 0 instead
    // of failing.
    for (const auto& [type, word] : words)
        EXPECT_EQ(rdgui::GetWidgetFlagWord(remote, type), word) << type;
    EXPECT_FALSE(remote.meeting);
    // The file box is offered only to a partner that speaks the meeting protocols, and only while
    // our access control lets the partner's files reach us.
    {
        using AC = rdclientbase::RCAccessControl;
        // One combination of partner capability and access control. filesWithMe is filled only for
        // the Custom type; otherwise the type alone decides.
        struct Case {
            bool synchronised;
            AC::AccessControlType type;
            std::optional<AC::AccessValue> filesWithMe;
            uint32_t word;
        };
        // Only the lowest bit differs between the expected words, and it is the offer. It is set
        // in two of the six rows: full access with a synchronising partner, and Custom with
        // Allowed. Full access without synchronisation fails on the partner, and AfterConfirmation
        // is not enough to count as allowed.
        const Case cases[] = {
            {true, AC::FullAccess, {}, 0x01000001},       {false, AC::FullAccess, {}, 0x01000000},
            {true, AC::Custom, AC::Denied, 0x01000000},   {true, AC::Custom, AC::AfterConfirmation, 0x01000000},
            {true, AC::Custom, AC::Allowed, 0x01000001},  {true, AC::Undefined, {}, 0x01000000},
        };
        for (const Case& entry : cases) {
            params->ParticipantSynchronisation = entry.synchronised;
            // A Custom case starts from full access, then changes the type and sets the file right
            // explicitly. That one right is what tells the three Custom rows apart.
            params->AccessControl = AC(entry.type == AC::Custom ? AC::FullAccess : entry.type);
            if (entry.filesWithMe) {
                params->AccessControl.setType(AC::Custom);
                params->AccessControl.setShareFilesWithMe(*entry.filesWithMe);
            }
            EXPECT_EQ(rdgui::GetWidgetFlagWord(rdgui::GetSessionWidgetSettings(*session), Settings::kFileBox),
                      entry.word)
                << entry.synchronised << " " << entry.type;
        }
        // Takes back the partner capability so that the following stages do not run with it. The
        // access control keeps the value of the last row, Undefined.
        params->ParticipantSynchronisation = false;
    }
    // The whiteboard is offered to a presenter, or to whom the right to draw was given; it opens
    // when the partner switches it on, never at the start.
    manager->MarkFullSynchronisationStarted();
    // Only the own participant is listed, with no role, so it is no presenter and the whiteboard
    // word starts at 0.
    ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(kOwn, 0, L"P")), 2u);
    manager->SynchronizationComplete();
    EXPECT_EQ(rdgui::GetWidgetFlagWord(rdgui::GetSessionWidgetSettings(*session), Settings::kWhiteboard), 0u);
    manager->AddParticipantRights(kOwn, rdclientbase::CParticipantManagerBase::CategoryWhiteboard, 2);
    // The word is exactly 1: the offer bit is set and no other, so gaining the right makes the
    // whiteboard available without opening it.
    EXPECT_EQ(rdgui::GetWidgetFlagWord(rdgui::GetSessionWidgetSettings(*session), Settings::kWhiteboard), 1u);

    // In a meeting the own roles and rights offer the widgets: a plain participant with the chat
    // right and no other has its chat (opened on demand) and the session list with its own row.
    params->SetConnectionMode(CConnectParam::ModeMeeting);
    manager->AddParticipantRights(kOwn, rdclientbase::CParticipantManagerBase::CategoryChat, 2);
    // Taken before the own participant gets its presenter and organizer roles below, so these
    // expectations describe the plain participant.
    const Settings participant = rdgui::GetSessionWidgetSettings(*session);
    EXPECT_TRUE(participant.meeting);
    EXPECT_TRUE(participant.meetingForm);
    EXPECT_EQ(participant.titleKey, L"IDS_WIDGET_SESSIONLIST_TITLE");
    const std::pair<uint32_t, uint32_t> meetingWords[] = {
        {Settings::kChat, 0x010001},       {Settings::kAudioConference, 0x010100}, {Settings::kVideo, 0x010100},
        {Settings::kBackMonitor, 0x0100}, {Settings::kFileBox, 0x010100},         {Settings::kWhiteboard, 0x010101},
        {Settings::kSessionList, 0x0101},
    };
    for (const auto& [type, word] : meetingWords)
        EXPECT_EQ(rdgui::GetWidgetFlagWord(participant, type), word) << type;
    // The presenter and organizer, with the audio and video rights, under the session options:
    // back monitor, audio and video open, the whiteboard is not offered, the session list is
    // collapsed.
    manager->AddParticipant(*rdtest::meeting::Participant(
        kOwn, rdhelper::CParticipant::RolePresenter | rdhelper::CParticipant::RoleOrganizer, L"P"));
    manager->AddParticipantRights(kOwn, rdclientbase::CParticipantManagerBase::CategoryVideo, 2);
    // The options must be set before the settings are computed, because the expected words below
    // depend on them as well as on the roles and rights.
    manager->SetSessionOptions(3);
    const Settings presenter = rdgui::GetSessionWidgetSettings(*session);
    const std::pair<uint32_t, uint32_t> presenterWords[] = {
        {Settings::kAudioConference, 0x0101}, {Settings::kVideo, 0x010101},  {Settings::kBackMonitor, 0x010101},
        {Settings::kWhiteboard, 0x010100},    {Settings::kSessionList, 0x010101},
    };
    for (const auto& [type, word] : presenterWords)
        EXPECT_EQ(rdgui::GetWidgetFlagWord(presenter, type), word) << type;

    // File transfer has no panel widgets: the six types below must all give 0 although the roles
    // and rights granted above are still in the manager. Only the session list keeps its word, and
    // the title is the remote-control one again.
    params->SetConnectionMode(CConnectParam::ModeFileTransfer);
    const Settings other = rdgui::GetSessionWidgetSettings(*session);
    EXPECT_EQ(other.titleKey, L"IDS_WIDGET_SESSIONLIST_TITLE_RC");
    for (const uint32_t type : {1, 2, 8, 64, 128, 1024})
        EXPECT_EQ(rdgui::GetWidgetFlagWord(other, type), 0u) << type;
    EXPECT_EQ(rdgui::GetWidgetFlagWord(other, Settings::kSessionList), 0x0101u);
}

TEST_F(CServerClientBaseGUITest, StreamsOfOthersAreSubscribedByTypeAndCameraSubscribersReachTheQualityOfService)
{
    // Keeps each optimisation request as a number, so the list shows both how often the camera was
    // addressed and with what flag.
    struct Camera : rdmultimedia::CCamera {
        void OptimizeEncParameters(bool flag) override { flags.push_back(flag); }
        std::vector<int32_t> flags;
    };
    auto camera = std::make_shared<Camera>();
    // The camera instance is global. It has to be in place before the first subscription and is
    // taken away at the end, so that this local type does not serve later tests.
    rdmultimedia::CCamera::SetInstance(camera);
    const auto session = Session::Make(params);
    session->ConnectParticipantManager();
    Synchronise();

    // A camera stream whose source is the session's own participant. The source and the type
    // together decide whether a subscriber matters to the quality of service.
    rdhelper::DataStream own;
    own.source = kOwn;
    own.type = CServerClientBaseGUI::kCameraStreamType;
    own.streamId = 7;
    const auto& qos = *Channels().GetQoS();
    // Bob subscribes to the own camera: he becomes a subscribed receiver and the camera is asked
    // once to optimise its encoding. When he unsubscribes, only the receiver's mark is cleared;
    // the camera gets no second call, so flags stays at one entry.
    session->OnStreamSubscriptionChanged(own, kBob, true);
    EXPECT_TRUE(qos.GetReceiver(kBob)->subscribed);
    EXPECT_EQ(camera->flags, std::vector<int32_t>{1});
    session->OnStreamSubscriptionChanged(own, kBob, false);
    EXPECT_FALSE(qos.GetReceiver(kBob)->subscribed);
    EXPECT_EQ(camera->flags.size(), 1u);

    // Bob's camera stream is not the session's own.
    rdhelper::DataStream bobs = own;
    bobs.source = kBob;
    // The same type and stream id, but with Bob as the source. The camera must not be addressed,
    // because this subscription concerns a picture that somebody else sends.
    session->OnStreamSubscriptionChanged(bobs, kOwn, true);
    EXPECT_EQ(camera->flags.size(), 1u);
    rdmultimedia::CCamera::SetInstance(nullptr);
}

TEST_F(CServerClientBaseGUITest, CameraHookRunsOncePerChange)
{
    const auto session = Session::Make(params);
    // A new session counts as inactive, so the first call is already a change. The four calls
    // true, true, false, false therefore reach the hook as true, false.
    session->SetCameraActive(true);
    session->SetCameraActive(true);
    session->SetCameraActive(false);
    session->SetCameraActive(false);
    EXPECT_EQ(session->cameraChanges, (std::vector<bool>{true, false}));
}

TEST_F(CServerClientBaseGUITest, EnablingVideoResetsTheQualityOfServiceAndEnablesTheSessionsReceivers)
{
    const auto session = Session::Make(params);
    auto& qos = *Channels().GetQoS();
    // Creates Bob's entry as a subscribed receiver before any channel is enabled, so the checks
    // below show what the channel switch itself adds.
    qos.SetReceiverSubscribed(session, kBob, true);
    // Value 1 lacks the video bit, so Bob's receiver must stay disabled. Going to 3 adds bit 2,
    // which is video, and that is what enables the receiver and marks its connection valid.
    session->SetEnabledMultiMediaChannels(1);
    EXPECT_FALSE(qos.GetReceiver(kBob)->enabled);
    session->SetPermittedMultiMediaChannels(3);
    session->SetEnabledMultiMediaChannels(3);
    EXPECT_TRUE(qos.GetReceiver(kBob)->enabled);
    EXPECT_TRUE(qos.GetReceiver(kBob)->connectionValid);
    EXPECT_EQ(session->GetActiveMultiMediaChannels(), 3u);
    EXPECT_EQ(session->GetEnabledMultiMediaChannels(), 3u);
    EXPECT_EQ(session->GetPermittedMultiMediaChannels(), 3u);
}

// The partner of a two-party session never subscribes to a camera stream: switching video on
// makes it a receiver whose lagging acknowledgements slow the camera down. A meeting's
// participants count only through their subscriptions.
TEST_F(CServerClientBaseGUITest, SwitchingVideoOnMakesTheTwoPartySessionsPartnerAReceiverThatPacesTheCamera)
{
    // counts says whether the partner is expected to become a receiver that slows the camera down.
    struct Case {
        const char* name;
        uint32_t mode;
        ParticipantIdentifier partner;
        bool counts;
    };
    // Only the first row meets both conditions, a two-party mode and a known partner. The second
    // changes just the mode, the third just the partner, so each condition is tested on its own.
    for (const Case& c : {Case{"remote control", CConnectParam::ModeRemoteControl, kBob, true},
                          Case{"meeting", CConnectParam::ModeMeeting, kBob, false},
                          Case{"partner not known yet", CConnectParam::ModeRemoteControl, {}, false}}) {
        SCOPED_TRACE(c.name);
        params->SetConnectionMode(c.mode);
        // A fresh bookkeeping for each case: the old channels let go of theirs first.
        params->MultiMediaChannels.reset();
        params->MultiMediaChannels = std::make_shared<rdmultimedia::MultiMediaChannels>();
        const auto session = Session::Make(params);
        // Must come before video is switched on, since that is the moment when the session makes
        // its partner a receiver.
        session->partner = c.partner;
        auto& qos = *Channels().GetQoS();
        session->SetEnabledMultiMediaChannels(2);
        // There may be no entry for Bob when he does not count, so the check below tests the
        // pointer first. A missing receiver and an unsubscribed one both give false.
        const auto receiver = qos.GetReceiver(kBob);
        EXPECT_EQ(receiver && receiver->subscribed && receiver->enabled, c.counts);
        // Twelve frames out, only the first acknowledged: a lag of 11 is the lowest rate.
        for (uint32_t frame = 0; frame < 12; ++frame)
            qos.ReportFrameSent(frame, rdplatform::MonotonicClock::NowMicroseconds(), 100);
        uint32_t bandwidth = 0, frameSize = 0;
        // Frames 0 to 11 are out and Bob has confirmed frame 0, hence 11 - 0 = 11. Where he is no
        // receiver, the same acknowledgement must have no influence and the rate stays at its full
        // value.
        qos.ReportAcknowledgement(session, kBob, 0, 1, bandwidth, frameSize);
        EXPECT_EQ(qos.GetMaxFrameRate(),
                  c.counts ? rdmultimedia::CAudioVideoQoS::kLowestFrameRate : rdmultimedia::CAudioVideoQoS::kFullFrameRate);
        // Switched on again later, the partner is not subscribed twice nor reset while video runs.
        session->SetEnabledMultiMediaChannels(2);
        // The lag is still 11. Had the repeated switch reset the bookkeeping, the first case would
        // jump back to the full rate here.
        EXPECT_EQ(qos.GetMaxFrameRate(),
                  c.counts ? rdmultimedia::CAudioVideoQoS::kLowestFrameRate : rdmultimedia::CAudioVideoQoS::kFullFrameRate);
    }
}

TEST_F(CServerClientBaseGUITest, ConferenceInfoFillsTheGettersAndAMalformedPhoneListKeepsTheOldOne)
{
    params->SetConnectionMode(CConnectParam::ModeMeeting);
    const auto session = Session::Make(params);
    // The value of a new session before any conference command, which the command below has to
    // replace with 2.
    EXPECT_EQ(session->GetConferenceValue(), 4);
    // Gives the session a phone list to lose: only with a non-empty list can the test tell keeping
    // the old one from clearing it.
    params->ConferencePhoneNumbers = {L"+49 1"};
    int changes = 0;
    auto connection = rdshared::CEventHub::GetInstance()->Connect(
        rdshared::EVENT_PHONE_CONFERENCE_DATA_CHANGED,
        [&](rdshared::eEventType, const std::shared_ptr<CEventProperties>& properties) {
            // Adds 1 only when the event carries this session's id, so the final count also proves
            // that the event names the right session.
            changes += properties->GetInt(rdshared::EventParam::SessionID) == static_cast<int32_t>(kSession);
        });
    auto command = std::make_shared<BCommand>(21, BCommand::ClassSessionControl);
    command->SetParamU32(1, 2);
    // The phone list in parameter 2 cannot be read, while the value and both texts around it are
    // good. The failure has to stay confined to the list.
    const uint8_t malformed[] = {9, 0, 0, 0, 1};
    command->SetParam(2, malformed, sizeof malformed, true);
    command->SetParamString(3, L"Dial in");
    command->SetParamString(4, L"PIN 123");
    session->Received_ConferenceInfo(command);
    // The handler refers to the local counter, so it must be cut off from the global hub before
    // the test function ends.
    connection.disconnect();
    EXPECT_EQ(session->GetConferenceValue(), 2);
    EXPECT_EQ(session->GetConferenceFirstText(), L"Dial in");
    EXPECT_EQ(session->GetConferenceSecondText(), L"PIN 123");
    EXPECT_EQ(session->GetConferencePhoneNumbers(), std::list<std::wstring>{L"+49 1"});
    // One command gives one event, even though part of its content was rejected.
    EXPECT_EQ(changes, 1);
}

// The conference information is a meeting's: any other session drops it whole, with a line.
TEST_F(CServerClientBaseGUITest, ConferenceInfoOutsideAMeetingChangesNothing)
{
    // Opened before the loop, so that it gathers the lines of both modes.
    rdtest::LogCapture log;
    for (const uint32_t mode : {CConnectParam::ModeRemoteControl, CConnectParam::ModeRemoteSupport}) {
        SCOPED_TRACE(mode);
        params->SetConnectionMode(mode);
        const auto session = Session::Make(params);
        // Read beforehand so that the command can carry value + 1. Whatever the starting value is,
        // a wrongly applied command would then be visible.
        const int32_t value = session->GetConferenceValue();
        int changes = 0;
        auto connection = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_PHONE_CONFERENCE_DATA_CHANGED,
            [&](rdshared::eEventType, const std::shared_ptr<CEventProperties>&) { ++changes; });
        auto command = std::make_shared<BCommand>(21, BCommand::ClassSessionControl);
        command->SetParamU32(1, value + 1);
        command->SetParamString(3, L"Dial in");
        session->Received_ConferenceInfo(command);
        connection.disconnect();
        EXPECT_EQ(session->GetConferenceValue(), value);
        EXPECT_EQ(session->GetConferenceFirstText(), L"");
        EXPECT_EQ(changes, 0);
    }
    // One line for each of the two modes, so each dropped command is logged exactly once.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "is no meeting, the conference information is dropped"), 2);
}

// The bandwidth report: what is stored, and the capacity of event 1040 when it is raised.
class CapacityReportTest : public CServerClientBaseGUITest {
protected:
    // Subscribes before the test body creates its session, so that no event can be missed. Each
    // event is kept as a pair of session id and capacity, which lets a test compare the complete
    // sequence.
    CapacityReportTest()
    {
        connection = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_MINIMUM_CAPACITY_CHANGED,
            [this](rdshared::eEventType, const std::shared_ptr<CEventProperties>& properties) {
                raised.push_back({static_cast<uint32_t>(properties->GetInt(rdshared::EventParam::SessionID)),
                                  properties->GetUInt(CServerClientBaseGUI::PropertyCapacity)});
            });
    }
    // A boost::signals2::connection does not disconnect itself when destroyed. The handler writes
    // to raised through this, so it has to be cut off here, while the members still exist.
    ~CapacityReportTest() override { connection.disconnect(); }

    // Returns whether a capacity is set, then the smallest capacity, then the smallest
    // reliability, as one tuple that can be compared in a single check.
    std::tuple<uint32_t, uint32_t, uint32_t> Stored() const
    {
        const rdshared::SessionCapacity stored = params->GetCapacity();
        return {stored.IsSet, stored.Minimum1, stored.Minimum2};
    }

    boost::signals2::connection connection;
    std::vector<std::pair<uint32_t, uint32_t>> raised;
};

TEST_F(CapacityReportTest, StoresTheMinimumOfReliableEntriesAndAnnouncesItFromReliabilityTwo)
{
    const auto session = Session::Make(params);
    // These two limits are the starting values of the search for the minimum. They remain in place
    // when no entry qualifies.
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    constexpr uint32_t kNoReliability = std::numeric_limits<int32_t>::max();

    // The entries {0, 5} and {100, 0} drop out because one of their halves is zero. Of {500, 3}
    // and {800, 2} the two minimums are taken separately, which gives capacity 500 and reliability
    // 2, from different entries. Reliability 2 is just enough to announce the result.
    session->ApplyCapacityReport({{500, 3}, {800, 2}, {0, 5}, {100, 0}});
    EXPECT_EQ(Stored(), std::make_tuple(1u, 500u, 2u));
    // Stored as 700 with reliability 1, which replaces the earlier minimum even though it is
    // higher. Reliability 1 is below 2, so no event follows.
    session->ApplyCapacityReport({{700, 1}, {900, 1}});
    EXPECT_EQ(Stored(), std::make_tuple(1u, 700u, 1u));
    // With no entries both limits are stored unchanged. The reliability limit is far above 2, so
    // this report is announced as well, with kNone as its capacity.
    session->ApplyCapacityReport({});
    EXPECT_EQ(Stored(), std::make_tuple(1u, kNone, kNoReliability));
    // Three reports, two events: the middle one with 700 must be absent.
    EXPECT_EQ(raised, (std::vector<std::pair<uint32_t, uint32_t>>{{kSession, 500}, {kSession, kNone}}));
}

class CloseDialogTest : public CServerClientBaseGUITest {
protected:
    // The two results, 5 and 7, differ from each other and from the 0 reported for the remaining
    // buttons, so that a mixed-up mapping shows.
    static Config MakeConfig()
    {
        Config config;
        config.messageKey = L"IDS_CLOSE_CONNECTION_CONFIRMATION";
        config.defaultCaption = 1;
        config.defaultResult = Result(5);
        config.otherCaption = 4;
        config.otherResult = Result(7);
        return config;
    }

    rdtest::ScopedDialogViews views;
};

TEST_F(CloseDialogTest, ShowsOneBoxAtATimeWithItsCaptions)
{
    const auto session = Session::Make(params);
    std::vector<Result> first, second;
    session->ShowCloseDialog(MakeConfig(), [&](Result result) { first.push_back(result); });
    // The first box is still open, so this request is dropped: no second box appears, and its
    // callback is not kept for later either.
    session->ShowCloseDialog(MakeConfig(), [&](Result result) { second.push_back(result); });
    ASSERT_EQ(views->boxes.size(), 1u);
    const rdtest::ShownBox& box = views->boxes[0];
    EXPECT_EQ(box.title, L"IDS_INFORMATION");
    EXPECT_EQ(box.message, L"IDS_CLOSE_CONNECTION_CONFIRMATION");
    // Caption 1 becomes the text of button 0 and caption 4 that of button 2. Button 1 carries the
    // cancel text although the configuration names no caption for it.
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"IDS_OK"}, {1, L"IDS_CANCEL"}, {2, L"IDS_DENY"}}));
    EXPECT_EQ(box.cancel, 0);

    // Answers the box as the view would. This must free the session for another dialog, which the
    // next request checks. The reference box is not used after the second box has been added.
    box.result(IMessageBox::DefaultButton, false);
    EXPECT_EQ(first, std::vector<Result>{Result(5)});
    EXPECT_TRUE(second.empty());
    // Answered, the next request opens a new box.
    session->ShowCloseDialog(MakeConfig(), [&](Result result) { second.push_back(result); });
    ASSERT_EQ(views->boxes.size(), 2u);
    views->boxes[1].result(IMessageBox::OtherButton, false);
    // Both later requests append to second. Exactly one entry therefore also proves that the
    // dropped request did not get an answer afterwards.
    EXPECT_EQ(second, std::vector<Result>{Result(7)});
}

TEST_F(CloseDialogTest, TheAlternateButtonAndNoAnswerReportZero)
{
    const auto session = Session::Make(params);
    for (const auto button : {IMessageBox::AlternateButton, IMessageBox::NoButton, IMessageBox::MiscellaneousButton}) {
        // Starts without a value in each round. An empty optional does not equal Result(0), so the
        // check below also fails if the callback was not called.
        std::optional<Result> answer;
        session->ShowCloseDialog(MakeConfig(), [&](Result result) { answer = result; });
        // The newest box is the one just opened. Each round has to answer its own box, otherwise
        // the next ShowCloseDialog would be ignored.
        views->boxes.back().result(button, false);
        EXPECT_EQ(answer, Result(0)) << button;
    }
}

TEST_F(CloseDialogTest, ModalRunMapsThePressedButtonAlike)
{
    const auto session = Session::Make(params);
    Config withoutOther = MakeConfig();
    // A caption of 0 leaves the third button out; the check on the first box at the end confirms
    // that key 2 is absent.
    withoutOther.otherCaption = 0;
    // The fake boxes use up these answers in order, one for each modal run: default gives 5,
    // alternate gives 0, and other gives 7. The last run needs the full configuration, because
    // only that one has the third button.
    views->answers = {IMessageBox::DefaultButton, IMessageBox::AlternateButton, IMessageBox::OtherButton};
    EXPECT_EQ(session->RunCloseDialogModal(withoutOther), Result(5));
    EXPECT_EQ(session->RunCloseDialogModal(withoutOther), Result(0));
    EXPECT_EQ(session->RunCloseDialogModal(MakeConfig()), Result(7));
    EXPECT_EQ(views->boxes[0].buttons.count(2), 0u);
}

TEST_F(CServerClientBaseGUITest, OnlyTheInactivityReasonShowsTheTimeOutNotice)
{
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    // Makes this thread the main thread, so that the notice is shown during the call itself and
    // can be checked without running pending work.
    rdgui::CMainThreadCall::SetLoop(loop);
    std::vector<std::shared_ptr<rdgui::TrayNotificationData>> shown;
    rdgui::CMainWindow::Services services;
    // The main window reports notices through this service, so they end up in shown. The lambda
    // refers to local variables, and the window must be removed before these go out of scope.
    services.showNotification = [&](const std::shared_ptr<rdgui::TrayNotificationData>& data, double, bool) {
        shown.push_back(data);
    };
    services.canBeReused = [](int32_t, uint32_t) { return true; };
    rdgui::MainWindowInstance.Set(rdgui::CMainWindow::Create(services));
    const auto session = std::make_shared<Session>(params);
    session->InitSession(session);

    // Builds a terminate command that differs only in its reason, so the different outcomes for 27
    // and 28 can be due to nothing else.
    const auto terminate = [](uint32_t reason) {
        auto command = std::make_shared<BCommand>(Session::TerminateCommandType, BCommand::ClassSessionControl);
        command->SetParamU32(CServerClientBaseGUI::ParamTerminateReason, reason);
        return command;
    };
    session->HandleSessionTerminate(terminate(27));
    EXPECT_TRUE(shown.empty());
    session->HandleSessionTerminate(terminate(28));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->iconType, 1);
    // Synchronise was not called, so the manager lists nobody and the notice has to fall back to
    // the placeholder name.
    EXPECT_NE(shown[0]->message.find(L"Unknown partner"), std::wstring::npos) << "no partner listed yet";

    // Without a main window the same reason must pass quietly: the next call shows nothing and the
    // count stays at 1.
    rdgui::MainWindowInstance.Reset();
    session->HandleSessionTerminate(terminate(28));
    EXPECT_EQ(shown.size(), 1u);
    rdgui::CMainThreadCall::SetLoop(nullptr);
    rdshared::UserSettingsInstance.Reset();
}

TEST_F(CServerClientBaseGUITest, PresenterSettingsAreClearedOnlyForThisSessionsParticipants)
{
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    namespace K = rdshared::UserSettingsKeys;
    // One setting names a participant of this session and the other a stranger of session 32.
    // Clearing has to look at whom each value names and must not wipe both keys.
    settings->SetValue(K::ParticipantNominatedAsPresenter, static_cast<int64_t>(kBob.ToUInt64()), true,
                       rdhelper::ChangedByLogic);
    settings->SetValue(K::ParticipantStartedDirectionChange, static_cast<int64_t>(kStranger.ToUInt64()), true,
                       rdhelper::ChangedByLogic);
    const auto session = Session::Make(params);
    Synchronise();
    session->ClearPresenterSettings();
    // Zero is the cleared state. The second setting keeps the full 64-bit identifier it was given,
    // session part included.
    EXPECT_EQ(settings->GetInt64(K::ParticipantNominatedAsPresenter), 0);
    EXPECT_EQ(settings->GetInt64(K::ParticipantStartedDirectionChange), static_cast<int64_t>(kStranger.ToUInt64()));
    rdshared::UserSettingsInstance.Reset();
}

// Counts the activity reports in place of touching the real display. The counter is atomic, so it
// can be raised from whichever thread runs the timer.
class CountingDisplayPower : public rdplatform::DisplayPower {
public:
    bool ReportUserActivity() override
    {
        ++reports;
        return true;
    }
    bool SwitchDisplayOn() override { return true; }
    std::atomic<int> reports{0};
};

TEST_F(CServerClientBaseGUITest, KeepAwakeReportsActivityAtOnceAndEveryThirtySecondsWhileTheSessionLives)
{
    // Has to exist before the session does, because the session starts its timer on creation and
    // the timer must be measured on this clock.
    rdplatform::ScopedManualClock clock;
    auto power = std::make_shared<CountingDisplayPower>();
    rdplatform::DisplayPower::SetForTesting(power);
    boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
    // Moving the clock does not by itself run a handler, so each step also runs the timers that
    // have become due on the shared service.
    const auto advance = [&](uint64_t milliseconds) {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(service);
    };

    auto session = Session::Make(params);
    EXPECT_EQ(power->reports, 1);
    // One millisecond short of the period, so nothing may happen yet. The next step brings the sum
    // to 30000 and triggers the second report; the 30000 after that show that the timer was armed
    // again.
    advance(29999);
    EXPECT_EQ(power->reports, 1);
    advance(1);
    EXPECT_EQ(power->reports, 2);
    advance(30000);
    EXPECT_EQ(power->reports, 3);
    // Drops the only owner while a timer is still pending. The 60000 milliseconds that follow
    // would hold two more reports if the timer kept the session alive or went on without it.
    session.reset();
    advance(60000);
    EXPECT_EQ(power->reports, 3);
    // Lets the remaining handlers on the shared service finish before the fake display is removed,
    // so that no leftover work reaches the next test.
    rdtest::DrainService(service);
    rdplatform::DisplayPower::SetForTesting(nullptr);
}

TEST_F(CServerClientBaseGUITest, ADestroyedSessionIsNoLongerReachedByEventsOrStreamSignals)
{
    auto session = Session::Make(params);
    // Connects the second route as well: events come through the global hub, stream signals
    // through the manager, and both of these outlive the session.
    session->ConnectParticipantManager();
    std::weak_ptr<Session> weak = session;
    session.reset();
    // Proves that neither connection holds a strong reference, as otherwise the session would live
    // on after the reset.
    EXPECT_TRUE(weak.expired());
    // With a living session this same event creates one slot for Bob, as the first test shows.
    // Here both the event and the following synchronisation must leave the count at 0.
    Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, kSession, kBob);
    Synchronise();
    EXPECT_EQ(Channels().GetSlotCount(), 0u);
}

} // namespace
} // namespace cserverclientbaseguitest
