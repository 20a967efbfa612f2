// Ducks the computer's own sound on its way to the partner while a control signal from elsewhere
// (the side chain: the voice receiver reports an active sender) is active: the gain ramps down
// over the attack time, the block is muted while the side chain stays active, and ramps back up
// over the release time once it is quiet. Works in place, sample by sample, and allocates nothing.
#pragma once

#include "media/audio/AudioFormat.h"

#include <atomic>
#include <cstdint>

namespace rdmultimedia {

class IAudioDynamicControl {
public:
    virtual ~IAudioDynamicControl() = default;
    virtual void Process(int16_t* samples, unsigned count) = 0;
    virtual void SetSideChain(bool active) = 0;
};

class CSidechainGate : public IAudioDynamicControl {
public:
    enum State : int32_t { kOpen = 1, kClosing = 2, kOpening = 3, kClosed = 4, kBypassed = 5 };

    // The settings are read here, once. frameLength counts samples per channel.
    CSidechainGate(const AudioFormat& format, uint32_t frameLength);

    // Blocks longer than ten frames pass untouched.
    void Process(int16_t* samples, unsigned count) override;
    // Set on the voice receiver's thread while Process runs on another.
    void SetSideChain(bool active) override { m_SideChain.store(active, std::memory_order_relaxed); }

    int32_t GetState() const { return m_State; }
    float GetGain() const { return m_Gain; }
    float GetAttenuation() const { return m_Attenuation; }
    uint32_t GetMaxSamples() const { return m_MaxSamples; }

private:
    void Step(bool sideChain);

    int32_t m_State;
    float m_Gain = 1.0f;
    float m_Attenuation;
    int32_t m_AttackMs;
    int32_t m_AttackCount = 0;
    int32_t m_ReleaseMs;
    int32_t m_ReleaseCount = 0;
    uint32_t m_SamplesPerMs;
    uint32_t m_MaxSamples;
    std::atomic<bool> m_SideChain{false};
};

} // namespace rdmultimedia
