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

// A sound server lists as many devices, with texts as long, as it likes: a device list holds at
// most this many, and a device's texts are cut to kMaxAudioDeviceText bytes (a UID that long
// names no device one can choose, so such a device is left out).
inline constexpr size_t kMaxAudioDevices = 256;
inline constexpr size_t kMaxAudioDeviceText = 256;

// Adds the device unless the list is full or its UID is too long; cuts its other texts (at a
// character's start).
void AddBoundedDevice(std::vector<AudioDevice>& devices, AudioDevice device);

} // namespace rdplatform
