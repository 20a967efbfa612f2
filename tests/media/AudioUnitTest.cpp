/*
 * Drives the process's audio unit on the fake sound system and checks both directions of sound.
 * Injected float samples are converted to 16 bits, gathered in the capture ring and handed to a
 * handler in whole frames; samples written to the playback ring come back as floats when a test
 * pumps the render callback. Format, frame size, handler and rings are set before a direction is
 * started. Further tests cover device identifiers, restarts, failed starts, the sharing of the one
 * unit and the byte ring under both directions.
 */
#include "media/AudioTestRig.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioUnitImpl.h"
#include "media/audio/ProcessAudioSystem.h"
#include "media/audio/SpscByteRing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using rdmultimedia::AudioDeviceIdentifier;
using rdmultimedia::AudioFrameMonoPCMInt16;
using rdmultimedia::AudioUnitImpl;
using testing::ElementsAre;
using testing::StartsWith;

// The rig, as the base class, is built first, so the fake system is in place before `unit` is
// obtained. In the same way `unit` is released before the rig's destructor replaces that system.
class AudioUnitTest : public rdtest::AudioTestRig {
protected:
    // Frames of `frameSamples` samples to the capture handler; both rings of one page.
    void SetUpUnit(uint32_t frameSamples)
    {
        unit->SetFormat({16000, 16, 1, 1});
        unit->SetFrameSize(frameSamples * 2);
        unit->SetCaptureHandler([this](const std::shared_ptr<AudioFrameMonoPCMInt16>& frame) {
            captured.emplace_back(frame->SampleData(), frame->SampleData() + frame->GetSampleCount());
        });
        // Three frames of two-byte samples, rounded up to whole pages: 320 samples ask for 1920
        // bytes and get 4096.
        unit->InitCaptureRing(frameSamples * 6);
        unit->InitPlaybackRing(4096);
    }

    std::shared_ptr<AudioUnitImpl> unit = AudioUnitImpl::getInstance();
    std::vector<std::vector<int16_t>> captured;
};

TEST_F(AudioUnitTest, CaptureConvertsWithTruncationAndLimitsWhatLiesBeyondFullScale)
{
    SetUpUnit(7);
    ASSERT_TRUE(unit->StartInput());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Seven samples for a frame of seven, so one block gives one frame. The scale is 32767 and the
    // fraction is cut towards zero: 0.5 is 16383.5 and becomes 16383, -0.5 becomes -16383. Values
    // beyond full scale stop at 32767 or -32767, and a NaN, which has no defined conversion to an
    // integer, becomes 0.
    const std::vector<float> samples = {0.5f, -0.5f, 1.0f, -1.0f, 2.5f, -7.0f, nan};
    system->InjectCapture(samples);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0], (std::vector<int16_t>{16383, -16383, 32767, -32767, 32767, -32767, 0}));
}

TEST_F(AudioUnitTest, CaptureCutsTheStreamIntoFramesOfTheFrameSize)
{
    SetUpUnit(320);
    ASSERT_TRUE(unit->StartInput());
    // 500 samples give one frame and leave 180 in the ring; the 140 after them complete the
    // second. 0.25 of 32767 is 8191.75, cut to 8191.
    system->InjectCapture(std::vector<float>(500, 0.25f));
    EXPECT_EQ(captured.size(), 1u);
    system->InjectCapture(std::vector<float>(140, 0.25f));
    EXPECT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[1], std::vector<int16_t>(320, 8191));
}

TEST_F(AudioUnitTest, ABlockThatDoesNotFitIsDroppedWholeAndTheNextIsTakenOnceFramesLeave)
{
    SetUpUnit(4096); // a frame larger than the one-page ring: nothing ever drains it
    // SetUpUnit asked for 24576 bytes, six pages, at this frame size. This replaces them with one
    // page, half of a frame of 8192 bytes.
    unit->InitCaptureRing(4096);
    ASSERT_TRUE(unit->StartInput());
    system->InjectCapture(std::vector<float>(2048, 0.5f)); // fills the ring
    system->InjectCapture(std::vector<float>(16, 0.5f));   // dropped
    EXPECT_TRUE(captured.empty());
    unit->SetFrameSize(4096); // 2048 samples: the full ring is one frame
    // Frames are taken out even when the block that came in was dropped. Otherwise a full ring
    // would stay full, as each new block would be refused before anything left.
    system->InjectCapture(std::vector<float>(16, -0.5f)); // dropped, then the frame drains
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0], std::vector<int16_t>(2048, 16383));
    system->InjectCapture(std::vector<float>(2048, -0.5f));
    ASSERT_EQ(captured.size(), 2u);
    // Every sample is from the last block, so no part of the dropped ones got into the ring.
    EXPECT_EQ(captured[1], std::vector<int16_t>(2048, -16383));
}

TEST_F(AudioUnitTest, RenderPlaysWhatIsStoredAndSilenceForTheRest)
{
    SetUpUnit(320);
    std::vector<uint32_t> requests;
    unit->SetRenderRequestHandler([&](uint32_t bytes) { requests.push_back(bytes); });
    ASSERT_TRUE(unit->StartOutput());
    std::vector<int16_t> stored(100);
    for (int i = 0; i < 100; ++i)
        stored[i] = int16_t(i * 300 - 15000);
    ASSERT_TRUE(unit->WritePlayback(stored.data(), stored.size()));

    const auto rendered = system->PumpRender(320);
    ASSERT_EQ(system->LastRenderWritten(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ(rendered[i], float(stored[i]) / 32767.0f);
    EXPECT_EQ(rendered[100], 0.0f);
    system->PumpRender(320);
    EXPECT_EQ(system->LastRenderWritten(), 0u);
    EXPECT_EQ(unit->GetPlaybackFill(), 0u);
    // Drops the requests of the two pumps above. The 640 samples that follow are rendered as two
    // periods of 320, each asking for its 640 bytes, although the ring is empty by then.
    requests.clear();
    system->PumpRender(640); // the stream's period is the frame's 320 samples
    EXPECT_EQ(requests, (std::vector<uint32_t>{640, 640}));
}

TEST_F(AudioUnitTest, OnlyTheWantedDirectionsDoTheirWork)
{
    SetUpUnit(320);
    ASSERT_TRUE(unit->StartOutput());
    // Only output is wanted here, so captured sound is discarded before it reaches the handler.
    system->InjectCapture(std::vector<float>(640, 0.5f));
    EXPECT_TRUE(captured.empty());

    ASSERT_TRUE(unit->StartInput());
    EXPECT_TRUE(unit->StopInput());
    // Output is still wanted, so the unit keeps running. It stops when the last wanted direction
    // is stopped.
    EXPECT_TRUE(unit->IsRunning());
    EXPECT_FALSE(unit->IsInputStarted());
    EXPECT_TRUE(unit->StopOutput());
    EXPECT_FALSE(unit->IsRunning());
}

TEST_F(AudioUnitTest, AddingADirectionRestartsTheUnit)
{
    SetUpUnit(320);
    ASSERT_TRUE(unit->StartOutput());
    // The text matches both "AudioUnit stopped" and "AudioUnit started". Counting first leaves out
    // the lines of the output's own start, so the two new ones are those of the restart, in that
    // order.
    const std::size_t before = LinesWith("AudioUnit st").size();
    ASSERT_TRUE(unit->StartInput());
    const std::vector<std::string> lines = LinesWith("AudioUnit st");
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before], "AudioUnit stopped");
    EXPECT_EQ(lines[before + 1], "AudioUnit started");
    EXPECT_EQ(system->OpenDuplexCount(), 1u);
    EXPECT_EQ(LinesWith("AudioUnit SetCurrentDevice").front(),
              "AudioUnit SetCurrentDevice Fake loudspeaker(-) for OutputBus");
}

TEST_F(AudioUnitTest, ADeviceThatNamesNothingEndsInTheStatusLineAndAStoppedUnit)
{
    SetUpUnit(320);
    unit->SetOutputDevice(AudioDeviceIdentifier("gone-sink"));
    EXPECT_FALSE(unit->StartOutput());
    // The failed start is remembered as wanted although nothing runs: IsOutputStarted tells what
    // was asked for, IsRunning whether the unit is working.
    EXPECT_TRUE(unit->IsOutputStarted());
    EXPECT_FALSE(unit->IsRunning());
    EXPECT_THAT(LinesWith("IAudioSystem::Resolve()"),
                ElementsAre(StartsWith("IAudioSystem::Resolve() OutputBus - InvalidDevice")));

    unit->SetOutputDevice(AudioDeviceIdentifier::InvalidDevice());
    EXPECT_FALSE(unit->StartOutput());
    unit->SetOutputDevice(AudioDeviceIdentifier::DefaultOutputDevice());
    // Fails one open only. The StartOutput at the end, with the same device and no other
    // preparation, has to succeed, so a failed open must leave nothing behind that blocks the
    // next.
    system->FailNextOpen(rdplatform::AudioStatus::Error(rdplatform::AudioStatusCode::InvalidFormat, "0 Hz"));
    EXPECT_FALSE(unit->StartOutput());
    EXPECT_THAT(LinesWith("IAudioSystem::OpenDuplex()"), ElementsAre(StartsWith("IAudioSystem::OpenDuplex() - InvalidFormat: 0 Hz")));
    EXPECT_TRUE(unit->StartOutput());
}

TEST_F(AudioUnitTest, RingsArePageRoundedAndWritesAreAllOrNothing)
{
    EXPECT_EQ(unit->PlaybackBytesQueued(), 0u);
    EXPECT_FALSE(unit->WritePlayback(std::vector<int16_t>(1, 1).data(), 1)); // no ring
    for (const auto& [asked, length] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 4096}, {1, 4096}, {1280, 4096}, {4096, 4096}, {4097, 8192}, {12800, 16384}}) {
        // The length is rounded up to whole pages of 4096 bytes and is at least one, even for 0;
        // 4097 takes a second page, and 12800 takes four.
        unit->CreatePlaybackRing(asked);
        EXPECT_EQ(unit->GetPlaybackRingLength(), length) << asked;
    }
    // Asked for two 20 ms frames, the ring takes a version-1 packet's four and one more.
    unit->CreatePlaybackRing(1280);
    const std::vector<int16_t> frames(5 * 320, 1);
    EXPECT_TRUE(unit->WritePlayback(frames.data(), frames.size()));
    unit->CreatePlaybackRing(4096);
    EXPECT_EQ(unit->PlaybackBytesQueued(), 0u); // a new ring of the direction starts empty
    const std::vector<int16_t> block(1748, 1);
    ASSERT_TRUE(unit->WritePlayback(block.data(), block.size())); // 600 bytes stay free
    const std::vector<int16_t> frame(320, 2);
    EXPECT_FALSE(unit->WritePlayback(frame.data(), frame.size()));
    EXPECT_EQ(unit->PlaybackBytesQueued(), 3496u);
    EXPECT_TRUE(unit->WritePlayback(frame.data(), 300));
    // All 4096 bytes can be filled; none is held back to tell a full ring from an empty one. The
    // next single sample is therefore refused.
    EXPECT_EQ(unit->PlaybackBytesQueued(), 4096u);
    EXPECT_FALSE(unit->WritePlayback(frame.data(), 1));
    unit->CreateCaptureRing(1920);
    EXPECT_EQ(unit->GetCaptureRingLength(), 4096u);
}

TEST_F(AudioUnitTest, DeviceIdentifiersResolveToTheSystemsDevicesAndWhatNamesNoneToZero)
{
    using rdplatform::FakeAudioSystem;
    const uint32_t output = unit->ResolveDeviceID(AudioDeviceIdentifier(FakeAudioSystem::kOutputUid));
    const uint32_t input = unit->ResolveDeviceID(AudioDeviceIdentifier(FakeAudioSystem::kInputUid));
    EXPECT_NE(output, 0u);
    EXPECT_NE(input, 0u);
    EXPECT_NE(output, input);
    EXPECT_EQ(unit->ResolveDeviceID(AudioDeviceIdentifier::DefaultOutputDevice()), output);
    EXPECT_EQ(unit->ResolveDeviceID(AudioDeviceIdentifier::DefaultInputDevice()), input);
    // Zero is kept for "no device", which is why the two real devices above must have other
    // numbers.
    for (const AudioDeviceIdentifier& none : {AudioDeviceIdentifier::UnknownDevice(), AudioDeviceIdentifier::InvalidDevice(),
                                              AudioDeviceIdentifier(), AudioDeviceIdentifier("no-such-sink")})
        EXPECT_EQ(unit->ResolveDeviceID(none), 0u) << none.Uid();
    // The markers follow the default.
    system->AddDevice({"second-output", "Second", "-", rdplatform::AudioDirection::Output, false});
    system->SetDefault(rdplatform::AudioDirection::Output, "second-output");
    // The default is looked up on each call: the marker now gives the new device, though it was
    // resolved to the old one before.
    EXPECT_EQ(unit->ResolveDeviceID(AudioDeviceIdentifier::DefaultOutputDevice()),
              unit->ResolveDeviceID(AudioDeviceIdentifier("second-output")));
    EXPECT_NE(unit->ResolveDeviceID(AudioDeviceIdentifier::DefaultOutputDevice()), output);
}

TEST(SpscByteRingTest, WritesAndReadsAcrossTheEndOfTheStorageAreOnePieceAndKeepTheirOrder)
{
    rdmultimedia::SpscByteRing ring(4096);
    // Mirrored storage lets a span that crosses the end be used as one piece. The seventh block
    // starts at 3840 and has 256 bytes before the end and 384 after it, yet Peek must report a
    // single piece.
    ASSERT_TRUE(ring.Mirrored());
    std::vector<uint8_t> block(640);
    std::vector<uint8_t> out(640);
    // 3457 bytes. With one block stored 3456 are free, so this is refused by a single byte.
    const std::vector<uint8_t> rest(4096 - 640 + 1);
    uint8_t next = 0;
    // 640-byte blocks through a one-page ring: the positions cross the storage's end.
    for (int round = 0; round < 40; ++round) {
        for (uint8_t& b : block)
            b = next++;
        ASSERT_TRUE(ring.Produce(block.data(), block.size())) << round;
        EXPECT_FALSE(ring.Produce(rest.data(), rest.size())); // one byte more than is free
        const auto pieces = ring.Peek(640);
        EXPECT_EQ(pieces.firstBytes, 640u);
        EXPECT_EQ(pieces.secondBytes, 0u);
        ring.Read(out.data(), out.size());
        // Read copies without moving the position; Consume is what frees the space. Without it the
        // ring would fill and Produce would be refused after a few rounds.
        ring.Consume(640);
        ASSERT_EQ(out, block) << round;
    }
    EXPECT_EQ(ring.Fill(), 0u);
}

TEST_F(AudioUnitTest, TheUnitIsSharedWhileHeldAndMadeAgainAfterwards)
{
    EXPECT_EQ(AudioUnitImpl::getInstance(), unit);
    const std::weak_ptr<AudioUnitImpl> first = unit;
    unit.reset();
    // The fixture held the only lasting reference. getInstance keeps none of its own that would
    // hold the unit alive, so settings and rings do not outlive the last user.
    EXPECT_TRUE(first.expired());
    unit = AudioUnitImpl::getInstance();
    EXPECT_NE(unit, nullptr);
}

// The playback ring is replaced while the render callback reads it: the callback only ever
// reads a ring that is alive (AddressSanitizer watches), and replaced rings are freed.
TEST_F(AudioUnitTest, ReplacingThePlaybackRingUnderARunningRenderIsSafe)
{
    SetUpUnit(320);
    ASSERT_TRUE(unit->StartOutput());
    std::atomic<bool> done{false};
    std::thread owner([&] {
        const std::vector<int16_t> frame(320, 1000);
        for (int i = 0; i < 2000; ++i) {
            // Sizes go round one, two and three pages, so each replacement has another length than
            // the ring before it.
            unit->InitPlaybackRing(4096 * (1 + i % 3));
            unit->WritePlayback(frame.data(), frame.size());
        }
        done = true;
    });
    std::size_t pumps = 0;
    // At least 100 pumps, even if the other thread is done early. A pump may find a new, still
    // empty ring and write nothing; what it does write must be the one stored value, so foreign
    // memory would show.
    while (!done || pumps < 100) {
        const auto rendered = system->PumpRender(320);
        for (std::size_t i = 0; i < system->LastRenderWritten(); ++i)
            ASSERT_FLOAT_EQ(rendered[i], 1000.0f / 32767.0f);
        ++pumps;
    }
    owner.join();
    // Called after the join, so rings are replaced by one thread at a time here as well.
    unit->InitPlaybackRing(4096);
    EXPECT_EQ(unit->GetPlaybackRingLength(), 4096u);
}

TEST(AudioDeviceIdentifierTest, MarkersNameTheDefaultsOrNoDeviceAndUidsCompareExactly)
{
    using rdmultimedia::PlatformUidOf;
    // The default markers become the platform's reserved names for its defaults. The other markers
    // name no device, and an ordinary uid passes through unchanged.
    EXPECT_EQ(PlatformUidOf(AudioDeviceIdentifier::DefaultInputDevice()), rdplatform::kDefaultInputUid);
    EXPECT_EQ(PlatformUidOf(AudioDeviceIdentifier::DefaultOutputDevice()), rdplatform::kDefaultOutputUid);
    for (const AudioDeviceIdentifier& none :
         {AudioDeviceIdentifier::UnknownDevice(), AudioDeviceIdentifier::InvalidDevice(), AudioDeviceIdentifier()})
        EXPECT_EQ(PlatformUidOf(none), "");
    EXPECT_EQ(PlatformUidOf(AudioDeviceIdentifier("alsa_output.usb")), "alsa_output.usb");
    EXPECT_EQ(AudioDeviceIdentifier(), AudioDeviceIdentifier());
    EXPECT_NE(AudioDeviceIdentifier(), AudioDeviceIdentifier(""));
    EXPECT_NE(AudioDeviceIdentifier("Speaker"), AudioDeviceIdentifier("speaker"));
    EXPECT_TRUE(AudioDeviceIdentifier::UnknownDevice().IsMarker());
    EXPECT_FALSE(AudioDeviceIdentifier("speaker").IsMarker());
}

} // namespace
