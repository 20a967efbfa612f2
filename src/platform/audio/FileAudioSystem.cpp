/*
 * Runs audio streams against WAV files, or against silence where no file is given. Opening checks
 * the format against the files and returns a Handle; Start gives the stream a thread that moves
 * one period per turn between files and handlers, paced by MonotonicClock or as fast as it can.
 * Streams of one system share its files through Shared, whose lock covers the reads and writes,
 * while a stream's own lock covers starting and stopping. Handlers run on the stream's thread with
 * neither lock held; events are posted to the shared event thread.
 */
#include "platform/audio/FileAudioSystem.h"

#include "platform/MonotonicClock.h"
#include "platform/audio/AudioChecks.h"
#include "platform/audio/AudioEventThread.h"
#include "platform/audio/AudioHandlerList.h"
#include "platform/audio/WavFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

namespace rdplatform {

namespace {

// While a manual clock is installed a waiting stream looks at it this often.
constexpr std::chrono::milliseconds kManualClockPoll{5};

std::string DescribeFormat(uint32_t sampleRate, uint32_t channels)
{
    return std::to_string(sampleRate) + " Hz, " + std::to_string(channels) + " channels";
}

} // namespace

// Owned jointly by the system and its streams, so the files and the event thread last until the
// last of them is gone.
struct FileAudioSystem::Shared {
    explicit Shared(Options o) : options(std::move(o))
    {
        input = {kInputUid, options.input.empty() ? "Silence" : options.input.filename().string(), "-",
                 AudioDirection::Input, false};
        output = {kOutputUid, options.output.empty() ? "Nowhere" : options.output.filename().string(), "-",
                  AudioDirection::Output, false};
        // A file that cannot be opened does not fail construction. The result is kept, and opening
        // a stream that needs the file reports the reader's error.
        if (!options.input.empty())
            readerOpen = reader.Open(options.input);
        if (!options.monitorInput.empty())
            monitorReaderOpen = monitorReader.Open(options.monitorInput);
    }

    const Options options;
    AudioDevice input;
    AudioDevice output;
    AudioHandlerList<AudioDeviceEvent> deviceEvents;

    std::mutex lock; // the files: streams of one system read and write them in turn
    WavReader reader;
    bool readerOpen = false;
    // Set once for the whole system and not reset: a stream opened or restarted after the end gets
    // no more of the file, and one started before it reads on from where the last read stopped.
    bool inputEnded = false;
    WavReader monitorReader;
    bool monitorReaderOpen = false;
    WavWriter voiceOutput;
    WavWriter queueOutput;

    // Last, so that it ends first: no event runs while the rest goes.
    AudioEventThread events;

    // The writer for a stream of this rate and channels, made by the first stream; an error when
    // an earlier stream made it for other ones.
    AudioStatus PrepareWriter(WavWriter& writer, const std::filesystem::path& path, uint32_t sampleRate,
                              uint32_t channels)
    {
        // Without a path the writer stays closed, and the stream threads skip writing when they
        // see that.
        if (path.empty())
            return AudioStatus::NoError();
        std::lock_guard<std::mutex> guard(lock);
        // The writer stays open between streams, so a later stream of the same format adds to the
        // same file. After a first stream of 48000 Hz and 2 channels, one of 16000 Hz and 1
        // channel is refused.
        if (!writer.IsOpen()) {
            if (!writer.Create(path, sampleRate, channels))
                return AudioStatus::Error(AudioStatusCode::Failed, writer.Error());
        } else if (writer.SampleRate() != sampleRate || writer.Channels() != channels) {
            return AudioStatus::Error(AudioStatusCode::InvalidFormat, path.filename().string() + " is written with " +
                                                                          DescribeFormat(writer.SampleRate(), writer.Channels()));
        }
        return AudioStatus::NoError();
    }
};

// One stream and its thread. Its lock guards stopRequested, thread and the changes of state; state
// is atomic so that the handle can read it without the lock. The thread and posted events hold
// shared references, so the stream outlives both.
struct FileAudioSystem::Stream : std::enable_shared_from_this<Stream> {
    std::shared_ptr<Shared> shared;
    bool duplex = true;
    bool monitor = false;
    AudioMonitorHandler monitorHandler;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    size_t periodFrames = 0;
    AudioCaptureHandler capture;
    AudioRenderHandler render;
    AudioPullHandler pull;

    std::mutex lock;
    std::condition_variable wake;
    bool stopRequested = false;
    std::thread thread;
    std::atomic<AudioStreamState> state{AudioStreamState::Opened};
    AudioHandlerList<AudioStreamEvent> events;

    void Post(AudioStreamEvent::Kind kind)
    {
        // Holding self lets the event be raised even if the handle has gone by then.
        shared->events.Post([self = shared_from_this(), kind] { self->events.Raise(AudioStreamEvent{kind, {}, {}}); });
    }

    // False when a stop was asked for first.
    bool WaitUntil(uint64_t deadlineMicroseconds)
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            if (stopRequested)
                return false;
            // A deadline already past returns at once, so a stream that fell behind catches up
            // without sleeping.
            const uint64_t now = MonotonicClock::NowMicroseconds();
            if (now >= deadlineMicroseconds)
                return true;
            // A manual clock moves independently of real time, so the time left on it says nothing
            // about how long to sleep; the stream polls instead. Waiting releases the lock, which
            // lets Stop set its flag and wake the thread early.
            const auto wait = MonotonicClock::IsManual() ? std::chrono::microseconds(kManualClockPoll)
                                                         : std::chrono::microseconds(deadlineMicroseconds - now);
            wake.wait_for(guard, wait);
        }
    }

    bool StopRequested()
    {
        std::lock_guard<std::mutex> guard(lock);
        return stopRequested;
    }

    void Run()
    {
        // Linux allows thread names of at most 15 characters; all three fit.
        pthread_setname_np(pthread_self(), duplex ? "audio voice" : monitor ? "audio monitor" : "audio queue");
        if (duplex)
            RunDuplex();
        else if (monitor)
            RunMonitor();
        else
            RunQueue();
    }

    // Captures and renders one period per turn: the capture of a turn can reach the render of the
    // same turn, so a file goes through capture and playback without a period's delay.
    void RunDuplex()
    {
        const bool fast = shared->options.pacing == Pacing::AsFastAsPossible;
        const bool hasInput = !shared->options.input.empty();
        // One buffer serves both directions: when render is called it still holds what was just
        // captured.
        std::vector<float> buffer(periodFrames * channels);
        const uint64_t start = MonotonicClock::NowMicroseconds();
        // Turns still to be rendered after the turn that finds the end of the input, in a fast
        // run.
        size_t tailLeft = shared->options.tailPeriods;
        for (uint64_t turn = 1; !StopRequested(); ++turn) {
            size_t frames = 0;
            bool endedNow = false;
            bool ended = !hasInput;
            if (hasInput) {
                std::lock_guard<std::mutex> guard(shared->lock);
                if (!shared->inputEnded) {
                    // A short read passes on just what it got: with a period of 480, a file of
                    // 1000 frames gives 480, 480 and 40, and the fourth read finds the end. That
                    // read alone sets endedNow, so InputEnded is posted once even when several
                    // streams share the file.
                    frames = shared->reader.Read(buffer.data(), periodFrames);
                    if (frames == 0)
                        shared->inputEnded = endedNow = true;
                }
                ended = shared->inputEnded;
            }
            if (endedNow)
                Post(AudioStreamEvent::Kind::InputEnded);
            // A fast run with an input file is the exception: after the end its tail turns render
            // without capturing.
            if (frames == 0 && !(fast && hasInput)) {
                std::fill(buffer.begin(), buffer.end(), 0.0f); // a silent microphone keeps time
                frames = periodFrames;
            }
            if (frames > 0 && capture)
                capture(buffer.data(), frames);

            const size_t written = render ? std::min(render(buffer.data(), periodFrames), periodFrames) : 0;
            // Silences what render did not write, or the captured samples would end up in the
            // output. Without a render handler the whole period is silent. The min above keeps the
            // start of the fill inside the buffer.
            std::fill(buffer.begin() + written * channels, buffer.end(), 0.0f);
            if (shared->voiceOutput.IsOpen()) {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->voiceOutput.WriteFloat(buffer.data(), buffer.size());
            }

            if (fast) {
                // The count goes down only once the input has ended. With tailPeriods 2, the turn
                // that finds the end and two more are rendered, then the loop breaks; with 0 it
                // breaks in the turn that finds the end. Without an input file a fast stream runs
                // until it is stopped.
                if (ended && hasInput && tailLeft-- == 0)
                    break;
                continue;
            }
            // Deadlines are counted from the start, not from the last wake, so delays and rounding
            // do not add up. With 512 frames at 48000 Hz the first turn ends at 10666 µs and the
            // third at exactly 32000 µs.
            if (!WaitUntil(start + turn * periodFrames * 1000000 / sampleRate))
                break;
        }
        Finish();
    }

    // Has no end of its own, even when fast: it pulls until Stop is called. The block starts as
    // silence and is not cleared between turns, so the pull handler has to fill all of it.
    void RunQueue()
    {
        const bool fast = shared->options.pacing == Pacing::AsFastAsPossible;
        const size_t frames = periodFrames;
        std::vector<int16_t> block(frames * channels);
        const uint64_t start = MonotonicClock::NowMicroseconds();
        for (uint64_t turn = 1; !StopRequested(); ++turn) {
            if (pull)
                pull(block.data(), block.size() * sizeof(int16_t));
            if (shared->queueOutput.IsOpen()) {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->queueOutput.WriteInt16(block.data(), block.size());
            }
            if (!fast && !WaitUntil(start + turn * frames * 1000000 / sampleRate))
                break;
        }
        Finish();
    }

    void RunMonitor()
    {
        const bool fast = shared->options.pacing == Pacing::AsFastAsPossible;
        std::vector<float> read(periodFrames * channels);
        std::vector<int16_t> block(periodFrames * channels);
        const uint64_t start = MonotonicClock::NowMicroseconds();
        for (uint64_t turn = 1; !StopRequested(); ++turn) {
            size_t frames = 0;
            {
                std::lock_guard<std::mutex> guard(shared->lock);
                frames = shared->monitorReader.Read(read.data(), periodFrames);
            }
            // A fast monitor ends with its file, without tail turns and without an InputEnded
            // event.
            if (frames == 0 && fast)
                break;
            std::fill(read.begin() + frames * channels, read.end(), 0.0f); // then silence keeps time
            // Clamped first because converting an out-of-range float to int16_t is undefined. 1.0
            // becomes 32767, -1.0 becomes -32767 and 0.5 becomes 16383. The handler gets full
            // periods, so a last read of 40 frames out of 480 is followed by 440 of silence.
            for (size_t i = 0; i < read.size(); ++i)
                block[i] = int16_t(std::clamp(read[i], -1.0f, 1.0f) * 32767.0f);
            if (monitorHandler)
                monitorHandler(block.data(), periodFrames);
            if (!fast && !WaitUntil(start + turn * periodFrames * 1000000 / sampleRate))
                break;
        }
        Finish();
    }

    // The files hold all that was written when the stream has stopped.
    void Finish()
    {
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            // A monitor writes no file. The flush comes before the state changes below, and Stop
            // joins this thread, so either way the file is flushed before Stopped is posted.
            if (!monitor)
                (duplex ? shared->voiceOutput : shared->queueOutput).Flush();
        }
        bool stoppedItself = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Whoever changes Running to Stopped under the lock posts the event, here or in Stop,
            // so a run reports its end once.
            if (!stopRequested && state == AudioStreamState::Running) {
                state = AudioStreamState::Stopped;
                stoppedItself = true;
            }
        }
        if (stoppedItself)
            Post(AudioStreamEvent::Kind::Stopped);
    }

    AudioStatus Start()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (state == AudioStreamState::Running)
            return AudioStatus::NoError();
        // The state is no longer Running, so the thread has been through the locked part of Finish
        // and does not need this lock again; joining while holding it cannot deadlock. Assigning
        // over a joinable std::thread would end the program.
        if (thread.joinable())
            thread.join(); // a fast stream that stopped itself
        stopRequested = false;
        state = AudioStreamState::Running;
        thread = std::thread([self = shared_from_this()] { self->Run(); });
        // The new thread first asks StopRequested, which waits for the lock held here, so Started
        // is queued before any event of the run itself.
        Post(AudioStreamEvent::Kind::Started);
        return AudioStatus::NoError();
    }

    // Joins the stream's thread, so it must not be called from a capture, render, pull or monitor
    // handler. On return no handler is running and the files are flushed. A stream that was never
    // started, or that ended by itself, gives no event here.
    AudioStatus Stop()
    {
        std::thread ending;
        bool wasRunning = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Set under the lock, so that WaitUntil cannot check the flag, miss the notification
            // and then sleep on.
            stopRequested = true;
            wasRunning = state == AudioStreamState::Running;
            if (state == AudioStreamState::Running)
                state = AudioStreamState::Stopped;
            // Taken out so that the join happens without the lock: the thread needs it in
            // StopRequested, WaitUntil and Finish, and joining under it would deadlock.
            ending.swap(thread);
        }
        wake.notify_all();
        if (ending.joinable())
            ending.join();
        if (wasRunning)
            Post(AudioStreamEvent::Kind::Stopped);
        return AudioStatus::NoError();
    }
};

class FileAudioSystem::Handle : public IAudioStream {
public:
    explicit Handle(std::shared_ptr<Stream> stream) : m_stream(std::move(stream)) {}
    // Ends the thread before the handle goes. Without this the thread's own reference would keep
    // the stream running with nobody left to stop it.
    ~Handle() override { m_stream->Stop(); }

    AudioStatus Start() override { return m_stream->Start(); }
    AudioStatus Stop() override { return m_stream->Stop(); }
    AudioStreamState State() const override { return m_stream->state; }
    AudioDevice Device(AudioDirection direction) const override
    {
        // Queue and monitor streams have no input and give an empty device. For a monitor, the
        // output is the device it listens to.
        if (direction == AudioDirection::Input)
            return m_stream->duplex ? m_stream->shared->input : AudioDevice{};
        return m_stream->shared->output;
    }
    AudioConnection ConnectEvents(AudioStreamEventHandler handler) override
    {
        return m_stream->events.Connect(std::move(handler));
    }

private:
    std::shared_ptr<Stream> m_stream;
};

FileAudioSystem::FileAudioSystem(Options options) : m_shared(std::make_shared<Shared>(std::move(options))) {}

// Streams still open keep Shared alive and go on running until their handles are dropped.
FileAudioSystem::~FileAudioSystem() = default;

AudioDeviceResult FileAudioSystem::DefaultInput()
{
    return {AudioStatus::NoError(), m_shared->input};
}

AudioDeviceResult FileAudioSystem::DefaultOutput()
{
    return {AudioStatus::NoError(), m_shared->output};
}

AudioDeviceListResult FileAudioSystem::Devices()
{
    // Both devices are listed whether or not files were given; they are set at construction and do
    // not change.
    return {AudioStatus::NoError(), {m_shared->input, m_shared->output}};
}

AudioDeviceResult FileAudioSystem::Resolve(const std::string& uid)
{
    if (uid == kOutputUid || uid == kDefaultOutputUid)
        return DefaultOutput();
    if (uid == kInputUid || uid == kDefaultInputUid)
        return DefaultInput();
    return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no device \"" + uid + "\""), {}};
}

AudioStreamResult FileAudioSystem::OpenDuplex(const std::string& inputUid, const std::string& outputUid,
                                              uint32_t sampleRate, uint32_t channels, size_t periodFrames,
                                              AudioCaptureHandler onCapture, AudioRenderHandler onRender)
{
    if (auto status = CheckDuplexParameters(sampleRate, channels, periodFrames); !status.Ok())
        return {std::move(status), nullptr};
    if (inputUid != kInputUid && inputUid != kDefaultInputUid)
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no input \"" + inputUid + "\""), nullptr};
    if (outputUid != kOutputUid && outputUid != kDefaultOutputUid)
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no output \"" + outputUid + "\""), nullptr};
    if (!m_shared->options.input.empty()) {
        // The guard ends with this block, as PrepareWriter takes the same lock, which is not
        // recursive.
        std::lock_guard<std::mutex> guard(m_shared->lock);
        if (!m_shared->readerOpen)
            return {AudioStatus::Error(AudioStatusCode::Failed, m_shared->reader.Error()), nullptr};
        // Samples go to the handler as they are read, with no resampling, so the file must match
        // exactly: a file of 44100 Hz is refused for a stream of 48000 Hz.
        if (m_shared->reader.SampleRate() != sampleRate || m_shared->reader.Channels() != channels)
            return {AudioStatus::Error(AudioStatusCode::InvalidFormat,
                                       m_shared->options.input.filename().string() + " holds " +
                                           DescribeFormat(m_shared->reader.SampleRate(), m_shared->reader.Channels())),
                    nullptr};
    }
    // Last of the checks because it may create the file: an open refused for any reason above
    // leaves no output behind.
    if (auto status = m_shared->PrepareWriter(m_shared->voiceOutput, m_shared->options.output, sampleRate, channels);
        !status.Ok())
        return {std::move(status), nullptr};
    auto stream = std::make_shared<Stream>();
    stream->shared = m_shared;
    stream->sampleRate = sampleRate;
    stream->channels = channels;
    stream->periodFrames = periodFrames;
    stream->capture = std::move(onCapture);
    stream->render = std::move(onRender);
    return {AudioStatus::NoError(), std::make_unique<Handle>(std::move(stream))};
}

AudioStreamResult FileAudioSystem::OpenOutputQueue(const std::string& outputUid, const AudioFormat& format,
                                                   size_t blockBytes, AudioPullHandler pull)
{
    if (auto status = CheckQueueParameters(format, blockBytes); !status.Ok())
        return {std::move(status), nullptr};
    if (outputUid != kOutputUid && outputUid != kDefaultOutputUid)
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no output \"" + outputUid + "\""), nullptr};
    if (auto status = m_shared->PrepareWriter(m_shared->queueOutput, m_shared->options.queueOutput, format.sampleRate,
                                              format.channels);
        !status.Ok())
        return {std::move(status), nullptr};
    auto stream = std::make_shared<Stream>();
    stream->shared = m_shared;
    stream->duplex = false;
    stream->sampleRate = format.sampleRate;
    stream->channels = format.channels;
    // Turns the block size into frames, which pace the thread: 1920 bytes of 16-bit stereo at 4
    // bytes a frame are 480 frames, or 10 ms at 48000 Hz.
    stream->periodFrames = blockBytes / format.BytesPerFrame();
    stream->pull = std::move(pull);
    return {AudioStatus::NoError(), std::make_unique<Handle>(std::move(stream))};
}

AudioStreamResult FileAudioSystem::OpenCapture(const std::string& outputUid, const AudioFormat& format,
                                               size_t periodFrames, AudioMonitorHandler onCapture)
{
    if (format.bitsPerSample != 16 || format.sampleRate == 0 || format.channels == 0 || format.channels > 2 ||
        periodFrames == 0)
        return {AudioStatus::Error(AudioStatusCode::InvalidFormat, "monitor capture takes 16-bit sound of 1 or 2 channels"),
                nullptr};
    if (outputUid != kOutputUid && outputUid != kDefaultOutputUid)
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "no output \"" + outputUid + "\""), nullptr};
    if (m_shared->options.monitorInput.empty())
        return {AudioStatus::Error(AudioStatusCode::InvalidDevice, "file offers no monitor of \"" + outputUid + "\""),
                nullptr};
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        if (!m_shared->monitorReaderOpen)
            return {AudioStatus::Error(AudioStatusCode::Failed, m_shared->monitorReader.Error()), nullptr};
        if (m_shared->monitorReader.SampleRate() != format.sampleRate ||
            m_shared->monitorReader.Channels() != format.channels)
            return {AudioStatus::Error(AudioStatusCode::InvalidFormat,
                                       m_shared->options.monitorInput.filename().string() + " holds " +
                                           DescribeFormat(m_shared->monitorReader.SampleRate(),
                                                          m_shared->monitorReader.Channels())),
                    nullptr};
    }
    auto stream = std::make_shared<Stream>();
    stream->shared = m_shared;
    stream->duplex = false;
    // Run looks at duplex first and then at monitor, so both flags are needed to reach RunMonitor.
    stream->monitor = true;
    stream->sampleRate = format.sampleRate;
    stream->channels = format.channels;
    stream->periodFrames = periodFrames;
    stream->monitorHandler = std::move(onCapture);
    return {AudioStatus::NoError(), std::make_unique<Handle>(std::move(stream))};
}

AudioConnection FileAudioSystem::ConnectDeviceEvents(AudioDeviceEventHandler handler)
{
    return m_shared->deviceEvents.Connect(std::move(handler));
}

} // namespace rdplatform
