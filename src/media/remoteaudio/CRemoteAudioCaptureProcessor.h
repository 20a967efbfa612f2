// The encoding end of remote audio on the controlled computer: takes this computer's sound from
// a capture source, fades it out while the voice receiver plays a speaking partner, and encodes it
// with Opus at 48 kHz in 2.5 ms frames, handing the remote-audio sender blocks of frames.
#pragma once

#include "media/audio/AudioFormat.h"
#include "session/CEventHub.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
}
namespace MultimediaPipeline {
class Data;
}

namespace rdmultimedia {

class CEncodedAudioData;
class CPCMAudioData;
class CSidechainGate;
class IAudioCodec;

// Where the sound comes from. Capture appends the newest samples, with their time stamp in
// milliseconds, to the buffer; it may wait a little for them, so that its caller does not spin.
class IRemoteAudioCaptureSource {
public:
    virtual ~IRemoteAudioCaptureSource() = default;
    virtual void Capture(CPCMAudioData& buffer) = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
};

class IRemoteAudioCaptureProcessor {
public:
    // GetEncodedData's answers.
    static constexpr int kPacketReady = 1;
    static constexpr int kCaptureInactive = 2;
    static constexpr int kNothingReady = 3;

    virtual ~IRemoteAudioCaptureProcessor() = default;
    virtual int GetEncodedData(uint32_t maxFrames, std::shared_ptr<CEncodedAudioData>& out, int64_t& timeStamp) = 0;
    virtual bool Init(uint32_t quality, std::shared_ptr<rdhelper::BCommand>& description) = 0;
    virtual uint32_t GetQuality() const = 0;
    // May open the capture source, so that capturing runs only while a sender asks for it.
    virtual bool IsCaptureSupported() = 0;
    virtual void Stop() = 0;
};

class CRemoteAudioCaptureProcessor : public IRemoteAudioCaptureProcessor,
                                     public std::enable_shared_from_this<CRemoteAudioCaptureProcessor>,
                                     public rdshared::IEventHandler {
public:
    static constexpr uint32_t kMinQuality = 32000;
    static constexpr uint32_t kMaxQuality = 125000;
    static constexpr uint32_t kMaxMonoQuality = 80000;
    static constexpr uint32_t kSampleRate = 48000;
    static constexpr uint32_t kSamplesPerChannel = 120; // 2.5 ms
    // How GetEncodedData runs: collect no packet, report an inactive capture, or collect packets.
    enum CaptureMode : uint32_t { kModeIdle = 0, kModeInactive = 1, kModeCollect = 2 };

    static std::shared_ptr<CRemoteAudioCaptureProcessor> Create(uint32_t framesPerPacket);
    ~CRemoteAudioCaptureProcessor() override;

    int GetEncodedData(uint32_t maxFrames, std::shared_ptr<CEncodedAudioData>& out, int64_t& timeStamp) override;
    // False for a quality outside 32000 to 125000 and when no encoder could be made.
    bool Init(uint32_t quality, std::shared_ptr<rdhelper::BCommand>& description) override;
    uint32_t GetQuality() const override { return m_quality.load(); }
    // True while a source is attached; without one, the factory is asked for a source of the
    // current format. Stop lets it go again.
    bool IsCaptureSupported() override;
    void Stop() override;

    // Makes the source for a format, or nothing where this computer's sound cannot be captured.
    using SourceFactory = std::function<std::shared_ptr<IRemoteAudioCaptureSource>(const AudioFormat&)>;
    void SetSourceFactory(SourceFactory factory);
    void OnPlaybackData(const std::shared_ptr<MultimediaPipeline::Data>& item);
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;
    AudioFormat GetFormat() const;
    uint32_t GetFrameSize() const { return m_frameSize.load(); }

private:
    explicit CRemoteAudioCaptureProcessor(uint32_t framesPerPacket);
    void ConnectToVoiceReceiver();
    // Under m_sourceMutex.
    void AttachSource(std::shared_ptr<IRemoteAudioCaptureSource> source);
    void GateInto(CPCMAudioData& raw, CPCMAudioData& gated);

    std::atomic<uint32_t> m_captureMode{kModeIdle};
    std::atomic<uint32_t> m_frameSize{0};
    std::atomic<uint32_t> m_quality{0};
    std::shared_ptr<IAudioCodec> m_codec;
    mutable std::mutex m_sourceMutex;
    std::shared_ptr<IRemoteAudioCaptureSource> m_source;
    SourceFactory m_sourceFactory;
    std::shared_ptr<CPCMAudioData> m_rawBuffer;
    std::shared_ptr<CPCMAudioData> m_gatedBuffer;
    std::shared_ptr<int16_t[]> m_workSamples;
    std::shared_ptr<uint8_t[]> m_encodedBytes;
    std::shared_ptr<int16_t[]> m_gateSamples;
    AudioFormat m_format;
    std::atomic<bool> m_initialized{false};
    std::mutex m_gateMutex;
    std::shared_ptr<CSidechainGate> m_gate;
    const uint32_t m_framesPerPacket;
    std::mutex m_observerMutex;
    std::atomic<bool> m_sideChain{false};
    bool m_observerRegistered = false;
};

} // namespace rdmultimedia
