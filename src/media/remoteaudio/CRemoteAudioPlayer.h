// Plays a partner's remote audio on the controlling side: packets wait in a jitter buffer and are
// decoded only when the audio output asks for sound, one lost packet concealed and further ones
// played as silence, through a quarter-second sample ring. Registered with the audio driver as a
// playback instance of its format. Made by the remote-audio receiver, one per init command.
#pragma once

#include "media/audio/AudioFormat.h"
#include "media/audio/IAudioPlaybackInstance.h"
#include "media/remoteaudio/IRemoteAudioPlayer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct JitterBuffer_;

namespace rdmultimedia {

class CAudioDriver;
class CPCMAudioData;
class IAudioCodec;

class CRemoteAudioPlayer : public IAudioPlaybackInstance, public IRemoteAudioPlayer {
public:
    // Results of ClassifyJitterResult.
    enum class JitterAction { Stop = 0, Decode = 1, Conceal = 2, Silence = 3 };

    static constexpr uint32_t kRemoteAudioSampleRate = 48000;
    static constexpr uint32_t kBlockDivisor = 50; // 20 ms blocks

    CRemoteAudioPlayer(const AudioFormat& format, const std::shared_ptr<rdhelper::BCommand>& initCommand);
    ~CRemoteAudioPlayer() override;
    CRemoteAudioPlayer(const CRemoteAudioPlayer&) = delete;
    CRemoteAudioPlayer& operator=(const CRemoteAudioPlayer&) = delete;

    void FetchFrame(const AudioFetchRequest& request) override;
    void Reset() override;

    void SetPlaying(bool playing) override;
    void RegisterOutput(bool registered) override;
    bool IsOutputRegistered() const override { return m_outputRegistered.load(); }
    void AddPacket(const rdhelper::ByteArrayTuple& payload, uint32_t packetId) override;
    bool NeedsRecreation(const AudioFormat& format, const std::shared_ptr<rdhelper::BCommand>& description) override;
    void ResetStream() override {}

    bool IsInitialised() const { return m_initialised.load(); }
    uint32_t GetBlockBytes() const { return m_blockBytes; }
    uint32_t GetPacketSamples() const { return m_packetSamples; }
    uint32_t GetPacketBufferSize() const { return m_packetBufferSize; }
    // Samples decoded but not yet played.
    uint32_t GetBufferedSamples() const;
    JitterAction ClassifyJitterResult(int result);

private:
    bool Setup(const std::shared_ptr<rdhelper::BCommand>& initCommand);
    void DecodeFromJitterBuffer(uint32_t missing);
    // Decodes the frames of one packet of `length` bytes in the packet buffer into the ring.
    uint32_t DecodePacket(uint32_t length);
    uint32_t Conceal(uint32_t span);
    uint32_t WriteSilence(uint32_t span);

    const AudioFormat m_format;
    const uint32_t m_blockBytes;
    std::shared_ptr<IAudioCodec> m_codec;
    std::shared_ptr<CAudioDriver> m_driver;
    uint32_t m_packetBufferSize = 0;
    mutable std::mutex m_mutex;
    JitterBuffer_* m_jitterBuffer = nullptr;
    std::shared_ptr<CPCMAudioData> m_pcmBuffer;
    std::shared_ptr<int16_t[]> m_decodeBuffer;
    std::unique_ptr<uint8_t[]> m_packetBuffer;
    uint32_t m_framesPerPacket = 0;
    uint32_t m_frameSize = 0;
    uint32_t m_packetSamples = 0;
    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_outputRegistered{false};
    uint32_t m_missingCount = 0;
    uint32_t m_insertionCount = 0;
    // Packets put since the jitter buffer was last reset (counted up to the start's), and whether
    // it has been read since: its first get waits until the packets in flight are not yet due.
    uint32_t m_packetsSinceReset = 0;
    bool m_started = false;
};

} // namespace rdmultimedia
