#include "media/remoteaudio/CRemoteAudioPlayer.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "media/audio/CAudioDriver.h"
#include "media/audio/CPCMAudioData.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/IAudioCodec.h"

#include <boost/format.hpp>

#include <speex/speex_jitter.h>

#include <algorithm>
#include <cstring>

namespace rdmultimedia {

namespace {

uint32_t BlockBytesOf(const AudioFormat& format)
{
    return (format.bitsPerSample * format.channels / 8) * format.sampleRate / CRemoteAudioPlayer::kBlockDivisor;
}

// The jitter buffer's margin, in packets (set in Setup).
constexpr uint32_t kMarginPackets = 1;
// Packets the jitter buffer holds before its first get: the one to play, its margin, and the one
// the output's 20 ms requests take out early, up to a request before the ring runs dry.
constexpr uint32_t kStartPackets = 1 + kMarginPackets + 1;

uint16_t ReadLittleEndian16(const uint8_t* bytes) { return uint16_t(bytes[0] | (uint16_t(bytes[1]) << 8)); }

// The partner's description decides the sizes of every buffer: only remote audio's own shape
// (16-bit PCM of one or two channels at 48 kHz, what the decoder was made for) is taken.
bool FitsRemoteAudio(const AudioFormat& format, IAudioCodec& codec)
{
    const AudioFormat* decoded = codec.GetAudioFormat();
    const int frameSize = codec.GetFrameSize();
    const int framesPerPacket = codec.GetFramesPerPacket();
    if (format.sampleRate != CRemoteAudioPlayer::kRemoteAudioSampleRate || format.bitsPerSample != 16 ||
        format.channels < 1 || format.channels > 2 || !decoded || decoded->channels != format.channels ||
        decoded->sampleRate != format.sampleRate || frameSize <= 0 || framesPerPacket <= 0)
        return false;
    // Within the sample ring: a packet must fit a quarter of a second.
    const uint64_t packetSamples = uint64_t(framesPerPacket) * uint64_t(frameSize);
    return packetSamples <= uint64_t(format.channels) * format.sampleRate / 4;
}

} // namespace

CRemoteAudioPlayer::CRemoteAudioPlayer(const AudioFormat& format, const std::shared_ptr<rdhelper::BCommand>& initCommand)
    : m_format(format), m_blockBytes(BlockBytesOf(format))
{
    m_initialised = Setup(initCommand);
}

CRemoteAudioPlayer::~CRemoteAudioPlayer()
{
    if (m_outputRegistered)
        SetPlaying(false);
    if (m_driver)
        m_driver->RemovePlaybackInstance(this);
    m_initialised = false;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_decodeBuffer.reset();
    m_pcmBuffer.reset();
    m_packetBufferSize = 0;
    if (m_jitterBuffer)
        jitter_buffer_destroy(m_jitterBuffer);
    m_jitterBuffer = nullptr;
    m_packetBuffer.reset();
}

bool CRemoteAudioPlayer::Setup(const std::shared_ptr<rdhelper::BCommand>& initCommand)
{
    CreateAudioCodecFromDescription(m_codec, initCommand);
    if (m_codec && !FitsRemoteAudio(m_format, *m_codec))
        m_codec.reset();
    if (!m_codec) {
        RD_LOG(rdhelper::LogLevel::Error, L"RA: Init codec failed");
        return false;
    }
    m_frameSize = uint32_t(m_codec->GetFrameSize());
    m_framesPerPacket = uint32_t(m_codec->GetFramesPerPacket());
    m_packetSamples = m_framesPerPacket * m_frameSize;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jitterBuffer = jitter_buffer_init(int(m_packetSamples));
        spx_int32_t margin = spx_int32_t(kMarginPackets * m_packetSamples);
        jitter_buffer_ctl(m_jitterBuffer, JITTER_BUFFER_SET_MARGIN, &margin);
        spx_int32_t lateRate = 1;
        jitter_buffer_ctl(m_jitterBuffer, JITTER_BUFFER_SET_MAX_LATE_RATE, &lateRate);
        m_pcmBuffer = std::make_shared<CPCMAudioData>(m_format.channels, m_format.sampleRate);
        m_decodeBuffer = std::shared_ptr<int16_t[]>(new int16_t[m_packetSamples]());
        m_packetBufferSize = m_framesPerPacket * 4 + m_packetSamples * 2 + 4;
        m_packetBuffer = std::make_unique<uint8_t[]>(m_packetBufferSize);
    }
    m_initialised = true;
    RegisterOutput(true);
    return true;
}

void CRemoteAudioPlayer::Reset()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_jitterBuffer)
        jitter_buffer_reset(m_jitterBuffer);
    m_packetsSinceReset = 0;
    m_started = false;
}

void CRemoteAudioPlayer::SetPlaying(bool playing)
{
    if (!m_driver)
        return;
    if (playing) {
        if (!m_outputRegistered)
            RegisterOutput(true);
        m_driver->StartPlaybackInstance(this);
        return;
    }
    m_driver->StopPlaybackInstance(this);
    Reset();
}

void CRemoteAudioPlayer::RegisterOutput(bool registered)
{
    // An uninitialised player has nothing to play and is never registered.
    if (!registered || !m_initialised)
        return;
    m_driver = CAudioDriver::getInstance();
    if (!m_driver) {
        m_outputRegistered = false;
        return;
    }
    AudioDeviceIdentifier device = m_driver->GetDefaultOutputDevice();
    m_outputRegistered = m_driver->AddPlaybackInstance(this, m_format, m_blockBytes, device);
}

void CRemoteAudioPlayer::AddPacket(const rdhelper::ByteArrayTuple& payload, uint32_t packetId)
{
    // A packet larger than the buffer it is taken out into would be cut when read back.
    if (!m_initialised || !payload.data || payload.length == 0 || payload.length > m_packetBufferSize)
        return;
    ::JitterBufferPacket packet{};
    packet.data = reinterpret_cast<char*>(payload.data.get());
    packet.len = payload.length;
    packet.timestamp = packetId * m_packetSamples; // wraps with the counter, as the buffer expects
    packet.span = m_packetSamples;
    packet.user_data = 0;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_jitterBuffer)
        return;
    jitter_buffer_put(m_jitterBuffer, &packet);
    if (!m_started && m_packetsSinceReset < kStartPackets)
        ++m_packetsSinceReset;
}

bool CRemoteAudioPlayer::NeedsRecreation(const AudioFormat& format, const std::shared_ptr<rdhelper::BCommand>& description)
{
    if (!m_codec || !(format == m_format))
        return true;
    return !m_codec->IsSameConfiguration(description);
}

uint32_t CRemoteAudioPlayer::GetBufferedSamples() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_pcmBuffer ? m_pcmBuffer->GetAvailable() : 0;
}

void CRemoteAudioPlayer::FetchFrame(const AudioFetchRequest& request)
{
    if (!m_initialised) {
        RD_LOG(rdhelper::LogLevel::Warning, L"RA: FetchFrame while client not initialized");
        return;
    }
    if (request.restart)
        Reset();
    const uint64_t bytes = uint64_t(request.frames) * request.bytesPerFrame;
    std::shared_ptr<CPCMAudioData> ring;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ring = m_pcmBuffer;
    }
    if (!ring || !request.samples)
        return;
    const uint64_t wanted = bytes / 2;
    // More than the ring can ever hold is silence: decoding towards it would only overwrite.
    if (wanted <= ring->GetCapacity()) {
        if (wanted > ring->GetAvailable())
            DecodeFromJitterBuffer(uint32_t(wanted) - ring->GetAvailable());
        if (ring->GetAvailable() >= wanted) {
            ring->Read(request.samples, uint32_t(wanted));
            return;
        }
    }
    std::memset(request.samples, 0, std::size_t(bytes));
}

CRemoteAudioPlayer::JitterAction CRemoteAudioPlayer::ClassifyJitterResult(int result)
{
    switch (result) {
    case JITTER_BUFFER_OK:
        m_missingCount = 0;
        m_insertionCount = 0;
        return JitterAction::Decode;
    case JITTER_BUFFER_MISSING:
        ++m_missingCount;
        return m_missingCount == 1 ? JitterAction::Conceal : JitterAction::Silence;
    case JITTER_BUFFER_INSERTION:
        ++m_insertionCount;
        m_missingCount = 0;
        return m_insertionCount == 1 ? JitterAction::Conceal : JitterAction::Silence;
    default:
        return JitterAction::Stop;
    }
}

void CRemoteAudioPlayer::DecodeFromJitterBuffer(uint32_t missing)
{
    {
        // The first get starts the buffer's clock at its oldest packet and every later get moves it
        // one packet on, at the output's pace. Started on the first packet alone, the output's
        // 20 ms requests reach the next packets before the sender's 57.5 ms pace delivers them:
        // they are concealed, then silenced, and dropped as late when they arrive; started on the
        // margin alone, the buffer still inserts a packet of concealment to regain it. Until the
        // start's packets are in, the requests are silence.
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started) {
            if (m_packetsSinceReset < kStartPackets)
                return;
            m_started = true;
        }
    }
    uint32_t produced = 0;
    while (produced < missing) {
        ::JitterBufferPacket packet{};
        packet.data = reinterpret_cast<char*>(m_packetBuffer.get());
        packet.len = m_packetBufferSize;
        int result = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_jitterBuffer)
                return;
            result = jitter_buffer_get(m_jitterBuffer, &packet, spx_int32_t(m_packetSamples), nullptr);
            jitter_buffer_tick(m_jitterBuffer);
        }
        if (packet.span == 0 || packet.span % m_packetSamples != 0) {
            Reset();
            return;
        }
        switch (ClassifyJitterResult(result)) {
        case JitterAction::Decode:
            // Only what the buffer handed back is read, never more than the packet buffer.
            produced += DecodePacket(std::min<uint32_t>(packet.len, m_packetBufferSize));
            break;
        case JitterAction::Conceal:
            produced += Conceal(packet.span);
            break;
        case JitterAction::Silence:
            produced += WriteSilence(packet.span);
            break;
        case JitterAction::Stop:
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"RA: Jitter Buffer returned %1%") % result);
            return;
        }
    }
}

uint32_t CRemoteAudioPlayer::DecodePacket(uint32_t length)
{
    const uint8_t* packet = m_packetBuffer.get();
    if (length < 2)
        return 0;
    const uint32_t count = ReadLittleEndian16(packet);
    const unsigned capacity = m_packetSamples * 2;
    uint32_t position = 2;
    uint32_t produced = 0;
    // No more frames than the description promised: a packet of thousands of tiny frames would
    // otherwise cost as many decoder calls.
    for (uint32_t frame = 0; frame < count && frame < m_framesPerPacket && length - position >= 2; ++frame) {
        const uint32_t frameLength = ReadLittleEndian16(packet + position);
        position += 2;
        if (frameLength == 0 || frameLength > length - position)
            break;
        if (m_codec->Process(packet + position, m_decodeBuffer.get(), int(frameLength), capacity, false) == 0)
            std::fill_n(m_decodeBuffer.get(), m_packetSamples, int16_t(0));
        m_pcmBuffer->WriteWithTimeStamp(m_decodeBuffer.get(), m_frameSize, 0);
        produced += m_frameSize;
        position += frameLength;
    }
    return produced;
}

uint32_t CRemoteAudioPlayer::Conceal(uint32_t span)
{
    // An inserted span longer than the ring would only overwrite what it made itself.
    span = std::min(span, m_pcmBuffer->GetCapacity());
    const unsigned capacity = m_packetSamples * 2;
    uint32_t produced = 0;
    while (produced < span) {
        if (m_codec->Process(nullptr, m_decodeBuffer.get(), 0, capacity, false) == 0)
            std::fill_n(m_decodeBuffer.get(), m_packetSamples, int16_t(0));
        m_pcmBuffer->WriteWithTimeStamp(m_decodeBuffer.get(), m_frameSize, 0);
        produced += m_frameSize;
    }
    return produced;
}

uint32_t CRemoteAudioPlayer::WriteSilence(uint32_t span)
{
    span = std::min(span, m_pcmBuffer->GetCapacity());
    std::fill_n(m_decodeBuffer.get(), m_packetSamples, int16_t(0));
    uint32_t produced = 0;
    while (produced < span) {
        const uint32_t block = std::min(span - produced, m_packetSamples);
        m_pcmBuffer->WriteWithTimeStamp(m_decodeBuffer.get(), block, 0);
        produced += block;
    }
    return produced;
}

} // namespace rdmultimedia
