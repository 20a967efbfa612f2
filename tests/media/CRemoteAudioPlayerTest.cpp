// The remote-audio player on the test sound system: lazy decoding, loss handling, the sizes it
// takes from a partner's description, and packets that lie about their contents.
#include "media/AudioTestRig.h"
#include "media/RemoteAudioPackets.h"
#include "media/audio/CAudioDriver.h"
#include "media/remoteaudio/CRemoteAudioPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using rdmultimedia::AudioFormat;
using rdmultimedia::CRemoteAudioPlayer;
using Action = CRemoteAudioPlayer::JitterAction;

AudioFormat Format(uint32_t channels, uint32_t rate = 48000) { return {rate, 16, channels, AudioFormat::kKindRemoteAudio}; }

class CRemoteAudioPlayerTest : public rdtest::AudioTestRig {
protected:
    // One request of `samples` samples, as the hub makes it; the samples the player wrote.
    std::vector<int16_t> Fetch(CRemoteAudioPlayer& player, uint32_t samples, bool restart = false)
    {
        std::vector<int16_t> out(samples, 12345);
        player.FetchFrame({out.data(), restart, samples, 2});
        return out;
    }
    static int64_t Energy(const std::vector<int16_t>& samples)
    {
        int64_t sum = 0;
        for (int16_t s : samples)
            sum += std::abs(int(s));
        return sum;
    }
};

TEST_F(CRemoteAudioPlayerTest, DecodesOnlyWhenTheRingCannotServeTheRequest)
{
    CRemoteAudioPlayer player(Format(1), rdtest::RemoteAudioInit(1));
    ASSERT_TRUE(player.IsInitialised());
    EXPECT_EQ(player.GetPacketSamples(), 2760u);
    EXPECT_EQ(player.GetBlockBytes(), 1920u);
    EXPECT_EQ(player.GetPacketBufferSize(), 23u * 4 + 2760 * 2 + 4);
    rdtest::RemoteAudioTone tone(1);
    for (uint32_t id = 1; id <= 4; ++id)
        player.AddPacket(tone.NextPacket(), id);

    // One packet serves two requests of 960 samples and part of a third.
    EXPECT_GT(Energy(Fetch(player, 960)), 0);
    EXPECT_EQ(player.GetBufferedSamples(), 2760u - 960);
    Fetch(player, 960);
    EXPECT_EQ(player.GetBufferedSamples(), 840u);
    Fetch(player, 960);
    EXPECT_EQ(player.GetBufferedSamples(), 840u + 2760 - 960);
}

TEST_F(CRemoteAudioPlayerTest, AFirstLossIsConcealedAndFurtherOnesAreSilence)
{
    CRemoteAudioPlayer player(Format(1), rdtest::RemoteAudioInit(1));
    rdtest::RemoteAudioTone tone(1);
    for (uint32_t id = 1; id <= 3; ++id)
        player.AddPacket(tone.NextPacket(), id);
    for (int i = 0; i < 3; ++i)
        Fetch(player, 2760);
    // The buffer has nothing more: the decoder's concealment carries the tone on, then silence.
    EXPECT_GT(Energy(Fetch(player, 2760)), 0);
    EXPECT_EQ(Energy(Fetch(player, 2760)), 0);
    EXPECT_EQ(Energy(Fetch(player, 2760)), 0);
}

// A reset (playing stopped, the hub's or the output's restart) starts the stream afresh: the first
// get waits for the start's packets again, as at the first start.
TEST_F(CRemoteAudioPlayerTest, AResetWaitsForTheStartsPacketsAgain)
{
    CRemoteAudioPlayer player(Format(1), rdtest::RemoteAudioInit(1));
    rdtest::RemoteAudioTone tone(1);
    uint32_t id = 1;
    for (; id <= 2; ++id)
        player.AddPacket(tone.NextPacket(), id);
    EXPECT_EQ(Energy(Fetch(player, 2760)), 0) << "two packets are not yet the start";
    player.AddPacket(tone.NextPacket(), id++);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(Energy(Fetch(player, 2760)), 0) << "packet " << i + 1;
    ASSERT_EQ(player.GetBufferedSamples(), 0u);

    player.Reset();
    for (const uint32_t last = id + 2; id < last; ++id)
        player.AddPacket(tone.NextPacket(), id);
    EXPECT_EQ(Energy(Fetch(player, 2760)), 0);
    player.AddPacket(tone.NextPacket(), id++);
    EXPECT_GT(Energy(Fetch(player, 2760)), 0);
}

TEST_F(CRemoteAudioPlayerTest, JitterResultsAreCountedPerRun)
{
    CRemoteAudioPlayer player(Format(2), rdtest::RemoteAudioInit(2));
    const std::vector<std::pair<int, Action>> steps = {
        {1, Action::Conceal}, {1, Action::Silence}, {0, Action::Decode},  {1, Action::Conceal},
        {2, Action::Conceal}, {2, Action::Silence}, {1, Action::Conceal}, {2, Action::Silence},
        {0, Action::Decode},  {2, Action::Conceal}, {-1, Action::Stop},   {7, Action::Stop},
    };
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(player.ClassifyJitterResult(steps[i].first), steps[i].second) << "step " << i;
}

TEST_F(CRemoteAudioPlayerTest, PlaysThroughTheDriversHubOfItsFormat)
{
    CRemoteAudioPlayer player(Format(2), rdtest::RemoteAudioInit(2));
    EXPECT_EQ(player.GetBlockBytes(), 3840u);
    ASSERT_TRUE(player.IsOutputRegistered());
    EXPECT_EQ(system->OpenQueueCount(), 1u);
    rdtest::RemoteAudioTone tone(2);
    for (uint32_t id = 1; id <= 6; ++id)
        player.AddPacket(tone.NextPacket(), id);
    const rdplatform::AudioFormat queue{48000, 16, 2};
    EXPECT_TRUE(system->PumpOutputQueue(queue).empty()) << "registered, not yet playing";
    player.SetPlaying(true);
    // The queue's five silent buffers, then five refilled ones.
    const auto samples = system->PumpOutputQueue(queue, 10);
    ASSERT_EQ(samples.size(), 10u * 1920);
    int64_t energy = 0;
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        energy += std::abs(int(samples[i]));
        ASSERT_EQ(samples[i], samples[i + 1]) << "the same tone on both channels";
    }
    EXPECT_GT(energy, 0);
    player.SetPlaying(false);
    EXPECT_TRUE(system->PumpOutputQueue(queue).empty());
}

TEST_F(CRemoteAudioPlayerTest, ADescriptionOutsideRemoteAudiosShapeMakesAnUninitialisedPlayer)
{
    struct Case {
        const char* name;
        AudioFormat format;
        std::shared_ptr<rdhelper::BCommand> init;
    };
    const std::vector<Case> cases = {
        {"no channels", Format(0), rdtest::RemoteAudioInit(0, 48000, 23, 120)},
        {"three channels", Format(3), rdtest::RemoteAudioInit(3)},
        {"16 kHz", Format(1, 16000), rdtest::RemoteAudioInit(1, 16000, 23, 40)},
        {"2^31 frames per packet", Format(1), rdtest::RemoteAudioInit(1, 48000, 0x80000000u)},
        {"format and description disagree", Format(2), rdtest::RemoteAudioInit(1)},
        {"24-bit", AudioFormat{48000, 24, 1, AudioFormat::kKindRemoteAudio}, rdtest::RemoteAudioInit(1)},
    };
    for (const Case& c : cases) {
        CRemoteAudioPlayer player(c.format, c.init);
        EXPECT_FALSE(player.IsInitialised()) << c.name;
        EXPECT_FALSE(player.IsOutputRegistered()) << c.name;
        EXPECT_TRUE(player.NeedsRecreation(c.format, c.init)) << c.name;
        player.AddPacket(rdtest::RawPayload({1, 0, 1, 0, 0}), 1);
        EXPECT_EQ(Fetch(player, 960), std::vector<int16_t>(960, 12345)) << c.name << ": the buffer is left as it was";
    }
    EXPECT_EQ(system->OpenQueueCount(), 0u);
    EXPECT_EQ(LinesWith("RA: Init codec failed").size(), cases.size());
    EXPECT_EQ(LinesWith("RA: FetchFrame while client not initialized").size(), cases.size());
}

TEST_F(CRemoteAudioPlayerTest, PacketsWhoseCountsRunPastTheirEndAreReadOnlyToIt)
{
    CRemoteAudioPlayer player(Format(1), rdtest::RemoteAudioInit(1));
    rdtest::RemoteAudioTone tone(1);
    const auto real = tone.NextPacket();
    // Claims 23 frames but holds two, the second cut short: one frame is decoded.
    std::vector<uint8_t> cut(real.begin(), real.end());
    const uint32_t firstLength = cut[2] | (cut[3] << 8);
    cut.resize(4 + firstLength + 2 + 1);
    const std::vector<std::vector<uint8_t>> payloads = {
        cut,
        {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, // a frame longer than the packet
        {0x05, 0x00, 0x00, 0x00, 0x10},    // a zero length ends the walk
        {0x01},                            // not even a count
    };
    for (uint32_t i = 0; i < payloads.size(); ++i)
        player.AddPacket(rdtest::RawPayload(payloads[i]), i + 1);
    // Larger than the packet buffer: dropped, not cut.
    player.AddPacket(rdhelper::ByteArrayTuple::Allocate(player.GetPacketBufferSize() + 1), 5);
    Fetch(player, 120);
    EXPECT_EQ(player.GetBufferedSamples(), 0u) << "one frame of 120 samples, then nothing";
    Fetch(player, 2760 * 3);
    EXPECT_TRUE(LinesWith("RA: Jitter Buffer returned").empty());
}

TEST_F(CRemoteAudioPlayerTest, APacketDecodesNoMoreFramesThanTheDescriptionHolds)
{
    CRemoteAudioPlayer player(Format(1), rdtest::RemoteAudioInit(1));
    rdtest::RemoteAudioTone tone(1);
    const auto real = tone.NextPacket();
    const uint32_t frameLength = real.begin()[2] | (real.begin()[3] << 8);
    // One real frame repeated as often as the packet buffer takes, far beyond the 23 described.
    const uint32_t frames = (player.GetPacketBufferSize() - 2) / (2 + frameLength);
    ASSERT_GT(frames, 23u * 4);
    std::vector<uint8_t> crowded = {uint8_t(frames), uint8_t(frames >> 8)};
    for (uint32_t i = 0; i < frames; ++i)
        crowded.insert(crowded.end(), real.begin() + 2, real.begin() + 4 + frameLength);
    player.AddPacket(rdtest::RawPayload(crowded), 1);
    player.AddPacket(tone.NextPacket(), 2);
    player.AddPacket(tone.NextPacket(), 3);
    Fetch(player, 120);
    EXPECT_EQ(player.GetBufferedSamples(), 2760u - 120) << "23 frames of 120 samples, the rest ignored";
}

TEST_F(CRemoteAudioPlayerTest, RecreationFollowsTheFormatAndTheDecodersConfiguration)
{
    const auto init = rdtest::RemoteAudioInit(2);
    CRemoteAudioPlayer player(Format(2), init);
    EXPECT_FALSE(player.NeedsRecreation(Format(2), rdtest::RemoteAudioInit(2)));
    EXPECT_TRUE(player.NeedsRecreation(Format(1), rdtest::RemoteAudioInit(1)));
    EXPECT_TRUE(player.NeedsRecreation(Format(2), rdtest::RemoteAudioInit(2, 48000, 22)));
}

} // namespace

// A packet lost inside a tone: the packet IDs go on past it, the jitter buffer reports it missing
// and the decoder's concealment carries the tone on from its level before it fades; the next
// packet plays the tone again. Silence in place of the concealment, or a reset on the gap, would
// start the lost packet's time without the tone.
TEST_F(CRemoteAudioPlayerTest, ALostPacketInsideAToneIsConcealedFromTheTonesLevel)
{
    CRemoteAudioPlayer player(Format(1), rdtest::RemoteAudioInit(1));
    rdtest::RemoteAudioTone tone(1);
    for (uint32_t id = 1; id <= 5; ++id) {
        const rdhelper::ByteArrayTuple packet = tone.NextPacket();
        if (id != 3)
            player.AddPacket(packet, id);
    }
    // The level of 5 ms (240 samples) of a block.
    const auto level = [](const std::vector<int16_t>& block, std::size_t from) {
        double sum = 0;
        for (std::size_t i = from; i < from + 240; ++i)
            sum += double(block[i]) * block[i];
        return std::sqrt(sum / 240);
    };
    Fetch(player, 2760);
    const std::vector<int16_t> before = Fetch(player, 2760);
    const std::vector<int16_t> concealed = Fetch(player, 2760);
    const std::vector<int16_t> after = Fetch(player, 2760);
    const double tone5ms = level(before, 2760 - 240);
    ASSERT_GT(tone5ms, 4000);
    EXPECT_GT(level(concealed, 0), tone5ms / 2) << "the concealment starts from the tone";
    EXPECT_GT(level(concealed, 240), tone5ms / 4);
    EXPECT_LT(level(concealed, 2760 - 240), tone5ms / 4) << "and fades over the lost packet";
    EXPECT_GT(level(after, 1200), tone5ms / 2) << "the next packet plays the tone again";
}

// The stream's start as it happens: packets of 57.5 ms arrive at the sender's pace while the
// output asks for 20 ms every 20 ms, from the first packet's arrival on, at every phase between
// the two clocks. Taking the second and third packets before they arrived would conceal them,
// then silence them, and drop them when they come: about 170 ms without the tone after its first
// packet. Each case keeps the tone's level in every 5 ms from the first sound to the last packet.
TEST_F(CRemoteAudioPlayerTest, TheStartPlaysEveryPacketArrivingAtTheSendersPace)
{
    constexpr uint32_t kPackets = 12;
    constexpr uint32_t kPacketUs = 57500;
    constexpr uint32_t kBlockUs = 20000;
    for (const uint32_t phaseUs : {0u, 1000u, 5000u, 10000u, 17500u, 19900u}) {
        CRemoteAudioPlayer player(Format(1), rdtest::RemoteAudioInit(1));
        rdtest::RemoteAudioTone tone(1);
        std::vector<int16_t> played;
        uint32_t next = 1;
        // The test clock in microseconds: packet k arrives at (k - 1) × 57.5 ms, the output's
        // requests come at phase + n × 20 ms.
        for (uint32_t now = phaseUs; played.size() < (kPackets + 3) * 2760; now += kBlockUs) {
            for (; next <= kPackets && (next - 1) * kPacketUs <= now; ++next)
                player.AddPacket(tone.NextPacket(), next);
            const std::vector<int16_t> block = Fetch(player, 960);
            played.insert(played.end(), block.begin(), block.end());
        }
        std::size_t first = 0;
        while (first < played.size() && played[first] == 0)
            ++first;
        ASSERT_LT(first, played.size()) << "phase " << phaseUs;
        // Past the decoder's own start, up to the end of the packets sent.
        const std::size_t end = first + kPackets * 2760 - 480;
        ASSERT_LE(end, played.size());
        for (std::size_t from = first + 480; from + 240 <= end; from += 240) {
            double sum = 0;
            for (std::size_t i = from; i < from + 240; ++i)
                sum += double(played[i]) * played[i];
            ASSERT_GT(std::sqrt(sum / 240), 8000 / std::sqrt(2.0) / 2)
                << "phase " << phaseUs << " us: the tone falls " << (from - first) / 48 << " ms after it began";
        }
    }
}
