// Converts the sample rate of interleaved 16-bit PCM from one sample buffer into another with
// SpeexDSP's resampler. The remote-audio player and capture processor keep their sound in such
// buffers. One resampler state is kept and re-targeted when the input rate changes; the work
// arrays grow only when an input larger than any before arrives. No lock: the owning buffer's
// user serialises the calls.
#pragma once

#include <cstdint>
#include <memory>

struct SpeexResamplerState_;

namespace rdmultimedia {

class CPCMAudioData;

class ISamplerateConverter {
public:
    virtual ~ISamplerateConverter() = default;
    // Moves everything the input holds into the output at the converter's rate; returns the
    // samples (all channels) handed on, 0 on failure.
    virtual int Convert(CPCMAudioData& input, CPCMAudioData& output) = 0;
};

class CSamplerateConverterSpeex : public ISamplerateConverter {
public:
    static constexpr uint32_t kInitialCapacity = 12000;
    static constexpr int kQuality = 5;

    CSamplerateConverterSpeex(int32_t outputRate, uint32_t channels);
    ~CSamplerateConverterSpeex() override;
    CSamplerateConverterSpeex(const CSamplerateConverterSpeex&) = delete;
    CSamplerateConverterSpeex& operator=(const CSamplerateConverterSpeex&) = delete;

    int Convert(CPCMAudioData& input, CPCMAudioData& output) override;

    uint32_t GetCapacity() const { return m_Capacity; }
    bool HasResampler() const { return m_State != nullptr; }
    // The rates the resampler state converts between; (0, 0) without a state.
    void GetRates(uint32_t& inputRate, uint32_t& outputRate) const;
    // The state itself, so that a caller can tell a re-targeted state from a new one.
    const void* GetResamplerIdentity() const { return m_State; }

private:
    void Grow(uint32_t samples);
    void GrowOutput(uint32_t samples);
    uint32_t Resample(uint32_t count, uint32_t inputRate);

    const uint32_t m_Channels;
    const int32_t m_OutputRate;
    SpeexResamplerState_* m_State = nullptr;
    std::shared_ptr<int16_t[]> m_InputSamples;
    std::shared_ptr<int16_t[]> m_OutputSamples;
    uint32_t m_Capacity = 0;
    uint32_t m_OutputCapacity = 0;
};

} // namespace rdmultimedia
