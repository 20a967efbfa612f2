/*
 * Records the default output's monitor and hands the sound over in batches, between two threads
 * that meet at a queue under m_mutex. The sound system's callback appends to the queue and wakes
 * the reader; Capture takes all of it at once, mixing down to mono if the buffer wants one
 * channel. Stop, called by the owner, the destructor or the settings watch, ends the recording and
 * releases a waiting reader.
 */
#include "media/remoteaudio/RemoteAudioMonitorSource.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "media/audio/CPCMAudioData.h"
#include "media/audio/ProcessAudioSystem.h"
#include "platform/MonotonicClock.h"
#include "platform/audio/IAudioSystem.h"
#include "session/HelperFuncs.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>

namespace rdmultimedia {

namespace {
// With these two values kMaxQueued comes to 48000 / 4 * 2 = 24000 interleaved samples, or 12000
// stereo frames.
constexpr uint32_t kMonitorRate = 48000;
constexpr uint32_t kMonitorChannels = 2;
// A quarter of a second, as the processor's ring holds.
constexpr size_t kMaxQueued = kMonitorRate / 4 * kMonitorChannels;
// The sound server's reason, as much of it as a log line keeps.
constexpr size_t kMaxReasonLength = 200;
} // namespace

std::shared_ptr<RemoteAudioMonitorSource> RemoteAudioMonitorSource::Open(
    const std::shared_ptr<rdplatform::IAudioSystem>& system, uint32_t channels)
{
    if (!system || (channels != 1 && channels != 2))
        return nullptr;
    std::shared_ptr<RemoteAudioMonitorSource> source(new RemoteAudioMonitorSource(channels));
    // The callback holds the source weakly: the source owns the stream, so a strong pointer kept
    // in the stream's callback would keep both alive for good.
    std::weak_ptr<RemoteAudioMonitorSource> weak = source;
    auto opened = system->OpenCapture(rdplatform::kDefaultOutputUid, {kMonitorRate, 16, kMonitorChannels}, kPeriodFrames,
                                      [weak](const int16_t* samples, size_t frames) {
                                          if (const auto self = weak.lock())
                                              self->OnSamples(samples, frames);
                                      });
    // When opening failed or gave no stream, this carries the status of the opening. That status
    // can be Ok without a stream, so the test below looks at both.
    const rdplatform::AudioStatus started =
        opened.status.Ok() && opened.stream ? opened.stream->Start() : opened.status;
    if (!started.Ok() || !opened.stream) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"RA: the default output's monitor cannot be recorded: %1%") %
                   rdclientbase::HelperFuncs::LogField(rdhelper::Utf82WString(started.text), kMaxReasonLength));
        return nullptr;
    }
    source->m_stream = std::move(opened.stream);
    return source;
}

CRemoteAudioCaptureProcessor::SourceFactory RemoteAudioMonitorSource::Factory()
{
    return [](const AudioFormat& format) -> std::shared_ptr<IRemoteAudioCaptureSource> {
        // This computer's sound leaves it only where the user turned sending on.
        const auto settings = rdshared::UserSettingsInstance.Get();
        const wchar_t* const key = rdshared::UserSettingsKeys::MultiMedia_RemoteAudioSendEnabled;
        if (!settings || !settings->GetBool(key)) {
            RD_LOG(rdhelper::LogLevel::Info, L"RA: sending this computer's sound is turned off");
            return nullptr;
        }
        auto source = Open(GetProcessAudioSystem(), format.channels);
        if (!source)
            return nullptr;
        // The user's "off" holds for a capture already running, not only for the next one.
        // The signal carries the value before the change: the setting itself is read.
        const std::weak_ptr<RemoteAudioMonitorSource> weak = source;
        const std::weak_ptr<rdshared::UserSettings> weakSettings = settings;
        // The connection belongs to the source and ends with it. Both captures are weak, so the
        // watch keeps neither object alive, and settings that are gone count as "off".
        source->m_settingWatch = settings->ConnectChanged(key, [weak, weakSettings, key](const std::wstring&, bool) {
            const auto held = weakSettings.lock();
            if (const auto self = weak.lock(); self && (!held || !held->GetBool(key)))
                self->Stop();
        });
        // A change between the first reading and the connection above would reach no slot, so the
        // setting is read again. The source is then returned already stopped, not as null.
        if (!settings->GetBool(key))
            source->Stop();
        return source;
    };
}

RemoteAudioMonitorSource::RemoteAudioMonitorSource(uint32_t channels) : m_channels(channels)
{
    m_queue.reserve(kMaxQueued);
}

RemoteAudioMonitorSource::~RemoteAudioMonitorSource() { Stop(); }

void RemoteAudioMonitorSource::OnSamples(const int16_t* samples, size_t frames)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Counts samples, not frames: 480 stereo frames are 960. If 23900 are queued, these make
        // 24860, and the oldest 860 are dropped to get back to 24000.
        const size_t count = frames * kMonitorChannels;
        // A reader that fell behind loses the oldest sound, never the newest.
        if (m_queue.size() + count > kMaxQueued)
            m_queue.erase(m_queue.begin(), m_queue.begin() + std::min(m_queue.size(), m_queue.size() + count - kMaxQueued));
        m_queue.insert(m_queue.end(), samples, samples + std::min(count, kMaxQueued));
    }
    m_arrived.notify_all();
}

void RemoteAudioMonitorSource::Capture(CPCMAudioData& buffer)
{
    std::vector<int16_t> taken;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Ends on new sound, on Stop or after the time limit. Once stopped, it no longer waits:
        // Capture hands over what is left, then returns at once with the buffer untouched, so a
        // loop around it has to check IsRunning.
        m_arrived.wait_for(lock, std::chrono::milliseconds(kWaitMilliseconds),
                           [this] { return !m_queue.empty() || !m_running; });
        taken.swap(m_queue);
        // The swap left the queue with the empty vector's storage; reserving again spares the
        // sound system's callback from growing it.
        m_queue.reserve(kMaxQueued);
    }
    if (taken.empty())
        return;
    const size_t frames = taken.size() / kMonitorChannels;
    if (buffer.GetChannels() == 1) {
        // Mixing in place works because sample i is written after 2i and 2i + 1 are read, and
        // later rounds read further on. The sum is taken in 32 bits: 32767 + 32767 would not fit
        // in 16. A pair of 1000 and 3000 becomes 2000.
        for (size_t i = 0; i < frames; ++i)
            taken[i] = int16_t((int32_t(taken[2 * i]) + int32_t(taken[2 * i + 1])) / 2);
        taken.resize(frames);
    }
    buffer.WriteWithTimeStamp(taken.data(), uint32_t(taken.size()), rdplatform::MonotonicClock::NowMilliseconds());
}

void RemoteAudioMonitorSource::Stop()
{
    std::unique_ptr<rdplatform::IAudioStream> stream;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        // Moving the stream out makes repeated calls harmless: a second one, such as the
        // destructor's, finds nothing to stop.
        stream = std::move(m_stream);
    }
    m_arrived.notify_all();
    // Stopped outside the lock: the sound system's thread may be delivering into it.
    if (stream)
        stream->Stop();
}

bool RemoteAudioMonitorSource::IsRunning() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

} // namespace rdmultimedia
