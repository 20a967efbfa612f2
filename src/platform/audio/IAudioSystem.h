// The machine's sound devices as the voice unit, the playback queues and the device model use
// them: the devices and the defaults, one full-duplex float stream for voice, and output queues
// of 16-bit PCM that pull their blocks. Three implementations: PulseAudio (the program's), a fake
// that the test thread drives on the test clock, and WAV files (tests, and machines without a
// sound server). Nothing here logs: every call gives a status with a text, the caller writes it.
//
// Callbacks of a stream (capture, render, pull) run on the implementation's one audio thread and
// must not block; events (device changes, a stream that moved or failed) come on another thread,
// from which every call of this interface may be made. Device names and status texts may come
// from the sound server: they pass the log's cleaning before a line holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rdplatform {

enum class AudioStatusCode : int32_t {
    Ok = 0,
    InvalidDevice = 1,    // the UID names no device of that direction
    InvalidFormat = 2,    // 0 Hz, 0 channels, or samples other than the stream's kind takes
    InvalidBlockSize = 3, // 0, not whole frames, or any of its low three bits set
    NoServer = 4,         // no sound server answers
    ServerGone = 5,       // the server went away; its streams are dead
    Failed = 6,           // anything else the back end refused; the text says what
};

// "Ok", "InvalidDevice", ... : the code's name for status lines.
const char* AudioStatusName(AudioStatusCode code);

struct AudioStatus {
    AudioStatusCode code = AudioStatusCode::Ok;
    std::string text; // what went wrong, empty when Ok

    bool Ok() const { return code == AudioStatusCode::Ok; }
    static AudioStatus NoError() { return {}; }
    static AudioStatus Error(AudioStatusCode code, std::string text) { return {code, std::move(text)}; }
};

enum class AudioDirection : uint8_t { Input = 1, Output = 2 };

struct AudioDevice {
    std::string uid;          // stable while the device exists and across restarts (the sink or source name)
    std::string name;         // for people
    std::string manufacturer; // "-" when unknown
    AudioDirection direction = AudioDirection::Output;
    bool monitor = false;     // an input that records what an output plays

    bool operator==(const AudioDevice& other) const = default;
};

// UIDs that every implementation takes for whatever device is the default at the time.
inline constexpr const char* kDefaultInputUid = "@DEFAULT_SOURCE@";
inline constexpr const char* kDefaultOutputUid = "@DEFAULT_SINK@";

// Interleaved signed 16-bit PCM, native endian, for output queues.
struct AudioFormat {
    uint32_t sampleRate = 0;
    uint32_t bitsPerSample = 0;
    uint32_t channels = 0;

    uint32_t BytesPerFrame() const { return channels * bitsPerSample / 8; }
    bool operator==(const AudioFormat& other) const = default;
};

struct AudioDeviceResult {
    AudioStatus status;
    AudioDevice device;
};

struct AudioDeviceListResult {
    AudioStatus status;
    std::vector<AudioDevice> devices;
};

// What changed among the devices. ServerLost and ServerBack come with no device; after
// ServerBack the devices of the new server are announced as Added.
struct AudioDeviceEvent {
    enum class Kind : uint8_t { Added, Removed, DefaultChanged, ServerLost, ServerBack };
    Kind kind = Kind::Added;
    AudioDevice device; // for DefaultChanged: the new default of device.direction
};

// What happened to one stream. Moved: one side now plays on (or records from) `device`, because
// its device went away. Failed ends the stream for good (status says why). InputEnded: a file
// input was read to its end.
struct AudioStreamEvent {
    enum class Kind : uint8_t { Started, Stopped, Moved, Failed, InputEnded };
    Kind kind = Kind::Started;
    AudioDevice device;
    AudioStatus status;
};

enum class AudioStreamState : uint8_t { Opened, Running, Stopped, Failed };

// A handler stays connected while its connection lives (or until Disconnect). Cutting it waits
// for a call of the handler under way on another thread, so its owner may go right after; the
// cut must not be made while holding a lock the handler takes.
class AudioConnection {
public:
    AudioConnection() = default;
    explicit AudioConnection(std::shared_ptr<void> token) : m_token(std::move(token)) {}
    void Disconnect() { m_token.reset(); }
    bool Connected() const { return m_token != nullptr; }

private:
    std::shared_ptr<void> m_token;
};

// Interleaved float samples in [-1, 1] from the microphone: frames × channels of them.
using AudioCaptureHandler = std::function<void(const float* samples, size_t frames)>;
// Fills up to `frames` frames and returns how many it wrote; the rest is played as silence.
using AudioRenderHandler = std::function<size_t(float* samples, size_t frames)>;
// Fills one whole block of `bytes` bytes.
using AudioPullHandler = std::function<void(int16_t* samples, size_t bytes)>;
// Interleaved 16-bit samples of what an output plays: frames × channels of them.
using AudioMonitorHandler = std::function<void(const int16_t* samples, size_t frames)>;
using AudioDeviceEventHandler = std::function<void(const AudioDeviceEvent&)>;
using AudioStreamEventHandler = std::function<void(const AudioStreamEvent&)>;

// An open stream. It runs its callbacks only between Start and Stop; once its destructor
// returns, no callback of it runs any more.
class IAudioStream {
public:
    virtual ~IAudioStream() = default;

    // Begins calling the callbacks; Started follows as an event.
    virtual AudioStatus Start() = 0;
    // Ends the callbacks; when it returns none is running.
    virtual AudioStatus Stop() = 0;
    virtual AudioStreamState State() const = 0;
    // The device a side uses now (empty for a side the stream does not have).
    virtual AudioDevice Device(AudioDirection direction) const = 0;
    // Stream events; a stream that failed already raises Failed at once.
    virtual AudioConnection ConnectEvents(AudioStreamEventHandler handler) = 0;
};

struct AudioStreamResult {
    AudioStatus status;
    std::unique_ptr<IAudioStream> stream; // empty unless status is Ok
};

class IAudioSystem {
public:
    virtual ~IAudioSystem() = default;

    // The implementation's name for log lines ("PulseAudio", "file", "fake").
    virtual std::string Name() const = 0;
    // The device that kDefaultInputUid stands for now.
    virtual AudioDeviceResult DefaultInput() = 0;
    // The device that kDefaultOutputUid stands for now.
    virtual AudioDeviceResult DefaultOutput() = 0;
    // Every input and output, monitors included.
    virtual AudioDeviceListResult Devices() = 0;
    // The device of a UID (an output before an input of the same name); the default UIDs give
    // the defaults; InvalidDevice when it names nothing.
    virtual AudioDeviceResult Resolve(const std::string& uid) = 0;
    // The voice stream: capture from `inputUid` and render to `outputUid`, both at `sampleRate`
    // with `channels`, the callbacks given at most `periodFrames` frames at a time. Not started.
    virtual AudioStreamResult OpenDuplex(const std::string& inputUid, const std::string& outputUid,
                                         uint32_t sampleRate, uint32_t channels, size_t periodFrames,
                                         AudioCaptureHandler onCapture, AudioRenderHandler onRender) = 0;
    // A playback queue on `outputUid` that pulls blocks of `blockBytes` (whole frames, a multiple
    // of 8) of 16-bit PCM in `format`. Not started.
    virtual AudioStreamResult OpenOutputQueue(const std::string& outputUid, const AudioFormat& format,
                                              size_t blockBytes, AudioPullHandler pull) = 0;
    // Records what `outputUid` plays (its monitor) as 16-bit PCM in `format`, handing at most
    // `periodFrames` frames a call. InvalidDevice where the output offers no monitor, as the
    // implementations without one answer. Not started.
    virtual AudioStreamResult OpenCapture(const std::string& outputUid, const AudioFormat& format,
                                          size_t periodFrames, AudioMonitorHandler onCapture);
    // Devices added and removed, defaults changed, the server lost and back.
    virtual AudioConnection ConnectDeviceEvents(AudioDeviceEventHandler handler) = 0;
};

} // namespace rdplatform
