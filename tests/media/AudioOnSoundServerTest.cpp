// The audio unit and the device model on the PulseAudio system against a sound server of the
// test's own: a sink loaded while the unit runs appears in the device model through the server's
// events, unloading the sink the unit plays on moves it to the default with one line, and a
// server killed and started again is taken up again by the device model. Skipped where
// pulseaudio is not installed.
#include "media/audio/AudioDevice.h"
#include "media/audio/AudioUnitImpl.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "platform/audio/PulseAudioSystem.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>

namespace {

using rdmultimedia::AudioDevice;
using rdmultimedia::AudioDeviceIdentifier;

// The model's main thread: work posted from the sound system's thread, run by the test.
class PostedWork {
public:
    AudioDevice::Poster Poster()
    {
        return [this](std::function<void()> work) {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_work.push_back(std::move(work));
        };
    }
    void Run()
    {
        for (;;) {
            std::function<void()> work;
            {
                const std::lock_guard<std::mutex> lock(m_lock);
                if (m_work.empty())
                    return;
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
        }
    }

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_work;
};

class AudioOnSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rdtest::PrivateSoundServer::Available())
            GTEST_SKIP() << "pulseaudio is not installed";
        const std::string failure = m_server.Start();
        ASSERT_TRUE(failure.empty()) << failure;
        auto connection = rdplatform::PulseAudioSystem::Connect(std::chrono::seconds(10));
        ASSERT_TRUE(connection.status.Ok()) << connection.status.text;
        m_system = connection.system;
        rdplatform::SetProcessAudioSystem(m_system);
        AudioDevice::Options options;
        options.scope = AudioDevice::Scope::Output;
        options.defaultsName = AudioDevice::kPlaybackDefaultsKey;
        options.system = m_system;
        options.defaults = &m_defaults;
        options.post = m_posted.Poster();
        m_model = AudioDevice::Create(options);
    }
    void TearDown() override
    {
        m_model.reset();
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    }
    bool Listed(const std::string& uid)
    {
        m_posted.Run();
        const auto& devices = m_model->devices();
        return std::any_of(devices.begin(), devices.end(), [&](const AudioDevice::Entry& e) { return e.deviceUUID == uid; });
    }
    std::size_t OutputBusLines()
    {
        std::size_t count = 0;
        for (const std::string& line : m_log.Lines())
            count += line.find("AudioUnit SetCurrentDevice") != std::string::npos &&
                     line.find("for OutputBus") != std::string::npos;
        return count;
    }

    rdtest::LogCapture m_log{0};
    rdtest::PrivateSoundServer m_server{{"speaker", "line"}};
    std::shared_ptr<rdplatform::PulseAudioSystem> m_system;
    rdplatform::UserDefaults m_defaults;
    PostedWork m_posted;
    std::shared_ptr<AudioDevice> m_model;
};

TEST_F(AudioOnSoundServerTest, ASinkLoadedWhileTheUnitRunsIsListedAndItsUnloadingMovesTheUnitToTheDefault)
{
    ASSERT_TRUE(Listed("speaker"));
    EXPECT_FALSE(Listed("extra"));
    const auto module = m_server.LoadNullSink("extra");
    ASSERT_TRUE(module);
    ASSERT_TRUE(rdtest::Eventually([&] { return Listed("extra"); }));

    const auto unit = rdmultimedia::AudioUnitImpl::getInstance();
    unit->SetFormat({16000, 16, 1, 1});
    unit->SetFrameSize(640);
    unit->InitPlaybackRing(4096);
    unit->SetOutputDevice(AudioDeviceIdentifier("extra"));
    ASSERT_TRUE(unit->StartOutput());
    const std::size_t before = OutputBusLines();
    ASSERT_TRUE(m_server.UnloadModule(*module));
    EXPECT_TRUE(rdtest::Eventually([&] { return OutputBusLines() == before + 1; }));
    EXPECT_TRUE(rdtest::Eventually([&] { return !Listed("extra"); }));
    EXPECT_TRUE(unit->IsRunning());
    unit->StopOutput();
}

TEST_F(AudioOnSoundServerTest, ARestartedServerIsTakenUpAgainByTheDeviceModel)
{
    m_model->setSelectedDeviceUUID("line");
    m_posted.Run();
    ASSERT_EQ(m_model->selectedDeviceUUID(), "line");
    m_server.Kill();
    ASSERT_TRUE(rdtest::Eventually([&] { return !Listed("line"); }));
    EXPECT_EQ(m_model->selectedDeviceUUID(), "DefaultOutputDevice");

    const std::string failure = m_server.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(rdtest::Eventually([&] { return Listed("line") && Listed("speaker"); }));
    // The stored choice is still the user's: chosen again, it is taken.
    m_posted.Run();
    m_model->setSelectedDeviceUUID("line");
    m_posted.Run();
    EXPECT_EQ(m_model->selectedDeviceUUID(), "line");
}

} // namespace
