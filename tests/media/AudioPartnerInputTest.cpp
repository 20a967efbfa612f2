// What a partner's voice data can make the codecs, the frame-block reader and the packet
// statistics do: frames of earlier sound handed on as decoded, an overflowing sender time, log
// lines in proportion to its packets, a block of thousands of frames; and a short local input to
// the encoder.
#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/AudioDecoderProcessor.h"
#include "media/codecs/CAudioCodecSpeex.h"
#include "media/stats/PacketStatistics.h"
#include "media/voip/VoIPV3Commands.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace audiopartnerinputtest {
namespace {

using rdhelper::BCommand;
using namespace rdmultimedia;

constexpr int16_t kEarlier = 0x7A7A;

std::shared_ptr<IAudioCodec> DecoderOf(const std::shared_ptr<BCommand>& description)
{
    rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"test"); });
    std::shared_ptr<IAudioCodec> codec;
    CreateAudioCodecFromDescription(codec, description, &limiter);
    return codec;
}

std::shared_ptr<IAudioCodec> SpeexDecoder()
{
    std::shared_ptr<BCommand> description;
    std::make_shared<CAudioCodecSpeex>(4, description);
    return DecoderOf(description);
}

std::vector<uint8_t> RandomPacket(std::mt19937& random)
{
    std::vector<uint8_t> packet(1 + random() % 120);
    for (auto& byte : packet)
        byte = uint8_t(random());
    return packet;
}

// Random packets decode into frames whose every sample the decoder wrote, or fail: a packet whose
// later frames fail is no decoded packet, and the step hands on no samples of earlier sound
// that its frame cache still held.
TEST(AudioPartnerInputTest, ASpeexPacketWithAFailedFrameHandsOnNoEarlierSound)
{
    const auto codec = SpeexDecoder();
    ASSERT_TRUE(codec);
    const int frame = codec->GetFrameSize(), perPacket = codec->GetFramesPerPacket();
    ASSERT_GT(perPacket, 1);
    std::mt19937 random(7);
    int decoded = 0;
    for (int trial = 0; trial < 5000; ++trial) {
        const std::vector<uint8_t> packet = RandomPacket(random);
        std::vector<int16_t> out(size_t(frame) * size_t(perPacket), kEarlier);
        if (codec->Process(packet.data(), out.data(), int(packet.size()), unsigned(out.size() * 2), false) < 0)
            continue;
        ++decoded;
        for (int f = 0; f < perPacket; ++f) {
            const auto start = out.begin() + f * frame;
            ASSERT_FALSE(std::all_of(start, start + frame, [](int16_t s) { return s == kEarlier; }))
                << "trial " << trial << ": frame " << f << " of a decoded packet was not written";
        }
    }
    EXPECT_GT(decoded, 0);

    AudioDecoderProcessor step(SpeexDecoder(), frame * perPacket);
    for (int trial = 0; trial < 2000; ++trial) {
        {
            // A frame of earlier samples goes back to the cache the step takes its frames from.
            auto earlier = AudioFrameMonoPCMInt16::Create(16000, uint32_t(frame * perPacket));
            std::fill(earlier->SampleData(), earlier->SampleData() + frame * perPacket, kEarlier);
        }
        const std::vector<uint8_t> packet = RandomPacket(random);
        auto encoded = AudioFrameEncoded::Create();
        auto bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(packet.size()));
        std::memcpy(bytes.data.get(), packet.data(), packet.size());
        encoded->SetEncodedData(bytes);
        encoded->SetFrameState(1);
        const auto pcm = std::dynamic_pointer_cast<AudioFrameMonoPCMInt16>(step.Process(encoded));
        ASSERT_TRUE(pcm);
        const int16_t* samples = pcm->SampleData();
        ASSERT_LT(std::count(samples, samples + frame * perPacket, kEarlier), frame) << "trial " << trial;
    }
}

// Failures of a partner's packets are logged one in 200 and no more often than the limiter lets.
TEST(AudioPartnerInputTest, OpusDecodeFailuresWriteABoundedNumberOfLines)
{
    rdtest::LogCapture log;
    auto description = std::make_shared<BCommand>(84);
    description->SetParamU32(1, 6);
    description->SetParamU32(2, 320);
    description->SetParamU32(3, 1);
    description->SetParamU32(4, 16000);
    description->SetParamU32(5, 1);
    const auto codec = DecoderOf(description);
    ASSERT_TRUE(codec);
    std::vector<int16_t> out(320);
    const uint8_t invalid[] = {0x03, 0x00};
    for (int i = 0; i < 20000; ++i)
        codec->Process(invalid, out.data(), 2, 640, false);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "on decoding buffer"),
              std::size_t(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

// The sender's time is the partner's word: extreme values and times ahead of ours are no late
// packet and no overflow; an old one is reported through the limiter, not once a period.
TEST(AudioPartnerInputTest, ASendersTimeOfAnyValueIsTakenSafelyAndLateLinesAreLimited)
{
    constexpr int64_t kNow = 1700000000000000;
    for (const int64_t sender : {INT64_MIN, INT64_MAX, kNow + 5000000}) {
        rdtest::LogCapture log;
        PacketStatistics statistics(L"test", L"", 100, 10, 500, [] { return kNow; });
        statistics.RecordPacket(1, sender);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Packet arrived after"), 0u) << sender;
    }
    rdtest::LogCapture log;
    PacketStatistics statistics(L"test", L"", 100, 10, 500, [] { return kNow; });
    for (uint32_t number = 1; number <= 20000; ++number)
        statistics.RecordPacket(number, 1000);
    const std::size_t late = rdtest::CountContaining(log.Lines(), "Packet arrived after");
    EXPECT_GE(late, 1u);
    EXPECT_LE(late, std::size_t(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

// A block of 64 KiB of one-byte frames would be thousands of frames of sound from one command.
TEST(AudioPartnerInputTest, AFrameBlockOfMoreFramesThanAPacketCarriesIsRefused)
{
    const auto blockOf = [](uint32_t frames) {
        std::vector<uint8_t> block{uint8_t(frames), uint8_t(frames >> 8)};
        for (uint32_t i = 0; i < frames; ++i)
            block.insert(block.end(), {1, 0, 0x1C});
        return block;
    };
    const std::vector<uint8_t> most = blockOf(VoIPV3::kMaxBlockFrames);
    const V3FrameBlock read = ReadV3FrameBlock(most.data(), uint32_t(most.size()), 0);
    EXPECT_EQ(read.fault, V3BlockFault::None);
    EXPECT_EQ(read.frames.size(), VoIPV3::kMaxBlockFrames);
    for (const uint32_t frames : {VoIPV3::kMaxBlockFrames + 1, (65535u - 2) / 3}) {
        const std::vector<uint8_t> block = blockOf(frames);
        const V3FrameBlock refused = ReadV3FrameBlock(block.data(), uint32_t(block.size()), 0);
        EXPECT_EQ(refused.fault, V3BlockFault::TooManyFrames) << frames;
        EXPECT_TRUE(refused.frames.empty()) << frames;
    }
}

// The encoder reads a whole frame; an input ending before a guard page shows a read past it,
// which the uninstrumented library would not report.
TEST(AudioPartnerInputTest, TheOpusEncoderRefusesAnInputShorterThanItsFrame)
{
    OpusInitData init;
    init.frameSize = 2880;
    init.sampleRate = 48000;
    init.channels = 1;
    init.quality = 30000;
    init.framesPerPacket = 1;
    std::shared_ptr<BCommand> description;
    std::shared_ptr<IAudioCodec> codec;
    CreateAudioCodec(codec, description, int(AudioCodecType::Opus), std::any(init));
    ASSERT_TRUE(codec);
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    auto* base = static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
    std::vector<uint8_t> out(2880 * 76);
    auto* shortInput = base + 2 * page - 320;
    std::memset(shortInput, 0, 320);
    EXPECT_EQ(codec->Process(shortInput, out.data(), 320, unsigned(out.size()), false), 0);
    auto* whole = base + 2 * page - 5760;
    std::memset(whole, 0, 5760);
    EXPECT_GT(codec->Process(whole, out.data(), 5760, unsigned(out.size()), false), 0);
    munmap(base, 3 * page);
}

} // namespace
} // namespace audiopartnerinputtest
