/*
 * Play checks a WAV file, converts it to 16-bit samples and starts an output stream whose callback
 * copies them out block by block. The callback only marks a sound as done; its stream is stopped
 * later, by ReleaseFinished or the destructor. m_lock guards the list of sounds and is not held
 * while a stream is stopped.
 */
#include "ui/kit/SoundPlayer.h"

#include "platform/audio/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace rdgui {

namespace {

// A 20 ms block, in whole frames and a multiple of 8 bytes as the queues take it.
std::size_t BlockBytes(const rdplatform::AudioFormat& format)
{
    const std::size_t frame = format.BytesPerFrame();
    // For 16-bit mono at 22050 Hz this starts at 441 frames, 882 bytes, and grows by 2 to 888,
    // which is 444 frames. As the size is a multiple of the frame, at most seven additions reach a
    // multiple of 8.
    std::size_t bytes = std::max<std::size_t>(1, format.sampleRate / 50) * frame;
    while (bytes % 8 != 0)
        bytes += frame;
    return bytes;
}

void Say(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
}

} // namespace

SoundPlayer::SoundPlayer(std::shared_ptr<rdplatform::IAudioSystem> system, std::function<void()> finished)
    : m_system(std::move(system)), m_finished(std::move(finished))
{
}

SoundPlayer::~SoundPlayer()
{
    // The list is emptied under the lock but stopped outside it, since a stop waits for the
    // callback. The local list keeps the samples alive until every stream has stopped.
    std::vector<std::shared_ptr<Sound>> sounds;
    {
        std::lock_guard held(m_lock);
        sounds.swap(m_sounds);
    }
    for (const auto& sound : sounds)
        sound->stream->Stop();
}

bool SoundPlayer::Play(const std::filesystem::path& file, std::string* why)
{
    // Sounds that have ended stay in the list until released, and would otherwise count toward
    // kMostPlaying below.
    ReleaseFinished();
    if (!m_system) {
        Say(why, "no audio system");
        return false;
    }
    rdplatform::WavReader reader;
    if (!reader.Open(file)) {
        Say(why, reader.Error());
        return false;
    }
    if (reader.Channels() == 0 || reader.Channels() > 2 || reader.SampleRate() < 8000 || reader.SampleRate() > 96000) {
        Say(why, "not a sound of one or two channels at 8 to 96 kHz");
        return false;
    }
    // Multiplied in 64 bits and tested before the buffer is allocated, so the frame count in a
    // file's header cannot ask for more than ten seconds of memory.
    if (reader.Frames() > uint64_t(reader.SampleRate()) * kLongestSeconds) {
        Say(why, "longer than " + std::to_string(kLongestSeconds) + " seconds");
        return false;
    }
    auto sound = std::make_shared<Sound>();
    std::vector<float> samples(std::size_t(reader.Frames()) * reader.Channels());
    // Read returns the frames it really got; the buffer shrinks to those, so a file that ends
    // early plays no made-up tail.
    samples.resize(reader.Read(samples.data(), std::size_t(reader.Frames())) * reader.Channels());
    sound->samples.reserve(samples.size());
    for (const float sample : samples)
        sound->samples.push_back(int16_t(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f)));

    {
        std::lock_guard held(m_lock);
        if (m_sounds.size() >= kMostPlaying) {
            Say(why, "too many sounds at once");
            return false;
        }
    }
    const rdplatform::AudioFormat format{reader.SampleRate(), 16, reader.Channels()};
    // The callback holds the sound's data, not the player, which may go first.
    Sound* const raw = sound.get();
    // The callback gets a plain pointer because the sound owns the stream: a shared pointer kept
    // by the stream's callback would hold both alive for good.
    rdplatform::AudioStreamResult opened = m_system->OpenOutputQueue(
        rdplatform::kDefaultOutputUid, format, BlockBytes(format),
        [raw, finished = m_finished](int16_t* out, std::size_t bytes) {
            // With 1000 samples and blocks of 444, the calls copy 444, 444 and 112 samples, the
            // last followed by 332 zeros. Later calls copy nothing and deliver silence until the
            // stream is stopped.
            const std::size_t wanted = bytes / sizeof(int16_t);
            const std::size_t count = std::min(wanted, raw->samples.size() - raw->at);
            std::memcpy(out, raw->samples.data() + raw->at, count * sizeof(int16_t));
            std::fill(out + count, out + wanted, int16_t(0));
            raw->at += count;
            if (raw->at == raw->samples.size() && !raw->done.exchange(true) && finished)
                finished();
        });
    if (!opened.status.Ok()) {
        Say(why, opened.status.text);
        return false;
    }
    sound->stream = std::move(opened.stream);
    const rdplatform::AudioStatus started = sound->stream->Start();
    if (!started.Ok()) {
        Say(why, started.text);
        return false;
    }
    std::lock_guard held(m_lock);
    m_sounds.push_back(std::move(sound));
    return true;
}

void SoundPlayer::ReleaseFinished()
{
    std::vector<std::shared_ptr<Sound>> finished;
    {
        std::lock_guard held(m_lock);
        // Sounds still playing move to the front in their order, the done ones behind them. One
        // that ends just after its test stays for the next call.
        const auto end = std::stable_partition(m_sounds.begin(), m_sounds.end(),
                                               [](const std::shared_ptr<Sound>& sound) { return !sound->done; });
        finished.assign(std::make_move_iterator(end), std::make_move_iterator(m_sounds.end()));
        m_sounds.erase(end, m_sounds.end());
    }
    // Outside the lock: a stream's stop waits for its callback.
    for (const auto& sound : finished)
        sound->stream->Stop();
}

std::size_t SoundPlayer::Playing() const
{
    std::lock_guard held(m_lock);
    return m_sounds.size();
}

} // namespace rdgui
