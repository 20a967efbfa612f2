// The one interface of every audio encoder and decoder (Speex for voice version 1, Opus for
// version 3 and remote audio). A codec object is either an encoder or a decoder; it is made by the
// factory (AudioCodecFactory.h) and driven through Process by its one owner at a time.
#pragma once

#include "media/audio/AudioFormat.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdmultimedia {

namespace AudioCodecType {
constexpr uint32_t Speex = 1;
constexpr uint32_t Opus = 6;
} // namespace AudioCodecType

// The parameters of a codec description command.
namespace AudioCodecParam {
constexpr uint8_t CodecType = 1;
// Opus
constexpr uint8_t OpusFrameSize = 2;
constexpr uint8_t OpusChannels = 3;
constexpr uint8_t OpusSampleRate = 4;
constexpr uint8_t OpusFramesPerPacket = 5;
// Speex
constexpr uint8_t SpeexBitsPerSample = 10;
constexpr uint8_t SpeexChannels = 11;
constexpr uint8_t SpeexSampleRate = 12;
constexpr uint8_t SpeexVbr = 20;
constexpr uint8_t SpeexBitRate = 21;
constexpr uint8_t SpeexComplexity = 22;
constexpr uint8_t SpeexQuality = 23;
constexpr uint8_t SpeexVad = 24;
constexpr uint8_t SpeexDtx = 25;
constexpr uint8_t SpeexFramesPerPacket = 26;
} // namespace AudioCodecParam

class IAudioCodec {
public:
    static constexpr int32_t kEncoder = 1;
    static constexpr int32_t kDecoder = 2;

    virtual ~IAudioCodec() = default;
    virtual int GetVariant() { return variant; }
    virtual const AudioFormat* GetAudioFormat() = 0;
    // Encoder: interleaved 16-bit PCM in, the number of encoded bytes out (0 on failure).
    // Decoder: one packet in (null for a lost one), PCM out; `flag` asks for concealment or
    // error-correction decoding; the result is the codec's own (see the codec classes).
    virtual int Process(const void* input, void* output, int inputBytes, unsigned outputCapacityBytes, bool flag) = 0;
    virtual int GetFramesPerPacket() { return 0; }
    // Samples per frame of all channels.
    virtual int GetFrameSize() { return 0; }
    virtual int GetStatus() { return 0; }
    virtual bool IsSameConfiguration(const std::shared_ptr<rdhelper::BCommand>& description) = 0;
    virtual bool IsInbandFecEnabled() { return false; }
    virtual void SetPacketLossPercentage(int /*percent*/) {}

protected:
    int32_t direction = 0;
    int32_t variant = 0;
    int32_t pcmBytesPerPacket = 0;
};

// What an Opus encoder is made from.
struct OpusInitData {
    static constexpr int32_t kApplicationAudio = 1;
    static constexpr int32_t kApplicationVoice = 2;

    uint32_t frameSize = 0; // samples per frame, all channels
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t quality = 0; // bit/s
    uint32_t framesPerPacket = 0;
    int32_t application = kApplicationVoice;
    bool inbandFec = false;
};

} // namespace rdmultimedia
