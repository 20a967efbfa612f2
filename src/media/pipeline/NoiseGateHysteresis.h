// The voice sender's noise gate: silences the microphone between utterances before the encoder.
// Every sample's level drives a four-state gate with a hysteresis band (opens above the upper
// threshold after the attack count, closes below the lower one after the release count); a
// 25 ms look-ahead line delays the signal so the start of speech passes while the gain ramps.
// Frames that began and ended closed are dropped, and sender-status items bracket the speech.
// The thresholds come from "MultiMedia\NoiseGateThresholdV3" or, with "MultiMedia\AudioAutoNoisegate",
// from the threshold selector. No allocation per sample: the delay line and the selector's window
// have fixed sizes. Always owned by a shared pointer (its settings handlers hold a weak one).
#pragma once

#include "media/audio/AudioLevelMeter.h"
#include "media/pipeline/FilterInterfaces.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace rdmultimedia {

class AudioFrameMonoPCMInt16;
class IThresholdSelector;

class NoiseGateHysteresis : public MultimediaPipeline::IFilter,
                            public std::enable_shared_from_this<NoiseGateHysteresis> {
public:
    enum GateState : int32_t { kOpen = 1, kRelease = 2, kAttack = 3, kClosed = 4 };

    static constexpr uint32_t kDelayMs = 25;
    static constexpr uint32_t kReleaseMs = 300;
    static constexpr uint32_t kAttackMs = 50;
    static constexpr int32_t kFramesPerRatioLine = 3000;

    explicit NoiseGateHysteresis(uint32_t sampleRate);
    ~NoiseGateHysteresis() override;
    NoiseGateHysteresis(const NoiseGateHysteresis&) = delete;
    NoiseGateHysteresis& operator=(const NoiseGateHysteresis&) = delete;

    // Subscribes to the automatic-threshold and threshold settings and applies their values;
    // throws std::bad_weak_ptr unless the gate is owned by a shared pointer.
    void ConnectSettings();
    void SetForceOpen(bool forceOpen) { m_ForceOpen.store(forceOpen, std::memory_order_relaxed); }
    float GetThresholdMeterLevel() const { return m_ThresholdMeter.load(std::memory_order_relaxed); }
    float GetInputMeterLevel() const { return m_InputMeter.load(std::memory_order_relaxed); }

    void Process(const MultimediaPipeline::DataPtr& item) override;
    void SetOutput(const std::shared_ptr<MultimediaPipeline::PipeInputPort>& port) override { m_Output = port; }
    void Reset() override {}

    void OnAutoNoisegateChanged(bool enabled);
    void OnThresholdChanged(int32_t threshold);

    int32_t GetState() const { return m_State; }
    float GetGain() const { return m_Gain; }
    float GetLowerThreshold() const { return m_LowerThreshold.load(std::memory_order_relaxed); }
    float GetUpperThreshold() const { return m_UpperThreshold.load(std::memory_order_relaxed); }
    int32_t GetOpenFrameCount() const { return m_OpenFrames; }
    int32_t GetOtherFrameCount() const { return m_OtherFrames; }
    uint32_t GetDelayCapacity() const { return m_DelayCapacity; }
    uint32_t GetReleaseLength() const { return m_ReleaseLength; }
    uint32_t GetAttackLength() const { return m_AttackLength; }

private:
    void ProcessFrame(const MultimediaPipeline::DataPtr& item, AudioFrameMonoPCMInt16& frame);
    void UpdateGateState(float level);
    int16_t ApplyGain(int16_t sample);
    void Push(const MultimediaPipeline::DataPtr& item) const;

    int32_t m_State = kClosed;
    // Taken as closed before the first frame, so that a first frame passed on is announced: the
    // pipes behind learn that the sender is active, and the end of a talk that starts with the
    // capture reaches the partners.
    bool m_Closed = true;
    AudioLevelMeter m_Estimator;
    std::unique_ptr<IThresholdSelector> m_Selector;
    std::atomic<float> m_UpperThreshold{20.0f};
    std::atomic<float> m_LowerThreshold{20.0f};
    int32_t m_AttackCount = 0;
    int32_t m_ReleaseCount = 0;
    float m_Gain = 1.0f;
    std::atomic<bool> m_AutoThreshold{false};
    int32_t m_OtherFrames = 0;
    int32_t m_OpenFrames = 0;
    // The delay line: a ring of fixed capacity, filled once and then one in, one out.
    std::unique_ptr<int16_t[]> m_Delay;
    const uint32_t m_DelayCapacity;
    uint32_t m_DelayFill = 0;
    uint32_t m_DelayNext = 0;
    const uint32_t m_ReleaseLength;
    const uint32_t m_AttackLength;
    std::shared_ptr<MultimediaPipeline::PipeInputPort> m_Output;
    std::atomic<bool> m_ForceOpen{false};
    std::atomic<float> m_ThresholdMeter{0.0f};
    std::atomic<float> m_InputMeter{0.0f};
    boost::signals2::scoped_connection m_AutoConnection;
    boost::signals2::scoped_connection m_ThresholdConnection;
};

} // namespace rdmultimedia
