// The audio-conference widget's back end over a recording voice transport: the microphone and the
// speaker drive transmission and playback, refusals undo the switch with their message, the menu
// follows the conference mode, the statuses of the sender and receiver reach the view, and the
// conference configuration comes from the organizer, a meeting's information and the dial-in answers.
#include "WidgetFixture.h"

#include "ConferenceFixture.h"
#include "RecordingLink.h"
#include "core/BCommand.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/AudioConferenceVoice.h"
#include "gui/widgets/AudioConferenceWidget.h"
#include "gui/widgets/ConferenceCommands.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace audioconferencewidgettest {
namespace {

using rdgui::AudioConferenceWidget;
using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdshared::CConnectParam;
namespace conf = rdgui::conference;
using State = rdgui::RDWidgetAudioConferenceModel::AudioState;
using widgettest::Events;
using widgettest::WidgetEnvironment;

class RecordingVoice : public rdgui::AudioConferenceVoice {
public:
    void EnsureObjects() override
    {
        calls.push_back("ensure");
        held = true;
    }
    bool HasSender() const override { return held; }
    bool HasReceiver() const override { return held; }
    bool SenderExists() const override { return held; }
    void Release() override { held = false; }
    void SetSenderActive(bool active) override { calls.push_back(active ? "capture on" : "capture off"); }
    void StartTransmission(uint32_t id) override { calls.push_back("start " + std::to_string(id)); }
    void StopTransmission(uint32_t id) override { calls.push_back("stop " + std::to_string(id)); }
    void SetReceiverActive(bool active) override { calls.push_back(active ? "receiver on" : "receiver off"); }
    void SetPlaybackState(bool play) override { calls.push_back(play ? "play" : "silent"); }
    void ConnectActivityStatus(ActivitySlot slot, std::weak_ptr<void>) override { activity = std::move(slot); }
    void ConnectSessionActivity(uint32_t, SessionSlot slot, std::weak_ptr<void>) override { session = std::move(slot); }
    void DisconnectSessionActivity(uint32_t) override {}
    void ConnectPlaybackStatus(PlaybackSlot slot, std::weak_ptr<void>) override { playback = std::move(slot); }

    bool held = false;
    Events calls;
    ActivitySlot activity;
    SessionSlot session;
    PlaybackSlot playback;
};

// The view half's operations recorded; the devices are present and unmuted unless told.
class ConferenceWidget : public AudioConferenceWidget {
public:
    ConferenceWidget(const std::shared_ptr<rdgui::IControl>& control, bool collapsed,
                     std::shared_ptr<RecordingVoice> voice)
        : AudioConferenceWidget(control, collapsed, voice), voice(std::move(voice))
    {
    }

    std::shared_ptr<RecordingVoice> voice;
    Events shown;
    bool confirm = true;
    DeviceState input{true, false};
    DeviceState output{true, false};

protected:
    DeviceState InputDevice() const override { return input; }
    DeviceState OutputDevice() const override { return output; }
    void SetInputMuted(bool muted) override { input.muted = muted; }
    void SetOutputMuted(bool muted) override { output.muted = muted; }
    void ShowWidgetMessage(const std::wstring& message, const std::wstring&) override
    {
        shown.push_back("message " + rdhelper::WStringToUtf8(message));
    }
    bool ConfirmConferenceModeChange() override
    {
        shown.push_back("asked");
        return confirm;
    }
    void ShowSessionNumber(const std::wstring& number) override
    {
        shown.push_back("number " + rdhelper::WStringToUtf8(number));
    }
    void ShowSendingStatus(State state) override { shown.push_back("sending " + std::to_string(state)); }
    void ShowReceivingStatus(State state) override { shown.push_back("receiving " + std::to_string(state)); }
    void SendControl(const SessionPtr& session, uint32_t code, uint64_t value) override
    {
        voice->calls.push_back("control " + std::to_string(code) + "/" + std::to_string(value) + " to " +
                               std::to_string(session->GetSessionID()));
    }
};

class Session : public widgettest::TestSession {
public:
    using TestSession::TestSession;
    bool IsFeatureSupported() const override { return supported; }
    bool IsSessionActive() const override { return active; }
    bool supported = true;
    bool active = true;
};

struct Fixture {
    // With others given, the session has a participant manager in which the own participant
    // organizes and the others hold those roles.
    explicit Fixture(int side = 2, uint32_t mode = 0, bool supported = true, bool active = true,
                     const std::vector<uint32_t>& others = {})
    {
        rdgui::WidgetClassRegistry::Instance().Register(2, [this](const auto& control, const auto&, bool collapsed) {
            return std::make_shared<ConferenceWidget>(control, collapsed, voice);
        });
        session = std::make_shared<Session>(side, 41);
        session->SetControl(env.control);
        session->supported = supported;
        session->active = active;
        // The side says who organizes a remote-control session.
        const auto& param = session->GetConnectParam();
        param->SetConnectionMode(mode != 0 ? mode : CConnectParam::ModeRemoteControl);
        if (!others.empty()) {
            auto participants = std::make_shared<rdshared::CParticipantManager>();
            param->ParticipantManager = participants;
            participants->SetConnectParams(param);
            participants->SetMyParticipantIdentifier(conferencetest::kOwn);
            rdtest::meeting::FillParticipantList(*participants, conferencetest::kOwn, CParticipant::RoleOrganizer,
                                                 others, true);
        }
        widget = std::dynamic_pointer_cast<ConferenceWidget>(env.manager->RequestClientWidget(2, session, 0, 0, 0, 0));
        env.loop->RunPending();
        // Shown at once: the first show took the voice objects and the devices. Each test starts
        // from a microphone without a device.
        Model().SetMicrophoneState(State::NotConnected);
        env.loop->RunPending();
        voice->calls.clear();
        widget->shown.clear();
    }
    ~Fixture() { rdgui::WidgetClassRegistry::Instance().Unregister(2); }

    rdgui::RDWidgetAudioConferenceModel& Model() const { return *widget->GetModel(); }
    void Click()
    {
        widget->ToggleMicrophone();
        env.loop->RunPending();
    }
    // Sets the combined mode through the main and phone modes.
    void SetMode(int extended)
    {
        constexpr int kPhone[] = {0, 0, 1, 2};
        constexpr int kMain[] = {0, 2, 1, 1};
        Model().SetPhoneMode(kPhone[extended], false);
        Model().SetMainMode(kMain[extended], true);
        env.loop->RunPending();
    }

    WidgetEnvironment env{std::vector<uint32_t>{}};
    std::shared_ptr<RecordingVoice> voice = std::make_shared<RecordingVoice>();
    std::shared_ptr<Session> session;
    std::shared_ptr<ConferenceWidget> widget;
};

std::vector<uint32_t> MenuIds(AudioConferenceWidget& widget)
{
    std::vector<uint32_t> ids;
    for (const auto& item : widget.GetWidgetMenuItems())
        ids.push_back(item.identifier);
    return ids;
}

TEST(AudioConferenceWidgetTest, TheManagerMakesTheClassForItsType)
{
    Fixture f;
    ASSERT_NE(f.widget, nullptr);
    EXPECT_EQ(f.widget->GetType(), 2u);
    // The interface the partner's telephone data reaches is the same object.
    EXPECT_NE(std::dynamic_pointer_cast<rdgui::RDWidgetAudioConference>(f.env.manager->FindWidget(2, f.session)), nullptr);
    EXPECT_EQ(f.widget->GetWidget(), f.env.manager->FindWidget(2, f.session));
}

TEST(AudioConferenceWidgetTest, TheMenuFollowsTheModeAndTheOrganizer)
{
    struct Case {
        int side; // 2 controlling (organizer), 1 incoming
        int mode;
        std::vector<uint32_t> ids;
    };
    const std::vector<Case> cases = {
        {2, 1, {2}}, {2, 2, {0, 1}}, {2, 3, {0, 1}}, {2, 0, {0}}, {1, 1, {2}}, {1, 2, {}}, {1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " mode " << c.mode);
        Fixture f(c.side);
        f.SetMode(c.mode);
        ASSERT_EQ(f.Model().GetExtendedMode(), c.mode);
        EXPECT_EQ(MenuIds(*f.widget), c.ids);
    }
}

// The organizer's choice of a main mode applies and is published; in a meeting with others the
// organizer is asked first and a refusal changes nothing; a participant who does not organize
// changes nothing.
TEST(AudioConferenceWidgetTest, AChosenModeAppliesForTheOrganizerAfterAnyQuestion)
{
    struct Case {
        const char* what;
        int side;
        uint32_t mode;
        std::vector<uint32_t> others;
        bool confirm;
        int after; // the combined mode afterwards
        bool asked;
    };
    const std::vector<Case> cases = {
        {"controlling side", 2, 0, {}, true, 1, false},
        {"incoming side", 1, 0, {}, true, 0, false},
        {"meeting with others, confirmed", 2, CConnectParam::ModeMeeting, {CParticipant::RolePresenter}, true, 1, true},
        {"meeting with others, refused", 2, CConnectParam::ModeMeeting, {CParticipant::RolePresenter}, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto link = std::make_shared<conferencetest::RecordingLink>();
        rdshared::InterProcessSharedInstance.Set(link);
        {
            Fixture f(c.side, c.mode, true, true, c.others);
            f.SetMode(0);
            link->sent.clear();
            const int32_t before = f.session->GetConferenceValue();
            f.widget->confirm = c.confirm;
            f.widget->ChooseMainMode(2);
            f.env.loop->RunPending();
            EXPECT_EQ(f.Model().GetExtendedMode(), c.after);
            EXPECT_EQ(f.widget->shown == Events{"asked"}, c.asked);
            EXPECT_EQ(f.session->GetConferenceValue(), c.after == 1 ? 1 : before);
            // A meeting hears of the organizer's change through the service.
            const auto published = link->ToSession(41, 6);
            EXPECT_EQ(published.size(), c.mode == CConnectParam::ModeMeeting && c.after == 1 ? 1u : 0u);
        }
        rdshared::InterProcessSharedInstance.Reset();
    }
    // The dialog's values: a telephone conference with the organizer's text.
    Fixture f;
    f.widget->ChangeConferenceConfiguration(1, 2, L"Call 555 0100.");
    EXPECT_EQ(f.Model().GetExtendedMode(), 3);
    EXPECT_EQ(f.Model().GetConferenceText(), L"Call 555 0100.");
    EXPECT_EQ(f.session->GetConferenceSecondText(), L"Call 555 0100.");
}

BCommand PartnerCommand(uint32_t phoneMode, uint32_t mainMode, const std::wstring& text = {})
{
    BCommand command = conf::MakeTelephoneConferenceCommand();
    command.SetParamU32(conf::kParamPhoneMode, phoneMode);
    command.SetParamU32(conf::kParamMainMode, mainMode);
    if (!text.empty())
        command.SetParamString(conf::kParamCustomText, text);
    return command;
}

// In a remote-control session the controlling side organizes: the incoming side takes its
// partner's configuration, the controlling side refuses the incoming partner's.
TEST(AudioConferenceWidgetTest, APartnerCommandConfiguresTheWidgetOnlyFromTheOrganizer)
{
    for (const int side : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "side " << side);
        const bool applies = side == 1;
        Fixture f(side);
        f.SetMode(0);
        rdtest::LogCapture log(100);
        f.widget->ReceivedPartnerConferenceCommand(PartnerCommand(2, 1, L"Dial 555 0100."), f.session);
        f.env.loop->RunPending();
        EXPECT_EQ(f.Model().GetExtendedMode(), applies ? 3 : 0);
        EXPECT_EQ(f.Model().GetConferenceText() == L"Dial 555 0100.", applies);
        EXPECT_EQ(f.session->GetConferenceValue(), applies ? 3 : 0);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not the conference's organizer"), applies ? 0 : 1);

        // Voice over IP from the organizer switches the speaker on.
        f.widget->ReceivedPartnerConferenceCommand(PartnerCommand(0, 2), f.session);
        f.env.loop->RunPending();
        EXPECT_EQ(f.Model().GetExtendedMode(), applies ? 1 : 0);
        EXPECT_EQ(f.Model().GetSpeakerState() == State::On, applies);
    }
}

// A meeting takes its configuration from the meeting's information, never from a partner.
TEST(AudioConferenceWidgetTest, AMeetingTakesItsConfigurationFromTheMeetingInformation)
{
    Fixture f(2, CConnectParam::ModeMeeting);
    f.SetMode(0);
    f.widget->ReceivedPartnerConferenceCommand(PartnerCommand(2, 1, L"From a partner."), f.session);
    EXPECT_EQ(f.Model().GetExtendedMode(), 0);

    const auto info = [](uint32_t mode) {
        BCommand command(6, 8);
        command.SetParamU32(1, mode);
        command.SetParamString(4, L"Dial 555 0199.");
        return command;
    };
    f.widget->ReceivedConferenceInfo(info(3));
    f.env.loop->RunPending();
    EXPECT_EQ(f.Model().GetExtendedMode(), 3);
    EXPECT_EQ(f.Model().GetConferenceText(), L"Dial 555 0199.");
    EXPECT_EQ(f.session->GetConferenceValue(), 3);
    EXPECT_EQ(f.session->GetConferenceSecondText(), L"Dial 555 0199.");
    // A mode the widget does not know leaves the configuration alone.
    f.widget->ReceivedConferenceInfo(info(5));
    EXPECT_EQ(f.Model().GetExtendedMode(), 3);
}

// Off, on, muted, on: transmission starts with the partner told, stops on mute, starts again.
TEST(AudioConferenceWidgetTest, TheMicrophoneButtonGoesOnMutedOnAndDrivesTransmission)
{
    Fixture f;
    rdtest::LogCapture log(100);
    ASSERT_EQ(f.Model().GetMicrophoneState(), State::NotConnected);
    std::vector<State> states;
    for (int click = 0; click < 3; ++click) {
        f.Click();
        states.push_back(f.Model().GetMicrophoneState());
    }
    EXPECT_EQ(states, (std::vector<State>{State::On, State::Muted, State::On}));
    EXPECT_EQ(f.voice->calls, (Events{"capture on", "start 41", "control 64/1 to 41", "stop 41", "capture on",
                                      "start 41", "control 64/1 to 41"}));
    EXPECT_TRUE(f.Model().GetWidgetFlagA());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Send audio start"), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Send audio stopped"), 1);
    // The view's device follows the state without reaching the system.
    EXPECT_FALSE(f.widget->input.muted);
}

TEST(AudioConferenceWidgetTest, ARefusedMicrophoneGoesBackToOffWithItsMessage)
{
    struct Case {
        const char* what;
        uint32_t mode;
        bool supported;
        bool active;
        std::string message; // empty: the microphone goes on
    };
    const std::vector<Case> cases = {
        {"partner without voice", 0, false, true, "message IDS_WIDGETS_FEATURE_NOT_AVAILABLE"},
        {"session still starting", 0, false, false, ""},
        {"meeting without the voice right", rdshared::CConnectParam::ModeMeeting, true, true,
         "message IDS_AUDIO_DENIED_MESSAGE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(2, c.mode, c.supported, c.active);
        f.Click();
        if (c.message.empty()) {
            EXPECT_EQ(f.Model().GetMicrophoneState(), State::On);
            EXPECT_TRUE(f.Model().GetWidgetFlagA());
            continue;
        }
        EXPECT_EQ(f.Model().GetMicrophoneState(), State::NotConnected);
        EXPECT_EQ(f.widget->shown, (Events{c.message}));
        EXPECT_EQ(f.voice->calls, Events{});
        EXPECT_FALSE(f.Model().GetWidgetFlagA());
    }
}

TEST(AudioConferenceWidgetTest, VoiceModeSwitchesPlaybackAndTheSpeaker)
{
    Fixture f;
    f.SetMode(1);
    // The mode starts playback, and the speaker that goes on with it says so again.
    EXPECT_EQ(f.voice->calls, (Events{"ensure", "receiver on", "play", "capture on", "play"}));
    EXPECT_EQ(f.Model().GetSpeakerState(), State::On);
    f.voice->calls.clear();
    f.SetMode(2);
    // Told by the mode, then by the speaker that goes off with it.
    EXPECT_EQ(f.voice->calls, (Events{"silent", "silent"}));
    EXPECT_EQ(f.Model().GetSpeakerState(), State::NotConnected);
    // The speaker button mutes and un-mutes playback.
    f.voice->calls.clear();
    f.Model().SetSpeakerState(State::On);
    f.env.loop->RunPending();
    f.widget->ToggleSpeaker();
    f.env.loop->RunPending();
    EXPECT_EQ(f.voice->calls, (Events{"play", "silent"}));
    EXPECT_TRUE(f.widget->output.muted);
}

TEST(AudioConferenceWidgetTest, TheSenderAndReceiverStatusesReachTheView)
{
    Fixture f;
    f.widget->InitializeOnFirstShow();
    ASSERT_TRUE(f.voice->activity && f.voice->session && f.voice->playback);
    f.widget->shown.clear();
    struct Sending {
        int32_t activity;
        bool session;
        const char* shown;
    };
    for (const auto& c : std::vector<Sending>{{4, true, "sending 1"}, {4, false, "sending 2"}, {1, false, "sending 0"},
                                              {3, true, "sending 2"}}) {
        f.voice->session(c.session);
        f.voice->activity(c.activity);
        f.env.loop->RunPending();
        EXPECT_EQ(f.widget->shown.back(), c.shown);
    }
    for (const auto& [status, shown] : std::vector<std::pair<int32_t, std::string>>{
             {3, "receiving 1"}, {2, "receiving 2"}, {1, "receiving 0"}, {0, "receiving 0"}}) {
        f.voice->playback(status);
        f.env.loop->RunPending();
        EXPECT_EQ(f.widget->shown.back(), shown);
    }
}

// The partner's session number reaches the view on the main thread, from any thread; a number
// for a widget never shown expands it first.
TEST(AudioConferenceWidgetTest, ASessionNumberIsShownOnTheMainThreadAndOpensTheWidget)
{
    Fixture f;
    std::thread([&] { f.widget->SetSessionNumber(L"123 456"); }).join();
    EXPECT_EQ(f.widget->shown, Events{});
    f.env.loop->RunPending();
    EXPECT_EQ(f.widget->shown, (Events{"number 123 456"}));
    EXPECT_EQ(f.Model().GetSessionNumber(), L"123 456");
    // The dial-in service's failure shows as not available.
    f.widget->ReportSessionNumberError();
    f.env.loop->RunPending();
    EXPECT_EQ(f.widget->shown.back(),
              "number " + rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_NOT_AVAILABLE")));
}

// The first show reads the devices: a muted device gives a muted direction, none gives off.
TEST(AudioConferenceWidgetTest, TheFirstShowTakesTheDevicesStates)
{
    Fixture f;
    f.widget->input = {true, true};
    f.widget->output = {false, false};
    f.widget->InitializeOnFirstShow();
    f.env.loop->RunPending();
    EXPECT_EQ(f.Model().GetMicrophoneState(), State::Muted);
    EXPECT_EQ(f.Model().GetSpeakerState(), State::NotConnected);
    EXPECT_EQ(f.voice->calls.front(), "ensure");
}

TEST(AudioConferenceWidgetTest, HidingKeepsOrDropsTheVoiceConferenceState)
{
    Fixture f;
    f.widget->InitializeOnFirstShow();
    f.SetMode(1);
    f.Model().SetMicrophoneState(State::On);
    f.env.loop->RunPending();
    ASSERT_TRUE(f.Model().GetWidgetFlagA());

    f.widget->HideWidget(true);
    f.Model().SetMicrophoneState(State::Muted);
    f.Model().SetSpeakerState(State::Muted);
    f.env.loop->RunPending();
    f.widget->UnhideWidget(true);
    f.env.loop->RunPending();
    EXPECT_EQ(f.Model().GetMicrophoneState(), State::On);
    EXPECT_EQ(f.Model().GetSpeakerState(), State::On);

    f.voice->calls.clear();
    f.widget->HideWidget(false);
    f.env.loop->RunPending();
    EXPECT_EQ(f.Model().GetMicrophoneState(), State::Muted);
    EXPECT_FALSE(f.Model().GetWidgetFlagA());
    EXPECT_EQ(f.voice->calls, (Events{"stop 41"}));
}

} // namespace
} // namespace audioconferencewidgettest
