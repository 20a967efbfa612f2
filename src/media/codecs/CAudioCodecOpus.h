// The Opus codec: voice version 3 (16 kHz mono, 20 ms frames, voice application, in-band error
// correction) and remote audio (48 kHz, 2.5 ms frames, general audio). It keeps the target bit
// rate within what the program allows, checks the callers' buffer sizes and logs one in 200 of
// its library failures.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "media/codecs/IAudioCodec.h"

#include <cstdint>
#include <memory>

struct OpusEncoder;
struct OpusDecoder;

namespace rdmultimedia {

class CAudioCodecOpus final : public IAudioCodec {
public:
    static constexpr uint32_t kInitialBitRate = 8000;
    static constexpr uint32_t kMinBitRatePerChannel = 8000;
    static constexpr uint32_t kMaxBitRatePerChannel = 130000;
    // One failure message per this many failures.
    static constexpr uint32_t kErrorLogInterval = 200;

    // An encoder; writes parameters 1 to 5 into `description` when it holds a command.
    CAudioCodecOpus(const OpusInitData& init, const std::shared_ptr<rdhelper::BCommand>& description);
    // A decoder; one whose description lacks a parameter exists but is not initialised.
    explicit CAudioCodecOpus(const rdhelper::BCommand& description);
    ~CAudioCodecOpus() override;
    CAudioCodecOpus(const CAudioCodecOpus&) = delete;
    CAudioCodecOpus& operator=(const CAudioCodecOpus&) = delete;

    const AudioFormat* GetAudioFormat() override { return &m_Format; }
    // Encoder: needs the average packet size at the target rate as capacity, and the buffer must
    // hold `frameSize` bytes. Decoder: needs `frameSize` × 2 bytes; 1 decoded (all `frameSize`
    // samples written, silence after a shorter packet), 0 failed.
    int Process(const void* input, void* output, int inputBytes, unsigned outputCapacityBytes, bool flag) override;
    int GetFramesPerPacket() override { return int(m_FramesPerPacket); }
    int GetFrameSize() override { return int(m_FrameSize); }
    int GetStatus() override { return m_Initialized ? 1 : 0; }
    bool IsSameConfiguration(const std::shared_ptr<rdhelper::BCommand>& description) override;
    bool IsInbandFecEnabled() override;
    void SetPacketLossPercentage(int percent) override;

    // Limits the rate to 8000 … 130000 bit/s per channel; always 0.
    virtual int SetQuality(uint32_t bitRate);
    virtual int Encode(const int16_t* pcm, uint8_t* output);
    virtual bool Decode(int16_t* pcm, const uint8_t* data, int length, bool fec);

    uint32_t GetBitRate() const { return m_BitRate; }
    uint32_t GetFramesPerSecond() const { return m_FramesPerSecond; }

private:
    void Initialise(uint32_t frameSize, uint32_t sampleRate, uint32_t channels);
    void CountFailure(const wchar_t* format, int result);

    bool m_Initialized = false;
    uint32_t m_BitRate = 0;
    uint32_t m_FrameSize = 0;
    uint32_t m_Channels = 0;
    uint32_t m_FramesPerSecond = 0;
    OpusEncoder* m_Encoder = nullptr;
    OpusDecoder* m_Decoder = nullptr;
    AudioFormat m_Format;
    uint32_t m_FramesPerPacket = 0;
    uint32_t m_ErrorCount = 0;
    int32_t m_Application = 0;
    // A partner's frame size decides whether a decoder refuses the caller's buffer, per packet.
    rdhelper::LogRepeatLimiter m_Limiter;
};

} // namespace rdmultimedia
