/*
 * Checks the pipeline steps that wrap an audio codec: which items they encode, decode, conceal,
 * replace by silence or pass on, and which frame fields they carry over. Most tests put a
 * FakeCodec behind the step, choose its results beforehand and then read back the calls it
 * recorded. The last test runs real codecs in filters, where the encoder's output is collected,
 * marked as received and fed to the decoder. The frame state steers the decoder throughout: 1 is
 * data, 2 is a lost packet and 0 is nothing to play.
 */
#include "media/codecs/AudioDecoderProcessor.h"
#include "media/codecs/AudioEncoderProcessor.h"
#include "media/codecs/AudioCodecFactory.h"

#include "AudioCodecTestSignals.h"
#include "CollectingPort.h"
#include "core/BCommand.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/pipeline/DelegatingFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using MultimediaPipeline::DataPtr;
using rdmultimedia::AudioDecoderProcessor;
using rdmultimedia::AudioEncoderProcessor;
using rdmultimedia::AudioFrameEncoded;
using rdmultimedia::AudioFrameMonoPCMInt16;

// A codec that records its calls and gives the result and samples the test chose.
struct FakeCodec : rdmultimedia::IAudioCodec {
    // The arguments of one Process call. The input pointer is kept for comparison and not read, so
    // null shows that concealment was asked for.
    struct Call {
        const void* input;
        int inputBytes;
        unsigned capacity;
        bool flag;
    };
    // variant belongs to the base class, so it is assigned in the body and cannot stand in the
    // initialiser list. It decides how the decoder step reads a result: with 0 a result of 0 is a
    // failure, with 1 it is success.
    explicit FakeCodec(int variantNumber = 0) { variant = variantNumber; }
    const rdmultimedia::AudioFormat* GetAudioFormat() override { return &format; }
    int Process(const void* input, void* output, int inputBytes, unsigned capacity, bool flag) override
    {
        calls.push_back({input, inputBytes, capacity, flag});
        // Results are used up from the front, one per call; once the list is empty every call
        // returns 1.
        const int result = results.empty() ? 1 : results.front();
        if (!results.empty())
            results.erase(results.begin());
        auto* samples = static_cast<int16_t*>(output);
        // The capacity is in bytes, hence the half. Samples are written even when the result is a
        // failure, so a test can see whether a step lets the output of a failed call through.
        std::fill(samples, samples + std::min<size_t>(written, capacity / 2), fill);
        return result;
    }
    bool IsSameConfiguration(const std::shared_ptr<rdhelper::BCommand>&) override { return false; }

    rdmultimedia::AudioFormat format{16000, 16, 1, 1};
    std::vector<Call> calls;
    std::vector<int> results;
    // How many samples a call writes at most. A value below the frame size plays a packet that is
    // shorter than the frame.
    size_t written = 320;
    int16_t fill = 1000;
};

// An encoded frame with five bytes of payload, whose contents do not matter because FakeCodec does
// not read them. The sequence number and timestamp are fixed so that tests can tell a copied value
// from a new one.
std::shared_ptr<AudioFrameEncoded> Encoded(int32_t state, int32_t decodeFec = 0)
{
    auto frame = std::make_shared<AudioFrameEncoded>();
    frame->SetEncodedData(rdhelper::ByteArrayTuple::Allocate(5));
    frame->SetFrameState(state);
    frame->SetDecodeFromNextPacket(decodeFec);
    frame->SetSequenceNumber(41);
    frame->SetTimestamp(1700000000000123);
    return frame;
}

std::vector<int16_t> SamplesOf(const DataPtr& item)
{
    // A cast to a reference throws if the item is of another type, so a wrong item ends the test
    // instead of being read as samples.
    const auto& frame = dynamic_cast<const AudioFrameMonoPCMInt16&>(*item);
    return std::vector<int16_t>(frame.SampleData(), frame.SampleData() + frame.GetSampleCount());
}

std::vector<int16_t> Filled(size_t count, int16_t value) { return std::vector<int16_t>(count, value); }

TEST(AudioEncoderProcessor, EncodesMonoFramesAndPassesOtherItems)
{
    auto codec = std::make_shared<FakeCodec>();
    AudioEncoderProcessor encoder(codec);
    const DataPtr stereo = std::make_shared<rdmultimedia::AudioFramePCMInt16>(
        rdmultimedia::DataTypeAudioFramePCM::FromAudioFormat(rdmultimedia::AudioFormat{16000, 16, 2, 1}, 20.0));
    // The same pointer comes back: a frame that is not mono is neither copied nor encoded.
    EXPECT_EQ(encoder.Process(stereo), stereo);
    EXPECT_TRUE(codec->calls.empty());

    auto pcm = AudioFrameMonoPCMInt16::Create(16000, 320);
    pcm->SetTimestamp(555);
    pcm->SetSequenceNumber(9);
    pcm->SetFrameState(1);
    // One result for each of the three calls below: a packet of 73 bytes, then the two kinds of
    // result that give no packet.
    codec->results = {73, 0, -1};
    const DataPtr out = encoder.Process(pcm);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->GetKind(), 8);
    const auto& frame = static_cast<const AudioFrameEncoded&>(*out);
    EXPECT_EQ(frame.GetEncodedData().length, 73u);
    EXPECT_EQ(frame.GetTimestamp(), 555);
    // The timestamp is carried over, but the number 9 and the state 1 of the input are not.
    // Whoever receives the packet has to set its state before decoding it.
    EXPECT_EQ(frame.GetSequenceNumber(), 0);
    EXPECT_EQ(frame.GetFrameState(), 0);
    EXPECT_EQ(frame.GetDecodeFromNextPacket(), 0);
    ASSERT_EQ(codec->calls.size(), 1u);
    EXPECT_EQ(codec->calls[0].input, pcm->SampleData());
    EXPECT_EQ(codec->calls[0].inputBytes, 640);
    // Room for 76 bytes per input sample, 320 * 76 = 24320, far more than the 73 bytes that end up
    // in the frame.
    EXPECT_EQ(codec->calls[0].capacity, 320u * 76);
    EXPECT_FALSE(codec->calls[0].flag);
    // A result of 0 or less drops the frame.
    EXPECT_EQ(encoder.Process(pcm), nullptr);
    EXPECT_EQ(encoder.Process(pcm), nullptr);
}

TEST(AudioDecoderProcessor, DecodesConcealsOrPassesByTheFrameState)
{
    auto codec = std::make_shared<FakeCodec>();
    // The last argument is a clock. Its fixed value makes it visible which frames take their time
    // from it and which keep the packet's own timestamp.
    AudioDecoderProcessor decoder(codec, 320, [] { return int64_t(4242); });

    // The playback tick a frame was released for stays with it.
    const auto data = Encoded(1, 0x101);
    data->SetPlaybackTick(7);
    DataPtr out = decoder.Process(data);
    ASSERT_EQ(codec->calls.size(), 1u);
    EXPECT_EQ(codec->calls[0].input, data->GetEncodedData().data.get());
    EXPECT_EQ(codec->calls[0].inputBytes, 5);
    EXPECT_EQ(codec->calls[0].capacity, 640u);
    EXPECT_TRUE(codec->calls[0].flag);
    EXPECT_EQ(out->GetKind(), 6);
    EXPECT_EQ(out->GetFrameState(), 1);
    EXPECT_EQ(out->GetTimestamp(), 1700000000000123);
    EXPECT_EQ(out->GetSequenceNumber(), 41);
    EXPECT_EQ(SamplesOf(out), Filled(320, 1000));
    EXPECT_TRUE(out->HasPlaybackTick());
    EXPECT_EQ(out->GetPlaybackTick(), 7u);

    // Only the low byte of the mark asks for error correction.
    decoder.Process(Encoded(1, 0x100));
    EXPECT_FALSE(codec->calls.back().flag);

    // A lost packet calls the codec with no input and length 0. The result counts as a normal
    // frame with state 1, stamped by the clock because the packet's own time is not used.
    const auto lost = Encoded(2);
    lost->SetPlaybackTick(8);
    out = decoder.Process(lost);
    EXPECT_EQ(out->GetPlaybackTick(), 8u);
    EXPECT_EQ(codec->calls.back().input, nullptr);
    EXPECT_EQ(codec->calls.back().inputBytes, 0);
    EXPECT_FALSE(codec->calls.back().flag);
    EXPECT_EQ(out->GetFrameState(), 1);
    EXPECT_EQ(out->GetTimestamp(), 4242);
    EXPECT_EQ(out->GetSequenceNumber(), 41);

    // State 0 leaves the codec alone: the count of calls stays the same and the step makes a
    // silent frame itself, which keeps the sequence number but has timestamp 0.
    const size_t calls = codec->calls.size();
    out = decoder.Process(Encoded(0));
    EXPECT_EQ(codec->calls.size(), calls);
    EXPECT_EQ(out->GetFrameState(), 0);
    EXPECT_EQ(out->GetTimestamp(), 0);
    EXPECT_EQ(out->GetSequenceNumber(), 41);
    EXPECT_FALSE(out->HasPlaybackTick());
    EXPECT_EQ(SamplesOf(out), Filled(320, 0));
}

TEST(AudioDecoderProcessor, OtherItemsBecomeEmptyFramesAndSenderStatusPasses)
{
    auto codec = std::make_shared<FakeCodec>();
    AudioDecoderProcessor decoder(codec, 320);
    const DataPtr status = std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(true);
    EXPECT_EQ(decoder.Process(status), status);
    // Both items are converted to DataPtr because a braced list needs elements of one type.
    for (const DataPtr& item : {DataPtr(std::make_shared<MultimediaPipeline::ControlDataEndOfStream>()),
                                DataPtr(std::make_shared<MultimediaPipeline::ControlDataReset>(true))}) {
        const DataPtr out = decoder.Process(item);
        ASSERT_EQ(out->GetKind(), 6);
        EXPECT_EQ(out->GetFrameState(), 0);
        EXPECT_EQ(out->GetSequenceNumber(), 0);
        EXPECT_EQ(SamplesOf(out), Filled(320, 0));
    }
    EXPECT_TRUE(codec->calls.empty());
}

// A packet the codec cannot decode is concealed in its place; where concealment fails too, or the
// codec writes less than the frame, the rest is silence, never what the heap held.
TEST(AudioDecoderProcessor, FailuresGiveConcealmentOrSilence)
{
    // results are handed to the codec in order and calls is how many of them the decoder may use:
    // a second call means that it tried concealment after the first one failed.
    struct Case {
        const char* name;
        int variant;
        std::vector<int> results;
        size_t written;
        std::vector<int16_t> expected;
        size_t calls;
    };
    // The samples of a packet half as long as the frame: 160 decoded ones, then 160 zeros.
    std::vector<int16_t> half = Filled(160, 1000);
    half.resize(320, 0);
    const std::vector<Case> cases = {
        {"opus fails, concealment works", 0, {0, 1}, 320, Filled(320, 1000), 2},
        {"opus fails twice", 0, {0, 0}, 320, Filled(320, 0), 2},
        {"speex corrupt, concealment works", 1, {-2, 0}, 320, Filled(320, 1000), 2},
        {"speex refused size writes nothing", 1, {0}, 0, Filled(320, 0), 1},
        {"shorter packet", 0, {1}, 160, half, 1},
    };
    for (const Case& c : cases) {
        auto codec = std::make_shared<FakeCodec>(c.variant);
        codec->results = c.results;
        codec->written = c.written;
        AudioDecoderProcessor decoder(codec, 320);
        // In the case that fails twice the codec has written 1000 into the buffer both times, yet
        // silence is expected: output of a failed call must be cleared. In the cases with a short
        // or empty write, zeros have to be put where the codec wrote nothing.
        const DataPtr out = decoder.Process(Encoded(1));
        EXPECT_EQ(out->GetFrameState(), 1) << c.name;
        EXPECT_EQ(SamplesOf(out), c.expected) << c.name;
        EXPECT_EQ(codec->calls.size(), c.calls) << c.name;
    }
}

// The description is passed by reference because the factory fills it in, and the caller needs it
// to make the matching decoder. The returned pointer is null if the factory made nothing.
std::shared_ptr<rdmultimedia::IAudioCodec> Encoder(int type, const std::any& init, std::shared_ptr<rdhelper::BCommand>& description)
{
    std::shared_ptr<rdmultimedia::IAudioCodec> codec;
    rdmultimedia::CreateAudioCodec(codec, description, type, init);
    return codec;
}

// Both codecs end to end in filters: a chirp's frames through encoder and decoder steps.
TEST(AudioCodecProcessors, AChirpPassesTheEncoderAndDecoderFilters)
{
    rdmultimedia::OpusInitData opus;
    opus.frameSize = 320;
    opus.sampleRate = 16000;
    opus.channels = 1;
    opus.quality = 30000;
    opus.framesPerPacket = 1;
    opus.inbandFec = true;
    struct Case {
        int type;
        std::any init;
        uint32_t samples;
    };
    // Type 6 takes its settings as OpusInitData, type 1 the frames per packet as an int. Four
    // frames of 320 samples make the 1280 samples of the second case.
    for (const Case& c : {Case{6, opus, 320}, Case{1, 4, 1280}}) {
        auto description = std::make_shared<rdhelper::BCommand>(84);
        const auto encoderCodec = Encoder(c.type, c.init, description);
        std::shared_ptr<rdmultimedia::IAudioCodec> decoderCodec;
        rdmultimedia::CreateAudioCodecFromDescription(decoderCodec, description);
        ASSERT_NE(decoderCodec, nullptr);

        MultimediaPipeline::DelegatingFilter encoder(std::make_shared<AudioEncoderProcessor>(encoderCodec));
        MultimediaPipeline::DelegatingFilter decoder(std::make_shared<AudioDecoderProcessor>(decoderCodec, int(c.samples)));
        rdtest::CollectingPort encoded, decoded;
        encoder.SetOutput(encoded.port);
        decoder.SetOutput(decoded.port);

        // 50 * 320 = 16000 samples and 13 * 1280 = 16640, about one second at 16000 Hz and a whole
        // number of packets in both cases.
        const std::vector<int16_t> chirp = rdtest::media::Chirp(16000, c.samples * (c.type == 6 ? 50 : 13));
        for (size_t at = 0; at + c.samples <= chirp.size(); at += c.samples) {
            auto frame = AudioFrameMonoPCMInt16::Create(16000, c.samples);
            std::copy(chirp.begin() + long(at), chirp.begin() + long(at + c.samples), frame->SampleData());
            encoder.Process(frame);
        }
        std::vector<int16_t> heard;
        for (const DataPtr& item : encoded.items) {
            ASSERT_EQ(item->GetKind(), 8);
            // The encoder leaves the state at 0, for which the decoder would give silence without
            // asking the codec.
            item->SetFrameState(1);
            decoder.Process(item);
        }
        for (const DataPtr& item : decoded.items) {
            const std::vector<int16_t> samples = SamplesOf(item);
            ASSERT_EQ(samples.size(), c.samples);
            heard.insert(heard.end(), samples.begin(), samples.end());
        }
        // A lossy codec changes and delays the signal, so the samples cannot be compared one by
        // one.
        EXPECT_GT(rdtest::media::BestCorrelation(chirp, heard, 800, 1600), 0.9) << c.type;

        // A lost packet and error correction from the next one, as the jitter buffer asks.
        auto lost = std::make_shared<AudioFrameEncoded>();
        lost->SetFrameState(2);
        decoder.Process(lost);
        encoded.items.back()->SetFrameState(1);
        static_cast<AudioFrameEncoded&>(*encoded.items.back()).SetDecodeFromNextPacket(1);
        decoder.Process(encoded.items.back());
        // Both requests must have given a frame: playback needs one for every packet, lost or not.
        ASSERT_EQ(decoded.items.size(), encoded.items.size() + 2);
        for (size_t i = decoded.items.size() - 2; i < decoded.items.size(); ++i) {
            EXPECT_EQ(decoded.items[i]->GetFrameState(), 1);
            EXPECT_EQ(SamplesOf(decoded.items[i]).size(), c.samples);
        }
    }
}

} // namespace
