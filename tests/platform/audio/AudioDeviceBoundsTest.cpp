// A sound server is another process: the device list it gives is kept bounded in length and in its
// texts, cut where a character starts.
#include "platform/audio/AudioChecks.h"

#include <gtest/gtest.h>

namespace {

using rdplatform::AudioDevice;

AudioDevice Device(std::string uid, std::string name)
{
    return {std::move(uid), std::move(name), "-", rdplatform::AudioDirection::Output, false};
}

TEST(AudioDeviceBounds, AListHoldsAtMostItsBoundAndTextsAreCutAtACharactersStart)
{
    std::vector<AudioDevice> devices;
    for (size_t i = 0; i < rdplatform::kMaxAudioDevices + 10; ++i)
        rdplatform::AddBoundedDevice(devices, Device("sink" + std::to_string(i), "Sink"));
    ASSERT_EQ(devices.size(), rdplatform::kMaxAudioDevices);
    EXPECT_EQ(devices.back().uid, "sink" + std::to_string(rdplatform::kMaxAudioDevices - 1));

    devices.clear();
    // 255 ASCII bytes and a two-byte character straddling the bound: the whole character goes.
    std::string name(rdplatform::kMaxAudioDeviceText - 1, 'a');
    name += "\xC3\xA9 and more";
    rdplatform::AddBoundedDevice(devices, Device("long-name", name));
    rdplatform::AddBoundedDevice(devices, Device(std::string(rdplatform::kMaxAudioDeviceText + 1, 'u'), "x"));
    rdplatform::AddBoundedDevice(devices, Device(std::string(rdplatform::kMaxAudioDeviceText, 'u'), "x"));
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, std::string(rdplatform::kMaxAudioDeviceText - 1, 'a'));
    EXPECT_EQ(devices[1].uid.size(), rdplatform::kMaxAudioDeviceText);
}

} // namespace
