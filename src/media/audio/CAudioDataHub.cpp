#include "media/audio/CAudioDataHub.h"

#include "media/audio/CAudioBuffer.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace rdmultimedia {

namespace {

thread_local const CAudioDataHub* t_pullingHub = nullptr;

struct PullScope {
    explicit PullScope(const CAudioDataHub* hub) : previous(std::exchange(t_pullingHub, hub)) {}
    ~PullScope() { t_pullingHub = previous; }
    PullScope(const PullScope&) = delete;
    PullScope& operator=(const PullScope&) = delete;
    const CAudioDataHub* const previous;
};

} // namespace

bool CAudioDataHub::InOwnPull() const
{
    return t_pullingHub == this;
}

CAudioDataHub::CAudioDataHub(const AudioFormat& format)
    : m_format(format), m_outputDevice(AudioDeviceIdentifier::DefaultOutputDevice()),
      m_inputDevice(AudioDeviceIdentifier::DefaultInputDevice())
{
}

CAudioDataHub::~CAudioDataHub()
{
    const std::lock_guard<std::mutex> lock(m_bufferLock);
    m_buffer.reset();
}

std::vector<CAudioDataHub::Entry>::iterator CAudioDataHub::Find(IAudioPlaybackInstance* instance)
{
    return std::find_if(m_instances.begin(), m_instances.end(),
                        [instance](const Entry& entry) { return entry.instance == instance; });
}

std::unique_ptr<CAudioBuffer> CAudioDataHub::MakeBuffer(const AudioDeviceIdentifier& device)
{
    std::size_t blockBytes;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        blockBytes = m_blockBytes;
    }
    return std::make_unique<CAudioBuffer>(device, m_format, blockBytes, this);
}

bool CAudioDataHub::AddInstance(const AudioDeviceIdentifier& device, IAudioPlaybackInstance* instance,
                                const AudioFormat& format, std::size_t blockBytes)
{
    if (!instance || !(format == m_format) || blockBytes == 0 || (blockBytes & 7) != 0)
        return false;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (Find(instance) == m_instances.end())
            m_instances.push_back({instance, false});
        m_blockBytes = blockBytes;
    }
    const std::lock_guard<std::mutex> bufferLock(m_bufferLock);
    if (!m_buffer || !(m_buffer->GetDevice() == device)) {
        m_buffer.reset();
        m_buffer = MakeBuffer(device);
    }
    const bool usable = !(m_buffer->GetDevice() == AudioDeviceIdentifier::InvalidDevice());
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_outputDevice = usable ? device : AudioDeviceIdentifier::InvalidDevice();
        if (!usable) {
            if (const auto found = Find(instance); found != m_instances.end())
                m_instances.erase(found);
        }
    }
    if (!usable)
        m_buffer.reset();
    return usable;
}

void CAudioDataHub::RemoveInstance(IAudioPlaybackInstance* instance)
{
    bool empty;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (!instance)
            m_instances.clear();
        else if (const auto found = Find(instance); found != m_instances.end())
            m_instances.erase(found);
        empty = m_instances.empty();
    }
    // The queue cannot be stopped or dropped from inside its own pull; the next removal does it.
    if (InOwnPull())
        return;
    {
        // A pull that took the instance before it left has ended.
        const std::lock_guard<std::mutex> pull(m_pullLock);
    }
    if (empty) {
        const std::lock_guard<std::mutex> bufferLock(m_bufferLock);
        if (m_buffer)
            m_buffer->Stop();
        m_buffer.reset();
    }
}

bool CAudioDataHub::IsOnlyInstance(IAudioPlaybackInstance* instance) const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_instances.size() == 1 && m_instances.front().instance == instance;
}

bool CAudioDataHub::HasInstance(IAudioPlaybackInstance* instance) const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return std::any_of(m_instances.begin(), m_instances.end(),
                       [instance](const Entry& entry) { return entry.instance == instance; });
}

std::size_t CAudioDataHub::InstanceCount() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_instances.size();
}

void CAudioDataHub::StartInstance(IAudioPlaybackInstance* instance)
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        const auto found = Find(instance);
        if (found == m_instances.end())
            return;
        found->running = true;
    }
    if (InOwnPull())
        return; // the queue runs
    const std::lock_guard<std::mutex> bufferLock(m_bufferLock);
    if (m_buffer)
        m_buffer->Start();
}

void CAudioDataHub::StopInstance(IAudioPlaybackInstance* instance)
{
    bool anyRunning;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        const auto found = Find(instance);
        if (found == m_instances.end())
            return;
        found->running = false;
        anyRunning = std::any_of(m_instances.begin(), m_instances.end(), [](const Entry& entry) { return entry.running; });
    }
    if (anyRunning || InOwnPull())
        return;
    const std::lock_guard<std::mutex> bufferLock(m_bufferLock);
    if (m_buffer)
        m_buffer->Stop();
}

AudioDeviceIdentifier CAudioDataHub::GetOutputDevice() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_outputDevice;
}

AudioDeviceIdentifier CAudioDataHub::GetInputDevice() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_inputDevice;
}

void CAudioDataHub::ChangeOutputDevice(const AudioDeviceIdentifier& device)
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_outputDevice = device;
    }
    const std::lock_guard<std::mutex> bufferLock(m_bufferLock);
    const bool wasRunning = m_buffer && m_buffer->IsRunning();
    m_buffer.reset();
    m_buffer = MakeBuffer(device);
    if (m_buffer->GetDevice() == AudioDeviceIdentifier::InvalidDevice()) {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_outputDevice = AudioDeviceIdentifier::InvalidDevice();
    }
    if (wasRunning)
        m_buffer->Start();
}

void CAudioDataHub::SetInputDevice(const AudioDeviceIdentifier& device)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_inputDevice = device;
}

bool CAudioDataHub::HasBuffer() const
{
    const std::lock_guard<std::mutex> bufferLock(m_bufferLock);
    return m_buffer != nullptr;
}

bool CAudioDataHub::IsPlaying() const
{
    const std::lock_guard<std::mutex> bufferLock(m_bufferLock);
    return m_buffer && m_buffer->IsRunning();
}

void CAudioDataHub::FetchFrame(const AudioFetchRequest& request)
{
    const std::size_t count = request.Bytes() / 2;
    std::fill(request.samples, request.samples + count, int16_t(0));
    const std::lock_guard<std::mutex> pull(m_pullLock);
    const PullScope scope(this);
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_pulled.clear();
        for (const Entry& entry : m_instances)
            if (entry.running)
                m_pulled.push_back(entry.instance);
    }
    bool first = true;
    for (IAudioPlaybackInstance* instance : m_pulled) {
        {
            // One that an earlier instance stopped or removed is not called.
            const std::lock_guard<std::mutex> lock(m_lock);
            const auto found = Find(instance);
            if (found == m_instances.end() || !found->running)
                continue;
        }
        if (first) {
            instance->FetchFrame(request);
            first = false;
            continue;
        }
        if (m_mix.size() < count)
            m_mix.resize(count);
        AudioFetchRequest part = request;
        part.samples = m_mix.data();
        instance->FetchFrame(part);
        for (std::size_t i = 0; i < count; ++i) {
            const int32_t sum = int32_t(request.samples[i]) + m_mix[i];
            request.samples[i] = int16_t(std::clamp<int32_t>(sum, std::numeric_limits<int16_t>::min(),
                                                             std::numeric_limits<int16_t>::max()));
        }
    }
}

void CAudioDataHub::Reset()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    for (const Entry& entry : m_instances)
        entry.instance->Reset();
}

} // namespace rdmultimedia
