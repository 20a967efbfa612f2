#include "platform/audio/PulseAudioSystem.h"

#include "platform/audio/AudioChecks.h"
#include "platform/audio/AudioEventThread.h"
#include "platform/audio/AudioStreamBase.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdplatform {

namespace {

std::string ServerText(const char* text)
{
    return text ? text : "";
}

std::string ErrorText(int error)
{
    return ServerText(pa_strerror(error));
}

AudioDevice FromSink(const pa_sink_info& info)
{
    const char* vendor = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_VENDOR_NAME);
    return {ServerText(info.name), info.description ? ServerText(info.description) : ServerText(info.name), vendor ? vendor : "-",
            AudioDirection::Output, false};
}

AudioDevice FromSource(const pa_source_info& info)
{
    const char* vendor = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_VENDOR_NAME);
    return {ServerText(info.name), info.description ? ServerText(info.description) : ServerText(info.name), vendor ? vendor : "-",
            AudioDirection::Input, info.monitor_of_sink != PA_INVALID_INDEX};
}

bool SameDevice(const AudioDevice& a, const AudioDevice& b)
{
    return a.uid == b.uid && a.direction == b.direction;
}

uint32_t BytesOf(std::chrono::milliseconds duration, uint32_t sampleRate, uint32_t frameBytes)
{
    return uint32_t(uint64_t(duration.count()) * sampleRate / 1000) * frameBytes;
}

} // namespace

// The server's devices as one set of replies gives them.
struct DeviceSnapshot {
    pa_context* context = nullptr;
    std::vector<AudioDevice> devices;
    std::string defaultSink;
    std::string defaultSource;
    int pending = 3;
    bool failed = false;
};

struct PulseAudioSystem::Core : std::enable_shared_from_this<Core> {
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;

    // Under the loop's lock.
    pa_context* context = nullptr;
    pa_context* retired = nullptr; // a dead context, freed outside its own callbacks
    pa_time_event* reconnectTimer = nullptr;
    std::vector<std::unique_ptr<DeviceSnapshot>> inflight;
    bool refreshAgain = false;
    bool ready = false;         // connected, and the first device list is in
    bool everConnected = false; // from then on a lost server is looked for again
    bool closing = false;
    int lastError = 0;

    // The devices as last read, for calls from any thread.
    mutable std::mutex cacheLock;
    bool online = false;
    std::vector<AudioDevice> devices;
    std::string defaultSink;
    std::string defaultSource;

    AudioHandlerList<AudioDeviceEvent> deviceEvents;
    AudioEventThread events;

    ~Core()
    {
        if (!loop)
            return;
        pa_threaded_mainloop_lock(loop);
        closing = true;
        if (reconnectTimer)
            api->time_free(reconnectTimer);
        inflight.clear();
        if (context) {
            Detach(context);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (retired)
            pa_context_unref(retired);
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    bool InLoop() const { return pa_threaded_mainloop_in_thread(loop) != 0; }

    // Waits on the loop's condition (its lock held) until `done`, at most `timeout`.
    bool Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        if (done())
            return true;
        if (InLoop())
            return false; // the loop cannot wait for itself
        struct Deadline {
            pa_threaded_mainloop* loop;
            bool passed = false;
        } deadline{loop};
        timeval when;
        pa_gettimeofday(&when);
        pa_timeval_add(&when, pa_usec_t(timeout.count()) * PA_USEC_PER_MSEC);
        pa_time_event* timer = api->time_new(
            api, &when,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
                auto* d = static_cast<Deadline*>(data);
                d->passed = true;
                pa_threaded_mainloop_signal(d->loop, 0);
            },
            &deadline);
        while (!done() && !deadline.passed)
            pa_threaded_mainloop_wait(loop);
        api->time_free(timer);
        return done();
    }

    // Waits for an operation to end, or not at all on the loop's own thread.
    void WaitFor(pa_operation* operation)
    {
        if (!operation)
            return;
        Wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, kServerTimeout);
        pa_operation_unref(operation);
    }

    static void Signal(pa_stream*, int, void* data) { pa_threaded_mainloop_signal(static_cast<Core*>(data)->loop, 0); }

    void Detach(pa_context* c)
    {
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
    }

    bool StartContext()
    {
        context = pa_context_new(api, "Rondelmark");
        if (!context) {
            lastError = PA_ERR_INTERNAL;
            return false;
        }
        pa_context_set_state_callback(context, &Core::OnContextState, this);
        pa_context_set_subscribe_callback(context, &Core::OnSubscribe, this);
        // Never start a server: a machine without one has no sound.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            lastError = pa_context_errno(context);
            LoseContext();
            return false;
        }
        return true;
    }

    static void OnContextState(pa_context* c, void* data)
    {
        auto* core = static_cast<Core*>(data);
        if (c == core->context) {
            switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY: {
                const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                         PA_SUBSCRIPTION_MASK_SERVER);
                if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr))
                    pa_operation_unref(op);
                core->Refresh();
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                core->lastError = pa_context_errno(c);
                core->LoseContext();
                break;
            default:
                break;
            }
        }
        pa_threaded_mainloop_signal(core->loop, 0);
    }

    // The server is gone (or never answered): forget its devices and look for it again.
    void LoseContext()
    {
        if (closing || !context)
            return;
        Detach(context);
        if (retired)
            pa_context_unref(retired);
        retired = context;
        context = nullptr;
        inflight.clear(); // the dead context calls none of their replies
        refreshAgain = false;
        const bool wasReady = ready;
        ready = false;
        if (wasReady) {
            {
                std::lock_guard<std::mutex> lock(cacheLock);
                online = false;
                devices.clear();
                defaultSink.clear();
                defaultSource.clear();
            }
            PostDeviceEvent({AudioDeviceEvent::Kind::ServerLost, {}});
        }
        if (everConnected)
            ScheduleReconnect();
    }

    void ScheduleReconnect()
    {
        if (reconnectTimer || closing)
            return;
        timeval when;
        pa_gettimeofday(&when);
        pa_timeval_add(&when, pa_usec_t(kReconnectInterval.count()) * PA_USEC_PER_MSEC);
        reconnectTimer = api->time_new(api, &when, &Core::OnReconnect, this);
    }

    static void OnReconnect(pa_mainloop_api* api, pa_time_event* timer, const timeval*, void* data)
    {
        auto* core = static_cast<Core*>(data);
        api->time_free(timer);
        core->reconnectTimer = nullptr;
        if (core->retired) {
            pa_context_unref(core->retired);
            core->retired = nullptr;
        }
        if (!core->context && !core->StartContext())
            core->ScheduleReconnect();
    }

    static void OnSubscribe(pa_context*, pa_subscription_event_type_t type, uint32_t, void* data)
    {
        auto* core = static_cast<Core*>(data);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A sink's or source's "change" is mostly its running state: only new, removed and the
        // server's defaults change the list.
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER ||
            ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
             kind != PA_SUBSCRIPTION_EVENT_CHANGE))
            core->Refresh();
    }

    // Reads the devices and defaults again; one reading at a time, the next one after it.
    void Refresh()
    {
        if (!context)
            return;
        if (!inflight.empty()) {
            refreshAgain = true;
            return;
        }
        auto snapshot = std::make_unique<DeviceSnapshot>();
        snapshot->context = context;
        DeviceSnapshot* s = snapshot.get();
        inflight.push_back(std::move(snapshot));
        pa_operation* ops[] = {
            pa_context_get_server_info(context, &Core::OnServerInfo, this),
            pa_context_get_sink_info_list(context, &Core::OnSinkInfo, this),
            pa_context_get_source_info_list(context, &Core::OnSourceInfo, this),
        };
        for (pa_operation* op : ops) {
            if (op)
                pa_operation_unref(op);
            else {
                s->failed = true;
                --s->pending;
            }
        }
        if (s->pending == 0)
            Reply(s);
    }

    // The reading that replies of context `c` belong to; none once that context is gone.
    DeviceSnapshot* Current(pa_context* c)
    {
        return inflight.empty() || inflight.front()->context != c ? nullptr : inflight.front().get();
    }

    static void OnServerInfo(pa_context* c, const pa_server_info* info, void* data)
    {
        auto* core = static_cast<Core*>(data);
        DeviceSnapshot* s = core->Current(c);
        if (!s)
            return;
        if (info) {
            s->defaultSink = ServerText(info->default_sink_name);
            s->defaultSource = ServerText(info->default_source_name);
        } else {
            s->failed = true;
        }
        --s->pending;
        core->Reply(s);
    }

    static void OnSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* data)
    {
        auto* core = static_cast<Core*>(data);
        DeviceSnapshot* s = core->Current(c);
        if (!s)
            return;
        if (eol == 0 && info) {
            AddBoundedDevice(s->devices, FromSink(*info));
            return;
        }
        s->failed |= eol < 0;
        --s->pending;
        core->Reply(s);
    }

    static void OnSourceInfo(pa_context* c, const pa_source_info* info, int eol, void* data)
    {
        auto* core = static_cast<Core*>(data);
        DeviceSnapshot* s = core->Current(c);
        if (!s)
            return;
        if (eol == 0 && info) {
            AddBoundedDevice(s->devices, FromSource(*info));
            return;
        }
        s->failed |= eol < 0;
        --s->pending;
        core->Reply(s);
    }

    // All replies of a reading are in: the differences become events.
    void Reply(DeviceSnapshot* s)
    {
        if (s->pending > 0)
            return;
        const std::unique_ptr<DeviceSnapshot> done = std::move(inflight.front());
        inflight.erase(inflight.begin());
        if (!done->failed)
            Apply(*done);
        if (std::exchange(refreshAgain, false))
            Refresh();
        pa_threaded_mainloop_signal(loop, 0);
    }

    void Apply(const DeviceSnapshot& s)
    {
        std::vector<AudioDeviceEvent> changes;
        const bool back = everConnected && !ready;
        {
            std::lock_guard<std::mutex> lock(cacheLock);
            for (const auto& old : devices)
                if (std::none_of(s.devices.begin(), s.devices.end(), [&](const AudioDevice& d) { return SameDevice(d, old); }))
                    changes.push_back({AudioDeviceEvent::Kind::Removed, old});
            for (const auto& now : s.devices)
                if (std::none_of(devices.begin(), devices.end(), [&](const AudioDevice& d) { return SameDevice(d, now); }))
                    changes.push_back({AudioDeviceEvent::Kind::Added, now});
            const auto defaultChange = [&](const std::string& before, const std::string& after, AudioDirection direction) {
                if (!online || before == after)
                    return;
                for (const auto& d : s.devices)
                    if (d.uid == after && d.direction == direction)
                        changes.push_back({AudioDeviceEvent::Kind::DefaultChanged, d});
            };
            defaultChange(defaultSink, s.defaultSink, AudioDirection::Output);
            defaultChange(defaultSource, s.defaultSource, AudioDirection::Input);
            devices = s.devices;
            defaultSink = s.defaultSink;
            defaultSource = s.defaultSource;
            online = true;
        }
        if (!ready) {
            ready = true;
            if (!everConnected) {
                everConnected = true;
                return; // the first list is what Connect waited for: nothing changed
            }
        }
        if (back)
            PostDeviceEvent({AudioDeviceEvent::Kind::ServerBack, {}});
        for (auto& change : changes)
            PostDeviceEvent(std::move(change));
    }

    void PostDeviceEvent(AudioDeviceEvent event)
    {
        events.Post([self = shared_from_this(), event = std::move(event)] { self->deviceEvents.Raise(event); });
    }

    // From the cache: the device of a name in one direction; the default's for the default UID.
    std::optional<AudioDevice> Lookup(const std::string& uid, AudioDirection direction) const
    {
        std::lock_guard<std::mutex> lock(cacheLock);
        std::string name = uid;
        if (uid == kDefaultOutputUid)
            name = defaultSink;
        else if (uid == kDefaultInputUid)
            name = defaultSource;
        for (const auto& d : devices)
            if (d.uid == name && d.direction == direction)
                return d;
        return std::nullopt;
    }

    AudioStatus NotConnected() const
    {
        return AudioStatus::Error(AudioStatusCode::NoServer,
                                  "no sound server" + (lastError ? " (" + ErrorText(lastError) + ")" : std::string()));
    }
};

namespace {

// The loop's lock, unless this is the loop's own thread, which holds it while it runs callbacks.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(pa_threaded_mainloop_in_thread(loop) ? nullptr : loop)
    {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock()
    {
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

struct PulseStream : AudioStreamBase, std::enable_shared_from_this<PulseStream> {
    std::shared_ptr<PulseAudioSystem::Core> core;

    // Under the loop's lock.
    pa_stream* record = nullptr;
    pa_stream* playback = nullptr;
    bool running = false;
    bool opening = true;
    std::vector<float> renderBuffer;
    std::vector<float> captureCopy;
    std::vector<int16_t> block;


    void Post(AudioStreamEvent event)
    {
        core->events.Post([self = shared_from_this(), event = std::move(event)] { self->events.Raise(event); });
    }

    pa_stream* New(const char* name, pa_sample_format_t format)
    {
        const pa_sample_spec spec{format, sampleRate, uint8_t(channels)};
        pa_channel_map map;
        pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
        pa_stream* s = pa_stream_new(core->context, name, &spec, &map);
        if (!s)
            return nullptr;
        pa_stream_set_state_callback(s, &PulseStream::OnState, this);
        pa_stream_set_moved_callback(s, &PulseStream::OnMoved, this);
        return s;
    }

    // The status of a stream that did not open or that failed since.
    AudioStatus StatusOf(pa_stream* s, const char* what) const
    {
        pa_context* c = pa_stream_get_context(s);
        const int error = pa_context_errno(c);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            return AudioStatus::Error(AudioStatusCode::ServerGone, std::string(what) + ": the sound server went away (" +
                                                                       ErrorText(error) + ")");
        const auto code = error == PA_ERR_NOENTITY ? AudioStatusCode::InvalidDevice
                          : error == PA_ERR_INVALID ? AudioStatusCode::InvalidFormat
                                                    : AudioStatusCode::Failed;
        return AudioStatus::Error(code, std::string(what) + ": " + ErrorText(error));
    }

    static void OnState(pa_stream* s, void* data)
    {
        auto* self = static_cast<PulseStream*>(data);
        if (pa_stream_get_state(s) == PA_STREAM_FAILED && !self->opening)
            self->Fail(self->StatusOf(s, s == self->record ? "capture" : "playback"));
        pa_threaded_mainloop_signal(self->core->loop, 0);
    }

    void Fail(AudioStatus status)
    {
        if (state == AudioStreamState::Failed)
            return;
        running = false;
        {
            std::lock_guard<std::mutex> lock(infoLock);
            failure = status;
        }
        state = AudioStreamState::Failed;
        Post({AudioStreamEvent::Kind::Failed, {}, std::move(status)});
    }

    static void OnMoved(pa_stream* s, void* data)
    {
        auto* self = static_cast<PulseStream*>(data);
        const auto direction = s == self->record ? AudioDirection::Input : AudioDirection::Output;
        const AudioDevice device = self->DeviceOf(s, direction);
        {
            std::lock_guard<std::mutex> lock(self->infoLock);
            (direction == AudioDirection::Input ? self->input : self->output) = device;
        }
        self->Post({AudioStreamEvent::Kind::Moved, device, {}});
    }

    AudioDevice DeviceOf(pa_stream* s, AudioDirection direction) const
    {
        const std::string name = ServerText(pa_stream_get_device_name(s));
        if (auto known = core->Lookup(name, direction))
            return *known;
        return {name, name, "-", direction, false};
    }

    static void OnRead(pa_stream* s, size_t, void* data)
    {
        auto* self = static_cast<PulseStream*>(data);
        const void* bytes = nullptr;
        size_t size = 0;
        while (pa_stream_peek(s, &bytes, &size) == 0 && size > 0) {
            if (bytes && self->running && self->monitor)
                self->DeliverMonitor(bytes, size);
            else if (bytes && self->running && self->capture)
                self->Deliver(bytes, size);
            pa_stream_drop(s);
        }
    }

    // In slices of at most one period, as the callback's contract says.
    void Deliver(const void* bytes, size_t size)
    {
        const size_t frameBytes = sizeof(float) * channels;
        size_t frames = size / frameBytes;
        const auto* samples = static_cast<const float*>(bytes);
        const bool aligned = reinterpret_cast<uintptr_t>(bytes) % alignof(float) == 0;
        while (frames > 0) {
            const size_t slice = std::min(frames, periodFrames);
            if (aligned) {
                capture(samples, slice);
            } else {
                std::memcpy(captureCopy.data(), samples, slice * frameBytes);
                capture(captureCopy.data(), slice);
            }
            samples += slice * channels;
            frames -= slice;
        }
    }

    void DeliverMonitor(const void* bytes, size_t size)
    {
        const size_t frameBytes = sizeof(int16_t) * channels;
        size_t frames = size / frameBytes;
        const auto* at = static_cast<const uint8_t*>(bytes);
        while (frames > 0) {
            const size_t slice = std::min(frames, periodFrames);
            std::memcpy(block.data(), at, slice * frameBytes);
            monitor(block.data(), slice);
            at += slice * frameBytes;
            frames -= slice;
        }
    }

    static void OnWrite(pa_stream*, size_t size, void* data) { static_cast<PulseStream*>(data)->Write(size); }

    void Write(size_t size)
    {
        if (!running || !playback)
            return;
        if (!duplex) {
            for (size_t blocks = (size + blockBytes - 1) / blockBytes; blocks > 0; --blocks) {
                if (pull)
                    pull(block.data(), blockBytes);
                pa_stream_write(playback, block.data(), blockBytes, nullptr, 0, PA_SEEK_RELATIVE);
            }
            return;
        }
        const size_t frameBytes = sizeof(float) * channels;
        for (size_t frames = std::max<size_t>(size / frameBytes, 1); frames > 0;) {
            const size_t slice = std::min(frames, periodFrames);
            const size_t written = render ? std::min(render(renderBuffer.data(), slice), slice) : 0;
            std::fill(renderBuffer.begin() + written * channels, renderBuffer.begin() + slice * channels, 0.0f);
            pa_stream_write(playback, renderBuffer.data(), slice * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            frames -= slice;
        }
    }

    void Release(pa_stream*& s)
    {
        if (!s)
            return;
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_moved_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            pa_stream_disconnect(s);
        pa_stream_unref(s);
        s = nullptr;
    }

    AudioStatus Cork(bool cork)
    {
        for (pa_stream* s : {record, playback})
            if (s && pa_stream_get_state(s) == PA_STREAM_READY) {
                core->WaitFor(pa_stream_cork(s, cork ? 1 : 0, &PulseAudioSystem::Core::Signal, core.get()));
                if (cork && s == playback)
                    core->WaitFor(pa_stream_flush(s, &PulseAudioSystem::Core::Signal, core.get()));
            }
        return AudioStatus::NoError();
    }
};

class PulseStreamHandle : public IAudioStream {
public:
    explicit PulseStreamHandle(std::shared_ptr<PulseStream> stream) : m_stream(std::move(stream)) {}

    ~PulseStreamHandle() override
    {
        LoopLock lock(m_stream->core->loop);
        m_stream->running = false;
        m_stream->Release(m_stream->record);
        m_stream->Release(m_stream->playback);
    }

    AudioStatus Start() override
    {
        {
            LoopLock lock(m_stream->core->loop);
            if (m_stream->state == AudioStreamState::Failed)
                return Failure();
            if (m_stream->running)
                return AudioStatus::NoError();
            m_stream->running = true;
            m_stream->Cork(false);
            m_stream->state = AudioStreamState::Running;
            // The server asked for the first buffer while the stream was corked: fill it now.
            if (m_stream->playback) {
                const size_t writable = pa_stream_writable_size(m_stream->playback);
                if (writable != size_t(-1) && writable > 0)
                    m_stream->Write(writable);
            }
        }
        m_stream->Post({AudioStreamEvent::Kind::Started, {}, {}});
        return AudioStatus::NoError();
    }

    AudioStatus Stop() override
    {
        {
            LoopLock lock(m_stream->core->loop);
            if (m_stream->state == AudioStreamState::Failed)
                return Failure();
            if (!m_stream->running)
                return AudioStatus::NoError();
            m_stream->running = false;
            m_stream->Cork(true);
            m_stream->state = AudioStreamState::Stopped;
        }
        m_stream->Post({AudioStreamEvent::Kind::Stopped, {}, {}});
        return AudioStatus::NoError();
    }

    AudioStreamState State() const override { return m_stream->state; }
    AudioDevice Device(AudioDirection direction) const override { return m_stream->CurrentDevice(direction); }
    AudioConnection ConnectEvents(AudioStreamEventHandler handler) override { return m_stream->ConnectEvents(handler); }

private:
    AudioStatus Failure() const { return m_stream->Failure(); }

    std::shared_ptr<PulseStream> m_stream;
};

// What an open made so far goes again when one of its steps fails (the loop's lock is held).
struct ReleaseUnlessKept {
    explicit ReleaseUnlessKept(PulseStream& s) : stream(s) {}
    ~ReleaseUnlessKept()
    {
        if (!keep) {
            stream.Release(stream.record);
            stream.Release(stream.playback);
        }
    }
    PulseStream& stream;
    bool keep = false;
};

// Connects one stream and waits until the server took it or refused it.
AudioStatus ConnectStream(PulseStream& stream, pa_stream* s, const char* what, const std::optional<AudioDevice>& device,
                          const std::string& uid, const pa_buffer_attr& attributes)
{
    // The default UIDs leave the choice to the server, which then also moves the stream when
    // the default changes.
    const bool isDefault = uid == kDefaultInputUid || uid == kDefaultOutputUid;
    const char* name = isDefault ? nullptr : device->uid.c_str();
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    const int result = s == stream.record ? pa_stream_connect_record(s, name, &attributes, flags)
                                          : pa_stream_connect_playback(s, name, &attributes, flags, nullptr, nullptr);
    if (result < 0)
        return stream.StatusOf(s, what);
    const bool settled = stream.core->Wait(
        [s] {
            const auto state = pa_stream_get_state(s);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        PulseAudioSystem::kServerTimeout);
    if (!settled)
        return AudioStatus::Error(AudioStatusCode::Failed, std::string(what) + ": the sound server does not answer");
    if (pa_stream_get_state(s) != PA_STREAM_READY)
        return stream.StatusOf(s, what);
    return AudioStatus::NoError();
}

} // namespace

PulseAudioSystem::Connection PulseAudioSystem::Connect(std::chrono::milliseconds timeout)
{
    auto core = std::make_shared<Core>();
    core->loop = pa_threaded_mainloop_new();
    if (!core->loop)
        return {AudioStatus::Error(AudioStatusCode::Failed, "no PulseAudio main loop"), nullptr};
    core->api = pa_threaded_mainloop_get_api(core->loop);
    pa_threaded_mainloop_set_name(core->loop, "audio");
    if (pa_threaded_mainloop_start(core->loop) < 0) {
        pa_threaded_mainloop_free(core->loop);
        core->loop = nullptr;
        return {AudioStatus::Error(AudioStatusCode::Failed, "the PulseAudio main loop does not start"), nullptr};
    }
    AudioStatus status;
    {
        LoopLock lock(core->loop);
        if (core->StartContext())
            core->Wait([&core] { return core->ready || !core->context; }, timeout);
        if (!core->ready) {
            status = core->NotConnected();
            if (core->context)
                status.text = "no sound server answered within " + std::to_string(timeout.count()) + " ms";
        }
    }
    if (!status.Ok())
        return {std::move(status), nullptr};
    return {AudioStatus::NoError(), std::shared_ptr<PulseAudioSystem>(new PulseAudioSystem(std::move(core)))};
}

PulseAudioSystem::PulseAudioSystem(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

PulseAudioSystem::~PulseAudioSystem() = default;

AudioDeviceResult PulseAudioSystem::DefaultInput()
{
    return Resolve(kDefaultInputUid);
}

AudioDeviceResult PulseAudioSystem::DefaultOutput()
{
    return Resolve(kDefaultOutputUid);
}

AudioDeviceListResult PulseAudioSystem::Devices()
{
    std::lock_guard<std::mutex> lock(m_core->cacheLock);
    if (!m_core->online)
        return {AudioStatus::Error(AudioStatusCode::NoServer, "no sound server"), {}};
    return {AudioStatus::NoError(), m_core->devices};
}

AudioDeviceResult PulseAudioSystem::Resolve(const std::string& uid)
{
    {
        std::lock_guard<std::mutex> lock(m_core->cacheLock);
        if (!m_core->online)
            return {AudioStatus::Error(AudioStatusCode::NoServer, "no sound server"), {}};
    }
    if (uid != kDefaultInputUid)
        if (auto device = m_core->Lookup(uid, AudioDirection::Output))
            return {AudioStatus::NoError(), *device};
    if (uid != kDefaultOutputUid)
        if (auto device = m_core->Lookup(uid, AudioDirection::Input))
            return {AudioStatus::NoError(), *device};
    return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no device \"" + uid + "\""), {}};
}

AudioStreamResult PulseAudioSystem::OpenDuplex(const std::string& inputUid, const std::string& outputUid,
                                               uint32_t sampleRate, uint32_t channels, size_t periodFrames,
                                               AudioCaptureHandler onCapture, AudioRenderHandler onRender)
{
    if (auto status = CheckDuplexParameters(sampleRate, channels, periodFrames); !status.Ok())
        return {std::move(status), nullptr};
    auto stream = std::make_shared<PulseStream>();
    stream->core = m_core;
    stream->sampleRate = sampleRate;
    stream->channels = channels;
    stream->periodFrames = periodFrames;
    stream->capture = std::move(onCapture);
    stream->render = std::move(onRender);
    stream->renderBuffer.resize(periodFrames * channels);
    stream->captureCopy.resize(periodFrames * channels);

    LoopLock lock(m_core->loop);
    if (m_core->InLoop())
        return {AudioStatus::Error(AudioStatusCode::Failed, "opened from the audio thread"), nullptr};
    if (!m_core->ready)
        return {m_core->NotConnected(), nullptr};
    const auto in = m_core->Lookup(inputUid, AudioDirection::Input);
    if (!in)
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no input \"" + inputUid + "\""), nullptr};
    const auto out = m_core->Lookup(outputUid, AudioDirection::Output);
    if (!out)
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no output \"" + outputUid + "\""), nullptr};

    const uint32_t frameBytes = sizeof(float) * channels;
    const uint32_t period = uint32_t(periodFrames) * frameBytes;
    const uint32_t latency = std::max(BytesOf(kLatency, sampleRate, frameBytes), 2 * period);
    const pa_buffer_attr recordAttributes{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), period};
    const pa_buffer_attr playbackAttributes{uint32_t(-1), latency, uint32_t(-1), period, uint32_t(-1)};

    ReleaseUnlessKept made(*stream);
    stream->record = stream->New("Voice capture", PA_SAMPLE_FLOAT32NE);
    stream->playback = stream->New("Voice playback", PA_SAMPLE_FLOAT32NE);
    if (!stream->record || !stream->playback)
        return {AudioStatus::Error(AudioStatusCode::InvalidFormat, ErrorText(pa_context_errno(m_core->context))), nullptr};
    pa_stream_set_read_callback(stream->record, &PulseStream::OnRead, stream.get());
    pa_stream_set_write_callback(stream->playback, &PulseStream::OnWrite, stream.get());
    if (auto status = ConnectStream(*stream, stream->record, "capture", in, inputUid, recordAttributes); !status.Ok())
        return {std::move(status), nullptr};
    if (auto status = ConnectStream(*stream, stream->playback, "playback", out, outputUid, playbackAttributes);
        !status.Ok())
        return {std::move(status), nullptr};
    stream->input = stream->DeviceOf(stream->record, AudioDirection::Input);
    stream->output = stream->DeviceOf(stream->playback, AudioDirection::Output);
    stream->opening = false;
    made.keep = true;
    return {AudioStatus::NoError(), std::make_unique<PulseStreamHandle>(std::move(stream))};
}

AudioStreamResult PulseAudioSystem::OpenOutputQueue(const std::string& outputUid, const AudioFormat& format,
                                                    size_t blockBytes, AudioPullHandler pull)
{
    if (auto status = CheckQueueParameters(format, blockBytes); !status.Ok())
        return {std::move(status), nullptr};
    auto stream = std::make_shared<PulseStream>();
    stream->core = m_core;
    stream->duplex = false;
    stream->sampleRate = format.sampleRate;
    stream->channels = format.channels;
    stream->periodFrames = blockBytes / format.BytesPerFrame();
    stream->blockBytes = blockBytes;
    stream->pull = std::move(pull);
    stream->block.resize(blockBytes / sizeof(int16_t));

    LoopLock lock(m_core->loop);
    if (m_core->InLoop())
        return {AudioStatus::Error(AudioStatusCode::Failed, "opened from the audio thread"), nullptr};
    if (!m_core->ready)
        return {m_core->NotConnected(), nullptr};
    const auto out = m_core->Lookup(outputUid, AudioDirection::Output);
    if (!out)
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no output \"" + outputUid + "\""), nullptr};

    const uint32_t latency = std::max(BytesOf(kLatency, format.sampleRate, format.BytesPerFrame()), uint32_t(2 * blockBytes));
    const pa_buffer_attr attributes{uint32_t(-1), latency, uint32_t(-1), uint32_t(blockBytes), uint32_t(-1)};
    ReleaseUnlessKept made(*stream);
    stream->playback = stream->New("Remote audio", PA_SAMPLE_S16NE);
    if (!stream->playback)
        return {AudioStatus::Error(AudioStatusCode::InvalidFormat, ErrorText(pa_context_errno(m_core->context))), nullptr};
    pa_stream_set_write_callback(stream->playback, &PulseStream::OnWrite, stream.get());
    if (auto status = ConnectStream(*stream, stream->playback, "playback", out, outputUid, attributes); !status.Ok())
        return {std::move(status), nullptr};
    stream->output = stream->DeviceOf(stream->playback, AudioDirection::Output);
    stream->opening = false;
    made.keep = true;
    return {AudioStatus::NoError(), std::make_unique<PulseStreamHandle>(std::move(stream))};
}

AudioStreamResult PulseAudioSystem::OpenCapture(const std::string& outputUid, const AudioFormat& format,
                                                size_t periodFrames, AudioMonitorHandler onCapture)
{
    if (format.bitsPerSample != 16 || format.sampleRate == 0 || format.channels == 0 || format.channels > 2 ||
        periodFrames == 0)
        return {AudioStatus::Error(AudioStatusCode::InvalidFormat, "monitor capture takes 16-bit sound of 1 or 2 channels"),
                nullptr};
    auto stream = std::make_shared<PulseStream>();
    stream->core = m_core;
    stream->duplex = false;
    stream->sampleRate = format.sampleRate;
    stream->channels = format.channels;
    stream->periodFrames = periodFrames;
    stream->monitor = std::move(onCapture);
    stream->block.resize(periodFrames * format.channels);

    LoopLock lock(m_core->loop);
    if (m_core->InLoop())
        return {AudioStatus::Error(AudioStatusCode::Failed, "opened from the audio thread"), nullptr};
    if (!m_core->ready)
        return {m_core->NotConnected(), nullptr};
    const auto out = m_core->Lookup(outputUid, AudioDirection::Output);
    if (!out)
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no output \"" + outputUid + "\""), nullptr};
    // The server names an output's monitor after the output.
    const std::string monitorUid = out->uid + ".monitor";
    const auto in = m_core->Lookup(monitorUid, AudioDirection::Input);
    if (!in || !in->monitor)
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no monitor of \"" + out->uid + "\""), nullptr};

    const uint32_t period = uint32_t(periodFrames) * format.BytesPerFrame();
    const pa_buffer_attr attributes{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), period};
    ReleaseUnlessKept made(*stream);
    stream->record = stream->New("Remote audio capture", PA_SAMPLE_S16NE);
    if (!stream->record)
        return {AudioStatus::Error(AudioStatusCode::InvalidFormat, ErrorText(pa_context_errno(m_core->context))), nullptr};
    pa_stream_set_read_callback(stream->record, &PulseStream::OnRead, stream.get());
    if (auto status = ConnectStream(*stream, stream->record, "capture", in, monitorUid, attributes); !status.Ok())
        return {std::move(status), nullptr};
    stream->input = stream->DeviceOf(stream->record, AudioDirection::Input);
    stream->output = *out;
    stream->opening = false;
    made.keep = true;
    return {AudioStatus::NoError(), std::make_unique<PulseStreamHandle>(std::move(stream))};
}

AudioConnection PulseAudioSystem::ConnectDeviceEvents(AudioDeviceEventHandler handler)
{
    return m_core->deviceEvents.Connect(std::move(handler));
}

} // namespace rdplatform
