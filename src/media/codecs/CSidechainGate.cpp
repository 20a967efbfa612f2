/*
 * Fades sound out and back in with a state machine that advances once per interleaved sample. The
 * constructor turns the settings into a gain floor and ramp lengths. Process reads the side-chain
 * flag once per block and has Step move state and gain before each sample is scaled or muted.
 * After construction, state, gain and counters change only under Process; the flag alone is set
 * from outside.
 */
#include "media/codecs/CSidechainGate.h"

#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <algorithm>
#include <cmath>

namespace rdmultimedia {

namespace {

namespace K = rdshared::UserSettingsKeys;

struct GateSettings {
    bool bypass = false;
    int32_t attackMs = 60;
    int32_t releaseMs = 1000;
    int32_t attenuationDb = 90;
};

GateSettings ReadGateSettings()
{
    // Without user settings the defaults of the struct stand.
    GateSettings read;
    if (const auto settings = rdshared::UserSettingsInstance.Get()) {
        read.bypass = settings->GetBool(K::MultiMedia_RemoteAudioBypassGate);
        read.attackMs = settings->GetInt(K::MultiMedia_RemoteAudioAttack);
        read.releaseMs = settings->GetInt(K::MultiMedia_RemoteAudioReleaseTime);
        read.attenuationDb = settings->GetInt(K::MultiMedia_RemoteAudioAttenuation);
    }
    return read;
}

} // namespace

CSidechainGate::CSidechainGate(const AudioFormat& format, uint32_t frameLength)
{
    const GateSettings settings = ReadGateSettings();
    m_State = settings.bypass ? kBypassed : kOpen;
    // A negative setting would push the gain past 1 and the samples past their range.
    m_Attenuation = std::max(0.0f, float(1.0 - std::pow(10.0, double(settings.attenuationDb) / -20.0)));
    m_AttackMs = settings.attackMs;
    m_ReleaseMs = settings.releaseMs;
    // Both figures count interleaved samples: 48000 Hz stereo gives 96 per ms, so an attack of 60
    // ms lasts 5760 steps, and 480-sample frames give a limit of 9600.
    m_SamplesPerMs = uint32_t(uint64_t(format.sampleRate) * format.channels / 1000);
    m_MaxSamples = uint32_t(uint64_t(frameLength) * format.channels * 10);
}

void CSidechainGate::Process(int16_t* samples, unsigned count)
{
    if (count > m_MaxSamples || m_State == kBypassed)
        return;
    const bool sideChain = m_SideChain.load(std::memory_order_relaxed);
    if (m_State == kOpen && !sideChain)
        return;
    // The flag is fixed for the block, so Step could not leave kClosed here and the block is
    // cleared without it.
    if (m_State == kClosed && sideChain) {
        for (unsigned i = 0; i < count; ++i)
            samples[i] = 0;
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        Step(sideChain);
        if (m_State == kClosed)
            samples[i] = 0;
        else if (m_State == kClosing || m_State == kOpening)
            samples[i] = int16_t(std::clamp(float(samples[i]) * m_Gain, -32768.0f, 32767.0f));
    }
}

void CSidechainGate::Step(bool sideChain)
{
    const float attackSamples = float(int64_t(m_SamplesPerMs) * m_AttackMs);
    const float releaseSamples = float(int64_t(m_SamplesPerMs) * m_ReleaseMs);
    switch (m_State) {
    case kOpen:
        if (sideChain)
            m_State = kClosing;
        m_Gain = 1.0f;
        break;
    case kClosing:
        if (sideChain) {
            if (float(++m_AttackCount) > attackSamples) {
                m_AttackCount = 0;
                m_State = kClosed;
            } else {
                m_Gain -= m_Attenuation / attackSamples;
            }
        } else {
            // A ramp cut short resets its counter but keeps the gain, so the way back starts at
            // the present loudness without a jump. If the gain arrives before the count ends, the
            // limits below hold it there.
            m_AttackCount = 0;
            m_State = kOpening;
        }
        break;
    case kOpening:
        if (sideChain) {
            m_ReleaseCount = 0;
            m_State = kClosing;
        } else if (float(++m_ReleaseCount) > releaseSamples) {
            m_State = kOpen;
            m_ReleaseCount = 0;
        } else {
            m_Gain += m_Attenuation / releaseSamples;
        }
        break;
    case kClosed:
        if (!sideChain)
            m_State = kOpening;
        break;
    default:
        break;
    }
    // A ramp of no length never divides: its first count already ends it.
    if (m_Gain >= 1.0f)
        m_Gain = 1.0f;
    // The floor of the ramp: 20 dB gives an attenuation of 0.9 and a floor of 0.1. Only kClosed
    // mutes fully, and reopening climbs from this floor.
    if (m_Gain <= 1.0f - m_Attenuation)
        m_Gain = 1.0f - m_Attenuation;
}

} // namespace rdmultimedia
