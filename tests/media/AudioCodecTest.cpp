/*
 * Checks the Opus and Speex codecs and the factory that makes them from settings or from a
 * description command. An encoder made from settings writes the description, and a decoder is then
 * built from it, so most tests go through MakeEncoder or one of the description helpers first and
 * MakeDecoder second. Return values differ by codec: encoding gives a byte count or 0, while
 * decoding gives 1 for success with Opus but 0 with Speex, where failures are negative. Sizes are
 * checked at their exact limits, and output buffers are often filled with a marker value that
 * shows what was written.
 */
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/CAudioCodecOpus.h"
#include "media/codecs/CAudioCodecSpeex.h"

#include "AudioCodecTestSignals.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"

#include <speex/speex.h>

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdmultimedia::CAudioCodecOpus;
using rdmultimedia::CAudioCodecSpeex;
using rdmultimedia::IAudioCodec;
using rdmultimedia::OpusInitData;

// Voice settings: 320 samples at 16000 Hz are 20 ms, so there are 50 frames a second at 30000
// bit/s.
OpusInitData VoiceInit()
{
    OpusInitData init;
    init.frameSize = 320;
    init.sampleRate = 16000;
    init.channels = 1;
    init.quality = 30000;
    init.framesPerPacket = 1;
    init.application = OpusInitData::kApplicationVoice;
    init.inbandFec = true;
    return init;
}

// The frame size counts the samples of all channels together. Per channel it is 120 samples at
// 48000 Hz, 2.5 ms, and 23 such frames in a packet cover 57.5 ms.
OpusInitData RemoteAudioInit(uint32_t channels)
{
    OpusInitData init;
    init.frameSize = 120 * channels;
    init.sampleRate = 48000;
    init.channels = channels;
    init.quality = 125000;
    init.framesPerPacket = 23;
    init.application = OpusInitData::kApplicationAudio;
    return init;
}

// The caller's description is changed through the reference. With type 1 an empty pointer is
// filled with a new command; with type 6 it stays empty.
std::shared_ptr<IAudioCodec> MakeEncoder(int type, const std::any& init, std::shared_ptr<BCommand>& description)
{
    std::shared_ptr<IAudioCodec> codec;
    rdmultimedia::CreateAudioCodec(codec, description, type, init);
    return codec;
}

// The limiter is new in each call, so a refusal is never held back because of earlier ones and a
// test can expect exactly one line for it.
std::shared_ptr<IAudioCodec> MakeDecoder(const std::shared_ptr<BCommand>& description)
{
    rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"test"); });
    std::shared_ptr<IAudioCodec> codec;
    rdmultimedia::CreateAudioCodecFromDescription(codec, description, &limiter);
    return codec;
}

// Builds the command by hand, with values no encoder would write, as a partner could send it.
// Parameter 1 is the codec type, and all five are four bytes wide, which the decoder insists on.
std::shared_ptr<BCommand> OpusDescription(uint32_t frameSize, uint32_t channels, uint32_t rate, uint32_t framesPerPacket)
{
    auto command = std::make_shared<BCommand>(84);
    command->SetParamU32(1, 6);
    command->SetParamU32(2, frameSize);
    command->SetParamU32(3, channels);
    command->SetParamU32(4, rate);
    command->SetParamU32(5, framesPerPacket);
    return command;
}

std::shared_ptr<BCommand> SpeexDescription()
{
    std::shared_ptr<BCommand> description;
    // The encoder is only needed for its constructor, which creates the description through the
    // reference. The 0 selects the default settings, with four frames per packet.
    std::make_shared<CAudioCodecSpeex>(0, description);
    return description;
}

// Hex text makes a failed comparison show the bytes that differ.
std::string Serialised(const BCommand& command) { return rdtest::ToHex(command.Serialize()); }

TEST(AudioCodecFactory, WrongCreationDataAndUnknownTypesMakeNothing)
{
    struct Case {
        int type;
        std::any init;
        std::string line;
    };
    const std::vector<Case> cases = {
        {6, std::any(4), "RA: Codec init failed, codec init parameters wrong"},
        {1, std::any(VoiceInit()), "tried to init video codec with audio parameters"},
        {2, std::any(4), "AudioCodec: Codec 2 not supported"},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        auto kept = std::make_shared<CAudioCodecOpus>(VoiceInit(), nullptr);
        // The result already holds a codec, which shows that the factory leaves the pointer alone
        // when it makes nothing. With an empty pointer a reset to null would go unnoticed.
        std::shared_ptr<IAudioCodec> result = kept;
        std::shared_ptr<BCommand> description;
        rdmultimedia::CreateAudioCodec(result, description, c.type, c.init);
        EXPECT_EQ(result, kept) << c.line;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1) << c.line;
    }
}

TEST(AudioCodecFactory, ADescriptionWithoutAFourByteCodecTypeIsNotSupported)
{
    const auto absent = std::make_shared<BCommand>(84);
    auto shortType = OpusDescription(320, 1, 16000, 1);
    // Replaces the four-byte type by a two-byte one with the same value. The width counts, so it
    // reads as missing, and the log shows type 0 as for an absent command.
    shortType->SetParamU16(1, 6);
    for (const auto& description : {absent, shortType, std::shared_ptr<BCommand>()}) {
        rdtest::LogCapture log;
        EXPECT_EQ(MakeDecoder(description), nullptr);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AudioCodec: Codec 0 not supported by this client version"), 1);
    }
}

// The commands 84 and 74 carry the Opus description, 41 the Speex one: whatever a partner puts in
// them is checked before a decoder sizes anything from it.
TEST(AudioCodecFactory, DescriptionsOutsideWhatADecoderCanServeAreRefused)
{
    // Starts from a valid description and changes one parameter, so nothing else can be the reason
    // for the refusal.
    auto speex = [](uint8_t id, uint32_t value) {
        auto description = SpeexDescription();
        description->SetParamU32(id, value);
        return description;
    };
    struct Case {
        std::string name;
        std::shared_ptr<BCommand> description;
    };
    // The other values are kept plausible where possible: 960 samples for 3 channels are 320 each,
    // and 882 at 44100 Hz are 20 ms. At 16000 Hz, 32 samples are 2 ms and 976 are 61 ms. For the
    // packet that wraps, 320 * 0x40000001 is 320 again in 32 bits, so a product taken without
    // widening would look harmless.
    const std::vector<Case> cases = {
        {"opus 0 channels", OpusDescription(320, 0, 16000, 1)},
        {"opus 3 channels", OpusDescription(960, 3, 16000, 1)},
        {"opus 44100 Hz", OpusDescription(882, 1, 44100, 1)},
        {"opus 0 Hz", OpusDescription(320, 1, 0, 1)},
        {"opus 0 frames per packet", OpusDescription(320, 1, 16000, 0)},
        {"opus 2^31 frames per packet", OpusDescription(320, 1, 16000, 0x80000000u)},
        {"opus 2 ms frame", OpusDescription(32, 1, 16000, 1)},
        {"opus 61 ms frame", OpusDescription(976, 1, 16000, 1)},
        {"opus odd stereo frame", OpusDescription(241, 2, 48000, 1)},
        // Per channel 2^30 samples: × 1000 wraps to a small number in 32 bits.
        {"opus frame that wraps", OpusDescription(0x80000000u, 2, 48000, 1)},
        {"opus packet that wraps", OpusDescription(320, 1, 16000, 0x40000001u)},
        {"opus zero frame size", OpusDescription(0, 1, 16000, 1)},
        {"opus lacking 5", [] {
             auto d = OpusDescription(320, 1, 16000, 1);
             // The two-byte value takes the place of the four-byte one, which makes the parameter
             // count as missing.
             d->SetParamU16(5, 1);
             return d;
         }()},
        {"speex 0 channels", speex(11, 0)},
        {"speex 3 channels", speex(11, 3)},
        {"speex 44100 Hz", speex(12, 44100)},
        {"speex 0 Hz", speex(12, 0)},
        {"speex 8 bits", speex(10, 8)},
        {"speex 0 frames per packet", speex(26, 0)},
        {"speex 11 frames per packet", speex(26, 11)},
        {"speex 2^31 frames per packet", speex(26, 0x80000000u)},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        EXPECT_EQ(MakeDecoder(c.description), nullptr) << c.name;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "description refused"), 1) << c.name;
    }
    // The accepted values lie near the limits: 240 stereo samples or 120 mono ones at 48000 Hz are
    // 2.5 ms, and 2880 are 60 ms. Without them a factory that refuses everything would pass the
    // loop above.
    for (const auto& good : {OpusDescription(320, 1, 16000, 1), OpusDescription(240, 2, 48000, 23), OpusDescription(120, 1, 48000, 23),
                             OpusDescription(2880, 1, 48000, 2), SpeexDescription()})
        EXPECT_NE(MakeDecoder(good), nullptr) << Serialised(*good);
}

TEST(AudioCodecFactory, RefusalsOfOnePeerAreLimited)
{
    rdtest::LogCapture log;
    // One limiter for all 50 refusals, unlike in MakeDecoder, so they count together and only the
    // first kLinesPerWindow are logged.
    rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"peer"); });
    for (int i = 0; i < 50; ++i) {
        std::shared_ptr<IAudioCodec> codec;
        rdmultimedia::CreateAudioCodecFromDescription(codec, OpusDescription(320, 3, 16000, 1), &limiter);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "description refused"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

TEST(AudioCodecBase, OperationsACodecDoesNotOverrideDoNothing)
{
    // Overrides just what a codec must supply, so the calls below reach the defaults of the base
    // class.
    struct Bare : IAudioCodec {
        const rdmultimedia::AudioFormat* GetAudioFormat() override { return nullptr; }
        int Process(const void*, void*, int, unsigned, bool) override { return 0; }
        bool IsSameConfiguration(const std::shared_ptr<BCommand>&) override { return false; }
    } bare;
    bare.SetPacketLossPercentage(20);
    EXPECT_EQ(bare.GetVariant(), 0);
    EXPECT_EQ(bare.GetFramesPerPacket(), 0);
    EXPECT_EQ(bare.GetFrameSize(), 0);
    EXPECT_EQ(bare.GetStatus(), 0);
    EXPECT_FALSE(bare.IsInbandFecEnabled());
}

TEST(CAudioCodecOpus, TheEncoderWritesItsDescriptionAndADecoderMadeFromItMatches)
{
    auto description = std::make_shared<BCommand>(84);
    const auto encoder = MakeEncoder(6, VoiceInit(), description);
    ASSERT_NE(encoder, nullptr);
    // The bytes are the command type 0x54 = 84 and the number of parameters, then for each
    // parameter its id, a four-byte length and the value, lowest byte first: 40010000 is 0x140 =
    // 320 and 803e0000 is 0x3e80 = 16000.
    EXPECT_EQ(Serialised(*description),
              rdtest::ToHex(rdtest::TupleFromHex("54 05"
                                                 " 01 04000000 06000000"
                                                 " 02 04000000 40010000"
                                                 " 03 04000000 01000000"
                                                 " 04 04000000 803e0000"
                                                 " 05 04000000 01000000")));
    const auto decoder = MakeDecoder(description);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->GetStatus(), 1);
    EXPECT_TRUE(decoder->IsSameConfiguration(description));
    auto other = OpusDescription(320, 1, 16000, 2);
    EXPECT_FALSE(decoder->IsSameConfiguration(other));
    // The value is now the same as the decoder's, but two bytes wide, and that is enough to make
    // the configuration differ.
    other->SetParamU16(5, 1);
    EXPECT_FALSE(decoder->IsSameConfiguration(other));

    // A caller that needs no description may pass an empty pointer: the encoder is made all the
    // same, and no command is created.
    std::shared_ptr<BCommand> none;
    EXPECT_NE(MakeEncoder(6, VoiceInit(), none), nullptr);
    EXPECT_EQ(none, nullptr);
}

TEST(CAudioCodecOpus, QualityStaysWithinTheBoundsPerChannel)
{
    struct Case {
        uint32_t channels, asked, stored;
        bool warned;
    };
    // The bounds are 8000 and 130000 per channel, so two channels allow 16000 to 260000. Raising a
    // value that is too low gives the warning; cutting one that is too high does not.
    for (const Case& c : {Case{1, 7999, 8000, true}, Case{1, 200000, 130000, false}, Case{1, 30000, 30000, false},
                          Case{2, 15999, 16000, true}, Case{2, 300000, 260000, false}}) {
        // The capture must exist before the codec, because the quality is checked and the warning
        // written in the constructor.
        rdtest::LogCapture log;
        OpusInitData init = RemoteAudioInit(c.channels);
        init.quality = c.asked;
        CAudioCodecOpus codec(init, nullptr);
        EXPECT_EQ(codec.GetBitRate(), c.stored) << c.asked;
        const std::string line = "RA: Set opus codec quality to " + std::to_string(c.asked) +
                                 " which is not supported (using 8000 per channel)";
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), c.warned ? 1 : 0) << c.asked;
    }
}

TEST(CAudioCodecOpus, EncoderCapacityIsTheAveragePacketAtTheTargetRate)
{
    std::vector<int16_t> pcm(960, 0);
    std::vector<uint8_t> out(960);
    struct Case {
        OpusInitData init;
        uint32_t framesPerSecond, required;
    };
    // The required size is the bit rate divided by frames per second and by 8: 125000 / 400 / 8 =
    // 39.06, cut to 39, and 30000 / 50 / 8 = 75. One byte less is refused with a log line, the
    // exact size is enough.
    for (const Case& c : {Case{RemoteAudioInit(2), 400, 39}, Case{VoiceInit(), 50, 75}}) {
        CAudioCodecOpus codec(c.init, nullptr);
        EXPECT_EQ(codec.GetFramesPerSecond(), c.framesPerSecond);
        rdtest::LogCapture log;
        const int input = int(pcm.size() * 2);
        EXPECT_EQ(codec.Process(pcm.data(), out.data(), input, c.required - 1, false), 0);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RA: Buffer for encoding data to small (" + std::to_string(c.required - 1) + ")"), 1);
        EXPECT_GT(codec.Process(pcm.data(), out.data(), input, c.required, false), 0);
    }
}

TEST(CAudioCodecOpus, DecoderRefusesAnOutputSmallerThanItsFrame)
{
    const auto decoder = MakeDecoder(OpusDescription(240, 2, 48000, 23));
    ASSERT_NE(decoder, nullptr);
    // The frame size of 240 already includes both channels, so the output takes 240 * 2 = 480
    // bytes and 479 is the largest size that must be refused.
    std::vector<int16_t> pcm(240);
    rdtest::LogCapture log;
    EXPECT_EQ(decoder->Process(nullptr, pcm.data(), 0, 479, false), 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RA: Buffer for decoding data to small (479)"), 1);
    // No input asks for concealment, which needs no packet before it and counts as success.
    EXPECT_EQ(decoder->Process(nullptr, pcm.data(), 0, 480, false), 1);
}

TEST(CAudioCodecOpus, ACodecTheLibraryRefusesIsNotInitialised)
{
    OpusInitData init = VoiceInit();
    // Opus supports 8000, 12000, 16000, 24000 and 48000 Hz, so the library makes no encoder for
    // this rate. The object still exists, and its calls have to fail without using one.
    init.sampleRate = 44100;
    CAudioCodecOpus encoder(init, nullptr);
    EXPECT_EQ(encoder.GetStatus(), 0);
    std::vector<int16_t> pcm(320);
    std::vector<uint8_t> out(320 * 76);
    EXPECT_EQ(encoder.Process(pcm.data(), out.data(), 640, unsigned(out.size()), false), 0);

    // Made directly, not through the factory, which refuses such a description.
    BCommand lacking(84);
    lacking.SetParamU32(1, 6);
    lacking.SetParamU32(2, 320);
    lacking.SetParamU32(3, 1);
    lacking.SetParamU32(4, 16000);
    // Parameter 5 is not set, so the constructor leaves the codec with status 0.
    CAudioCodecOpus decoder(lacking);
    EXPECT_EQ(decoder.GetStatus(), 0);
    rdtest::LogCapture log;
    // Without a decoder the call fails before it reaches the library, so it is not counted or
    // logged as a decoding error.
    EXPECT_FALSE(decoder.Decode(pcm.data(), nullptr, 0, false));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CAudioCodecOpus error"), 0);
}

TEST(CAudioCodecOpus, FailuresAreLoggedOnceIn200)
{
    // A line is written at failures 1, 201 and 401: 30 failures give one, 201 give two and 401
    // give three.
    for (auto [failures, lines] : {std::pair{30, 1}, std::pair{201, 2}, std::pair{401, 3}}) {
        OpusInitData init = VoiceInit();
        init.frameSize = 0; // the library refuses every encode
        // A new encoder in each round starts its count at zero. With a shared count, the 201
        // failures after the first 30 would give one line instead of two.
        CAudioCodecOpus encoder(init, nullptr);
        std::vector<int16_t> pcm(320);
        std::vector<uint8_t> out(320 * 76);
        rdtest::LogCapture log;
        for (int i = 0; i < failures; ++i)
            EXPECT_EQ(encoder.Process(pcm.data(), out.data(), 640, unsigned(out.size()), false), 0);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "on encoding buffer, encoder returned"), lines) << failures;
        // The number in brackets is how many failures came before, so (200) belongs to the line of
        // failure 201 and appears once, also after 401 failures.
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RA: CAudioCodecOpus error (200) on encoding buffer"), failures > 200 ? 1 : 0);
    }
    const auto decoder = MakeDecoder(OpusDescription(320, 1, 16000, 1));
    std::vector<int16_t> pcm(320);
    const uint8_t bad[] = {0xff, 0xff, 0xff};
    rdtest::LogCapture log;
    // Decoding failures follow the same rule: 201 of them give the lines for the first and the
    // last.
    for (int i = 0; i < 201; ++i)
        EXPECT_EQ(decoder->Process(bad, pcm.data(), 3, 640, false), 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "on decoding buffer, decoder returned"), 2);
}

TEST(CAudioCodecOpus, ErrorCorrectionBelongsToTheVoiceEncoderAlone)
{
    std::shared_ptr<BCommand> none;
    const auto voice = MakeEncoder(6, VoiceInit(), none);
    EXPECT_TRUE(voice->IsInbandFecEnabled());
    OpusInitData off = VoiceInit();
    off.inbandFec = false;
    EXPECT_FALSE(MakeEncoder(6, off, none)->IsInbandFecEnabled());
    const auto music = MakeEncoder(6, RemoteAudioInit(2), none);
    // Reporting a packet loss must not switch error correction on for an encoder that is not set
    // up for voice, nor for a decoder below.
    music->SetPacketLossPercentage(20);
    EXPECT_FALSE(music->IsInbandFecEnabled());
    const auto decoder = MakeDecoder(OpusDescription(320, 1, 16000, 1));
    decoder->SetPacketLossPercentage(20);
    EXPECT_FALSE(decoder->IsInbandFecEnabled());
}

TEST(CAudioCodecOpus, AChirpSurvivesTheRoundTrip)
{
    auto description = std::make_shared<BCommand>(84);
    const auto encoder = MakeEncoder(6, VoiceInit(), description);
    encoder->SetPacketLossPercentage(20);
    // The decoder is made from what the encoder wrote, so the two agree on frame size and rate
    // without repeating the settings here.
    const auto decoder = MakeDecoder(description);
    const std::vector<int16_t> chirp = rdtest::media::Chirp(16000, 16000);
    std::vector<int16_t> decoded(chirp.size());
    std::vector<uint8_t> packet(320 * 76);
    // Goes in whole frames of 320 samples; one second gives 50 of them. Input and output sizes are
    // passed in bytes, hence 640.
    for (size_t at = 0; at + 320 <= chirp.size(); at += 320) {
        const int length = encoder->Process(chirp.data() + at, packet.data(), 640, unsigned(packet.size()), false);
        ASSERT_GT(length, 0);
        // About the average packet at 30 kbit/s, never the whole buffer.
        EXPECT_LE(length, 320);
        // The result only says that decoding worked; the number of samples is fixed by the frame
        // size.
        ASSERT_EQ(decoder->Process(packet.data(), decoded.data() + at, length, 640, false), 1);
    }
    EXPECT_GT(rdtest::media::BestCorrelation(chirp, decoded, 640, 1600), 0.9);
}

// A partner's 10 ms packet in a 20 ms stream: the frame's second half is silence, not what the
// buffer held.
TEST(CAudioCodecOpus, APacketShorterThanTheFrameLeavesTheRestSilent)
{
    OpusInitData init = VoiceInit();
    // 160 samples at 16000 Hz are 10 ms, half of what the decoder's description announces.
    init.frameSize = 160;
    CAudioCodecOpus encoder(init, nullptr);
    const std::vector<int16_t> chirp = rdtest::media::Chirp(16000, 160);
    std::vector<uint8_t> packet(160 * 76);
    const int length = encoder.Process(chirp.data(), packet.data(), 320, unsigned(packet.size()), false);
    ASSERT_GT(length, 0);
    const auto decoder = MakeDecoder(OpusDescription(320, 1, 16000, 1));
    // The marker value tells samples that were written from samples left alone. In the second half
    // neither the marker nor anything else but zero may remain.
    std::vector<int16_t> out(320, int16_t(0x5a5a));
    ASSERT_EQ(decoder->Process(packet.data(), out.data(), length, 640, false), 1);
    EXPECT_TRUE(std::none_of(out.begin(), out.begin() + 160, [](int16_t s) { return s == 0x5a5a; }));
    EXPECT_TRUE(std::all_of(out.begin() + 160, out.end(), [](int16_t s) { return s == 0; }));
}

// Packets of random bytes: each decodes or fails, and nothing lands beyond the frame.
TEST(CAudioCodecOpus, RandomPacketsStayWithinTheOutput)
{
    for (const auto& description : {OpusDescription(320, 1, 16000, 1), OpusDescription(240, 2, 48000, 23)}) {
        const auto decoder = MakeDecoder(description);
        const size_t frame = size_t(decoder->GetFrameSize());
        // A fixed seed gives the same packets in every run, so a failure can be repeated. One
        // decoder takes all 300, which means its state after a bad packet is tested as well.
        std::mt19937 random(7);
        for (int i = 0; i < 300; ++i) {
            // The length goes from 0 to 399, so empty packets occur too.
            std::vector<uint8_t> packet(random() % 400);
            for (uint8_t& byte : packet)
                byte = uint8_t(random());
            // 64 samples beyond the frame keep the marker value unless the decoder writes past the
            // capacity it was given, frame * 2 bytes.
            std::vector<int16_t> out(frame + 64, int16_t(0x5a5a));
            // Every second packet is decoded with the error correction flag, so both ways through
            // the decoder see random bytes.
            const int result = decoder->Process(packet.data(), out.data(), int(packet.size()), unsigned(frame * 2), (i & 1) != 0);
            EXPECT_TRUE(result == 0 || result == 1);
            EXPECT_TRUE(std::all_of(out.begin() + frame, out.end(), [](int16_t s) { return s == 0x5a5a; }));
        }
    }
}

TEST(CAudioCodecSpeex, TheEncoderTakesTheDefaultSettingsAndDescribesThem)
{
    rdtest::LogCapture log;
    auto description = std::make_shared<BCommand>(84);
    // The int 0 means that the caller chooses no frames per packet, and the codec falls back to
    // four.
    const auto codec = MakeEncoder(1, 0, description);
    ASSERT_NE(codec, nullptr);
    const auto& speex = static_cast<CAudioCodecSpeex&>(*codec);
    EXPECT_EQ(codec->GetVariant(), 1);
    EXPECT_EQ(codec->GetFrameSize(), 320);
    EXPECT_EQ(codec->GetFramesPerPacket(), 4);
    // Four frames of 320 samples at two bytes each: 4 * 320 * 2 = 2560.
    EXPECT_EQ(speex.GetPcmBytesPerPacket(), 2560);
    // This request writes a float, while the one for VBR itself writes an int; the variable passed
    // must have the matching type.
    float quality = 0;
    speex_encoder_ctl(speex.GetState(), SPEEX_GET_VBR_QUALITY, &quality);
    EXPECT_EQ(quality, 5.0f);
    int vbr = 0;
    speex_encoder_ctl(speex.GetState(), SPEEX_GET_VBR, &vbr);
    EXPECT_EQ(vbr, 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CAudCodecSpeex:: fpp is 4 "), 1);
    // The caller's command of type 84 has been replaced by one of type 41, which is why the
    // pointer is passed by reference.
    EXPECT_EQ(description->GetType(), 41);
    // Type 0x29 = 41 and 0x0e = 14 parameters. The id 0x1a is parameter 26, the four frames per
    // packet; 0xf4 and 0xfe are shorter than the rest, with two bytes and one.
    EXPECT_EQ(Serialised(*description), rdtest::ToHex(rdtest::TupleFromHex("29 0e"
                                                                           " 01 04000000 01000000"
                                                                           " 0a 04000000 10000000"
                                                                           " 0b 04000000 01000000"
                                                                           " 0c 04000000 803e0000"
                                                                           " 14 04000000 01000000"
                                                                           " 15 04000000 00080000"
                                                                           " 16 04000000 04000000"
                                                                           " 17 04000000 05000000"
                                                                           " 18 04000000 01000000"
                                                                           " 19 04000000 01000000"
                                                                           " 1a 04000000 04000000"
                                                                           " f4 02000000 0100"
                                                                           " f5 04000000 04000000"
                                                                           " fe 01000000 04")));
}

TEST(CAudioCodecSpeex, FramesPerPacketGivenAtCreationWin)
{
    rdtest::LogCapture log;
    std::shared_ptr<BCommand> description;
    const auto codec = MakeEncoder(1, 2, description);
    EXPECT_EQ(codec->GetFramesPerPacket(), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CAudCodecSpeex:: fpp is 2 "), 1);
    // The description has to carry the chosen 2 and not the default 4, since a decoder takes its
    // packet size from it.
    EXPECT_EQ(description->GetParamU32(26).value, 2u);
}

TEST(CAudioCodecSpeex, DecoderRefusesAnOutputSmallerThanItsPacketAndConcealsOnRequest)
{
    const auto description = SpeexDescription();
    const auto decoder = MakeDecoder(description);
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(decoder->IsSameConfiguration(description));
    auto changed = std::make_shared<BCommand>(*description);
    // The encoder wrote 5 for this parameter, so 6 is a real difference.
    changed->SetParamU32(23, 6);
    EXPECT_FALSE(decoder->IsSameConfiguration(changed));

    // A packet of 1280 samples, 2560 bytes, with 32 more behind it to show writes past the end.
    std::vector<int16_t> pcm(1280 + 32, int16_t(0x5a5a));
    // One byte too few is refused before anything is written. The result is negative because 0
    // means success here.
    EXPECT_LT(decoder->Process(nullptr, pcm.data(), 0, 2559, true), 0);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](int16_t s) { return s == 0x5a5a; }));
    // The flag makes the packet count as lost: garbage input is not read, four frames concealed.
    const uint8_t garbage[] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(decoder->Process(garbage, pcm.data(), 4, 2560, true), 0);
    EXPECT_TRUE(std::none_of(pcm.begin(), pcm.begin() + 1280, [](int16_t s) { return s == 0x5a5a; }));
    EXPECT_TRUE(std::all_of(pcm.begin() + 1280, pcm.end(), [](int16_t s) { return s == 0x5a5a; }));
}

TEST(CAudioCodecSpeex, AChirpSurvivesTheRoundTrip)
{
    const auto description = SpeexDescription();
    std::shared_ptr<BCommand> ignored;
    // The default description also has four frames per packet, so this encoder and the decoder
    // made from that description agree on 1280 samples.
    const auto encoder = MakeEncoder(1, 4, ignored);
    const auto decoder = MakeDecoder(description);
    const std::vector<int16_t> chirp = rdtest::media::Chirp(16000, 1280 * 13);
    std::vector<int16_t> decoded(chirp.size());
    std::vector<uint8_t> packet(1280 * 76);
    for (size_t at = 0; at + 1280 <= chirp.size(); at += 1280) {
        const int length = encoder->Process(chirp.data() + at, packet.data(), 2560, unsigned(packet.size()), false);
        ASSERT_GT(length, 0);
        // Four frames at about 16 kbit/s: some hundred bytes.
        EXPECT_LT(length, 600);
        // Success is 0 here, where the Opus decoder returns 1.
        ASSERT_EQ(decoder->Process(packet.data(), decoded.data() + at, length, 2560, false), 0);
    }
    EXPECT_GT(rdtest::media::BestCorrelation(chirp, decoded, 800, 1600), 0.9);
}

TEST(CAudioCodecSpeex, TheEncoderReadsOnlyWholePackets)
{
    std::shared_ptr<BCommand> description;
    const auto encoder = MakeEncoder(1, 4, description);
    // 320 samples are one frame of the four that a packet needs. The encoder has to return 0 and
    // not read on to 1280 samples, past the end of this buffer.
    std::vector<int16_t> pcm(320);
    std::vector<uint8_t> out(320 * 76);
    EXPECT_EQ(encoder->Process(pcm.data(), out.data(), 640, unsigned(out.size()), false), 0);
}

} // namespace
