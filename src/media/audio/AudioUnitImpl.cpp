/*
 * Keeps one duplex stream that is rebuilt whenever a direction is started and torn down once
 * neither is wanted. StartInput and StartOutput set their flag and go through Restart, which ends
 * the old stream and opens a new one from the devices and frame size set at that moment. On the
 * audio thread, OnCapture converts floats into the capture ring and cuts frames out of it for the
 * handler, while OnRender asks for data and then drains the playback ring. The atomic flags mute a
 * direction without touching the stream, and m_startStopLock guards the stream object itself.
 */
#include "media/audio/AudioUnitImpl.h"

#include "core/Logging.h"
#include "core/WallClock.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/ProcessAudioSystem.h"
#include "platform/audio/IAudioSystem.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace rdmultimedia {

namespace {

std::mutex& UnitInstanceLock()
{
    static std::mutex lock;
    return lock;
}

std::weak_ptr<AudioUnitImpl>& UnitInstance()
{
    static std::weak_ptr<AudioUnitImpl> instance;
    return instance;
}

// Full scale is 32767 on both sides; what lies beyond it (and what is not a number) is limited
// before the conversion, which truncates toward zero.
int16_t ToInt16(float sample)
{
    // NaN fails both comparisons and passes through unchanged, so the self-comparison below is
    // what catches it. 0.5 gives 16383.5 and becomes 16383; -1.0 becomes -32767, so -32768 is
    // never produced.
    float limited = sample > 1.0f ? 1.0f : (sample < -1.0f ? -1.0f : sample);
    if (limited != limited)
        limited = 0.0f;
    return int16_t(limited * 32767.0f);
}

// Set while this thread runs one of the unit's callbacks: a stream cannot be stopped or rebuilt
// from inside its own callback (a synchronous pipeline's sink may ask for that on the render
// thread), so such a request only changes what the callbacks do.
thread_local bool t_inCallback = false;

// The destructor clears the flag instead of restoring an earlier value, so these scopes must not
// be nested on one thread.
struct InCallback {
    InCallback() { t_inCallback = true; }
    ~InCallback() { t_inCallback = false; }
    InCallback(const InCallback&) = delete;
    InCallback& operator=(const InCallback&) = delete;
};

std::wstring NameOrDash(const std::string& text)
{
    return text.empty() ? std::wstring(L"-") : AudioTextForLog(text);
}

void LogCurrentDevice(const rdplatform::AudioDevice& device, bool outputBus)
{
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"AudioUnit SetCurrentDevice %1%(%2%) for %3%") %
                                         NameOrDash(device.name) % NameOrDash(device.manufacturer) %
                                         (outputBus ? L"OutputBus" : L"InputBus"));
}

} // namespace

std::shared_ptr<AudioUnitImpl> AudioUnitImpl::getInstance()
{
    // Held over both the lookup and the creation, so that two first callers cannot each make a
    // unit.
    const std::lock_guard<std::mutex> lock(UnitInstanceLock());
    if (auto unit = UnitInstance().lock())
        return unit;
    // The constructor is private, which rules out make_shared. The shared_ptr must own the object
    // before OpenStream runs, because that calls weak_from_this.
    std::shared_ptr<AudioUnitImpl> unit(new AudioUnitImpl());
    UnitInstance() = unit;
    return unit;
}

AudioUnitImpl::AudioUnitImpl() = default;

AudioUnitImpl::~AudioUnitImpl()
{
    // Has to run before any member goes away: the stream's callbacks use the raw this pointer, the
    // rings and m_inputBuffer.
    Shutdown(true);
}

bool AudioUnitImpl::CheckStatus(const rdplatform::AudioStatus& status, const std::wstring& operation)
{
    if (status.Ok())
        return true;
    std::wstring text = rdhelper::Utf82WString(rdplatform::AudioStatusName(status.code));
    if (!status.text.empty())
        text += L": " + AudioTextForLog(status.text);
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"%1% - %2%") % operation % text);
    return false;
}

bool AudioUnitImpl::StartInput()
{
    // Set before Restart, which refuses to open anything while both flags are false. The flag
    // stays set when the start fails, so IsInputStarted tells what is wanted and IsRunning what
    // really runs.
    m_inputStarted = true;
    return Restart();
}

bool AudioUnitImpl::StartOutput()
{
    m_outputStarted = true;
    return Restart();
}

bool AudioUnitImpl::StopInput()
{
    m_inputStarted = false;
    // Without force this does nothing while output is still wanted. The stream then keeps running
    // and OnCapture returns early because of the cleared flag.
    Shutdown(false);
    return true;
}

bool AudioUnitImpl::StopOutput()
{
    m_outputStarted = false;
    Shutdown(false);
    return true;
}

bool AudioUnitImpl::IsRunning() const
{
    const std::lock_guard<std::mutex> lock(m_startStopLock);
    return m_stream && m_stream->State() == rdplatform::AudioStreamState::Running;
}

bool AudioUnitImpl::Restart()
{
    if (!m_inputStarted && !m_outputStarted)
        return false;
    if (t_inCallback)
        return true; // the stream whose callback this is runs
    // Called before the lock is taken, since Shutdown locks the same non-recursive mutex.
    Shutdown(true);
    const std::lock_guard<std::mutex> lock(m_startStopLock);
    // No sound system is the missing component: nothing to log here, the program said so once.
    m_system = GetProcessAudioSystem();
    if (!m_system)
        return false;
    if (!OpenStream(*m_system))
        return false;
    RD_LOG(rdhelper::LogLevel::Info, L"AudioUnit started");
    return true;
}

bool AudioUnitImpl::OpenStream(rdplatform::IAudioSystem& system)
{
    // Both devices must resolve even when only one direction is wanted, because the stream is
    // always duplex; a missing microphone therefore also fails StartOutput.
    const std::string outputUid = PlatformUidOf(GetOutputDevice());
    const std::string inputUid = PlatformUidOf(GetInputDevice());
    const rdplatform::AudioDeviceResult output = system.Resolve(outputUid);
    if (!CheckStatus(output.status, L"IAudioSystem::Resolve() OutputBus"))
        return false;
    LogCurrentDevice(output.device, true);
    const rdplatform::AudioDeviceResult input = system.Resolve(inputUid);
    if (!CheckStatus(input.status, L"IAudioSystem::Resolve() InputBus"))
        return false;
    LogCurrentDevice(input.device, false);

    const uint32_t frameSamples = GetFrameSizeSamples();
    // Without a frame size the period is 320 samples, which is 20 ms at 16 kHz.
    const std::size_t period = frameSamples ? frameSamples : kDefaultPeriodFrames;
    // The stream ends before this unit does (Shutdown), so its callbacks may hold the raw pointer.
    rdplatform::AudioStreamResult opened = system.OpenDuplex(
        inputUid, outputUid, kSampleRate, kChannels, period,
        [this](const float* samples, std::size_t frames) { OnCapture(samples, frames); },
        [this](float* samples, std::size_t frames) { return OnRender(samples, frames); });
    if (!CheckStatus(opened.status, L"IAudioSystem::OpenDuplex()"))
        return false;
    m_stream = std::move(opened.stream);
    // Events hold only a weak reference, so the connection stored in the unit does not keep the
    // unit alive.
    const std::weak_ptr<AudioUnitImpl> self = weak_from_this();
    m_streamEvents = std::make_unique<rdplatform::AudioConnection>(
        m_stream->ConnectEvents([self](const rdplatform::AudioStreamEvent& event) {
            if (!self.lock())
                return;
            using Kind = rdplatform::AudioStreamEvent::Kind;
            if (event.kind == Kind::Moved)
                LogCurrentDevice(event.device, event.device.direction == rdplatform::AudioDirection::Output);
            else if (event.kind == Kind::Failed)
                CheckStatus(event.status, L"IAudioStream");
        }));
    return CheckStatus(m_stream->Start(), L"IAudioStream::Start()");
}

void AudioUnitImpl::Shutdown(bool force)
{
    // An unforced call ends the stream only when neither direction is wanted any more; Restart and
    // the destructor force it.
    if (!force && (m_inputStarted || m_outputStarted))
        return;
    // Tested before the lock, so a request from inside a callback does not wait for a thread that
    // holds it while stopping the stream.
    if (t_inCallback)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_startStopLock);
        // Events are cut off first, so stopping the stream reports nothing through the handler.
        // The connection object is released after the stream.
        if (m_streamEvents)
            m_streamEvents->Disconnect();
        if (m_stream) {
            CheckStatus(m_stream->Stop(), L"IAudioStream::Stop()");
            m_stream.reset();
        }
        m_streamEvents.reset();
    }
    // Logged even when no stream was open, so a first start writes this line before "AudioUnit
    // started".
    RD_LOG(rdhelper::LogLevel::Info, L"AudioUnit stopped");
}

void AudioUnitImpl::OnCapture(const float* samples, std::size_t frames)
{
    if (!m_inputStarted.load(std::memory_order_relaxed))
        return;
    const InCallback inCallback;
    const RingUse use(m_captureRing);
    SpscByteRing* const ring = use.Ring();
    if (!ring || !samples)
        return;
    // Only the capture callback touches this buffer, so it needs no lock. It never shrinks, and
    // later blocks of the same size do not allocate.
    if (m_inputBuffer.size() < frames)
        m_inputBuffer.resize(frames);
    std::transform(samples, samples + frames, m_inputBuffer.begin(), ToInt16);
    // A block that does not fit is dropped whole.
    ring->Produce(m_inputBuffer.data(), frames * sizeof(int16_t));

    const uint32_t frameBytes = GetFrameSizeBytes();
    const uint32_t frameSamples = frameBytes / 2;
    const SharedCaptureHandler handler = m_captureHandler.load();
    if (frameSamples == 0)
        return;
    // Block and frame sizes need not match. With 640-byte frames and blocks of 256 samples (512
    // bytes), the first block yields no frame; the second brings the fill to 1024, which gives one
    // frame and leaves 384 bytes for the next call.
    while (ring->Fill() >= frameBytes) {
        auto frame = AudioFrameMonoPCMInt16::Create(m_sampleRate.load(std::memory_order_relaxed), frameSamples);
        // The time is that of cutting the frame, not of recording it: several frames cut from one
        // block get nearly the same timestamp.
        frame->SetTimestamp(rdhelper::GetTimeOfDayMicroseconds());
        ring->Read(frame->SampleData(), std::size_t(frameSamples) * 2);
        if (handler && *handler)
            (*handler)(frame);
        // The bytes are given up only after the handler returns, so a slow handler delays the room
        // for new blocks.
        ring->Consume(frameBytes);
    }
}

std::size_t AudioUnitImpl::OnRender(float* samples, std::size_t frames)
{
    if (!m_outputStarted.load(std::memory_order_relaxed) || !samples)
        return 0;
    const InCallback inCallback;
    const RingUse use(m_playbackRing);
    SpscByteRing* const ring = use.Ring();
    if (!ring)
        return 0;
    // Asked before the fill is read, so whatever the handler writes synchronously is played in
    // this same pull. 320 frames are announced as 640 bytes. The local shared pointer keeps the
    // handler alive if it is replaced during the call.
    if (const SharedRenderHandler handler = m_renderHandler.load(); handler && *handler)
        (*handler)(uint32_t(frames * 2));
    // Only whole samples are taken: a fill of 500 bytes against 320 frames gives 250. The return
    // value tells the stream how many samples were written; those behind them are left untouched.
    const std::size_t n = std::min(ring->Fill() / 2, frames);
    if (n == 0)
        return 0;
    const SpscByteRing::Pieces pieces = ring->Peek(n * 2);
    const auto convert = [](const uint8_t* bytes, std::size_t count, float* out) {
        for (std::size_t i = 0; i < count; ++i) {
            int16_t sample;
            // Copied bytewise because the ring hands out plain bytes, with no promise of int16_t
            // alignment.
            std::memcpy(&sample, bytes + 2 * i, sizeof sample);
            out[i] = float(sample) / 32767.0f;
        }
    };
    convert(pieces.first, pieces.firstBytes / 2, samples);
    // The second piece is what wrapped around the ring's end. If 640 bytes split into 400 and 240,
    // the first 200 samples go to the start and the other 120 to samples + 200.
    convert(pieces.second, pieces.secondBytes / 2, samples + pieces.firstBytes / 2);
    ring->Consume(n * 2);
    return n;
}

} // namespace rdmultimedia
