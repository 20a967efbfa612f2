// The process's sound system replaced by the fake one for the length of a test, with the log
// captured: what the audio unit, the playback sink, the driver and the device model tests share.
#pragma once

#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rdtest {

class AudioTestRig : public ::testing::Test {
protected:
    AudioTestRig() { rdplatform::SetProcessAudioSystem(system); }
    ~AudioTestRig() override { rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>()); }

    // The log lines that hold `text`, from where it starts.
    std::vector<std::string> LinesWith(const std::string& text) const
    {
        std::vector<std::string> found;
        for (const std::string& line : log.Lines())
            if (const std::size_t at = line.find(text); at != std::string::npos)
                found.push_back(line.substr(at));
        return found;
    }

    LogCapture log{0};
    std::shared_ptr<rdplatform::FakeAudioSystem> system = std::make_shared<rdplatform::FakeAudioSystem>();
};

} // namespace rdtest
