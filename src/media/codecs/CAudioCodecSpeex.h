// The Speex codec of voice version 1: 16 kHz mono 16-bit voice in the wideband mode, several
// 20 ms frames to a packet. The encoder takes its tuning from the user's settings and describes
// itself in a type-41 command; the decoder takes the same values from that command.
#pragma once

#include "media/codecs/IAudioCodec.h"

#include <cstdint>
#include <memory>

struct SpeexBits;

namespace rdmultimedia {

class CAudioCodecSpeex final : public IAudioCodec {
public:
    static constexpr uint8_t kDescriptionType = 41;

    // An encoder: `framesPerPacket` 0 takes "MultiMedia\AudioSpxFpp". Replaces `description`
    // with the command it makes.
    CAudioCodecSpeex(int framesPerPacket, std::shared_ptr<rdhelper::BCommand>& description);
    // A decoder from a received description.
    explicit CAudioCodecSpeex(const rdhelper::BCommand& description);
    ~CAudioCodecSpeex() override;
    CAudioCodecSpeex(const CAudioCodecSpeex&) = delete;
    CAudioCodecSpeex& operator=(const CAudioCodecSpeex&) = delete;

    const AudioFormat* GetAudioFormat() override { return &m_Format; }
    // Encoder: `framesPerPacket` frames in, the bytes written out. Decoder: the library's result
    // of the last frame (0 decoded); 0 also when the output cannot hold the packet.
    int Process(const void* input, void* output, int inputBytes, unsigned outputCapacityBytes, bool flag) override;
    int GetFramesPerPacket() override { return m_FramesPerPacket; }
    int GetFrameSize() override { return m_FrameSize; }
    // The decoder's voice activity, 0 to 100; 0 for an encoder.
    int GetStatus() override;
    bool IsSameConfiguration(const std::shared_ptr<rdhelper::BCommand>& description) override;

    int32_t GetPcmBytesPerPacket() const { return pcmBytesPerPacket; }
    int32_t GetBitRateSetting() const { return m_BitRateSetting; }
    int32_t GetQuality() const { return m_Quality; }
    int32_t GetVbr() const { return m_Vbr; }
    // The library state, for reading back what it was asked for.
    void* GetState() const { return m_State; }

private:
    void ComputePcmBytesPerPacket();
    int Decode(const void* input, int16_t* output, int inputBytes, unsigned outputCapacityBytes, bool lost);
    int Encode(const void* input, void* output, int inputBytes, unsigned outputCapacityBytes);

    AudioFormat m_Format;
    std::unique_ptr<SpeexBits> m_Bits;
    void* m_State = nullptr;
    int32_t m_FrameSize = 0;
    int32_t m_FramesPerPacket = 0;
    int32_t m_BitRateSetting = 0;
    int32_t m_Complexity = 0;
    int32_t m_Quality = 0;
    int32_t m_Vbr = 0;
    int32_t m_Vad = 0;
    int32_t m_Dtx = 0;
};

} // namespace rdmultimedia
