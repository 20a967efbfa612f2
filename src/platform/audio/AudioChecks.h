// The checks of stream parameters that every implementation of the audio system makes before it
// opens anything, so that a bad format gives the same status whatever plays it.
#pragma once

#include "platform/audio/IAudioSystem.h"

namespace rdplatform {

// Rates and channel counts beyond these are no voice or music any device plays.
inline constexpr uint32_t kMaxAudioSampleRate = 384000;
inline constexpr uint32_t kMaxAudioChannels = 32;
inline constexpr size_t kMaxAudioPeriodFrames = 65536;

AudioStatus CheckDuplexParameters(uint32_t sampleRate, uint32_t channels, size_t periodFrames);
AudioStatus CheckQueueParameters(const AudioFormat& format, size_t blockBytes);

} // namespace rdplatform
