/*
 * Stands in for a sound server on the calling thread: it keeps lists of devices and open streams,
 * and sound moves when a pump is called. Opening resolves the stream's devices, lists it and
 * returns a Handle; the pumps copy the running streams out under m_lock, release it, then run the
 * handlers under each stream's callbackLock. Locks nest in the order callbackLock, m_lock,
 * infoLock, so no callbackLock may be taken while m_lock is held. Events are raised after these
 * methods release their locks. PumpRender, InjectCapture and PumpOutputQueue share m_running, so
 * one must end before the next begins.
 */
#include "platform/audio/FakeAudioSystem.h"

#include "platform/MonotonicClock.h"
#include "platform/audio/AudioChecks.h"
#include "platform/audio/AudioStreamBase.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

namespace rdplatform {

// The state behind one handle, shared between the handle and the system's list. Start, Stop, Fail
// and closing all take callbackLock, which is not recursive, so a handler must not start, stop or
// close its own stream from inside a callback.
struct FakeAudioSystem::Stream : AudioStreamBase {
    AudioFormat format;
    size_t pullsOnStart = 0;

    // Held while a callback runs and while the stream changes state or closes.
    std::mutex callbackLock;
    FakeAudioSystem* system = nullptr; // null once closed or once the system is gone

    // A queue or monitor stream has no input, so it is matched by its output alone. infoLock
    // guards both devices, which RemoveDevice replaces when it moves a stream.
    bool Uses(const std::string& uid) const
    {
        std::lock_guard<std::mutex> lock(infoLock);
        return (duplex && input.uid == uid) || output.uid == uid;
    }

    void Raise(AudioStreamEvent::Kind kind, AudioDevice device = {}, AudioStatus status = {})
    {
        events.Raise(AudioStreamEvent{kind, std::move(device), std::move(status)});
    }

    // The first failure wins: a stream that has already failed keeps its first status and raises
    // no second event. Taking callbackLock makes this wait for a running callback to end.
    void Fail(AudioStatus status)
    {
        {
            std::lock_guard<std::mutex> lock(callbackLock);
            if (state == AudioStreamState::Failed)
                return;
            state = AudioStreamState::Failed;
            std::lock_guard<std::mutex> devices(infoLock);
            failure = status;
        }
        // Raised with both locks released, so that a handler may ask for the state or stop the
        // stream. The status was copied into failure above and can be moved here.
        Raise(AudioStreamEvent::Kind::Failed, {}, std::move(status));
    }
};

class FakeAudioSystem::Handle : public IAudioStream {
public:
    explicit Handle(std::shared_ptr<Stream> stream) : m_stream(std::move(stream)) {}

    // Waits for a running callback, so no handler runs once the handle is gone. A null system
    // means that the system was destroyed first and there is no list to leave. The lock lives in
    // the stream, which m_stream keeps alive until the guard has let go.
    ~Handle() override
    {
        std::lock_guard<std::mutex> lock(m_stream->callbackLock);
        if (m_stream->system)
            m_stream->system->Close(m_stream);
        m_stream->system = nullptr;
    }

    AudioStatus Start() override
    {
        {
            std::lock_guard<std::mutex> lock(m_stream->callbackLock);
            if (m_stream->state == AudioStreamState::Failed)
                return Failure();
            if (m_stream->state == AudioStreamState::Running)
                return AudioStatus::NoError();
            // Set before the pulls below, so a pull handler that looks at the state already sees
            // Running, although Started is raised only after the pulls.
            m_stream->state = AudioStreamState::Running;
            // Repeated on each start from Opened or Stopped. With blocks of 960 bytes the scratch
            // holds 480 samples, and every pull overwrites the one before.
            if (m_stream->pull && m_stream->pullsOnStart > 0) {
                std::vector<int16_t> scratch(m_stream->blockBytes / sizeof(int16_t));
                for (size_t i = 0; i < m_stream->pullsOnStart; ++i)
                    m_stream->pull(scratch.data(), m_stream->blockBytes);
            }
        }
        m_stream->Raise(AudioStreamEvent::Kind::Started);
        return AudioStatus::NoError();
    }

    AudioStatus Stop() override
    {
        {
            std::lock_guard<std::mutex> lock(m_stream->callbackLock);
            if (m_stream->state == AudioStreamState::Failed)
                return Failure();
            // Stopping a stream that was never started, or was stopped before, succeeds without an
            // event.
            if (m_stream->state != AudioStreamState::Running)
                return AudioStatus::NoError();
            m_stream->state = AudioStreamState::Stopped;
        }
        m_stream->Raise(AudioStreamEvent::Kind::Stopped);
        return AudioStatus::NoError();
    }

    AudioStreamState State() const override { return m_stream->state; }
    AudioDevice Device(AudioDirection direction) const override { return m_stream->CurrentDevice(direction); }
    AudioConnection ConnectEvents(AudioStreamEventHandler handler) override { return m_stream->ConnectEvents(handler); }

private:
    AudioStatus Failure() const { return m_stream->Failure(); }

    std::shared_ptr<Stream> m_stream;
};

FakeAudioSystem::FakeAudioSystem()
    : m_devices{{kInputUid, "Fake microphone", "-", AudioDirection::Input, false},
                {kOutputUid, "Fake loudspeaker", "-", AudioDirection::Output, false}},
      m_defaultInput(kInputUid), m_defaultOutput(kOutputUid)
{
    // Up to four running streams fit without the list growing during a pump; clear() keeps the
    // room, so a longer list grows it once.
    m_running.reserve(4);
}

// Handles may outlive the system. Their streams are detached here, so that a later ~Handle does
// not call into a destroyed object. The list is swapped out first because ~Handle takes
// callbackLock before m_lock, and holding m_lock while waiting for callbackLock could deadlock. No
// Stopped event is raised.
FakeAudioSystem::~FakeAudioSystem()
{
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        streams.swap(m_streams);
    }
    for (const auto& stream : streams) {
        std::lock_guard<std::mutex> lock(stream->callbackLock);
        stream->system = nullptr;
        stream->state = AudioStreamState::Stopped;
    }
}

// The caller holds m_lock. The pointer goes into m_devices and dies with the next change to that
// list, so callers copy the device before they unlock.
const AudioDevice* FakeAudioSystem::Find(const std::string& uid, AudioDirection direction) const
{
    for (const auto& device : m_devices)
        if (device.uid == uid && device.direction == direction)
            return &device;
    return nullptr;
}

// Null when the default names no listed device, as while the server is lost. The caller holds
// m_lock.
const AudioDevice* FakeAudioSystem::Default(AudioDirection direction) const
{
    return Find(direction == AudioDirection::Input ? m_defaultInput : m_defaultOutput, direction);
}

AudioDeviceResult FakeAudioSystem::DefaultInput()
{
    return Resolve(kDefaultInputUid);
}

AudioDeviceResult FakeAudioSystem::DefaultOutput()
{
    return Resolve(kDefaultOutputUid);
}

AudioDeviceListResult FakeAudioSystem::Devices()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_serverLost)
        return {AudioStatus::Error(AudioStatusCode::NoServer, "the fake server is gone"), {}};
    return {AudioStatus::NoError(), m_devices};
}

AudioDeviceResult FakeAudioSystem::Resolve(const std::string& uid)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_serverLost)
        return {AudioStatus::Error(AudioStatusCode::NoServer, "the fake server is gone"), {}};
    // Outputs are searched before inputs, so a uid that both directions use gives the output. The
    // two default uids are handled first and follow whatever SetDefault or RemoveDevice last
    // chose.
    const AudioDevice* device = nullptr;
    if (uid == kDefaultInputUid)
        device = Default(AudioDirection::Input);
    else if (uid == kDefaultOutputUid)
        device = Default(AudioDirection::Output);
    else if (!(device = Find(uid, AudioDirection::Output)))
        device = Find(uid, AudioDirection::Input);
    if (!device)
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no device \"" + uid + "\""), {}};
    return {AudioStatus::NoError(), *device};
}

AudioStreamResult FakeAudioSystem::OpenDuplex(const std::string& inputUid, const std::string& outputUid,
                                              uint32_t sampleRate, uint32_t channels, size_t periodFrames,
                                              AudioCaptureHandler onCapture, AudioRenderHandler onRender)
{
    if (auto status = CheckDuplexParameters(sampleRate, channels, periodFrames); !status.Ok())
        return {std::move(status), nullptr};
    auto stream = std::make_shared<Stream>();
    stream->sampleRate = sampleRate;
    stream->channels = channels;
    stream->periodFrames = periodFrames;
    stream->capture = std::move(onCapture);
    stream->render = std::move(onRender);
    // Just the requested uids are set here; Open replaces them with the full devices it finds.
    stream->input.uid = inputUid;
    stream->output.uid = outputUid;
    return Open(std::move(stream));
}

AudioStreamResult FakeAudioSystem::OpenOutputQueue(const std::string& outputUid, const AudioFormat& format,
                                                   size_t blockBytes, AudioPullHandler pull)
{
    if (auto status = CheckQueueParameters(format, blockBytes); !status.Ok())
        return {std::move(status), nullptr};
    auto stream = std::make_shared<Stream>();
    stream->duplex = false;
    stream->format = format;
    stream->blockBytes = blockBytes;
    // Copied at opening, so a later PullOnStart leaves streams that are already open as they were.
    stream->pullsOnStart = m_pullsOnStart;
    stream->pull = std::move(pull);
    stream->output.uid = outputUid;
    return Open(std::move(stream));
}

AudioStreamResult FakeAudioSystem::OpenCapture(const std::string& outputUid, const AudioFormat& format,
                                               size_t periodFrames, AudioMonitorHandler onCapture)
{
    if (format.bitsPerSample != 16 || format.sampleRate == 0 || format.channels == 0 || format.channels > 2 ||
        periodFrames == 0)
        return {AudioStatus::Error(AudioStatusCode::InvalidFormat, "monitor capture takes 16-bit sound of 1 or 2 channels"),
                nullptr};
    auto stream = std::make_shared<Stream>();
    stream->duplex = false;
    stream->format = format;
    // InjectMonitor divides by channels, one reason why zero channels are refused above. The
    // handler set in monitor is also what keeps PumpOutputQueue from taking this stream for a
    // queue.
    stream->channels = format.channels;
    stream->periodFrames = periodFrames;
    stream->monitor = std::move(onCapture);
    stream->output.uid = outputUid;
    return Open(std::move(stream));
}

AudioStreamResult FakeAudioSystem::Open(std::shared_ptr<Stream> stream)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_serverLost)
        return {AudioStatus::Error(AudioStatusCode::NoServer, "the fake server is gone"), nullptr};
    // The exchange puts an Ok status back, so one open fails and the next goes through. A lost
    // server is reported first and leaves the planned failure waiting, as does an open refused
    // earlier for its parameters.
    if (!m_nextOpenFailure.Ok())
        return {std::exchange(m_nextOpenFailure, AudioStatus{}), nullptr};
    // Overwrites the device only when one was found, so the errors below can still name the uid
    // that was asked for.
    const auto resolve = [this](AudioDevice& device, AudioDirection direction) {
        const bool isDefault = device.uid == (direction == AudioDirection::Input ? kDefaultInputUid : kDefaultOutputUid);
        const AudioDevice* found = isDefault ? Default(direction) : Find(device.uid, direction);
        if (!found)
            return false;
        device = *found;
        return true;
    };
    if (stream->duplex && !resolve(stream->input, AudioDirection::Input))
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no input \"" + stream->input.uid + "\""), nullptr};
    if (!resolve(stream->output, AudioDirection::Output))
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no output \"" + stream->output.uid + "\""), nullptr};
    stream->system = this;
    m_streams.push_back(stream);
    return {AudioStatus::NoError(), std::make_unique<Handle>(std::move(stream))};
}

// Called by ~Handle with callbackLock held, hence the lock order. A failed stream stays Failed;
// just a running one becomes Stopped.
void FakeAudioSystem::Close(const std::shared_ptr<Stream>& stream)
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::erase(m_streams, stream);
    if (stream->state == AudioStreamState::Running)
        stream->state = AudioStreamState::Stopped;
}

AudioConnection FakeAudioSystem::ConnectDeviceEvents(AudioDeviceEventHandler handler)
{
    return m_deviceEvents.Connect(std::move(handler));
}

// A uid may be used once per direction; a second one is ignored without an event, as is anything
// added while the server is lost. Adding leaves the defaults alone.
void FakeAudioSystem::AddDevice(const AudioDevice& device)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_serverLost || Find(device.uid, device.direction))
            return;
        m_devices.push_back(device);
    }
    m_deviceEvents.Raise(AudioDeviceEvent{AudioDeviceEvent::Kind::Added, device});
}

// Works in two steps: under m_lock it changes the list and default and notes which streams are
// affected, then without the lock it moves or fails them. Stream events come first, then Removed,
// then DefaultChanged if the default was replaced. An unknown uid does nothing.
void FakeAudioSystem::RemoveDevice(const std::string& uid)
{
    std::vector<AudioDeviceEvent> deviceEvents;
    // Holds the streams themselves, so one whose handle is dropped after the unlock still exists.
    // No device beside a stream means that it must fail.
    std::vector<std::pair<std::shared_ptr<Stream>, std::optional<AudioDevice>>> moves;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto gone = std::find_if(m_devices.begin(), m_devices.end(), [&](const AudioDevice& d) { return d.uid == uid; });
        if (gone == m_devices.end())
            return;
        // Copied because erase invalidates the iterator, while the direction and the event still
        // need the device.
        const AudioDevice removed = *gone;
        m_devices.erase(gone);
        deviceEvents.push_back({AudioDeviceEvent::Kind::Removed, removed});
        std::string& defaultUid = removed.direction == AudioDirection::Input ? m_defaultInput : m_defaultOutput;
        if (defaultUid == uid) {
            defaultUid.clear();
            for (const auto& device : m_devices)
                if (device.direction == removed.direction) {
                    defaultUid = device.uid;
                    deviceEvents.push_back({AudioDeviceEvent::Kind::DefaultChanged, device});
                    break;
                }
        }
        // Looked up after the default was replaced, so streams land on the new one. If the removed
        // device was not the default, they go to the unchanged default.
        const AudioDevice* fallback = Default(removed.direction);
        for (const auto& stream : m_streams)
            if (stream->Uses(uid))
                moves.emplace_back(stream, fallback ? std::optional<AudioDevice>(*fallback) : std::nullopt);
    }
    for (auto& [stream, fallback] : moves) {
        if (!fallback) {
            stream->Fail(AudioStatus::Error(AudioStatusCode::InvalidDevice, "device \"" + uid + "\" went away"));
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(stream->infoLock);
            (fallback->direction == AudioDirection::Input ? stream->input : stream->output) = *fallback;
        }
        stream->Raise(AudioStreamEvent::Kind::Moved, *fallback);
    }
    for (const auto& event : deviceEvents)
        m_deviceEvents.Raise(event);
}

// Open streams stay on their device; later opens with the default uid get the new one. The event
// is raised even when the device was the default already.
void FakeAudioSystem::SetDefault(AudioDirection direction, const std::string& uid)
{
    AudioDevice device;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const AudioDevice* found = Find(uid, direction);
        if (!found)
            return;
        (direction == AudioDirection::Input ? m_defaultInput : m_defaultOutput) = uid;
        device = *found;
    }
    m_deviceEvents.Raise(AudioDeviceEvent{AudioDeviceEvent::Kind::DefaultChanged, device});
}

void FakeAudioSystem::LoseServer()
{
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_serverLost)
            return;
        m_serverLost = true;
        m_lostDevices.swap(m_devices);
        m_devices.clear();
        // Copied, not swapped out: failed streams stay listed, and counted as open, until their
        // handles go.
        streams = m_streams;
    }
    for (const auto& stream : streams)
        stream->Fail(AudioStatus::Error(AudioStatusCode::ServerGone, "the fake server went away"));
    m_deviceEvents.Raise(AudioDeviceEvent{AudioDeviceEvent::Kind::ServerLost, {}});
}

// Brings back devices, not streams: a failed stream keeps returning its failure from Start and has
// to be opened anew. The default uids were kept through the loss and find their devices again.
void FakeAudioSystem::RestoreServer()
{
    std::vector<AudioDevice> devices;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_serverLost)
            return;
        m_serverLost = false;
        m_devices.swap(m_lostDevices);
        devices = m_devices;
    }
    m_deviceEvents.Raise(AudioDeviceEvent{AudioDeviceEvent::Kind::ServerBack, {}});
    for (const auto& device : devices)
        m_deviceEvents.Raise(AudioDeviceEvent{AudioDeviceEvent::Kind::Added, device});
}

// A later call replaces a waiting failure, and an Ok status cancels it.
void FakeAudioSystem::FailNextOpen(AudioStatus status)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nextOpenFailure = std::move(status);
}

std::span<const float> FakeAudioSystem::PumpRender(size_t frames)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& stream : m_streams)
            if (stream->duplex && stream->state == AudioStreamState::Running)
                m_running.push_back(stream);
    }
    m_lastWritten = 0;
    size_t samples = 0;
    uint32_t sampleRate = 0;
    for (const auto& stream : m_running) {
        std::lock_guard<std::mutex> lock(stream->callbackLock);
        // Checked again because an earlier stream's handler may have stopped this one since the
        // list was made.
        if (stream->state != AudioStreamState::Running)
            continue;
        samples = frames * stream->channels;
        if (m_rendered.size() < samples)
            m_rendered.resize(samples);
        // Reset for each stream, so the count, like the samples, belongs to the last stream
        // rendered.
        m_lastWritten = 0;
        for (size_t done = 0; done < frames;) {
            // With a period of 480, a pump of 1000 frames gives slices of 480, 480 and 40; in
            // stereo the second starts at sample 960.
            const size_t slice = std::min(stream->periodFrames, frames - done);
            float* out = m_rendered.data() + done * stream->channels;
            const size_t written = std::min(stream->render ? stream->render(out, slice) : 0, slice);
            // The buffer still holds the previous pump's samples, so whatever the handler left
            // unwritten is silenced. The min above keeps an excessive count inside the slice.
            std::fill(out + written * stream->channels, out + slice * stream->channels, 0.0f);
            m_lastWritten += written;
            done += slice;
        }
        sampleRate = stream->sampleRate;
    }
    m_running.clear();
    // No stream rendered, so the clock stands still too. Otherwise it advances once per pump,
    // however many streams ran.
    if (sampleRate == 0)
        return {};
    AdvanceClock(frames, sampleRate);
    return {m_rendered.data(), samples};
}

void FakeAudioSystem::AdvanceClock(size_t frames, uint32_t sampleRate)
{
    if (!MonotonicClock::IsManual())
        return;
    // Carries the remainder so that rounding does not slow the clock. At 44100 Hz, 100 frames give
    // 100000 / 44100 = 2 ms and carry 11800; the fourth such pump reaches 135400 and gives 3 ms.
    m_clockCarry += uint64_t(frames) * 1000;
    const uint64_t milliseconds = m_clockCarry / sampleRate;
    m_clockCarry %= sampleRate;
    if (milliseconds > 0)
        MonotonicClock::AdvanceManual(milliseconds);
}

void FakeAudioSystem::InjectCapture(std::span<const float> samples)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& stream : m_streams)
            if (stream->duplex && stream->state == AudioStreamState::Running)
                m_running.push_back(stream);
    }
    for (const auto& stream : m_running) {
        std::lock_guard<std::mutex> lock(stream->callbackLock);
        if (stream->state != AudioStreamState::Running || !stream->capture)
            continue;
        // Samples that do not fill a whole frame are dropped: 961 samples in stereo are 480
        // frames.
        const size_t frames = samples.size() / stream->channels;
        for (size_t done = 0; done < frames;) {
            const size_t slice = std::min(stream->periodFrames, frames - done);
            stream->capture(samples.data() + done * stream->channels, slice);
            done += slice;
        }
    }
    m_running.clear();
}

void FakeAudioSystem::InjectMonitor(const AudioFormat& format, std::span<const int16_t> samples)
{
    // A local list, so a monitor can be fed from inside another pump's callback without disturbing
    // m_running.
    std::vector<std::shared_ptr<Stream>> running;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& stream : m_streams)
            if (stream->monitor && stream->format == format && stream->state == AudioStreamState::Running)
                running.push_back(stream);
    }
    for (const auto& stream : running) {
        std::lock_guard<std::mutex> lock(stream->callbackLock);
        if (stream->state != AudioStreamState::Running)
            continue;
        const size_t frames = samples.size() / stream->channels;
        for (size_t done = 0; done < frames;) {
            const size_t slice = std::min(stream->periodFrames, frames - done);
            stream->monitor(samples.data() + done * stream->channels, slice);
            done += slice;
        }
    }
}

std::span<const int16_t> FakeAudioSystem::PumpOutputQueue(const AudioFormat& format, size_t blocks)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& stream : m_streams)
            if (!stream->duplex && !stream->monitor && stream->format == format && stream->state == AudioStreamState::Running) {
                // The first match in opening order is enough: a second running queue of the same
                // format is not pulled.
                m_running.push_back(stream);
                break;
            }
    }
    size_t samples = 0;
    for (const auto& stream : m_running) {
        std::lock_guard<std::mutex> lock(stream->callbackLock);
        if (stream->state != AudioStreamState::Running || !stream->pull)
            continue;
        // Blocks lie end to end: two blocks of 960 bytes give 960 samples, the second from sample
        // 480.
        const size_t blockSamples = stream->blockBytes / sizeof(int16_t);
        samples = blocks * blockSamples;
        if (m_pulled.size() < samples)
            m_pulled.resize(samples);
        for (size_t block = 0; block < blocks; ++block)
            stream->pull(m_pulled.data() + block * blockSamples, stream->blockBytes);
    }
    m_running.clear();
    return {m_pulled.data(), samples};
}

size_t FakeAudioSystem::OpenDuplexCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return size_t(std::count_if(m_streams.begin(), m_streams.end(), [](const auto& s) { return s->duplex; }));
}

// Monitor captures are counted as well, since they are not duplex either.
size_t FakeAudioSystem::OpenQueueCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return size_t(std::count_if(m_streams.begin(), m_streams.end(), [](const auto& s) { return !s->duplex; }));
}

} // namespace rdplatform
