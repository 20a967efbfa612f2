/*
 * Evens out the loudness of mono microphone frames by running them through one SpeexDSP state. The
 * constructor creates that state and sets its gain target and limit from the user's settings,
 * Process applies it in place, and SetAgcLevel changes the target later. Calls that set or read a
 * value go through Control, so without a state the setters leave the library alone and the getters
 * return 0.
 */
#include "media/codecs/SpeexPreprocessor.h"

#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <speex/speex_preprocess.h>

#include <algorithm>

namespace rdmultimedia {

namespace {

namespace K = rdshared::UserSettingsKeys;

constexpr int kDefaultAgcTarget = 12000;
constexpr int kDefaultAgcMaxGain = 15;

int ReadSetting(const wchar_t* key, int fallback)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetInt(key) : fallback;
}

// A refused shape leaves no state: every call on it does nothing.
void Control(SpeexPreprocessState_* state, int request, int* value)
{
    if (state)
        speex_preprocess_ctl(state, request, value);
}

} // namespace

SpeexPreprocessor::SpeexPreprocessor(int sampleRate, int frameSize)
    // The library divides by the frame size and allocates from it unchecked.
    : m_State(frameSize >= 1 && sampleRate >= 1 ? speex_preprocess_state_init(frameSize, sampleRate) : nullptr),
      m_FrameSize(frameSize)
{
    int on = 1;
    Control(m_State, SPEEX_PREPROCESS_SET_AGC, &on);
    int target = std::clamp(ReadSetting(K::MultiMedia_AudioAGCTarget, kDefaultAgcTarget), kMinAgcTarget, kMaxAgcTarget);
    Control(m_State, SPEEX_PREPROCESS_SET_AGC_TARGET, &target);
    // A stored value out of range ends at the nearest limit: 50 becomes a maximum gain of 40.
    int maxGain =
        std::clamp(ReadSetting(K::MultiMedia_AudioAGCMaxGain, kDefaultAgcMaxGain), kMinAgcMaxGain, kMaxAgcMaxGain);
    Control(m_State, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &maxGain);
}

SpeexPreprocessor::~SpeexPreprocessor()
{
    m_LevelChanged.disconnect_all_slots();
    if (m_State)
        speex_preprocess_state_destroy(m_State);
}

MultimediaPipeline::DataPtr SpeexPreprocessor::Process(const MultimediaPipeline::DataPtr& item)
{
    // The kind has to be checked first, since the static cast below checks nothing. The capture
    // gain is cleared even on a frame whose size then keeps it from being processed.
    if (item && item->GetKind() == AudioFrameMonoPCMInt16::kKind) {
        auto& frame = static_cast<AudioFrameMonoPCMInt16&>(*item);
        frame.SetCaptureGain(std::nullopt);
        // The state reads exactly its frame size: a shorter frame would be read past its end.
        if (m_State && frame.GetSampleCount() == uint32_t(m_FrameSize))
            speex_preprocess_run(m_State, frame.SampleData());
    }
    return item;
}

void SpeexPreprocessor::SetAgcLevel(int level)
{
    // Multiplied in 64 bits, as a large level would overflow int before the clamp. Level 5 gives
    // 12220; level 10 gives 24440 and is held at 22000.
    int target = int(std::clamp<int64_t>(int64_t(level) * kLevelFactor, kMinAgcTarget, kMaxAgcTarget));
    Control(m_State, SPEEX_PREPROCESS_SET_AGC_TARGET, &target);
    m_LevelChanged(level);
}

void SpeexPreprocessor::ConnectAgcLevelObserver(const std::function<void(int)>& observer)
{
    m_LevelChanged.connect(observer);
    // Firing the signal reaches observers connected earlier as well. The level is the target
    // divided back and rounded down: 12220 gives 5, the default 12000 gives 4.
    m_LevelChanged(GetAgcTarget() / kLevelFactor);
}

int SpeexPreprocessor::GetAgcTarget() const
{
    int target = 0;
    Control(m_State, SPEEX_PREPROCESS_GET_AGC_TARGET, &target);
    return target;
}

int SpeexPreprocessor::GetAgcMaxGain() const
{
    int gain = 0;
    Control(m_State, SPEEX_PREPROCESS_GET_AGC_MAX_GAIN, &gain);
    return gain;
}

} // namespace rdmultimedia
