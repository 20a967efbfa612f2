// The voice sender's front object, its implementation and the holder on the fake sound system:
// the activity status through capture and transmission, the requests a broken microphone keeps
// or forgets, the inert sender of the disabled setting, one sender for concurrent first users,
// and a microphone change that reaches capture while only remote audio plays.
#include "media/AudioTestRig.h"
#include "media/ScopedUserSettings.h"

#include "media/AudioConferenceHolder.h"
#include "media/CMediaManager.h"
#include "media/VoiceSender.h"
#include "media/VoiceSenderHolder.h"
#include "media/audio/AudioUnitImpl.h"
#include "media/audio/CAudioDriver.h"
#include "media/audio/IAudioPlaybackInstance.h"
#include "media/pipeline/ThreadPool.h"
#include "media/voip/VoiceSenderImplementation.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "ui/kit/CMainThreadCall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace voicesendertest {

using namespace rdmultimedia;
using testing::ElementsAre;
using testing::ElementsAreArray;

// What an observer heard, from any thread.
struct StatusLog {
    void Record(int status)
    {
        std::lock_guard lock(mutex);
        values.push_back(status);
    }
    // Returns a copy, so a caller can go through the values without the lock while further
    // statuses are recorded.
    std::vector<int> Values()
    {
        std::lock_guard lock(mutex);
        return values;
    }
    std::mutex mutex;
    std::vector<int> values;
};

int CountOf(const std::string& text, const std::string& what)
{
    int count = 0;
    // The search moves on by one character, not by the length of the match, so overlapping matches
    // count: "aa" is found twice in "aaa", at 0 and at 1.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class VoiceSenderImplementationTest : public rdtest::AudioTestRig {
protected:
    VoiceSenderImplementationTest()
    {
        // Observer and event are connected before the implementation is initialised, so the
        // statuses of the initialisation are recorded too. The vector has no lock and the tests
        // read it straight after a call: a status has to be delivered before the call that caused
        // it returns.
        implementation->ConnectActivityStatusObserver([this](VoiceSenderActivityStatus status) { statuses.push_back(status); });
        events = rdshared::CEventHub::GetInstance()->Connect(rdshared::EVENT_VOICE_SENDER_ACTIVITY_STATUS,
                                                             [this](rdshared::eEventType, const auto&) { ++raised; });
        implementation->InitSenderImplementation();
    }
    // Runs before the members are destroyed, so a status sent on termination still finds the
    // vector alive. Some tests have terminated the implementation themselves by then, so a second
    // Terminate has to be harmless.
    ~VoiceSenderImplementationTest() override { implementation->Terminate(); }

    std::shared_ptr<MultimediaPipeline::ThreadPool> pool = MultimediaPipeline::ThreadPool::Create(2, L"VoIP: Sender: ");
    // Uses pool in its initializer and must therefore stay declared after it.
    std::shared_ptr<VoiceSenderImplementation> implementation = VoiceSenderImplementation::Create(pool, {true, {}});
    std::shared_ptr<AudioUnitImpl> unit = AudioUnitImpl::getInstance();
    std::vector<int> statuses;
    int raised = 0;
    // Declared last, so it is destroyed first and disconnects the handler while the counter it
    // changes still exists.
    boost::signals2::scoped_connection events;
};

TEST_F(VoiceSenderImplementationTest, TransmissionRunsFromUnavailableToTransmittingWithOneEventAndBack)
{
    // A new observer is told the current status at once: 1 on connecting, then 2 from the
    // initialisation.
    EXPECT_THAT(statuses, ElementsAre(1, 2));
    implementation->SetSessionTransmission(7, true);
    // Transmission is reached by way of capture, so one request adds two statuses, 3 and 4. The
    // observer hears both steps, while the hub's event has been raised once over the whole way
    // from 1 to 4.
    EXPECT_THAT(statuses, ElementsAre(1, 2, 3, 4));
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(unit->IsInputStarted());
    implementation->SetSessionTransmission(7, true); // already there: nothing new
    implementation->SetSessionTransmission(7, false);
    // Stopping goes back through 3, and with 2 the input is stopped as well.
    EXPECT_THAT(statuses, ElementsAre(1, 2, 3, 4, 3, 2));
    EXPECT_FALSE(unit->IsInputStarted());
    implementation->Terminate();
    EXPECT_EQ(statuses.back(), 1);
    // Neither the stop nor the termination raised the event again.
    EXPECT_EQ(raised, 1);
}

TEST_F(VoiceSenderImplementationTest, ATransmissionObserverWaitsForItsSessionAndEachSessionKeepsItsOwnState)
{
    std::map<int, std::vector<bool>> heard;
    const auto observe = [&](int session) {
        implementation->ConnectTransmissionObserver(
            session, VoiceSenderImplementation::TransmissionSlot([&heard, session](bool on) { heard[session].push_back(on); }));
    };
    observe(11); // before the session is added: told false at once
    implementation->AddSession(11);
    implementation->AddSession(12);
    observe(12);
    implementation->SetSessionTransmission(11, true);
    implementation->SetSessionTransmission(12, true);
    // One session's stop shuts the shared capture for both; the other keeps its own state.
    implementation->SetSessionTransmission(11, false);
    EXPECT_EQ(heard[11], (std::vector<bool>{false, true, false}));
    EXPECT_EQ(heard[12], (std::vector<bool>{false, true}));
    // The second session's start adds no further 4 and its state is not visible here: the status
    // belongs to the shared capture, the observers' values to the sessions.
    EXPECT_THAT(statuses, ElementsAre(1, 2, 3, 4, 3, 2));
    // Disconnected before the stop, so the false that session 12 would now be told must not show
    // up in its list.
    implementation->DisconnectTransmissionObservers(12);
    implementation->SetSessionTransmission(12, false);
    EXPECT_EQ(heard[12], (std::vector<bool>{false, true}));
}

// While the sender captures, the microphone meter hears what its noise gate measures: the level
// monitor posts the input level every 100 ms, above 0 for a loud tone; once the sender is gone,
// nothing more comes.
TEST_F(VoiceSenderImplementationTest, WhileItCapturesTheMicrophoneMeterHearsTheInputLevel)
{
    // Input levels are handed to the main thread's loop. The test thread plays that part by
    // calling RunPending, and so decides when they are delivered.
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    std::vector<float> levels;
    CMediaCallbackHandle handle(CMediaManager::GetInstance());
    handle.SetCallback([&](const CallbackDescriptor& event) {
        if (event.type == CallbackDescriptor::kInputLevel)
            levels.push_back(event.FloatValue());
    });
    implementation->SetSessionTransmission(7, true);
    std::size_t captured = 0;
    const bool heard = rdtest::Eventually([&] {
        std::vector<float> tone(320);
        // The sample counter runs on from frame to frame, so the tone has no jump at the joins:
        // the second frame starts at sample 320, which is 0.02 s.
        for (float& sample : tone)
            sample = float(0.5 * std::sin(2 * M_PI * 440 * double(captured++) / 16000));
        system->InjectCapture(tone);
        loop->RunPending();
        return std::any_of(levels.begin(), levels.end(), [](float level) { return level > 0; });
    });
    EXPECT_TRUE(heard) << levels.size() << " levels posted, none above 0";
    implementation->Terminate();
    // Delivers what was posted before the termination, so that the count taken next is a true
    // baseline.
    loop->RunPending();
    const std::size_t posted = levels.size();
    // Longer than two of the monitor's 100 ms periods, so a monitor still running would have
    // posted again.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    loop->RunPending();
    EXPECT_EQ(levels.size(), posted);
    // The loop is set for the whole process; it is taken out so that later tests do not post to
    // it.
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

// What the requests leave behind when the microphone breaks and comes back.
enum class Step { Capture, Transmit, Stop, BreakMicrophone, MendMicrophone };

TEST_F(VoiceSenderImplementationTest, ABrokenMicrophoneForgetsTransmissionButNotCaptureAndAnEarlyRequestWaits)
{
    // The statuses are those heard after the 2 that each observer is told on connecting.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> statuses;
    };
    // In the second case Transmit gives 3 and 4, the break leads down through 3 and 2 to 1, and
    // mending gives 2 and no more, as the transmission is forgotten. With a capture request as
    // well, mending goes on to 3. A transmission asked for while broken is kept instead: after 1
    // and 2 it runs on to 3 and 4.
    const Case cases[] = {
        {"capture alone, then a stop that overrules it", {Step::Capture, Step::Stop}, {3, 2}},
        {"transmitting when it breaks", {Step::Transmit, Step::BreakMicrophone, Step::MendMicrophone}, {3, 4, 3, 2, 1, 2}},
        {"capturing and transmitting when it breaks",
         {Step::Capture, Step::Transmit, Step::BreakMicrophone, Step::MendMicrophone},
         {3, 4, 3, 2, 1, 2, 3}},
        {"transmission asked while broken", {Step::BreakMicrophone, Step::Transmit, Step::MendMicrophone}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new implementation for each case, so that no request kept from one case reaches the
        // next.
        const auto tested = VoiceSenderImplementation::Create(pool, {true, {}});
        tested->InitSenderImplementation();
        std::vector<int> heard;
        tested->ConnectActivityStatusObserver([&](VoiceSenderActivityStatus status) { heard.push_back(status); });
        for (const Step step : c.steps) {
            switch (step) {
            case Step::Capture: tested->StartCapture(); break;
            case Step::Transmit: tested->SetSessionTransmission(3, true); break;
            case Step::Stop: tested->SetSessionTransmission(3, false); break;
            case Step::BreakMicrophone:
                // No device of this name is added to the fake system, so building the pipeline on
                // it fails and the status drops to 1.
                tested->ChangeAudioDevices(AudioDeviceIdentifier("unplugged-mic"), AudioDeviceIdentifier::DefaultOutputDevice());
                break;
            case Step::MendMicrophone:
                tested->ChangeAudioDevices(AudioDeviceIdentifier::DefaultInputDevice(), AudioDeviceIdentifier::DefaultOutputDevice());
                break;
            }
        }
        std::vector<int> expected{2};
        expected.insert(expected.end(), c.statuses.begin(), c.statuses.end());
        EXPECT_THAT(heard, ElementsAreArray(expected));
        // The input runs from status 3 upwards: stopped after the first two cases, which end at 2,
        // and running after the last two, which end at 3 and 4.
        EXPECT_EQ(unit->IsInputStarted(), heard.back() >= 3);
        // Comes after the checks, because termination adds a status of its own. It cannot be left
        // to the destructor: heard is declared after tested and would be gone first.
        tested->Terminate();
    }
    // Three of the four cases break the microphone, and each break fails one build. The
    // transmission asked for while broken must not try another, or the count would be 4.
    EXPECT_EQ(CountOf(log.Text(), "VoiceSenderAudioPipeline: Building pipeline failed"), 3);
}

class VoiceSenderTest : public rdtest::AudioTestRig {};

TEST_F(VoiceSenderTest, DisabledBySettingTheSenderIsInertForGoodAndObserversHearSoAtOnce)
{
    rdtest::ScopedUserSettings settings;
    // Set before the holder is first asked, because that is when the sender is made and finds
    // itself disabled.
    settings.Set(rdshared::UserSettingsKeys::MultiMedia_AudioVoiceSenderEnabled, false);
    VoiceSenderHolder holder;
    // The holder does not keep the sender alive, so this pointer is what makes the second call
    // return the same one.
    const std::shared_ptr<VoiceSender> sender = holder.GetVoiceSender();
    EXPECT_EQ(holder.GetVoiceSender(), sender);
    EXPECT_FALSE(sender->IsInitialised());
    EXPECT_FALSE(sender->HasThreadPool());
    // The disabled sender does not listen for ready sessions either, so none are added to it
    // behind the caller's back.
    EXPECT_FALSE(rdshared::CEventHub::GetInstance()->IsEventRegistered(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED,
                                                                      sender));

    std::vector<int> statuses;
    sender->ConnectActivityStatusObserver(VoiceSender::ActivityStatusSlot([&](VoiceSenderActivityStatus s) { statuses.push_back(s); }));
    std::vector<bool> transmission;
    sender->ConnectTransmissionObserver(5, VoiceSender::TransmissionSlot([&](bool on) { transmission.push_back(on); }));
    EXPECT_THAT(statuses, ElementsAre(1));
    EXPECT_THAT(transmission, ElementsAre(false));

    sender->StartTransmission(5);
    sender->SetAudioDevices(AudioDeviceIdentifier::DefaultInputDevice(), AudioDeviceIdentifier::DefaultOutputDevice());
    EXPECT_FALSE(AudioUnitImpl::getInstance()->IsInputStarted());
    const std::string text = log.Text();
    EXPECT_EQ(CountOf(text, "VoIP: VoiceSender disabled by setting"), 1);
    // The request is still logged, although it starts nothing.
    EXPECT_EQ(CountOf(text, "VoIP: VoiceSender: StartTransmission for session 5"), 1);
}

TEST_F(VoiceSenderTest, TwoThreadsAskingTheHolderFirstShareTheOneSenderItMakes)
{
    VoiceSenderHolder holder;
    constexpr int kRounds = 5;
    for (int round = 1; round <= kRounds; ++round) {
        std::shared_ptr<VoiceSender> got[2];
        // Lets both threads go only when both have arrived, so that their first calls overlap. A
        // latch cannot be reset, so each round has its own.
        std::latch start(2);
        std::thread first([&] {
            start.arrive_and_wait();
            got[0] = holder.GetVoiceSender();
        });
        std::thread second([&] {
            start.arrive_and_wait();
            got[1] = holder.GetVoiceSender();
        });
        // Each thread writes its own element without a lock; the joins make both writes visible
        // before they are read.
        first.join();
        second.join();
        ASSERT_TRUE(got[0]);
        EXPECT_EQ(got[0], got[1]);
        EXPECT_TRUE(got[0]->IsInitialised());
        EXPECT_EQ(holder.GetVoiceSenderIfExists(), got[0]);
        // The log runs on over the rounds, so in round 3 there must be exactly three
        // initialisations. A second sender made and thrown away in the race would show here even
        // if both threads got the same pointer.
        EXPECT_EQ(CountOf(log.Text(), "VoIP: VoiceSender: InitThreadsAndPipeline"), round);
        got[0].reset();
        got[1].reset();
        // Released by all, it is gone: the next round makes a new one.
        EXPECT_FALSE(holder.GetVoiceSenderIfExists());
    }
}

TEST_F(VoiceSenderTest, ReadySessionsAreAddedOnlyOnceTrackedAndEndedOnesAlwaysRemoved)
{
    // The finder knows no session, so the test goes by the log lines about adding and removing.
    const std::shared_ptr<VoiceSender> sender = VoiceSender::Create({false, [](uint32_t) { return nullptr; }});
    const auto raise = [](rdshared::eEventType type, uint32_t session) {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetUInt(rdshared::EventParam::SessionID, session);
        rdshared::CEventHub::GetInstance()->RaiseEvent(type, properties);
    };
    raise(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED, 41); // not tracked yet
    sender->SetTrackSessions(true); // no session manager in this process: said so
    raise(rdshared::EVENT_SERVER_INFO_RECEIVED, 42);
    raise(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED, 42); // known: no second record
    raise(rdshared::EVENT_RD_SESSION_END, 42);
    // The participant manager writes the session signed.
    auto signedSession = std::make_shared<rdshared::CEventProperties>();
    signedSession->SetInt(rdshared::EventParam::SessionID, 43);
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED, signedSession);
    // Events are worked off later, so the counts below are taken after both waits. Session 43 was
    // raised last, which gives a wrongly added 41 or a second 42 time to appear.
    ASSERT_TRUE(rdtest::Eventually([&] { return log.Text().find("VoIP: Sender: Session 43 added") != std::string::npos; }));
    ASSERT_TRUE(rdtest::Eventually([&] { return log.Text().find("VoIP: Sender: Session 42 removed") != std::string::npos; }));
    const std::string text = log.Text();
    EXPECT_EQ(CountOf(text, "VoIP: Sender: Could not retrieve existing sessions! Transmission broken!"), 1);
    EXPECT_EQ(CountOf(text, "VoIP: Sender: Session 42 added"), 1);
    EXPECT_EQ(CountOf(text, "Session 41"), 0);
    // An id that was not read would turn up as 0, for example the signed 43 asked for as unsigned.
    // The space after the 0 ends the number.
    EXPECT_EQ(CountOf(text, "Session 0 "), 0);
}

// Plays silence, as the remote-audio player would.
struct RemoteAudioPlayer : IAudioPlaybackInstance {
    // Samples are 16 bits wide, so half the byte count is the number to fill: 1920 for a request
    // of 3840 bytes.
    void FetchFrame(const AudioFetchRequest& request) override { std::fill_n(request.samples, request.Bytes() / 2, 0); }
    void Reset() override {}
};

TEST_F(VoiceSenderTest, AMicrophoneChosenWhileOnlyRemoteAudioPlaysReachesTheSendersCapture)
{
    const rdplatform::AudioDevice usbMic{"usb-mic", "USB microphone", "-", rdplatform::AudioDirection::Input};
    system->AddDevice(usbMic);
    const auto driver = CAudioDriver::getInstance();
    RemoteAudioPlayer player;
    AudioDeviceIdentifier output = AudioDeviceIdentifier::DefaultOutputDevice();
    ASSERT_TRUE(driver->AddPlaybackInstance(&player, AudioFormat{48000, 16, 2, AudioFormat::kKindRemoteAudio}, 3840, output));
    // The deleter of a shared_ptr runs even though the pointer is null, so the player is
    // unregistered on every way out, a failed ASSERT included. Being declared after the player,
    // the guard goes first and the driver is not left with a dead player.
    const std::shared_ptr<void> unregister(nullptr, [&](void*) { driver->RemovePlaybackInstance(&player); });

    const std::shared_ptr<VoiceSender> sender = AudioConferenceHolder::GetVoiceSender();
    // Statuses may arrive on another thread while this one polls, so they go into the locked log
    // instead of a plain vector.
    auto statuses = std::make_shared<StatusLog>();
    sender->ConnectActivityStatusObserver(
        VoiceSender::ActivityStatusSlot([statuses](VoiceSenderActivityStatus s) { statuses->Record(s); }).track_foreign(statuses));
    sender->StartCapture();
    const auto unit = AudioUnitImpl::getInstance();
    // The check for empty comes first because back() on an empty vector is undefined.
    ASSERT_TRUE(rdtest::Eventually([&] { return !statuses->Values().empty() && statuses->Values().back() == 3; }));
    EXPECT_EQ(unit->GetInputDevice(), AudioDeviceIdentifier::DefaultInputDevice());

    // The choice is made on the driver, not on the sender, while the driver itself has only the
    // player registered; the change still has to find its way to the sender.
    driver->SetAudioDevices(AudioDeviceIdentifier(usbMic.uid), AudioDeviceIdentifier::DefaultOutputDevice(), 1);
    // Rebuilt on the new microphone and capturing again, as requested before.
    ASSERT_TRUE(rdtest::Eventually([&] { return statuses->Values() == std::vector<int>{2, 3, 2, 3}; }))
        << testing::PrintToString(statuses->Values());
    EXPECT_EQ(unit->GetInputDevice(), AudioDeviceIdentifier(usbMic.uid));
    EXPECT_TRUE(unit->IsInputStarted());
}

} // namespace voicesendertest
