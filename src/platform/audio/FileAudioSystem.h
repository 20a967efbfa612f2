// An audio system of WAV files: the microphone reads one file, the voice stream renders into
// another and the output queues play into a third, each stream on a thread of its own paced by
// the monotonic clock (a test's manual clock paces it too), or as fast as possible. Tests run
// voice end to end through it; a machine without a sound server gets it with no files at all:
// the microphone is silent, what is played goes nowhere, and the voice stream still keeps time.
#pragma once

#include "platform/audio/IAudioSystem.h"

#include <filesystem>
#include <memory>

namespace rdplatform {

class FileAudioSystem : public IAudioSystem {
public:
    static constexpr const char* kInputUid = "file-input";
    static constexpr const char* kOutputUid = "file-output";

    enum class Pacing : uint8_t {
        RealTime,         // one period per period's duration
        AsFastAsPossible, // no waits; the voice stream stops tailPeriods after the input's end
    };

    struct Options {
        std::filesystem::path input;       // WAV the microphone reads (16-bit or float); empty: silence
        std::filesystem::path output;      // WAV the voice stream renders into; empty: nowhere
        std::filesystem::path queueOutput; // WAV the output queues play into; empty: nowhere
        Pacing pacing = Pacing::RealTime;
        // Periods rendered after the input's end before a fast voice stream stops, so that what
        // was captured last can come out of the playback path.
        size_t tailPeriods = 50;
        // WAV of what the output plays, which its monitor records (16-bit or float); empty: the
        // output offers no monitor
        std::filesystem::path monitorInput;
    };

    explicit FileAudioSystem(Options options);
    // Streams still open stop; the output files are complete.
    ~FileAudioSystem() override;

    std::string Name() const override { return "file"; }
    AudioDeviceResult DefaultInput() override;
    AudioDeviceResult DefaultOutput() override;
    AudioDeviceListResult Devices() override;
    AudioDeviceResult Resolve(const std::string& uid) override;
    // After the input's end the microphone gives silence (InputEnded is raised once). The input
    // file's rate and channels must be the stream's.
    AudioStreamResult OpenDuplex(const std::string& inputUid, const std::string& outputUid, uint32_t sampleRate,
                                 uint32_t channels, size_t periodFrames, AudioCaptureHandler onCapture,
                                 AudioRenderHandler onRender) override;
    AudioStreamResult OpenOutputQueue(const std::string& outputUid, const AudioFormat& format, size_t blockBytes,
                                      AudioPullHandler pull) override;
    // The output's monitor records the monitor file, then silence (a fast one stops at its end).
    // The file's rate and channels must be the stream's.
    AudioStreamResult OpenCapture(const std::string& outputUid, const AudioFormat& format, size_t periodFrames,
                                  AudioMonitorHandler onCapture) override;
    // The files never change: no event is raised.
    AudioConnection ConnectDeviceEvents(AudioDeviceEventHandler handler) override;

private:
    struct Shared;
    struct Stream;
    class Handle;

    std::shared_ptr<Shared> m_shared;
};

} // namespace rdplatform
