/*
 * Plays a source through a pulled output queue by rotating five buffers: Process copies the front
 * buffer out, has the source refill it and moves on, which puts a fixed delay of five pulls
 * between fetching and hearing. Start, Stop and the replacement of the stream are serialized by
 * m_stateLock, while the buffers and the source pointer belong to m_bufferLock, which the pull
 * thread also takes. Where both are needed, the state lock comes first. m_running and m_stopping
 * are atomics, so a pull can check them without the state lock.
 */
#include "media/audio/CAudioBuffer.h"

#include "core/Logging.h"
#include "media/audio/AudioUnitImpl.h"
#include "media/audio/CAudioDriver.h"
#include "media/audio/IAudioPlaybackInstance.h"
#include "media/audio/ProcessAudioSystem.h"
#include "platform/audio/IAudioSystem.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rdmultimedia {

namespace {

using SharedListener = std::shared_ptr<const CAudioBuffer::LevelListener>;

// One slot for all queues. The atomic shared pointer lets a pull thread load the listener while
// another thread replaces it.
std::atomic<SharedListener>& LevelListenerSlot()
{
    static std::atomic<SharedListener> slot;
    return slot;
}

// Root mean square of channel 0 as a fraction of full scale.
float ChannelZeroLevel(const int16_t* samples, std::size_t count, uint32_t channels)
{
    // The samples are interleaved, so stepping by the channel count stays on channel 0: indexes 0,
    // 2, 4 for stereo. At least 1, as a step of 0 would never end the loop.
    const std::size_t stride = std::max<uint32_t>(1, channels);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; i += stride, ++n)
        sum += double(samples[i]) * double(samples[i]);
    if (n == 0)
        return 0.0f;
    // A buffer full of -32768 would come out slightly above 1, hence the limit.
    return float(std::min(1.0, std::sqrt(sum / double(n)) / 32767.0));
}

} // namespace

void CAudioBuffer::SetOutputLevelListener(LevelListener listener)
{
    // An empty function is stored as null. A pull that already loaded the old listener may still
    // finish its call after this returns.
    LevelListenerSlot().store(listener ? std::make_shared<const LevelListener>(std::move(listener)) : nullptr);
}

CAudioBuffer::StreamDescription CAudioBuffer::DescribeStream(const AudioFormat& format)
{
    StreamDescription description;
    description.sampleRate = double(format.sampleRate);
    description.formatId = 0x6c70636d; // 'lpcm'
    description.formatFlags = 12;
    // For PCM a packet is one frame over all channels: 16-bit stereo gives 2 × 2 = 4 bytes.
    description.bytesPerPacket = (format.bitsPerSample / 8) * format.channels;
    description.framesPerPacket = 1;
    description.bytesPerFrame = description.bytesPerPacket;
    description.channelsPerFrame = format.channels;
    description.bitsPerChannel = format.bitsPerSample;
    return description;
}

CAudioBuffer::CAudioBuffer(const AudioDeviceIdentifier& device, const AudioFormat& format, std::size_t blockBytes,
                           IAudioPlaybackInstance* source)
    : m_driver(CAudioDriver::getInstance()), m_device(device), m_format(format), m_description(DescribeStream(format)),
      m_blockBytes(blockBytes), m_source(source)
{
    const std::lock_guard<std::mutex> lock(m_stateLock);
    // The marker is final for this object: Start refuses an invalid device and does not try to
    // open it again.
    if (!OpenQueue())
        m_device = AudioDeviceIdentifier::InvalidDevice();
}

CAudioBuffer::~CAudioBuffer()
{
    // Stop takes the state lock itself, so it must come before the lock below.
    Stop();
    const std::lock_guard<std::mutex> lock(m_stateLock);
    CloseQueue();
}

// Under the state lock.
bool CAudioBuffer::OpenQueue()
{
    const std::shared_ptr<rdplatform::IAudioSystem> system = GetProcessAudioSystem();
    if (!system) {
        // A status is made up here, so that a missing sound system is logged in the same form as a
        // failed open.
        AudioUnitImpl::CheckStatus(rdplatform::AudioStatus::Error(rdplatform::AudioStatusCode::NoServer, "no sound system"),
                                   L"IAudioSystem::OpenOutputQueue()");
        return false;
    }
    const rdplatform::AudioFormat platformFormat{m_format.sampleRate, m_format.bitsPerSample, m_format.channels};
    rdplatform::AudioStreamResult opened = system->OpenOutputQueue(
        PlatformUidOf(m_device), platformFormat, m_blockBytes,
        [this](int16_t* samples, std::size_t bytes) { Process(samples, bytes); });
    if (!AudioUnitImpl::CheckStatus(opened.status, L"IAudioSystem::OpenOutputQueue()"))
        return false;
    // The stream's callback holds the raw this pointer, so CloseQueue has to drop the stream
    // before this object ends.
    m_stream = std::move(opened.stream);
    m_played = false;
    // Only flags and log lines: the handler may run while the state lock is held.
    m_streamEvents = std::make_unique<rdplatform::AudioConnection>(
        m_stream->ConnectEvents([this](const rdplatform::AudioStreamEvent& event) {
            using Kind = rdplatform::AudioStreamEvent::Kind;
            if (event.kind == Kind::Moved) {
                RD_LOG(rdhelper::LogLevel::Warning,
                       boost::wformat(L"CAudioBuffer output queue moved to %1%") % AudioTextForLog(event.device.name));
            } else if (event.kind == Kind::Failed) {
                AudioUnitImpl::CheckStatus(event.status, L"CAudioBuffer output queue");
                // From here on pulls give silence. The next Start is let through and, because
                // m_played is set, replaces the failed queue.
                m_running = false;
            }
        }));
    {
        // Each buffer starts as one block of zeros; 640 bytes make 320 samples. This is done
        // before the stream is started, so the first pull finds all five ready.
        const std::lock_guard<std::mutex> buffers(m_bufferLock);
        for (std::vector<int16_t>& buffer : m_buffers)
            buffer.assign(m_blockBytes / sizeof(int16_t), 0);
        m_front = 0;
        m_circulating = kQueueBuffers;
        m_metering = true;
    }
    return true;
}

// Under the state lock; no callback of the queue runs once it returns.
void CAudioBuffer::CloseQueue()
{
    if (m_streamEvents)
        m_streamEvents->Disconnect();
    m_streamEvents.reset();
    m_stream.reset();
    // Taken only after the stream is gone. Holding it while the stream shuts down could block
    // against a Process call that waits for the same lock.
    const std::lock_guard<std::mutex> buffers(m_bufferLock);
    m_circulating = 0;
    m_metering = false;
}

bool CAudioBuffer::Start()
{
    const std::lock_guard<std::mutex> lock(m_stateLock);
    // Starting a queue that already runs counts as success and changes nothing.
    if (m_running || m_stopping)
        return m_running;
    if (m_device == AudioDeviceIdentifier::InvalidDevice())
        return false;
    // A stopped queue is not started again: a new one takes its place, with its own metering.
    if (m_played || !m_stream) {
        // A failure in OpenQueue leaves m_device as it was, so a later Start can try again, unlike
        // a failure in the constructor.
        CloseQueue();
        if (!OpenQueue())
            return false;
    }
    m_played = true;
    // A sound system may pull at once, before Start returns.
    m_running = true;
    if (!AudioUnitImpl::CheckStatus(m_stream->Start(), L"CAudioBuffer::startAudioQueue() IAudioStream::Start()")) {
        // Taken back before the queue is closed, so any pull still arriving gets silence and does
        // not reach the source.
        m_running = false;
        CloseQueue();
        return false;
    }
    return true;
}

void CAudioBuffer::Stop()
{
    const std::lock_guard<std::mutex> lock(m_stateLock);
    if (!m_running || m_stopping)
        return;
    // Raised before the stream is stopped, so pulls that arrive meanwhile play silence and take
    // their buffers out of circulation. m_bufferLock is not held here, which lets such a pull
    // finish.
    m_stopping = true;
    if (m_stream)
        AudioUnitImpl::CheckStatus(m_stream->Stop(), L"IAudioStream::Stop() output queue");
    m_running = false;
    m_stopping = false;
}

void CAudioBuffer::DetachSource()
{
    // Process holds this lock across the whole refill, so this waits for a FetchFrame under way.
    // The source must therefore not call it from within its own FetchFrame.
    const std::lock_guard<std::mutex> lock(m_bufferLock);
    m_source = nullptr;
}

std::size_t CAudioBuffer::CirculatingBuffers()
{
    const std::lock_guard<std::mutex> lock(m_bufferLock);
    return m_circulating;
}

void CAudioBuffer::Process(int16_t* samples, std::size_t bytes)
{
    if (!samples)
        return;
    const std::size_t count = bytes / sizeof(int16_t);
    if (!m_running || m_stopping) {
        RD_LOG(rdhelper::LogLevel::Error, L"CAudioBuffer::process wenn not Running");
        std::fill(samples, samples + count, int16_t(0));
        const std::lock_guard<std::mutex> lock(m_bufferLock);
        // The count is unsigned and pulls may outnumber the buffers, so it stops at zero instead
        // of wrapping.
        if (m_circulating > 0)
            --m_circulating;
        return;
    }
    const std::lock_guard<std::mutex> lock(m_bufferLock);
    if (m_circulating == 0) {
        std::fill(samples, samples + count, int16_t(0));
        return;
    }
    std::vector<int16_t>& buffer = m_buffers[m_front];
    // The pull may be larger than a block: with 320 samples buffered and 480 asked for, 320 are
    // played and the last 160 are zeros.
    const std::size_t played = std::min(count, buffer.size());
    std::memcpy(samples, buffer.data(), played * sizeof(int16_t));
    std::fill(samples + played, samples + count, int16_t(0));

    // Handed back: refilled and queued again at the end.
    const uint32_t bytesPerFrame = std::max<uint32_t>(1, m_description.bytesPerFrame);
    // The buffer has just been played, so its memory can be overwritten. The request always covers
    // the whole buffer, whatever the pull's size: 640 bytes at 2 bytes per frame are 320 frames.
    if (m_source) {
        AudioFetchRequest request;
        request.samples = buffer.data();
        request.restart = false;
        request.frames = uint32_t(buffer.size() * sizeof(int16_t) / bytesPerFrame);
        request.bytesPerFrame = bytesPerFrame;
        m_source->FetchFrame(request);
    } else {
        // Without this the old contents would be heard again each time the buffer comes round
        // after the source was detached.
        std::fill(buffer.begin(), buffer.end(), int16_t(0));
    }
    // Wraps from 4 to 0, so the buffer just refilled is played five pulls from now.
    m_front = (m_front + 1) % kQueueBuffers;
    // Measures the new contents, so the reported level runs ahead of the sound by those five
    // pulls. The listener is called with m_bufferLock held and must not call DetachSource or
    // CirculatingBuffers on this queue.
    if (m_metering)
        OutputLevelChanged(ChannelZeroLevel(buffer.data(), buffer.size(), m_format.channels));
}

void CAudioBuffer::OutputLevelChanged(float level)
{
    // The local copy keeps the listener alive for the call, even if it is replaced or removed
    // meanwhile.
    const SharedListener listener = LevelListenerSlot().load();
    if (listener && *listener)
        (*listener)(kLevelNotification, kLevelKey, level);
}

} // namespace rdmultimedia
