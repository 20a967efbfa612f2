// Requests that every audio system refuses, each with the status it must give: UIDs that name
// nothing (or a device of the other direction), formats of 0 Hz, 0 channels or other than 16-bit
// samples, and periods and blocks that are empty, not whole frames or have low bits set.
#pragma once

#include "platform/audio/IAudioSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace rdtest {

inline void ExpectBadInputRefused(rdplatform::IAudioSystem& system)
{
    using namespace rdplatform;
    using Code = AudioStatusCode;
    const std::string in = kDefaultInputUid;
    const std::string out = kDefaultOutputUid;
    const std::string anOutput = system.DefaultOutput().device.uid;
    const std::string anInput = system.DefaultInput().device.uid;
    ASSERT_FALSE(anOutput.empty());
    ASSERT_FALSE(anInput.empty());
    const auto duplex = [&](std::string i, std::string o, uint32_t rate, uint32_t channels, size_t period) {
        return [=, &system] {
            return system.OpenDuplex(i, o, rate, channels, period, [](const float*, size_t) {},
                                     [](float*, size_t) { return size_t(0); });
        };
    };
    const auto queue = [&](std::string o, AudioFormat format, size_t block) {
        return [=, &system] { return system.OpenOutputQueue(o, format, block, [](int16_t*, size_t) {}); };
    };
    const AudioFormat stereo{48000, 16, 2};
    struct Case {
        const char* what;
        std::function<AudioStreamResult()> open;
        Code expected;
    };
    const std::vector<Case> cases = {
        {"input names nothing", duplex("no-such-device", out, 16000, 1, 320), Code::InvalidDevice},
        {"output names nothing", duplex(in, "no-such-device", 16000, 1, 320), Code::InvalidDevice},
        {"input is an output", duplex(anOutput, out, 16000, 1, 320), Code::InvalidDevice},
        {"empty output", duplex(in, "", 16000, 1, 320), Code::InvalidDevice},
        {"voice at 0 Hz", duplex(in, out, 0, 1, 320), Code::InvalidFormat},
        {"voice of 0 channels", duplex(in, out, 16000, 0, 320), Code::InvalidFormat},
        {"voice period of 0 frames", duplex(in, out, 16000, 1, 0), Code::InvalidBlockSize},
        {"queue names nothing", queue("no-such-device", stereo, 3840), Code::InvalidDevice},
        {"queue on an input", queue(anInput, stereo, 3840), Code::InvalidDevice},
        {"queue at 0 Hz", queue(out, {0, 16, 2}, 3840), Code::InvalidFormat},
        {"queue of 0 channels", queue(out, {48000, 16, 0}, 3840), Code::InvalidFormat},
        {"queue of 8-bit samples", queue(out, {48000, 8, 2}, 3840), Code::InvalidFormat},
        {"block with bit 2 set", queue(out, stereo, 3844), Code::InvalidBlockSize},
        {"block with bit 0 set", queue(out, {48000, 16, 1}, 3841), Code::InvalidBlockSize},
        {"block of 0 bytes", queue(out, stereo, 0), Code::InvalidBlockSize},
    };
    for (const auto& c : cases) {
        const AudioStreamResult result = c.open();
        EXPECT_EQ(AudioStatusName(result.status.code), std::string(AudioStatusName(c.expected))) << c.what;
        EXPECT_FALSE(result.status.text.empty()) << c.what;
        EXPECT_EQ(result.stream, nullptr) << c.what;
    }
    const AudioDeviceResult nothing = system.Resolve("no-such-device");
    EXPECT_EQ(nothing.status.code, Code::InvalidDevice);
    EXPECT_NE(nothing.status.text.find("no-such-device"), std::string::npos);
}

} // namespace rdtest
