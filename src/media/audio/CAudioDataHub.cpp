#include "media/audio/CAudioDataHub.h"

#include "media/CMediaManager.h"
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

namespace {

// a + b - a·b/32767 with the quotient truncated, in shifts and adds: for 0 <= x <= 2^30,
// (x + (x >> 15) + 1) >> 15 equals x / 32767 everywhere but at 2^30 - 1, which no product of two
// 16-bit samples reaches (checked over every pair). C++20 makes the narrowing modular: the low
// 16 bits, as the mix asks.
inline int16_t MixSample(int32_t a, int32_t b)
{
    const int32_t p = a * b;
    const int32_t sign = p >> 31;
    const uint32_t magnitude = uint32_t((p ^ sign) - sign);
    const int32_t quotient = int32_t((magnitude + (magnitude >> 15) + 1) >> 15);
    return int16_t(a + b - ((quotient ^ sign) - sign));
}

void MixInto(int16_t* __restrict mixed, const int16_t* __restrict next, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        mixed[i] = MixSample(mixed[i], next[i]);
}

// A change of the players' list: the pull's lock first, so that no pull runs the players
// meanwhile (the pull's own thread holds it already), then the list's, which the readers take.
struct ListChange {
    ListChange(std::mutex& pullLock, std::mutex& listLock, bool inOwnPull)
        : pull(pullLock, std::defer_lock), list(listLock, std::defer_lock)
    {
        if (!inOwnPull)
            pull.lock();
        list.lock();
    }
    std::unique_lock<std::mutex> pull;
    std::unique_lock<std::mutex> list;
};

} // namespace

int16_t CAudioDataHub::Mix(int16_t a, int16_t b)
{
    return MixSample(a, b);
}

CAudioDataHub::CAudioDataHub(const AudioFormat& format)
    : m_format(format), m_outputDevice(AudioDeviceIdentifier::DefaultOutputDevice()),
      m_inputDevice(AudioDeviceIdentifier::DefaultInputDevice()), m_mediaManager(CMediaManager::GetInstance())
{
}

CAudioDataHub::~CAudioDataHub()
{
    const std::lock_guard<std::mutex> lock(m_bufferLock);
    if (!m_buffer)
        return;
    // A refill under way ends before the buffer lets go of the hub; none starts afterwards.
    m_buffer->DetachSource();
    m_buffer.reset();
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
    const std::size_t maxBytes =
        std::size_t(format.sampleRate) * (format.bitsPerSample / 8) * format.channels * kMaxBlockMilliseconds / 1000;
    if (!instance || !(format == m_format) || blockBytes == 0 || (blockBytes & 7) != 0 || blockBytes > maxBytes)
        return false;
    {
        const bool inOwnPull = InOwnPull();
        const ListChange change(m_pullLock, m_lock, inOwnPull);
        m_instances.push_back({instance, false});
        m_blockBytes = blockBytes;
        // The pull's own lists get their size here, never on the audio thread (nor under a pull
        // that uses them).
        if (!inOwnPull) {
            m_pulled.reserve(m_instances.size());
            if (m_mix.size() < blockBytes / 2)
                m_mix.resize(blockBytes / 2);
        }
    }
    bool created = false;
    const std::lock_guard<std::mutex> bufferLock(m_bufferLock);
    if (!m_buffer || !(m_buffer->GetDevice() == device)) {
        m_buffer.reset();
        m_buffer = MakeBuffer(device);
        created = true;
    }
    const bool usable = !(m_buffer->GetDevice() == AudioDeviceIdentifier::InvalidDevice());
    {
        const ListChange change(m_pullLock, m_lock, InOwnPull());
        m_outputDevice = usable ? device : AudioDeviceIdentifier::InvalidDevice();
        if (!usable) {
            // The entry just appended.
            for (auto it = m_instances.end(); it != m_instances.begin();) {
                --it;
                if (it->instance == instance) {
                    m_instances.erase(it);
                    break;
                }
            }
        }
    }
    if (!usable)
        m_buffer.reset();
    if (created)
        m_mediaManager->NotifyCallbacks(CallbackDescriptor::WithInt(CallbackDescriptor::kStatus, kOutputState));
    return usable;
}

void CAudioDataHub::RemoveInstance(IAudioPlaybackInstance* instance)
{
    bool empty;
    {
        // A pull that took the instance before it left ends first.
        const ListChange change(m_pullLock, m_lock, InOwnPull());
        if (!instance)
            m_instances.clear();
        else
            std::erase_if(m_instances, [instance](const Entry& entry) { return entry.instance == instance; });
        empty = m_instances.empty();
    }
    // The queue cannot be stopped or dropped from inside its own pull; the next removal does it.
    if (InOwnPull())
        return;
    if (empty) {
        {
            const std::lock_guard<std::mutex> bufferLock(m_bufferLock);
            if (m_buffer)
                m_buffer->Stop();
            m_buffer.reset();
        }
        m_mediaManager->NotifyCallbacks(CallbackDescriptor::WithInt(CallbackDescriptor::kPlaybackLevel, 0));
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
        const ListChange change(m_pullLock, m_lock, InOwnPull());
        bool found = false;
        for (Entry& entry : m_instances)
            if (entry.instance == instance)
                found = entry.running = true;
        if (!found)
            return;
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
        const ListChange change(m_pullLock, m_lock, InOwnPull());
        bool found = false;
        for (Entry& entry : m_instances)
            if (entry.instance == instance) {
                entry.running = false;
                found = true;
            }
        if (!found)
            return;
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
    if (!request.samples || request.frames == 0)
        return;
    const std::size_t count = request.Bytes() / 2;
    const auto silence = [&] { std::fill(request.samples, request.samples + count, int16_t(0)); };
    // The audio thread never waits: a list being changed gives one block of silence.
    std::unique_lock<std::mutex> pull(m_pullLock, std::try_to_lock);
    if (!pull.owns_lock())
        return silence();
    const PullScope scope(this);
    // Every change of the list holds the pull's lock, or runs on this thread inside a player.
    m_pulled.clear();
    for (const Entry& entry : m_instances)
        if (entry.running)
            m_pulled.push_back(entry.instance);
    bool first = true;
    for (std::size_t at = 0; at < m_pulled.size(); ++at) {
        IAudioPlaybackInstance* const instance = m_pulled[at];
        if (at > 0) {
            // One that an earlier instance stopped or removed is not called.
            if (std::none_of(m_instances.begin(), m_instances.end(),
                             [instance](const Entry& e) { return e.instance == instance && e.running; }))
                continue;
        }
        if (first) {
            instance->FetchFrame(request);
            first = false;
            continue;
        }
        if (m_mix.size() < count)
            return; // a block larger than any registration asked for: the first player alone
        AudioFetchRequest part = request;
        part.samples = m_mix.data();
        instance->FetchFrame(part);
        MixInto(request.samples, m_mix.data(), count);
    }
    if (first)
        silence();
}

void CAudioDataHub::Reset()
{
    // Holds the list as a change does: a pull meanwhile plays silence.
    const ListChange change(m_pullLock, m_lock, InOwnPull());
    for (const Entry& entry : m_instances)
        entry.instance->Reset();
}

} // namespace rdmultimedia
