/*
 * Gates mono voice frames in place, sample by sample. Process hands audio to ProcessFrame, which
 * measures each sample, lets UpdateGateState move the gate by that level and has ApplyGain put a
 * delayed, scaled sample in its place. The gate's state at the start and end of the frame then
 * decides whether the frame goes on and whether a sender status goes ahead of it. State, counters,
 * gain and delay line carry over between frames, so frames must come one at a time and in order.
 * Settings handlers reach this work through atomics, apart from the selector's reset.
 */
#include "media/pipeline/NoiseGateHysteresis.h"

#include "core/Logging.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/codecs/ThresholdSelectorHist.h"
#include "media/pipeline/PipeInterfaces.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace rdmultimedia {

namespace {

namespace K = rdshared::UserSettingsKeys;

// Half of the 7.0 that OnThresholdChanged puts between its thresholds, so the band is equally wide
// in both modes.
constexpr float kBandHalfWidth = 3.5f;
// The meters show level / 55 - 0.63: they leave zero at a level of about 34.7 and reach 1 at about
// 89.7.
constexpr float kMeterRange = 55.0f;
constexpr float kMeterOffset = 0.63f;
constexpr float kMinThresholdMeter = 0.05f;

// At least one sample each: a rate below 1 kHz would otherwise give an empty line and ramps
// of no length.
uint32_t SamplesOf(uint32_t sampleRate, uint32_t milliseconds) { return std::max(sampleRate / 1000 * milliseconds, 1u); }

} // namespace

// At 48 kHz the delay line holds 1200 samples, the release takes 14400 and the attack 2400.
NoiseGateHysteresis::NoiseGateHysteresis(uint32_t sampleRate)
    : m_Estimator(sampleRate), m_Selector(std::make_unique<ThresholdSelectorHist>()),
      m_Delay(new int16_t[SamplesOf(sampleRate, kDelayMs)]), m_DelayCapacity(SamplesOf(sampleRate, kDelayMs)),
      m_ReleaseLength(SamplesOf(sampleRate, kReleaseMs)), m_AttackLength(SamplesOf(sampleRate, kAttackMs))
{
}

NoiseGateHysteresis::~NoiseGateHysteresis() = default;

void NoiseGateHysteresis::ConnectSettings()
{
    const std::weak_ptr<NoiseGateHysteresis> weak = shared_from_this();
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return;
    // The change signals carry the previous value: the handlers read the one now in force.
    const std::weak_ptr<rdshared::UserSettings> source = settings;
    // Subscribed before the value is read, so a change between the two steps is not lost; at worst
    // one value is applied twice.
    m_AutoConnection = settings->ConnectChanged(
        K::MultiMedia_AudioAutoNoisegate, rdhelper::BoolChangedSlot([weak, source](const std::wstring& key, bool) {
            const auto self = weak.lock();
            const auto current = source.lock();
            if (self && current)
                self->OnAutoNoisegateChanged(current->GetBool(key));
        }));
    OnAutoNoisegateChanged(settings->GetBool(K::MultiMedia_AudioAutoNoisegate));
    m_ThresholdConnection = settings->ConnectChanged(
        K::MultiMedia_NoiseGateThresholdV3, rdhelper::IntChangedSlot([weak, source](const std::wstring& key, int32_t) {
            const auto self = weak.lock();
            const auto current = source.lock();
            if (self && current)
                self->OnThresholdChanged(current->GetInt(key));
        }));
    OnThresholdChanged(settings->GetInt(K::MultiMedia_NoiseGateThresholdV3));
}

// Only a switch from off to on resets the selector; a repeated enable keeps what it has gathered.
void NoiseGateHysteresis::OnAutoNoisegateChanged(bool enabled)
{
    // The selector belongs to the pipeline strand; it is reset here only while the automatic
    // threshold is off, when Process does not touch it.
    if (!m_AutoThreshold.load() && enabled)
        m_Selector->Reset();
    m_AutoThreshold.store(enabled);
}

void NoiseGateHysteresis::OnThresholdChanged(int32_t threshold)
{
    // A setting of 50 gives 45 and 52. Samples processed in automatic mode overwrite both.
    const float lower = float(threshold) * 0.9f;
    m_LowerThreshold.store(lower, std::memory_order_relaxed);
    m_UpperThreshold.store(lower + 7.0f, std::memory_order_relaxed);
}

void NoiseGateHysteresis::Push(const MultimediaPipeline::DataPtr& item) const
{
    if (m_Output)
        m_Output->Push(item);
}

void NoiseGateHysteresis::Process(const MultimediaPipeline::DataPtr& item)
{
    if (!item)
        return;
    switch (item->GetKind()) {
    case AudioFrameMonoPCMInt16::kKind:
        ProcessFrame(item, static_cast<AudioFrameMonoPCMInt16&>(*item));
        break;
    case MultimediaPipeline::DataKind::SenderStatus:
        // The meters otherwise change only at the end of a frame, so they would keep their last
        // values once the sender stops.
        if (!static_cast<const MultimediaPipeline::ControlDataSenderStatus&>(*item).GetStatus()) {
            m_ThresholdMeter.store(0.0f, std::memory_order_relaxed);
            m_InputMeter.store(0.0f, std::memory_order_relaxed);
        }
        Push(item);
        break;
    default:
        break;
    }
}

void NoiseGateHysteresis::ProcessFrame(const MultimediaPipeline::DataPtr& item, AudioFrameMonoPCMInt16& frame)
{
    const int32_t startState = m_State;
    m_Estimator.SetGain(frame.GetCaptureGain().value_or(1.0f));
    const float compensation = m_Estimator.GetGainDb();
    const bool automatic = m_AutoThreshold.load(std::memory_order_relaxed);
    int16_t* samples = frame.SampleData();
    const uint32_t count = frame.GetSampleCount();
    float lastLevel = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        // Must come before ApplyGain overwrites the sample. The level is that of the newest sample
        // while the output is an older one, which gives the gate its look-ahead.
        lastLevel = m_Estimator.ProcessSample(samples[i]);
        const float level = compensation + lastLevel;
        UpdateGateState(level);
        if (automatic) {
            // Stays true for as long as the state differs from the one at the frame's start, not
            // just at the switch. An attack that ended closed and a release that ended open do not
            // count.
            const bool changed = startState != m_State && !(startState == kAttack && m_State == kClosed) &&
                                 !(startState == kRelease && m_State == kOpen);
            const float threshold = m_Selector->AddSample(level, changed);
            m_LowerThreshold.store(threshold - kBandHalfWidth, std::memory_order_relaxed);
            m_UpperThreshold.store(threshold + kBandHalfWidth, std::memory_order_relaxed);
        }
        samples[i] = ApplyGain(samples[i]);
    }

    // The input meter leaves out the gain compensation, so it is taken off the threshold too and
    // both share one scale: an upper threshold of 52 with a compensation of 6 shows (52 - 6) / 55
    // - 0.63, about 0.21.
    const float upper = m_UpperThreshold.load(std::memory_order_relaxed);
    m_ThresholdMeter.store(std::max(kMinThresholdMeter, (upper - compensation) / kMeterRange - kMeterOffset),
                           std::memory_order_relaxed);
    m_InputMeter.store(std::max(0.0f, lastLevel / kMeterRange - kMeterOffset), std::memory_order_relaxed);

    // A frame in which the gate opens or closes still goes on whole. The status is pushed first,
    // so the output hears of an active sender before its first frame.
    const bool closedNow = startState == kClosed && m_State == kClosed;
    if (closedNow != m_Closed)
        Push(std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(!closedNow));
    m_Closed = closedNow;
    if (!closedNow)
        Push(item);

    if (m_State == kOpen)
        ++m_OpenFrames;
    else
        ++m_OtherFrames;
    if ((m_OpenFrames + m_OtherFrames) % kFramesPerRatioLine == 0) {
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"VoIP: Noisegate ratio %1% , %2%") % m_OtherFrames % m_OpenFrames);
        m_OpenFrames = 0;
        m_OtherFrames = 0;
    }
}

// Levels inside the band change neither state nor counters, so a count resumes after a pause and
// only a level beyond the opposite threshold clears it. With an attack length of 2400, 2401 loud
// samples are spent in attack and the next one opens the gate. Both counts start at zero, so quiet
// samples right after construction pass through release before the gate is closed.
void NoiseGateHysteresis::UpdateGateState(float level)
{
    if (m_ForceOpen.load(std::memory_order_relaxed)) {
        m_State = kOpen;
    } else if (level < m_LowerThreshold.load(std::memory_order_relaxed)) {
        m_AttackCount = 0;
        if (uint32_t(m_ReleaseCount) > m_ReleaseLength) {
            m_State = kClosed;
        } else {
            ++m_ReleaseCount;
            m_State = kRelease;
        }
    } else if (level > m_UpperThreshold.load(std::memory_order_relaxed)) {
        m_ReleaseCount = 0;
        if (uint32_t(m_AttackCount) > m_AttackLength) {
            m_State = kOpen;
        } else {
            ++m_AttackCount;
            m_State = kAttack;
        }
    }
}

// Stores the sample in every state, so the line already holds the start of speech when the gate
// reacts. With 1200 slots the first 1199 calls yield silence and the next one yields the first
// sample; by then an attack that began with that sample at gain 0 has reached about 0.5.
int16_t NoiseGateHysteresis::ApplyGain(int16_t sample)
{
    int16_t delayed = 0;
    if (m_DelayFill < m_DelayCapacity) {
        m_Delay[(m_DelayNext + m_DelayFill) % m_DelayCapacity] = sample;
        ++m_DelayFill;
        // The line is full now: its oldest sample leaves at once, so the delay is capacity − 1.
        if (m_DelayFill == m_DelayCapacity) {
            delayed = m_Delay[m_DelayNext];
            m_DelayNext = (m_DelayNext + 1) % m_DelayCapacity;
            --m_DelayFill;
        }
    }
    switch (m_State) {
    case kOpen:
        m_Gain = 1.0f;
        return delayed;
    case kRelease:
        m_Gain = std::max(0.0f, m_Gain - 1.0f / float(m_ReleaseLength));
        break;
    case kAttack:
        m_Gain = std::min(1.0f, m_Gain + 1.0f / float(m_AttackLength));
        break;
    case kClosed:
        m_Gain = 0.0f;
        return 0;
    default:
        break;
    }
    // The gain stays within 0 and 1, so the product fits 16 bits.
    return int16_t(float(delayed) * m_Gain);
}

} // namespace rdmultimedia
