// The audio-conference widget's Qt half offscreen: the audio panel in each state with its level
// meters, the panel that follows the conference mode, the configuration dialog's choices, and the
// whole widget in its frame bound to its model.
#include "ui/qt/widgets/QtAudioConferenceView.h"

#include "gui/remote/CControlBase.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/AudioConferenceVoice.h"
#include "gui/widgets/SidePanelWidgetManager.h"
#include "gui/widgets/WidgetClassRegistry.h"
#include "media/CMediaManager.h"
#include "media/audio/AudioDevice.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "session/CConnectParam.h"
#include "support/IncomingGuiSession.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/QtDialogViews.h"
#include "ui/qt/remote/QtControlPanel.h"
#include "ui/qt/remote/QtControlPanelRegistration.h"
#include "ui/qt/widgets/QtAudioConferenceWidget.h"
#include "ui/qt/widgets/QtAudioConferenceWidgetRegistration.h"
#include "ui/qt/widgets/QtAudioPanel.h"
#include "ui/qt/widgets/QtConferenceConfigDialog.h"
#include "ui/qt/widgets/QtWidgetFrame.h"
#include "ui/qt/widgets/QtWidgetFrameRegistration.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qtaudioconferenceviewtest {
namespace {

using rdgui::QtAudioConferenceView;
using rdgui::QtAudioPanel;
using rdmultimedia::AudioDevice;

// Runs the event loop until the condition holds or ten seconds pass.
bool Eventually(const std::function<bool()>& condition)
{
    // The condition is tried before events are pumped, so one that already holds returns without
    // running the event loop. Some callers pump another queue or refresh meters inside the
    // condition, so it must bear being called many times.
    QDeadlineTimer deadline(10000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so that what the last pass of events brought about still
    // counts when the deadline has run out.
    return condition();
}

// Fixture for the tests that need sound devices. Both device models and the process-wide audio
// system share one fake, so a panel that is handed devices and a panel that makes its own see the
// same hardware.
class AudioViewTest : public testing::Test {
protected:
    AudioViewTest()
    {
        // The default member initializers have run by now: the two devices got the fake through
        // their options, not through the process-wide setting made here. That setting serves the
        // code that looks the system up itself, such as a panel made without devices.
        rdtest::EnsureApplication();
        rdplatform::SetProcessAudioSystem(system);
    }
    // Puts a fresh fake in place of this test's one, so that the process-wide setting does not
    // carry this test's system into the next test.
    ~AudioViewTest() override { rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>()); }

    // Makes a new model with every call, over the same fake system and the same defaults. Two
    // models of one scope are therefore distinct objects, which lets a test mute one and check
    // that the other is untouched.
    std::shared_ptr<AudioDevice> Device(AudioDevice::Scope scope)
    {
        AudioDevice::Options options;
        options.scope = scope;
        options.defaultsName =
            scope == AudioDevice::Scope::Input ? AudioDevice::kRecordingDefaultsKey : AudioDevice::kPlaybackDefaultsKey;
        options.system = system;
        // A plain pointer into the fixture: the defaults have to outlive the devices that use
        // them.
        options.defaults = &defaults;
        return AudioDevice::Create(options);
    }

    // The order of these members matters. Device() reads the system and takes the address of the
    // defaults, so both must be constructed before the input and output, and they are destroyed
    // after the fixture drops its hold on the devices.
    std::shared_ptr<rdplatform::FakeAudioSystem> system = std::make_shared<rdplatform::FakeAudioSystem>();
    rdplatform::UserDefaults defaults;
    std::shared_ptr<AudioDevice> input = Device(AudioDevice::Scope::Input);
    std::shared_ptr<AudioDevice> output = Device(AudioDevice::Scope::Output);
};

// The check for emptiness has to come first, since front() must not be called on an empty string.
bool IsSentence(const QString& text) { return !text.isEmpty() && text.front().isUpper() && text.endsWith('.'); }

// Puts both directions through the states 0 (off), 1 (on) and 2 (muted) and compares labels,
// tooltips, icons and the meter's enabling. The panel here has no model behind it, so the states
// are set directly.
TEST_F(AudioViewTest, ThePanelShowsEachStateWithItsLabelAndTooltip)
{
    QtAudioPanel panel(input, output);
    struct Case {
        int state;
        QString speaker;
        QString microphone;
    };
    // Indexed by state as well as looped over: the check after the loop reads cases[2] and counts
    // on state 2 having been set last.
    const std::vector<Case> cases = {
        {0, "Click the button to hear your partners.", "Click the button to let your partners hear you."},
        {1, "The speakers are on.", "The microphone is on."},
        {2, "The speakers are on.\nIt is muted.", "The microphone is on.\nIt is muted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        panel.setSpeakerState(c.state);
        panel.setMicrophoneState(c.state);
        EXPECT_EQ(panel.speakerState(), c.state);
        EXPECT_EQ(panel.speakerLabel()->text(), c.speaker);
        EXPECT_EQ(panel.microphoneLabel()->text(), c.microphone);
        // Tooltips are held to the form of a sentence, not to a wording, so a changed text passes
        // as long as it starts with a capital and ends with a full stop.
        for (const auto* button : {panel.speakerButton(), panel.microphoneButton()}) {
            EXPECT_TRUE(IsSentence(button->toolTip())) << button->toolTip().toStdString();
            EXPECT_FALSE(button->icon().isNull());
        }
        // The on state has its own picture; off and muted share the crossed-out one.
        EXPECT_EQ(panel.microphoneButton()->icon().name(),
                  QString::fromLatin1(c.state == 1 ? QtAudioPanel::kMicrophoneOnIcon : QtAudioPanel::kMicrophoneOffIcon));
        // Muted counts as connected here: the meter is enabled in states 1 and 2 and disabled in
        // 0.
        EXPECT_EQ(panel.microphoneMeter()->isEnabled(), c.state != 0);
    }
    // A value outside the states changes nothing.
    panel.setMicrophoneState(7);
    // The loop left the microphone at 2, so 7 has to leave both the state and the muted label as
    // they were.
    EXPECT_EQ(panel.microphoneState(), 2);
    EXPECT_EQ(panel.microphoneLabel()->text(), cases[2].microphone);
}

// The meters follow the devices' levels while the widget is expanded; a muted direction still
// hears, an unconnected one stays put.
TEST_F(AudioViewTest, TheLevelMetersFollowTheDevicesWhileExpanded)
{
    QtAudioPanel panel(input, output);
    panel.setMicrophoneState(1);
    panel.setSpeakerState(2);
    // Both devices report through inputLevelChanged, the playback one too. The levels arrive
    // before the timer runs, so the panel has to keep them until it next updates its meters.
    input->inputLevelChanged(0.5f);
    output->inputLevelChanged(0.25f);
    EXPECT_FALSE(panel.isLevelTimerRunning());
    panel.setExpanded(true);
    ASSERT_TRUE(panel.isLevelTimerRunning());
    // Nothing here calls updateLevels(), so it takes the timer, fired by the pumped event loop, to
    // move the meters. A level of 0.5 reads as 50 and 0.25 as 25, the latter with the speaker
    // muted.
    EXPECT_TRUE(Eventually([&] { return panel.microphoneMeter()->value() == 50; }));
    EXPECT_TRUE(Eventually([&] { return panel.speakerMeter()->value() == 25; }));

    // Off freezes the meter, it does not clear it: the level of 1.0 is ignored and the earlier 50
    // stays. Calling updateLevels() directly spares the test a wait for the next tick.
    panel.setMicrophoneState(0);
    input->inputLevelChanged(1.0f);
    panel.updateLevels();
    EXPECT_EQ(panel.microphoneMeter()->value(), 50);
    panel.setSpeakerState(1);
    // Levels above 1.0 are clamped, so 3.0 gives the meter's top step and not three times as much.
    output->inputLevelChanged(3.0f); // beyond full scale
    panel.updateLevels();
    EXPECT_EQ(panel.speakerMeter()->value(), QtAudioPanel::kMeterSteps);

    panel.setExpanded(false);
    EXPECT_FALSE(panel.isLevelTimerRunning());
}

// The devices' levels come from the media manager: the voice sender's microphone meter posted to
// the main thread, the playback level from another thread (the hub's last zero); other events move
// nothing.
TEST_F(AudioViewTest, TheMetersFollowTheMediaManagersMicrophoneAndPlaybackLevels)
{
    using rdmultimedia::CallbackDescriptor;
    // This loop runs its queue when RunPending() is called, so the test decides when a posted
    // notification is delivered. It is kept in a local because the test has to pump it by hand.
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    {
        // Lives in an inner scope so that it is destroyed before the last notification below,
        // while the media manager and the loop are still there.
        QtAudioPanel panel(input, output);
        panel.setMicrophoneState(1);
        panel.setSpeakerState(1);
        const auto media = rdmultimedia::CMediaManager::GetInstance();
        // Posted, so it needs the RunPending() in the wait below before it can reach the panel.
        ASSERT_TRUE(media->PostNotifyCallbacks(CallbackDescriptor::WithFloat(CallbackDescriptor::kInputLevel, 0.5f)));
        // Delivered straight from the other thread, without the loop. The join makes sure the call
        // has returned before the main thread goes on to read the meters.
        std::thread([&] { media->NotifyCallbacks(CallbackDescriptor::WithFloat(CallbackDescriptor::kPlaybackLevel, 0.75f)); })
            .join();
        // The value differs from both levels sent above, so a panel that took a threshold for a
        // level would show it in one of its meters.
        media->NotifyCallbacks(CallbackDescriptor::WithFloat(CallbackDescriptor::kThresholdLevel, 0.125f));
        // The panel was not expanded, so its level timer is not relied on: the condition drains
        // the loop and updates the meters itself on each pass.
        EXPECT_TRUE(Eventually([&] {
            loop->RunPending();
            panel.updateLevels();
            return panel.microphoneMeter()->value() == 50 && panel.speakerMeter()->value() == 75;
        })) << panel.microphoneMeter()->value() << " " << panel.speakerMeter()->value();

        EXPECT_EQ(panel.microphoneMeter()->value(), 50);
    }
    // A panel that went hears nothing more.
    rdmultimedia::CMediaManager::GetInstance()->NotifyCallbacks(
        CallbackDescriptor::WithFloat(CallbackDescriptor::kInputLevel, 0.5f));
    // Runs whatever that notification may have queued while the loop is still installed. There is
    // no value left to compare: the point is that nothing reaches into the destroyed panel.
    loop->RunPending();
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

// The panel's own device models: their mute switch turns a direction to muted or on, and the
// microphone model's initial mute stays in the panel's model only.
TEST_F(AudioViewTest, TheDevicesMuteSwitchSetsTheStatesAndOpeningLeavesTheMicrophoneOn)
{
    // A second microphone model over the same system and defaults, made before the panel. Making
    // the panel mutes the model it was given, and this one shows that the mute has not spread.
    const auto shared = Device(AudioDevice::Scope::Input);
    QtAudioPanel panel(input, output);
    EXPECT_TRUE(input->selectedDeviceVolumeMute());
    EXPECT_FALSE(shared->selectedDeviceVolumeMute());
    // The muted model alone does not count as the muted state: until the direction is connected
    // the panel says 0.
    EXPECT_EQ(panel.microphoneState(), 0);
    // The switch moves the speaker's state both ways: muting gives 2, and lifting the mute gives
    // 1, on, not 0.
    output->setVolumeMute(true);
    EXPECT_EQ(panel.speakerState(), 2);
    output->setVolumeMute(false);
    EXPECT_EQ(panel.speakerState(), 1);
    int changes = 0;
    // Connected after the mute changes, so the count covers the change of device alone. The wait
    // pumps events because the signal need not have come by the time the setter returns.
    QObject::connect(&panel, &QtAudioPanel::audioDevicesChanged, [&] { ++changes; });
    output->setSelectedDeviceUUID(rdplatform::FakeAudioSystem::kOutputUid);
    EXPECT_TRUE(Eventually([&] { return changes == 1; }));

    // Without devices of its own the panel makes them of the process's sound system.
    QtAudioPanel own;
    // The fake that the fixture's constructor installed supplies these devices, so both directions
    // find one to select.
    ASSERT_NE(own.inputDevice(), nullptr);
    EXPECT_FALSE(own.inputDevice()->selectedDeviceUUID().empty());
    EXPECT_FALSE(own.outputDevice()->selectedDeviceUUID().empty());
}

// Checks which part of the view stands for which mode, and that the buttons for choosing a mode
// appear for the organizer alone.
TEST_F(AudioViewTest, TheContentFollowsTheCombinedModeAndOnlyTheOrganizerChooses)
{
    QtAudioConferenceView view(input, output);
    // Modes 0, 3 and 4 all give the text. Mode 1 stands at both ends so that the way back from the
    // text to the audio panel is covered too.
    const std::vector<std::pair<int, QtAudioConferenceView::Panel>> cases = {
        {1, QtAudioConferenceView::Panel::Audio}, {2, QtAudioConferenceView::Panel::DialIn},
        {0, QtAudioConferenceView::Panel::Text},  {3, QtAudioConferenceView::Panel::Text},
        {4, QtAudioConferenceView::Panel::Text},  {1, QtAudioConferenceView::Panel::Audio},
    };
    for (const auto& [mode, panel] : cases) {
        SCOPED_TRACE(mode);
        view.setConferenceExtendedMode(mode);
        EXPECT_EQ(view.currentPanel(), panel);
        // Only the current panel is in the widget.
        for (QWidget* content : {static_cast<QWidget*>(view.audioPanel()), static_cast<QWidget*>(view.dialInPanel()),
                                 static_cast<QWidget*>(view.textLabel())})
            EXPECT_EQ(content->isVisibleTo(&view), content == view.currentContent());
    }
    // The view is never shown here, so isVisible() would be false for everything. isVisibleTo()
    // tells whether a part would be seen if the view were. Without setOrganizer(true) the mode
    // buttons and the divider are hidden.
    EXPECT_FALSE(view.voiceButton()->isVisibleTo(&view));
    EXPECT_FALSE(view.divider()->isVisibleTo(&view));
    view.setOrganizer(true);
    EXPECT_TRUE(view.voiceButton()->isVisibleTo(&view));
    EXPECT_TRUE(view.divider()->isVisibleTo(&view));

    std::vector<int> chosen;
    // The numbers reported are not those of setConferenceExtendedMode(). The telephone button
    // reports 1 and the voice button 2, while extended mode 1 shows the audio panel and 2 the
    // dial-in panel.
    QObject::connect(&view, &QtAudioConferenceView::conferenceModeChosen, [&](int mode) { chosen.push_back(mode); });
    view.telephoneButton()->click();
    view.voiceButton()->click();
    EXPECT_EQ(chosen, (std::vector<int>{1, 2}));
    // Mode 0 has to clear both radio buttons, including the voice button clicked last. A user's
    // click cannot do that, since clicking a checked radio button leaves it checked.
    view.setConferenceMode(0);
    EXPECT_FALSE(view.voiceButton()->isChecked());
    EXPECT_FALSE(view.telephoneButton()->isChecked());
}

// The panel's column is narrower than the view's parts side by side would be: in every state the
// view fits the column, and nothing of it is cut at the right.
TEST_F(AudioViewTest, EveryStateFitsThePanelsColumnWhole)
{
    constexpr int kColumn = rdgui::QtControlPanel::kWidgetContentWidth;
    QtAudioConferenceView view(input, output);
    auto* dialIn = view.dialInPanel();
    // The second entry is too long for the column and is the one selected for the loop; the short
    // first one serves the comparison at the end.
    dialIn->setCountryList({"Choose your country.", "The United Kingdom of Great Britain and Northern Ireland"});
    dialIn->setSelectedIndex(1);
    dialIn->setPhoneNumber("+44 20 7946 0000");
    dialIn->setPhoneCost("A call costs what a call to a number in London costs.");
    dialIn->setSessionNumber("123 456 789");
    view.setConferenceText("The organizer sends the numbers of the telephone conference by mail.");
    view.show();
    for (const bool organizer : {false, true})
        for (const int mode : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "organizer " << organizer << ", mode " << mode);
            view.setOrganizer(organizer);
            view.setConferenceExtendedMode(mode);
            EXPECT_LE(view.minimumSizeHint().width(), kColumn);
            // heightForWidth() is not positive when the layout's height does not depend on its
            // width; a fixed height then stands in, as only widths are checked.
            view.resize(kColumn, view.heightForWidth(kColumn) > 0 ? view.heightForWidth(kColumn) : 400);
            // Lays the parts out at once. Otherwise the new layout would wait for an event, and
            // the loop below would measure the geometry of the previous mode.
            view.layout()->activate();
            for (QWidget* part : view.findChildren<QWidget*>()) {
                if (!part->isVisibleTo(&view))
                    continue;
                // The part's right edge in the view's coordinates, whatever it is nested in: a
                // part 100 wide that starts at 20 ends at 120. Hidden parts are skipped because
                // the layout does not keep their geometry up to date.
                EXPECT_LE(part->mapTo(&view, QPoint(part->width(), 0)).x(), kColumn) << part->metaObject()->className();
            }
            // Fitting the column could also be had by squeezing the buttons, so they must keep at
            // least the width their text asks for. They are hidden for others than the organizer,
            // hence the condition.
            if (organizer)
                for (QRadioButton* button : {view.voiceButton(), view.telephoneButton()})
                    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
    // The long country name is cut with an ellipsis; a short one stands whole.
    EXPECT_TRUE(dialIn->countries()->shownText().endsWith(QChar(0x2026))) << dialIn->countries()->shownText().toStdString();
    // Picking the short name on the same widget shows that the ellipsis comes from the length of
    // the text, not from the control.
    dialIn->setSelectedIndex(0);
    EXPECT_EQ(dialIn->countries()->shownText(), QString("Choose your country."));
}

// The two numberings are crossed: main mode 1 is button 2 and main mode 2 is button 1.
TEST(AudioConferenceModeButtonsTest, MainModesAndButtonsMapBothWays)
{
    EXPECT_EQ(rdgui::ModeButtonOfMainMode(0), -1);
    EXPECT_EQ(rdgui::ModeButtonOfMainMode(1), 2);
    EXPECT_EQ(rdgui::ModeButtonOfMainMode(2), 1);
    EXPECT_EQ(rdgui::ModeButtonOfMainMode(5), -1);
    // The round trip holds for the modes that have a button. Mode 5 has none: it maps to -1, and
    // -1 maps back to 0.
    for (const int mode : {1, 2})
        EXPECT_EQ(rdgui::MainModeOfModeButton(rdgui::ModeButtonOfMainMode(mode)), mode);
    EXPECT_EQ(rdgui::MainModeOfModeButton(-1), 0);
}

// The phone choices are enabled under main mode 1, and the custom text needs phone mode 2 on top
// of that. So 1/2 enables both, 1/1 the phone choices alone, and 2/2 neither.
TEST(ConferenceConfigDialogTest, TheChoicesEnableWhatBelongsToThemAndReadBack)
{
    rdtest::EnsureApplication();
    rdgui::QtConferenceConfigDialog dialog;
    struct Case {
        int main;
        int phone;
        bool phoneChoices;
        bool text;
    };
    for (const auto& c : std::vector<Case>{{1, 2, true, true}, {1, 1, true, false}, {2, 2, false, false},
                                           {0, 2, false, false}, {1, 3, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.main << "/" << c.phone);
        dialog.setMainConferenceMode(c.main);
        dialog.setPhoneConferenceMode(c.phone);
        EXPECT_TRUE(dialog.mainModeButton(c.main)->isChecked());
        EXPECT_EQ(dialog.phoneModeButton(1)->isEnabled(), c.phoneChoices);
        EXPECT_EQ(dialog.customTextEdit()->isEnabled(), c.text);
        // A phone mode is shown as checked even where its buttons are disabled, as in 2/2, so the
        // choice survives a change of the main mode. Mode 3 leaves buttons 1 and 2 both unchecked.
        EXPECT_EQ(dialog.phoneModeButton(1)->isChecked(), c.phone == 1);
        EXPECT_EQ(dialog.phoneModeButton(2)->isChecked(), c.phone == 2);
    }
    // Locks the main choice against the user, not against the program: setMainConferenceMode(1)
    // still takes effect. It is needed before the click below, since a click on a disabled button
    // does nothing, and the phone choices are enabled under mode 1.
    dialog.setMainModeEnabled(false);
    EXPECT_FALSE(dialog.mainModeButton(2)->isEnabled());
    dialog.setMainConferenceMode(1);
    dialog.phoneModeButton(2)->click();
    dialog.setCustomText(QStringLiteral("Call 555 0100 and say your name."));
    EXPECT_EQ(dialog.phoneConferenceMode(), 2);
    EXPECT_TRUE(dialog.customTextEdit()->isEnabled());
    EXPECT_EQ(dialog.customText(), QStringLiteral("Call 555 0100 and say your name."));
}

// The whole widget in its frame: the model's mode picks the panel, the buttons toggle the model's
// states, and the states shown follow.
class NoVoice : public rdgui::AudioConferenceVoice {
public:
    // A voice back end that reports no sender and no receiver and ignores what it is told, so no
    // sound objects are needed.
    void EnsureObjects() override {}
    bool HasSender() const override { return false; }
    bool HasReceiver() const override { return false; }
    bool SenderExists() const override { return false; }
    void Release() override {}
    void SetSenderActive(bool) override {}
    // The one call that leaves a trace: the tests read from it which session the widget started
    // sending voice for, or that it started none.
    void StartTransmission(uint32_t id) override { started.push_back(id); }
    void StopTransmission(uint32_t) override {}
    void SetReceiverActive(bool) override {}
    void SetPlaybackState(bool) override {}
    void ConnectActivityStatus(ActivitySlot, std::weak_ptr<void>) override {}
    void ConnectSessionActivity(uint32_t, SessionSlot, std::weak_ptr<void>) override {}
    void DisconnectSessionActivity(uint32_t) override {}
    void ConnectPlaybackStatus(PlaybackSlot, std::weak_ptr<void>) override {}
    std::vector<uint32_t> started;
};

// The least a control has to be for the widget manager to work with it: it owns no sessions and
// offers no widgets or menu items of its own.
class PanelControl : public rdgui::CControlBase {
public:
    std::wstring GetName() override { return L"Audio panel control"; }
    void CloseSessions(bool) override {}
    std::shared_ptr<rdgui::IRDWidget> GetOrCreateWidget(uint32_t, uint8_t, uint8_t, uint8_t) override { return {}; }
    std::shared_ptr<rdgui::CServerClientBaseGUI> GetSession() override { return {}; }
    bool HasSessionId(uint32_t) override { return false; }
    std::vector<rdgui::ControlMenuItem> GetControlMenuItems() override { return {}; }
};

// Adds to the sound fixture what a widget needs to live in a panel: a main-thread loop pumped by
// hand, the frame and panel registrations, a control and an incoming session.
class AudioWidgetTest : public AudioViewTest {
protected:
    AudioWidgetTest()
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::RegisterQtControlPanel();
        rdgui::RegisterQtWidgetFrames();
        // Class number 2 is what Open() asks the manager for. The factory gives the widget the
        // fixture's devices and voice, so a test can send levels and read calls on the same
        // objects. It captures this, so it must be unregistered before the fixture is gone.
        rdgui::WidgetClassRegistry::Instance().Register(2, [this](const auto& control, const auto&, bool collapsed) {
            auto widget = std::make_shared<rdgui::QtAudioConferenceWidget>(control, collapsed, voice);
            widget->SetDevices(input, output);
            return widget;
        });
        // The control is handed a shared pointer to itself, which is why the destructor calls
        // Release() before dropping its own pointer.
        control->SetKeepAlive(control);
        control->Init("AudioPanel");
        auto params = std::make_shared<rdshared::CConnectParam>();
        // This number comes back in the voice calls that the tests compare with.
        params->SessionID = 91;
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        session = std::make_shared<rdtest::IncomingGuiSession>(params);
        session->SetControl(control);
        loop->RunPending();
    }
    // Takes things down from the top: the widget, the session's place in the widgets, then the
    // control. The registrations and the loop go last because the steps before still use them.
    ~AudioWidgetTest() override
    {
        widget.reset();
        manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, session);
        control->Release();
        control.reset();
        // What the release has posted runs first, then the deletions that Qt has deferred. Asking
        // for DeferredDelete by name is needed, as no event loop is running here that would carry
        // them out on its own.
        loop->RunPending();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        rdgui::WidgetClassRegistry::Instance().Unregister(2);
        rdgui::UnregisterQtWidgetFrames();
        rdgui::ControlPanelFactoryInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }
    // Asks the manager for the widget as a session would, then runs what opening it posted. The
    // reference stays good as long as the fixture holds the widget, which is until its destructor.
    rdgui::QtAudioConferenceWidget& Open()
    {
        widget = std::dynamic_pointer_cast<rdgui::QtAudioConferenceWidget>(
            manager->QueryServerWidget(2, control, session, false, false, false, false, -1, false));
        loop->RunPending();
        return *widget;
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdgui::SidePanelWidgetManager> manager = std::make_shared<rdgui::SidePanelWidgetManager>();
    std::shared_ptr<PanelControl> control = std::make_shared<PanelControl>();
    std::shared_ptr<rdtest::IncomingGuiSession> session;
    std::shared_ptr<NoVoice> voice = std::make_shared<NoVoice>();
    std::shared_ptr<rdgui::QtAudioConferenceWidget> widget;
};

// Follows one widget from opening through a change of mode, two clicks on the microphone and a
// level to the resizing of its frame. Each stage starts from the state the one before left.
TEST_F(AudioWidgetTest, TheViewFollowsTheModelAndItsButtonsDriveIt)
{
    auto& w = Open();
    ASSERT_NE(w.View(), nullptr);
    EXPECT_EQ(w.GetTitle(), L"Audio conference");
    // The incoming side is no organizer: no mode buttons, the text that says so.
    EXPECT_FALSE(w.View()->voiceButton()->isVisibleTo(w.View()));
    // Before the model is given a mode, the view shows the text.
    EXPECT_EQ(w.View()->currentPanel(), QtAudioConferenceView::Panel::Text);

    // Main mode 2 is voice and brings the audio panel, which the view itself knows as extended
    // mode 1. The view is updated through the loop, so it has to be pumped before looking.
    w.GetModel()->SetMainMode(2, true);
    loop->RunPending();
    ASSERT_EQ(w.View()->currentPanel(), QtAudioConferenceView::Panel::Audio);
    QtAudioPanel* panel = w.View()->audioPanel();
    // Opened expanded, the first show found the panel's microphone model muted: muted, not off,
    // and the system's own microphone model untouched.
    EXPECT_EQ(w.GetModel()->GetMicrophoneState(), rdgui::RDWidgetAudioConferenceModel::Muted);
    // Device() makes a fresh model here, over the same fake system; it is not the input the panel
    // has muted.
    EXPECT_FALSE(Device(AudioDevice::Scope::Input)->selectedDeviceVolumeMute());
    EXPECT_TRUE(panel->isLevelTimerRunning());

    // From muted the first click goes to on: the mute is lifted on the panel's model and voice
    // starts once, for session 91. The second click goes back to muted (2), not to off (0).
    panel->microphoneButton()->click();
    loop->RunPending();
    EXPECT_EQ(w.GetModel()->GetMicrophoneState(), rdgui::RDWidgetAudioConferenceModel::On);
    EXPECT_EQ(panel->microphoneState(), 1);
    EXPECT_EQ(voice->started, (std::vector<uint32_t>{91}));
    EXPECT_FALSE(input->selectedDeviceVolumeMute());
    panel->microphoneButton()->click();
    loop->RunPending();
    EXPECT_EQ(panel->microphoneState(), 2);

    // The microphone is muted at this point, so this also shows through the whole widget that a
    // muted direction keeps its meter moving.
    input->inputLevelChanged(0.5f);
    EXPECT_TRUE(Eventually([&] { return panel->microphoneMeter()->value() == 50; }));

    // Its frame in the shown panel follows the content's height as the mode swaps the parts: the
    // dial-in panel and back to both devices with their meters.
    auto* frame = qobject_cast<QWidget*>(w.View()->parentWidget());
    // The view may sit several parents below its frame. If there is no frame the walk ends in
    // null, which the assertion after it catches.
    while (frame && !dynamic_cast<rdgui::QtWidgetFrame*>(frame))
        frame = frame->parentWidget();
    ASSERT_NE(frame, nullptr);
    frame->window()->show();
    // The content's height is asked for anew on every call, because it changes with the mode. The
    // frame gets its height through layout events, so the comparison is made inside a wait.
    const auto fits = [&] {
        return frame->height() == rdgui::QtWidgetFrame::kHeaderHeight + w.View()->sizeHint().height();
    };
    for (const int mainMode : {1, 2}) {
        w.GetModel()->SetMainMode(mainMode, true);
        loop->RunPending();
        EXPECT_TRUE(Eventually(fits)) << mainMode << ": " << frame->height() << " for " << w.View()->sizeHint().height();
    }
    // The loop ended in mode 2, so the frame now has to hold at least the whole audio panel below
    // its header.
    EXPECT_GE(frame->height(), rdgui::QtWidgetFrame::kHeaderHeight + panel->sizeHint().height());
}

// Without a session number the dial-in panel offers a button in its place; the button asks the
// widget's first session, and the number it gives takes the button's place.
TEST_F(AudioWidgetTest, TheDialInPanelsButtonGetsTheSessionNumberThatReplacesIt)
{
    auto& w = Open();
    // Main mode 1 with phone mode 1 brings the dial-in panel up here.
    w.GetModel()->SetMainMode(1, true);
    w.GetModel()->SetPhoneMode(1, true);
    loop->RunPending();
    ASSERT_EQ(w.View()->currentPanel(), QtAudioConferenceView::Panel::DialIn);
    rdgui::QtDialInPanel* dialIn = w.View()->dialInPanel();
    EXPECT_TRUE(dialIn->acquireSessionNumberButton()->isVisibleTo(dialIn));
    EXPECT_FALSE(dialIn->sessionNumberLabel()->isVisibleTo(dialIn));

    // Set after the panel has been seen without a number: the click has to fetch it from the
    // session, since nothing else tells the model of it.
    session->GetConnectParam()->ConferenceText1 = L"123 456 789";
    dialIn->acquireSessionNumberButton()->click();
    loop->RunPending();
    EXPECT_EQ(w.GetModel()->GetSessionNumber(), L"123 456 789");
    EXPECT_EQ(dialIn->sessionNumberLabel()->text(), QString("123 456 789"));
    // The label and the button share one place, so their visibility has to swap together.
    EXPECT_TRUE(dialIn->sessionNumberLabel()->isVisibleTo(dialIn));
    EXPECT_FALSE(dialIn->acquireSessionNumberButton()->isVisibleTo(dialIn));
}

// In a meeting that grants no voice right the microphone clicked on stays off: a box says why and no
// voice goes out.
TEST_F(AudioWidgetTest, WithoutTheVoiceRightTheMicrophoneStaysOffAndABoxSaysWhy)
{
    // The box is made by the registered dialog views. The registration is process-wide, so it is
    // taken back at the end of the test.
    rdgui::IDialogViews::Register(std::make_shared<rdgui::QtDialogViews>());
    // The mode has to change before Open(), so that the widget meets the session as a meeting from
    // the start.
    session->GetConnectParam()->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
    auto& w = Open();
    w.GetModel()->SetMainMode(2, true);
    loop->RunPending();
    ASSERT_EQ(w.View()->currentPanel(), QtAudioConferenceView::Panel::Audio);
    QtAudioPanel* panel = w.View()->audioPanel();

    panel->microphoneButton()->click();
    const QString denied = QString::fromStdWString(GetLocalizedWString(L"IDS_AUDIO_DENIED_MESSAGE"));
    QDialog* box = nullptr;
    // The box is looked for among the top-level windows, since the test gets no pointer to it. The
    // message may stand in a label or a text field, so both are searched, and for containing it,
    // as other text may surround it.
    EXPECT_TRUE(Eventually([&] {
        loop->RunPending();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible()) {
                for (QLabel* label : dialog->findChildren<QLabel*>())
                    if (label->text().contains(denied))
                        box = dialog;
                for (QTextEdit* text : dialog->findChildren<QTextEdit*>())
                    if (text->toPlainText().contains(denied))
                        box = dialog;
            }
        return box != nullptr;
    }));
    // Refused means not connected, unlike the first test, where the click led to on; the voice
    // object was not asked to start either.
    EXPECT_EQ(w.GetModel()->GetMicrophoneState(), rdgui::RDWidgetAudioConferenceModel::NotConnected);
    EXPECT_EQ(panel->microphoneState(), 0);
    EXPECT_TRUE(voice->started.empty());
    // The checks above do not stop the test when they fail, so the box may be null here and the
    // registration below is still undone.
    if (box)
        box->close();
    rdgui::IDialogViews::Register(nullptr);
}

// As the program registers it: a session that asks for the audio-conference widget gets this class.
TEST_F(AudioWidgetTest, TheProgramsRegistrationMakesTheClassForSessions)
{
    // Removes the fixture's own factory for the same number, so the widget made below can come
    // from the program's registration alone.
    rdgui::WidgetClassRegistry::Instance().Unregister(2);
    rdgui::RegisterQtAudioConferenceWidgets();
    const auto made = manager->QueryServerWidget(2, control, session, false, true, false, false, -1, false);
    loop->RunPending();
    EXPECT_NE(std::dynamic_pointer_cast<rdgui::QtAudioConferenceWidget>(made), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<rdgui::RDWidgetAudioConference>(made), nullptr);
    // The session leaves the widgets while their class is still registered, the same order as in
    // the fixture's destructor.
    manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, session);
    rdgui::UnregisterQtAudioConferenceWidgets();
}

} // namespace
} // namespace qtaudioconferenceviewtest
