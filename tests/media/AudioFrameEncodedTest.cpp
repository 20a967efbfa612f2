/*
 * Checks how an encoded audio frame holds its bytes, fields and type descriptor, and how many
 * encoded frames are packed into one block and walked out again. A frame keeps its bytes behind a
 * shared pointer, so the tests compare pointers to tell a deep copy from a shared one. A block
 * starts with a 16-bit count, low byte first, and then holds a 16-bit length and the bytes of each
 * frame. Blocks come from added frames, from received bytes or from attached memory, and one walk
 * with a running position hands their frames out. Several tests feed blocks whose count or lengths
 * claim more than is there, and expect the walk to end inside the bytes.
 */
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/audio/PipelineJitterBufferPacketData.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using rdhelper::ByteArrayTuple;
using rdmultimedia::AudioFrameEncoded;
using rdmultimedia::CEncodedAudioData;

// Bytes count up from 1 and wrap from 255 to 0, so a short ramp has no zero byte and a lost or
// shifted byte shows in a comparison.
ByteArrayTuple Ramp(uint32_t length)
{
    ByteArrayTuple bytes = ByteArrayTuple::Allocate(length);
    std::iota(bytes.data.get(), bytes.data.get() + length, uint8_t(1));
    return bytes;
}

// Each field set here differs from its value in a new frame, so a copy that forgets one can be
// told from a full copy.
std::shared_ptr<AudioFrameEncoded> Stamped()
{
    auto frame = std::make_shared<AudioFrameEncoded>();
    frame->SetEncodedData(Ramp(10));
    frame->SetTimestamp(1700000000000001);
    frame->SetFrameState(1);
    frame->SetSequenceNumber(77);
    frame->SetDecodeFromNextPacket(1);
    frame->SetCaptureGain(0.5f);
    // 320 samples at 16000 Hz make 320 * 1000 / 16000 = 20 ms; the descriptor works that duration
    // out itself.
    frame->MutableType().SetSamplesPerFrameAndSampleRate(320, 16000);
    frame->MutableType().SetChannels(2);
    return frame;
}

TEST(AudioFrameEncoded, NewFrameIsEmptyWithADefaultDescriptor)
{
    AudioFrameEncoded frame;
    EXPECT_EQ(frame.GetKind(), 8);
    EXPECT_EQ(frame.GetDataType().GetTypeId(), 4);
    EXPECT_TRUE(frame.GetDataType().IsStreamData());
    EXPECT_EQ(frame.GetEncodedData().length, 0u);
    EXPECT_EQ(frame.GetEncodedData().data, nullptr);
    EXPECT_EQ(frame.GetFrameState(), 0);
    EXPECT_EQ(frame.GetSequenceNumber(), 0);
    EXPECT_EQ(frame.GetTimestamp(), 0);
    EXPECT_EQ(frame.GetDecodeFromNextPacket(), 0);
    EXPECT_FALSE(frame.GetCaptureGain().has_value());
    // GetDataType returns the general type, so the audio getters need this cast. Channels start at
    // 1 while rate, duration and sample count start at 0.
    const auto& type = static_cast<const rdmultimedia::DataTypeAudioFrameEncoded&>(frame.GetDataType());
    EXPECT_EQ(type.GetSampleRate(), 0u);
    EXPECT_EQ(type.GetFrameDuration(), 0.0);
    EXPECT_EQ(type.GetSamplesPerFrame(), 0u);
    EXPECT_EQ(type.GetChannels(), 1u);
}

TEST(AudioFrameEncoded, CloneOwnsACopyOfTheBytesAndKeepsEveryField)
{
    const auto source = Stamped();
    // Clone returns a raw pointer to the base type which the caller must delete, hence the
    // unique_ptr around it.
    std::unique_ptr<AudioFrameEncoded> clone(static_cast<AudioFrameEncoded*>(source->Clone()));
    ASSERT_EQ(clone->GetEncodedData().length, 10u);
    EXPECT_NE(clone->GetEncodedData().data, source->GetEncodedData().data);
    // Writing through the clone proves the copy is deep: with shared bytes the source would now
    // start with 0xEE as well. The comparison below therefore starts at byte 1 and covers the
    // other nine.
    clone->GetEncodedData().data[0] = 0xEE;
    EXPECT_EQ(source->GetEncodedData().data[0], 1);
    EXPECT_EQ(std::memcmp(source->GetEncodedData().data.get() + 1, clone->GetEncodedData().data.get() + 1, 9), 0);
    EXPECT_EQ(clone->GetTimestamp(), source->GetTimestamp());
    EXPECT_EQ(clone->GetFrameState(), 1);
    EXPECT_EQ(clone->GetSequenceNumber(), 77);
    EXPECT_EQ(clone->GetDecodeFromNextPacket(), 1);
    EXPECT_EQ(clone->GetCaptureGain(), std::optional<float>(0.5f));
}

// An empty frame can stand for the same kind of audio: rate, samples, duration and channels carry
// over, while bytes, numbers and gain are back at their starting values.
TEST(AudioFrameEncoded, CreateEmptyKeepsOnlyTheDescriptor)
{
    const auto source = Stamped();
    std::unique_ptr<AudioFrameEncoded> empty(static_cast<AudioFrameEncoded*>(source->CreateEmpty()));
    EXPECT_EQ(empty->GetEncodedData().length, 0u);
    const auto& type = static_cast<const rdmultimedia::DataTypeAudioFrameEncoded&>(empty->GetDataType());
    EXPECT_EQ(type.GetSampleRate(), 16000u);
    EXPECT_EQ(type.GetSamplesPerFrame(), 320u);
    EXPECT_EQ(type.GetFrameDuration(), 20.0);
    EXPECT_EQ(type.GetChannels(), 2u);
    EXPECT_EQ(empty->GetTimestamp(), 0);
    EXPECT_EQ(empty->GetFrameState(), 0);
    EXPECT_EQ(empty->GetSequenceNumber(), 0);
    EXPECT_EQ(empty->GetDecodeFromNextPacket(), 0);
    EXPECT_FALSE(empty->GetCaptureGain().has_value());
}

// CopyFrom overwrites fields with the source's defaults too: the gain of 0.5 disappears and
// sequence number 77 becomes 0. The descriptor is not part of the copy, so the target still has 2
// channels although the source has 1.
TEST(AudioFrameEncoded, CopyFromAnAbsentGainLeavesItAbsentAndTheDescriptorAlone)
{
    auto target = Stamped();
    AudioFrameEncoded source;
    source.SetEncodedData(Ramp(3));
    target->CopyFrom(source);
    EXPECT_FALSE(target->GetCaptureGain().has_value());
    EXPECT_EQ(target->GetEncodedData().length, 3u);
    EXPECT_NE(target->GetEncodedData().data, source.GetEncodedData().data);
    EXPECT_EQ(target->GetSequenceNumber(), 0);
    EXPECT_EQ(static_cast<const rdmultimedia::DataTypeAudioFrame&>(target->GetDataType()).GetChannels(), 2u);
}

TEST(AudioFrameEncoded, SharedBytesLiveUntilTheLastFrameGoes)
{
    // A weak pointer sees whether the bytes are alive without keeping them alive itself.
    std::weak_ptr<uint8_t[]> watch;
    {
        auto first = std::make_shared<AudioFrameEncoded>();
        first->SetEncodedData(Ramp(4));
        watch = first->GetEncodedData().data;
        auto second = AudioFrameEncoded::Create();
        // CopyEncodedData hands over another reference to the same bytes, in contrast to Clone and
        // CopyFrom. A change made through one frame would be seen through the other.
        second->SetEncodedData(first->CopyEncodedData());
        EXPECT_EQ(second->GetEncodedData().data, first->GetEncodedData().data);
        first.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(PipelineJitterBufferPacketData, GivesBackTheSameFrame)
{
    const auto frame = Stamped();
    rdmultimedia::PipelineJitterBufferPacketData packet(frame);
    EXPECT_EQ(packet.GetData(), frame);
}

// Sends the block through a command, as parameter 1, so the test sees the bytes as they are
// written there and not just the container's internal buffer.
ByteArrayTuple BlockOf(CEncodedAudioData& data)
{
    rdhelper::BCommand command(73);
    data.WriteToCommand(command, 1);
    return command.GetParam(1);
}

TEST(CEncodedAudioData, WrittenBlocksHoldTheCountThenEachLengthAndFrame)
{
    CEncodedAudioData empty;
    EXPECT_EQ(rdtest::ToHex(BlockOf(empty)), "00 00");

    CEncodedAudioData abc;
    ASSERT_TRUE(abc.AddFrame(reinterpret_cast<const uint8_t*>("abc"), 3));
    const auto [length, bytes] = abc.GetBuffer();
    // Count 1 is "01 00", length 3 is "03 00", then come the three letters: 2 + 2 + 3 = 7 bytes.
    EXPECT_EQ(rdtest::ToHex(bytes, length), "01 00 03 00 61 62 63");

    CEncodedAudioData data;
    const ByteArrayTuple a = Ramp(3), b = Ramp(1);
    ASSERT_TRUE(data.Append(a.data, a.length));
    ASSERT_TRUE(data.AddFrame(b.data.get(), b.length));
    // A length or a count that the signed 16-bit fields cannot carry is refused.
    EXPECT_FALSE(data.AddFrame(Ramp(0x8000).data.get(), 0x8000));
    // 0x7FFF, or 32767, is the largest length taken. A null pointer with a length above zero is
    // refused, while the loop further down shows that null with length 0 is a valid empty frame.
    EXPECT_TRUE(data.AddFrame(Ramp(0x7FFF).data.get(), 0x7FFF));
    EXPECT_FALSE(data.AddFrame(nullptr, 4));
    // The two refused frames left no trace in the count: one frame came from Append and two from
    // AddFrame.
    EXPECT_EQ(data.GetFrameCount(), 3u);
    const ByteArrayTuple block = BlockOf(data);
    // Ten bytes in hex take 10 * 3 - 1 = 29 characters, enough to cover the count and the two
    // short frames without printing the long one.
    EXPECT_EQ(rdtest::ToHex(block).substr(0, 29), "03 00 03 00 01 02 03 01 00 01");

    CEncodedAudioData full;
    // Empty frames reach the largest count of 32767 with little memory, so the next one is refused
    // for the count alone.
    for (int i = 0; i < 0x7FFF; ++i)
        ASSERT_TRUE(full.AddFrame(nullptr, 0));
    EXPECT_FALSE(full.AddFrame(nullptr, 0));
}

TEST(CEncodedAudioData, AReceivedBlockGivesItsFramesThenNullAndCountsDown)
{
    CEncodedAudioData received(rdtest::TupleFromHex("03 00 02 00 aa bb 00 00 01 00 cc"));
    std::vector<std::string> frames;
    std::vector<uint32_t> remaining{received.GetRemainingFrameCount()};
    // A value other than zero beforehand shows that the call which returns null also sets the
    // length to 0.
    uint16_t length = 7;
    // The end is told by the null pointer and not by the length: the second frame here is empty,
    // yet it comes with a valid pointer and the loop goes on to "cc".
    while (const uint8_t* bytes = received.GetNextFrame(length)) {
        frames.push_back(rdtest::ToHex(bytes, length));
        remaining.push_back(received.GetRemainingFrameCount());
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"aa bb", "", "cc"}));
    EXPECT_EQ(remaining, (std::vector<uint32_t>{3, 2, 1, 0}));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(received.GetNextFrame(length), nullptr);

    CEncodedAudioData none(ByteArrayTuple{});
    EXPECT_EQ(none.GetFrameCount(), 0u);
    EXPECT_EQ(none.GetNextFrame(length), nullptr);
}

TEST(CEncodedAudioData, AnAttachedBlockIsWalkedInPlaceWithinTheGivenLength)
{
    // The first length is at offset 2 and its byte at 4; the second length is at 5 and its byte at
    // 7. Attach makes no copy, so the frames point into this block and it has to outlive the walk.
    const ByteArrayTuple block = rdtest::TupleFromHex("02 00 01 00 aa 01 00 bb");
    CEncodedAudioData walker;
    walker.Attach(block.data.get(), block.length);
    uint16_t length = 0;
    EXPECT_EQ(walker.GetNextFrame(length), block.data.get() + 4);
    EXPECT_EQ(walker.GetNextFrame(length), block.data.get() + 7);
    EXPECT_EQ(walker.GetNextFrame(length), nullptr);

    // The same bytes, but the caller says only seven of them are the block's.
    rdtest::LogCapture log(0);
    CEncodedAudioData shorter;
    shorter.Attach(block.data.get(), 7);
    // With seven bytes the second length at offsets 5 and 6 can still be read, but its one byte at
    // 7 lies outside. The walk stops there and drops the remaining count to 0.
    EXPECT_NE(shorter.GetNextFrame(length), nullptr);
    EXPECT_EQ(shorter.GetNextFrame(length), nullptr);
    EXPECT_EQ(shorter.GetRemainingFrameCount(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CEncodedAudioData: block of 7 bytes ends early (a frame past the end); 1 of 2"), 1);

    // The walk keeps its index into the next attached block: one of fewer frames has none left.
    const ByteArrayTuple next = rdtest::TupleFromHex("01 00 01 00 cc");
    walker.Attach(next.data.get(), next.length);
    EXPECT_EQ(walker.GetRemainingFrameCount(), 0u);
    EXPECT_EQ(walker.GetNextFrame(length), nullptr);
}

// A partner's block whose count or lengths claim more than it holds: the walk ends at its end,
// and every frame handed out lies inside the bytes. The lines of such blocks are limited: a
// partner can send them with every packet.
TEST(CEncodedAudioData, AReceivedBlockIsWalkedOnlyWithinItsBytes)
{
    // A block in hex and the number of frames the walk may hand out before it ends.
    struct Case {
        const char* block;
        size_t frames;
    };
    rdtest::LogCapture log(0);
    // Among the blocks, "00 80" as a count is negative in a signed 16-bit field and gives no
    // frames, and bytes after the last counted frame are ignored. The rounds repeat the same
    // complaints for the check of the line limit below.
    for (int round = 0; round < 3; ++round)
        for (const Case& c : {Case{"", 0}, Case{"05", 0}, Case{"05 00", 0}, Case{"05 00 02 00 aa bb", 1},
                              Case{"02 00 02 00 aa bb ff ff 01", 1}, Case{"01 00 09 00 aa", 0}, Case{"ff ff 00", 0},
                              Case{"00 80 01 00 aa", 0}, Case{"01 00 01 00 aa 01 00 bb", 1},
                              Case{"03 00 01 00 aa 00 00 01 00 bb", 3}, Case{"02 00 00 80 aa", 0}}) {
            const ByteArrayTuple bytes = rdtest::TupleFromHex(c.block);
            CEncodedAudioData data(bytes);
            const uint8_t* const own = data.GetBuffer().second;
            size_t frames = 0;
            uint16_t length = 0;
            while (const uint8_t* frame = data.GetNextFrame(length)) {
                // The end bound is inclusive, since an empty frame may point just past the last
                // byte.
                EXPECT_TRUE(frame >= own && frame + length <= own + bytes.length) << c.block;
                ++frames;
            }
            EXPECT_EQ(frames, c.frames) << c.block;
            EXPECT_EQ(data.GetRemainingFrameCount(), 0u) << c.block;
        }
    const int lines = rdtest::CountContaining(log.Lines(), "ends early");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

// Frames added after an attached block was walked to its end lie in the own buffer, which is
// shorter than the position the walk reached: the walk ends instead of reading past the buffer.
TEST(CEncodedAudioData, FramesAddedAfterAnAttachedWalkAreNotReadPastTheOwnBuffer)
{
    // One frame longer than the own buffer's reserve, so that the position lies past its memory.
    std::vector<uint8_t> block(4 + 3000, 0x11);
    // Count 1 and length 3000, which is 0x0BB8 and so is stored as B8 0B.
    block[0] = 1;
    block[1] = 0;
    block[2] = uint8_t(3000 & 0xff);
    block[3] = uint8_t(3000 >> 8);
    rdtest::LogCapture log(0);
    CEncodedAudioData data;
    data.Attach(block.data(), uint32_t(block.size()));
    uint16_t length = 0;
    ASSERT_NE(data.GetNextFrame(length), nullptr);
    const uint8_t byte = 0xaa;
    // The own block is now 2 + 2 + 1 = 5 bytes long, while the attached walk stopped at 4 + 3000 =
    // 3004.
    ASSERT_TRUE(data.AddFrame(&byte, 1));
    const auto [size, own] = data.GetBuffer();
    while (const uint8_t* frame = data.GetNextFrame(length))
        EXPECT_TRUE(frame >= own && frame + length <= own + size);
    EXPECT_EQ(data.GetRemainingFrameCount(), 0u);
}

TEST(CEncodedAudioData, ACopyWalksItsOwnBytes)
{
    auto original = std::make_unique<CEncodedAudioData>(rdtest::TupleFromHex("01 00 02 00 aa bb"));
    const CEncodedAudioData copy = *original;
    // The original goes before the walk begins, so a copy that still pointed into its buffer would
    // read freed memory. The walk needs a second copy because the first is const and walking moves
    // the position.
    original.reset();
    CEncodedAudioData walker = copy;
    uint16_t length = 0;
    const uint8_t* frame = walker.GetNextFrame(length);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(rdtest::ToHex(frame, length), "aa bb");
}

} // namespace
