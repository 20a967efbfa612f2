// The push playback buffer and the playback sink filter, on the test sound system.
#include "media/AudioTestRig.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/audio/AudioSinkFilter.h"
#include "media/audio/AudioUnitImpl.h"
#include "media/audio/PushAudioBuffer.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/Data.h"
#include "media/pipeline/PipelineFactory.h"
#include "platform/MonotonicClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using rdmultimedia::AudioDeviceIdentifier;
using rdmultimedia::AudioSinkFilter;
using rdmultimedia::AudioSinkState;
using rdmultimedia::PushAudioBuffer;
using testing::ElementsAre;

// The format the sinks in these tests are made with. 20 ms at 16 kHz is 320 samples, or 640 bytes
// at two bytes each, and the periods, ring sizes and targets below are built from these numbers.
// The channel count is left at the type's default, which reaches the buffer as one channel.
rdmultimedia::DataTypeAudioFramePCM VoiceType()
{
    rdmultimedia::DataTypeAudioFramePCM type;
    type.SetSampleRate(16000);
    type.SetFrameDuration(20.0);
    type.SetBytesPerSample(2);
    return type;
}

// A frame filled with one repeated sample. The default of 320 samples lasts 20 ms, exactly one
// playback period, so one such frame per tick balances what the device takes.
std::shared_ptr<rdmultimedia::AudioFrameMonoPCMInt16> Frame(int16_t value, uint32_t samples = 320)
{
    auto frame = rdmultimedia::AudioFrameMonoPCMInt16::Create(16000, samples);
    std::fill(frame->SampleData(), frame->SampleData() + samples, value);
    frame->SetFrameState(1);
    return frame;
}

// The counting slot is connected in the constructor, ahead of any slot a test adds.
// AVersionOnePacketsFourFramesAtOnceFitTheSinksRing reads `ticks` inside its own slot and depends
// on the count having been raised first.
class PlaybackTest : public rdtest::AudioTestRig {
protected:
    PlaybackTest()
    {
        clock->Connect([this](uint32_t, bool) { ++ticks; });
    }

    MultimediaPipeline::PipelineFactory factory{nullptr, true};
    std::shared_ptr<MultimediaPipeline::Clock> clock = factory.CreateClock();
    int ticks = 0;
};

TEST_F(PlaybackTest, EveryPeriodTheDeviceTakesTicksTheClockOnceAndTheRestIsCarried)
{
    // Only the whole milliseconds of the duration count: 20 ms of 16 samples of 2 bytes give 640
    // bytes, where 20.9 ms would give 668.
    const auto buffer = PushAudioBuffer::Create({16000, 16, 1, 1}, 20.9);
    buffer->SetClock(clock);
    EXPECT_EQ(buffer->GetPeriodBytes(), 640u);
    // (bytes the device takes, periods ticked, ticks so far)
    const std::vector<std::tuple<uint32_t, uint32_t, int>> steps = {
        {1024, 1, 1}, {1024, 2, 3}, {511, 0, 3}, {1, 1, 4}, {640, 1, 5}, {639, 0, 5}, {1, 1, 6}};
    // Bytes short of a period are kept for the next call. 1024 is one period with 384 left; 384 +
    // 1024 = 1408 is two with 128 left; 128 + 511 = 639 is none, and the single byte after it
    // completes the fourth tick.
    for (const auto& [bytes, periods, total] : steps) {
        EXPECT_EQ(buffer->OnDeviceConsumed(bytes), periods) << bytes;
        EXPECT_EQ(ticks, total) << bytes;
    }
}

TEST_F(PlaybackTest, APeriodCountsEveryChannelAndAFormatWithoutOneIsRefused)
{
    EXPECT_EQ(PushAudioBuffer::Create({16000, 16, 2, 1}, 20)->GetPeriodBytes(), 1280u);
    const auto devices = std::pair{AudioDeviceIdentifier::DefaultOutputDevice(), AudioDeviceIdentifier::DefaultInputDevice()};
    // Each of these comes to a period of zero bytes: no sample rate, no channels, or half a
    // millisecond cut down to none. No number of consumed bytes can be divided into such periods,
    // so the answer has to be 0 and the buffer must not start.
    for (const auto& [format, period] : std::vector<std::pair<rdmultimedia::AudioFormat, double>>{
             {{0, 16, 1, 1}, 20}, {{16000, 16, 0, 1}, 20}, {{16000, 16, 1, 1}, 0.5}}) {
        const auto buffer = PushAudioBuffer::Create(format, period);
        EXPECT_EQ(buffer->OnDeviceConsumed(4096), 0u);
        EXPECT_FALSE(buffer->Start(devices.first, devices.second));
    }
    // The sink of such frames ends in Failed with its state line.
    rdmultimedia::DataTypeAudioFramePCM silent = VoiceType();
    // The same refusal seen from the sink: this type has 20 ms frames but no rate, so the real
    // buffer's Start returns false during set up. The prefix is set before SetActive because the
    // state line is written in that call.
    silent.SetSampleRate(0);
    const auto sink = AudioSinkFilter::Create(clock, silent);
    sink->SetLogPrefix(L"Z: ");
    sink->SetActive(true);
    EXPECT_EQ(sink->GetState(), AudioSinkState::Failed);
    EXPECT_THAT(LinesWith("Z: Playback buffer: SetSinkState"), ElementsAre("Z: Playback buffer: SetSinkState 1"));
}

TEST_F(PlaybackTest, TheRenderCallbackPacesTheClockThroughTheBuffer)
{
    const auto buffer = PushAudioBuffer::Create({16000, 16, 1, 1}, 20);
    buffer->SetClock(clock);
    ASSERT_TRUE(buffer->Start(AudioDeviceIdentifier::DefaultOutputDevice(), AudioDeviceIdentifier::DefaultInputDevice()));
    EXPECT_EQ(buffer->ResizeBuffer(1280), 4096); // a whole page
    EXPECT_EQ(buffer->GetBufferedSamples(), 0u);
    ASSERT_EQ(buffer->SetRunning(true), 1);
    // Slices of the 320-frame period: 640 + 384 bytes (one tick, 384 carried), then 1024 more.
    system->PumpRender(512);
    EXPECT_EQ(ticks, 1);
    system->PumpRender(512);
    EXPECT_EQ(ticks, 3);
    // 128 bytes were left over from the second call, so these 1920 make 2048: three periods, with
    // 128 carried again.
    system->PumpRender(960);
    EXPECT_EQ(ticks, 6);
}

TEST_F(PlaybackTest, APushThatDoesNotFitIsRefusedWhole)
{
    const auto buffer = PushAudioBuffer::Create({16000, 16, 1, 1}, 20);
    ASSERT_TRUE(buffer->Start(AudioDeviceIdentifier::DefaultOutputDevice(), AudioDeviceIdentifier::DefaultInputDevice()));
    buffer->ResizeBuffer(4096);
    const std::vector<int16_t> fill(1748, 7), frame(320, 9);
    // 1748 samples take 3496 of the ring's 4096 bytes. Output is not set running and nothing is
    // pumped here, so no sample leaves and the free space changes only through the pushes.
    ASSERT_TRUE(buffer->Push(fill.data(), int(fill.size())));
    EXPECT_FALSE(buffer->Push(frame.data(), 320)); // 600 bytes free
    // An unchanged count shows that no first part of the refused frame was stored. A partial write
    // would leave a cut frame in the sound.
    EXPECT_EQ(buffer->GetBufferedSamples(), 1748u);
    EXPECT_TRUE(buffer->Push(frame.data(), 300)); // 600 bytes free: exactly fits
    EXPECT_FALSE(buffer->TakeUnderrunFlag());
    EXPECT_EQ(buffer->QueryState(), 0);
}

// A playback buffer that records what the sink asks of it.
struct RecordingBuffer : rdmultimedia::IPipelineSinkBuffer {
    bool Start(const AudioDeviceIdentifier& output, const AudioDeviceIdentifier& input) override
    {
        started.push_back({output, input});
        return startResult;
    }
    uint32_t GetBufferedSamples() override { return buffered; }
    int QueryState() override { return 0; }
    bool Push(const int16_t*, int count) override
    {
        // The count is recorded before the answer, so a refused push is listed too. The test of a
        // refused push needs this to see that no second one follows.
        pushed.push_back(count);
        return pushResult;
    }
    void SetClock(const std::shared_ptr<MultimediaPipeline::Clock>&) override {}
    int SetRunning(bool on) override
    {
        running.push_back(on);
        return 1;
    }
    void SetActive(bool active) override { senderActive.push_back(active); }
    void SetVolume(int32_t volume) override { volumes.push_back(volume); }
    bool TakeUnderrunFlag() override { return false; }
    int ResizeBuffer(int bytes) override
    {
        resized.push_back(bytes);
        // Emptied like the real buffer, whose new ring holds nothing after a resize. A test that
        // wants a certain fill must therefore set `buffered` again after each resize.
        buffered = 0;
        return bytes;
    }
    void SetName(const std::wstring&) override {}
    void SetVolumeObserver(VolumeObserver) override {}

    std::vector<std::pair<AudioDeviceIdentifier, AudioDeviceIdentifier>> started;
    bool startResult = true;
    bool pushResult = true;
    uint32_t buffered = 0;
    std::vector<int> pushed;
    std::vector<bool> running;
    std::vector<bool> senderActive;
    std::vector<int32_t> volumes;
    std::vector<int> resized;
};

// A sink whose buffers come from a factory that makes RecordingBuffers, so its decisions are
// tested without the audio unit. `buffers` keeps each buffer the sink opened, in order, which lets
// a test look at a replaced one as well as at the current one.
class SinkTest : public PlaybackTest {
protected:
    SinkTest()
    {
        sink->SetLogPrefix(L"T: ");
        sink->SetBufferFactory([this](const rdmultimedia::AudioFormat& format, double duration) {
            formats.push_back(format);
            durations.push_back(duration);
            buffers.push_back(std::make_shared<RecordingBuffer>());
            // The result of Start is fixed when the buffer is made, so a test sets `nextStart`
            // before the call that opens the buffer.
            buffers.back()->startResult = nextStart;
            return buffers.back();
        });
        // Connecting calls the slot at once with the current state. That first value is cleared on
        // the next line, so `states` holds only what the test itself brings about.
        sink->ConnectSinkStateChanged([this](AudioSinkState state) { states.push_back(int(state)); });
        states.clear();
    }
    void Status(bool active) { sink->Process(std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(active)); }

    std::shared_ptr<AudioSinkFilter> sink = AudioSinkFilter::Create(clock, VoiceType());
    std::vector<std::shared_ptr<RecordingBuffer>> buffers;
    std::vector<rdmultimedia::AudioFormat> formats;
    std::vector<double> durations;
    std::vector<int> states;
    bool nextStart = true;
};

TEST_F(SinkTest, SettingUpOpensSizesAndPlaysTheBuffer)
{
    // Playing is requested while there is no buffer yet, and the sink has to remember it: the set
    // up begun by SetActive(true) then goes on to Playing by itself. The repeated SetActive(true)
    // must not open a second buffer.
    sink->SetPlaying(true);
    sink->SetActive(true);
    sink->SetActive(true);
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(formats[0], (rdmultimedia::AudioFormat{16000, 16, 1, 1}));
    EXPECT_EQ(durations[0], 20.0);
    EXPECT_THAT(buffers[0]->started, ElementsAre(std::pair{AudioDeviceIdentifier::DefaultOutputDevice(),
                                                           AudioDeviceIdentifier::DefaultInputDevice()}));
    EXPECT_THAT(buffers[0]->resized, ElementsAre(1280)); // the first target: two frames
    // The state numbers in these tests: 0 before any set up, 1 Failed, 2 set up but not playing, 3
    // Playing.
    EXPECT_THAT(states, ElementsAre(2, 3));
    EXPECT_EQ(sink->GetState(), AudioSinkState::Playing);
    EXPECT_THAT(LinesWith("T: Playback buffer: Expand"), ElementsAre("T: Playback buffer: Expand buffer to size 0"));
}

TEST_F(SinkTest, TheSizeIsKeptWithin320SamplesOfTheTarget)
{
    sink->SetPlaying(true);
    sink->SetActive(true);
    RecordingBuffer& buffer = *buffers[0];
    buffer.resized.clear();
    // (buffered samples, resized)
    for (const auto& [buffered, resized] : std::vector<std::pair<uint32_t, bool>>{
             {300, true}, {319, true}, {320, false}, {900, false}, {960, false}, {961, true}, {1000, true}}) {
        // The target is 40 ms, 640 samples, and a fill up to 320 away from it is left alone. Both
        // limits are inside the band: 320 and 960 are kept, while 319 and 961 are 321 away and
        // cause a resize. The fill is set in each round because a resize clears it.
        buffer.buffered = buffered;
        buffer.resized.clear();
        Status(true);
        EXPECT_EQ(!buffer.resized.empty(), resized) << buffered;
    }
    // The two are 961 and 1000; 300 and 319 lie below the band, where the ring is not being
    // shrunk.
    EXPECT_EQ(LinesWith("T: Playback buffer: Shrink").size(), 2u);
    EXPECT_THAT(LinesWith("current-size"), testing::Contains("current-size = 0ms, target-size = 40ms"));
}

TEST_F(SinkTest, SenderStatusOnlyCountsWhilePlayingAndOtherItemsAreIgnored)
{
    sink->SetActive(true);
    // 100 samples is well outside the band of 320 to 960, so a sink that heeded the status while
    // not playing would resize here.
    buffers[0]->buffered = 100;
    buffers[0]->resized.clear();
    Status(true);
    EXPECT_TRUE(buffers[0]->resized.empty());
    // The single false comes from the set up. Had the status been passed on, a true would follow
    // it.
    EXPECT_THAT(buffers[0]->senderActive, ElementsAre(false));
    sink->SetPlaying(true);
    rdmultimedia::DataTypeAudioFramePCM stereo = VoiceType();
    stereo.SetChannels(2);
    // The sink is playing by now, so an item that is not pushed is turned away for its kind: this
    // one is not a mono frame, the next is a control item. The mono frame after them goes through.
    sink->Process(rdmultimedia::AudioFramePCMInt16::Create(stereo));
    sink->Process(std::make_shared<MultimediaPipeline::ControlDataReset>(true));
    EXPECT_TRUE(buffers[0]->pushed.empty());
    sink->Process(Frame(5));
    EXPECT_THAT(buffers[0]->pushed, ElementsAre(320));
}

TEST_F(SinkTest, ARefusedPushFailsTheSinkUntilANewSetUp)
{
    sink->SetPlaying(true);
    sink->SetActive(true);
    buffers[0]->pushResult = false;
    sink->Process(Frame(1));
    EXPECT_EQ(sink->GetState(), AudioSinkState::Failed);
    EXPECT_EQ(buffers[0]->running.back(), false);
    sink->Process(Frame(1));
    // Still one, the refused push itself: a failed sink hands no more frames to its buffer.
    EXPECT_EQ(buffers[0]->pushed.size(), 1u);
    sink->SetPlaying(false);
    // Switching playback off and on does not clear a failure. Only a new set up does, here through
    // SetDevices, and since playing is still wanted the new buffer goes straight to Playing.
    sink->SetPlaying(true);
    EXPECT_EQ(sink->GetState(), AudioSinkState::Failed);

    sink->SetDevices(AudioDeviceIdentifier("out"), AudioDeviceIdentifier("in"));
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_THAT(buffers[0]->senderActive, testing::Contains(false));
    EXPECT_EQ(sink->GetState(), AudioSinkState::Playing);
    EXPECT_EQ(buffers[1]->started[0].first, AudioDeviceIdentifier("out"));
}

TEST_F(SinkTest, AnOpenThatFailsKeepsThePreviousBufferStopped)
{
    sink->SetActive(true);
    nextStart = false;
    sink->SetDevices(AudioDeviceIdentifier("gone"), AudioDeviceIdentifier::DefaultInputDevice());
    EXPECT_EQ(sink->GetState(), AudioSinkState::Failed);
    // The buffer whose Start failed is not adopted. The sink keeps pointing at the one it had, so
    // GetBuffer still gives a buffer that was once opened.
    EXPECT_EQ(sink->GetBuffer(), buffers[0]);
    EXPECT_THAT(states, ElementsAre(2, 1));
}

TEST_F(SinkTest, SignalsGiveTheCurrentValueToEveryConnectedSlot)
{
    sink->SetActive(true);
    std::vector<int> second;
    sink->ConnectSinkStateChanged([&](AudioSinkState state) { second.push_back(int(state)); });
    // The earlier slot has 2 twice: connecting another slot sends the current value to all
    // connected slots, not just to the new one. A slot must therefore accept the same state
    // repeatedly.
    EXPECT_THAT(states, ElementsAre(2, 2));
    EXPECT_THAT(second, ElementsAre(2));

    std::vector<int32_t> volumes;
    sink->ConnectVolumeChanged([&](int32_t volume) { volumes.push_back(volume); });
    sink->SetVolume(40);
    sink->SetVolume(40);
    // Connecting delivers the current volume, 0, and setting 40 a second time is no change, so
    // neither the slots nor the buffer hear of it. The buffer's own leading 0 was given to it at
    // set up.
    EXPECT_THAT(volumes, ElementsAre(0, 40));
    EXPECT_THAT(buffers[0]->volumes, ElementsAre(0, 40));
}

// A synchronous pipeline runs on the render thread: a push refused there fails the sink, which
// stops the unit's output from inside its own callback. The callbacks go quiet at once; the next
// request from outside stops the stream.
TEST_F(PlaybackTest, ASinkThatFailsOnTheRenderThreadQuietsTheUnitWithoutWaitingForItself)
{
    const auto sink = AudioSinkFilter::Create(clock, VoiceType());
    const auto frame = Frame(100);
    clock->Connect([&](uint32_t, bool) {
        // Four frames arrive per period and one leaves. After the first period three remain in the
        // 4096-byte ring; in the second, three more make six frames, 3840 bytes, and the fourth
        // needs 640 where 256 are free.
        for (int i = 0; i < 4; ++i) // more than is played: the ring fills
            sink->Process(frame);
    });
    sink->SetPlaying(true);
    sink->SetActive(true);
    const auto unit = rdmultimedia::AudioUnitImpl::getInstance();
    // The failure is due in the second period. The bound of 20 ends the loop if it does not come,
    // and the assertion below then reports it.
    for (int i = 0; i < 20 && sink->GetState() == AudioSinkState::Playing; ++i)
        system->PumpRender(320);
    ASSERT_EQ(sink->GetState(), AudioSinkState::Failed);
    EXPECT_FALSE(unit->IsOutputStarted());
    system->PumpRender(320);
    EXPECT_EQ(system->LastRenderWritten(), 0u);
    EXPECT_TRUE(unit->IsRunning());
    unit->StopOutput();
    EXPECT_FALSE(unit->IsRunning());
}

// A version-1 partner's 80 ms packet reaches the sink as four frames at once, every fourth
// period; the ring of the sink's first target (two frames) holds them, and none is refused.
TEST_F(PlaybackTest, AVersionOnePacketsFourFramesAtOnceFitTheSinksRing)
{
    const auto sink = AudioSinkFilter::Create(clock, VoiceType());
    const auto frame = Frame(700);
    clock->Connect([&](uint32_t, bool) {
        // True in periods 1, 5, 9 and so on. The tick comes before the ring is read, so even the
        // first render finds its samples; the ring then goes from four frames down to none just as
        // the next four arrive.
        if (ticks % 4 == 1)
            for (int i = 0; i < 4; ++i)
                sink->Process(frame);
    });
    sink->SetPlaying(true);
    sink->SetActive(true);
    ASSERT_EQ(sink->GetState(), AudioSinkState::Playing);
    std::size_t shortRenders = 0;
    for (int period = 0; period < 200; ++period) {
        system->PumpRender(320);
        shortRenders += system->LastRenderWritten() != 320;
    }
    EXPECT_EQ(sink->GetState(), AudioSinkState::Playing);
    EXPECT_EQ(shortRenders, 0u);
}

// Ten minutes of 16 kHz playback on the test clock: the clock the buffer ticks brings one frame
// per period, as a receive pipeline does, and the device never runs short.
TEST_F(PlaybackTest, TenMinutesOfRenderNeverRunShortAndNeverFailTheSink)
{
    const auto sink = AudioSinkFilter::Create(clock, VoiceType());
    std::vector<int> states;
    sink->ConnectSinkStateChanged([&](AudioSinkState state) { states.push_back(int(state)); });
    const auto frame = Frame(1234);
    clock->Connect([&](uint32_t, bool) { sink->Process(frame); });
    sink->SetPlaying(true);
    sink->SetActive(true);
    ASSERT_EQ(sink->GetState(), AudioSinkState::Playing);

    constexpr std::size_t kFrames = 16000 * 600;
    // Created before `start` is read, so both readings come from the same manual clock. Time then
    // advances with the pumped frames: 30000 periods of 20 ms are exactly 600000 ms, however fast
    // the loop runs.
    const rdplatform::ScopedManualClock manual;
    const uint64_t start = rdplatform::MonotonicClock::NowMilliseconds();
    std::size_t shortRenders = 0;
    for (std::size_t done = 0; done < kFrames; done += 320) {
        system->PumpRender(320);
        shortRenders += system->LastRenderWritten() != 320;
    }
    const uint64_t elapsed = rdplatform::MonotonicClock::NowMilliseconds() - start;
    EXPECT_EQ(elapsed, 600000u);
    EXPECT_EQ(shortRenders, 0u);
    EXPECT_EQ(ticks, int(kFrames / 320));
    // The leading 0 is the state delivered on connecting, which this test does not clear. Nothing
    // follows the 3, so the sink did not leave Playing at any point.
    EXPECT_THAT(states, ElementsAre(0, 2, 3));
    EXPECT_TRUE(LinesWith("SetSinkState 1").empty());
}

} // namespace
