// The remote-audio capture source on the fake sound system: what the default output plays
// reaches the processor's buffer (mixed down for mono), the sender's thread gets packets from it
// through the processor, and a stopped source lets go of its stream.
#include "media/AudioTestRig.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/audio/CPCMAudioData.h"
#include "media/remoteaudio/CRemoteAudioCaptureProcessor.h"
#include "media/remoteaudio/RemoteAudioCommands.h"
#include "media/remoteaudio/RemoteAudioMonitorSource.h"
#include "platform/audio/FileAudioSystem.h"
#include "platform/audio/WavFile.h"
#include "settings/UserSettingsKeys.h"
#include "support/ScratchFolder.h"

#include "ScopedUserSettings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace remote_audio_monitor_source_test {

using rdmultimedia::CPCMAudioData;
using rdmultimedia::RemoteAudioMonitorSource;

const rdplatform::AudioFormat kMonitorFormat{48000, 16, 2};

std::vector<int16_t> Stereo(size_t frames, int16_t left, int16_t right)
{
    std::vector<int16_t> samples;
    for (size_t i = 0; i < frames; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

class RemoteAudioMonitorSourceTest : public rdtest::AudioTestRig {};

TEST_F(RemoteAudioMonitorSourceTest, WhatTheOutputPlaysReachesTheBuffer)
{
    for (const uint32_t channels : {1u, 2u}) {
        const auto source = RemoteAudioMonitorSource::Open(system, channels);
        ASSERT_TRUE(source);
        system->InjectMonitor(kMonitorFormat, Stereo(960, 1000, 3000));
        CPCMAudioData buffer(channels, 48000);
        source->Capture(buffer);
        ASSERT_EQ(buffer.GetAvailable(), 960 * channels);
        std::vector<int16_t> out(buffer.GetAvailable());
        buffer.Read(out.data(), uint32_t(out.size()));
        EXPECT_EQ(out[0], channels == 1 ? 2000 : 1000);
        EXPECT_EQ(out[1], channels == 1 ? 2000 : 3000);

        source->Stop();
        EXPECT_FALSE(source->IsRunning());
        system->InjectMonitor(kMonitorFormat, Stereo(960, 1, 1));
        source->Capture(buffer); // returns at once, with nothing
        EXPECT_EQ(buffer.GetAvailable(), 0u);
    }
    EXPECT_FALSE(RemoteAudioMonitorSource::Open(system, 3));
    EXPECT_FALSE(RemoteAudioMonitorSource::Open(nullptr, 2));
}

TEST_F(RemoteAudioMonitorSourceTest, TheProcessorEncodesTheMonitorsSound)
{
    const auto processor = rdmultimedia::CRemoteAudioCaptureProcessor::Create(23);
    auto description = rdmultimedia::RemoteAudioCommands::MakeInitCommand();
    ASSERT_TRUE(processor->Init(125000, description));
    processor->SetSourceFactory(RemoteAudioMonitorSource::Factory());
    // Only once the user lets this computer's sound be sent.
    rdtest::ScopedUserSettings settings;
    EXPECT_FALSE(processor->IsCaptureSupported());
    settings.Set(rdshared::UserSettingsKeys::MultiMedia_RemoteAudioSendEnabled, true);
    ASSERT_TRUE(processor->IsCaptureSupported());

    std::atomic<bool> done{false};
    std::thread player([&] {
        const auto block = Stereo(480, 2000, -2000);
        while (!done)
            system->InjectMonitor(kMonitorFormat, block);
    });
    std::shared_ptr<rdmultimedia::CEncodedAudioData> out;
    int64_t stamp = 0;
    const int result = processor->GetEncodedData(23, out, stamp);
    done = true;
    player.join();
    EXPECT_EQ(result, rdmultimedia::IRemoteAudioCaptureProcessor::kPacketReady);
    EXPECT_EQ(out->GetFrameCount(), 23u);
    processor->Stop();
    EXPECT_EQ(processor->GetEncodedData(23, out, stamp), rdmultimedia::IRemoteAudioCaptureProcessor::kNothingReady);
}

TEST_F(RemoteAudioMonitorSourceTest, TurningSendingOffStopsACaptureAlreadyRunning)
{
    rdtest::ScopedUserSettings settings;
    settings.Set(rdshared::UserSettingsKeys::MultiMedia_RemoteAudioSendEnabled, true);
    const auto source = RemoteAudioMonitorSource::Factory()({48000, 16, 2});
    ASSERT_TRUE(source);
    CPCMAudioData buffer(2, 48000);
    system->InjectMonitor(kMonitorFormat, Stereo(480, 100, 100));
    source->Capture(buffer);
    ASSERT_EQ(buffer.GetAvailable(), 960u);

    settings.Set(rdshared::UserSettingsKeys::MultiMedia_RemoteAudioSendEnabled, false);
    EXPECT_FALSE(source->IsRunning());
    system->InjectMonitor(kMonitorFormat, Stereo(480, 100, 100));
    source->Capture(buffer);
    EXPECT_EQ(buffer.GetAvailable(), 960u) << "nothing captured after the user said no";
}

// Without a sound server: the file system's monitor file is what the output played.
TEST(RemoteAudioMonitorOnFilesTest, TheFileSystemsMonitorFeedsTheSource)
{
    rdtest::ScratchFolder folder;
    rdplatform::FileAudioSystem::Options options;
    options.monitorInput = folder.Path() / "played.wav";
    {
        rdplatform::WavWriter writer;
        ASSERT_TRUE(writer.Create(options.monitorInput, 48000, 2));
        const auto samples = Stereo(4800, 1200, -1200);
        writer.WriteInt16(samples.data(), samples.size());
    }
    options.pacing = rdplatform::FileAudioSystem::Pacing::AsFastAsPossible;
    const auto source = RemoteAudioMonitorSource::Open(std::make_shared<rdplatform::FileAudioSystem>(options), 2);
    ASSERT_TRUE(source);
    CPCMAudioData buffer(2, 48000);
    while (buffer.GetAvailable() < 9600) {
        const uint32_t before = buffer.GetAvailable();
        source->Capture(buffer);
        ASSERT_GT(buffer.GetAvailable(), before) << "the file ended early";
    }
    std::vector<int16_t> out(buffer.GetAvailable());
    buffer.Read(out.data(), uint32_t(out.size()));
    EXPECT_EQ(out[0], 1200);
    EXPECT_EQ(out[1], -1200);
    source->Stop();
}

} // namespace remote_audio_monitor_source_test
