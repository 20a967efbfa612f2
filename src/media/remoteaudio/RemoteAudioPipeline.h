// The remote-audio conversion pipeline: jitter buffer → decoder → [mono to stereo] → reframe to
// the playback format (48 kHz, stereo, 20 ms), paced by the playback side's clock. Its adapter
// presents it to the remote-audio receiver as a player. A description that makes no decoder
// leaves the pipeline without an entry: every push is dropped.
#pragma once

#include "media/audio/AudioFormat.h"
#include "media/audio/DataTypeAudioFrame.h"
#include "media/pipeline/FilterInterfaces.h"
#include "media/remoteaudio/IRemoteAudioPlayer.h"

#include <functional>
#include <memory>

namespace MultimediaPipeline {
class Clock;
class PipeInputPort;
class PipelineFactory;
} // namespace MultimediaPipeline

namespace rdmultimedia {

class IAudioCodec;

struct RemoteAudioPlayerConfig {
    using OutputProvider = std::function<std::shared_ptr<MultimediaPipeline::PipeInputPort>()>;
    using ReleaseCallback = std::function<void(const std::shared_ptr<MultimediaPipeline::PipeInputPort>&)>;

    std::shared_ptr<MultimediaPipeline::PipelineFactory> factory; // empty: the classic player
    OutputProvider outputProvider;
    ReleaseCallback releaseCallback;
    std::shared_ptr<MultimediaPipeline::Clock> clock;
};

class RemoteAudioPipeline {
public:
    // 48 kHz, 20 ms, 2 channels, 2 bytes, the second flag set.
    static DataTypeAudioFramePCM PlaybackOutputType();

    RemoteAudioPipeline(std::shared_ptr<MultimediaPipeline::PipelineFactory> factory,
                        std::shared_ptr<MultimediaPipeline::Clock> clock, const DataTypeAudioFramePCM& outputType);
    ~RemoteAudioPipeline();
    RemoteAudioPipeline(const RemoteAudioPipeline&) = delete;
    RemoteAudioPipeline& operator=(const RemoteAudioPipeline&) = delete;

    void Build(const AudioFormat& source, const std::shared_ptr<rdhelper::BCommand>& description,
               const std::shared_ptr<MultimediaPipeline::PipeInputPort>& output,
               RemoteAudioPlayerConfig::ReleaseCallback release);
    // A stage of the caller's in front of (or in place of) what Build made.
    void SetEntry(std::shared_ptr<MultimediaPipeline::PipeInputPort> entry) { m_Entry = std::move(entry); }
    void Push(const MultimediaPipeline::DataPtr& item);
    bool IsSameCodec(const std::shared_ptr<rdhelper::BCommand>& description) const;

    bool IsBuilt() const { return m_Entry != nullptr; }
    // Samples per channel of one packet and its milliseconds (0 before a decoder exists).
    uint32_t GetPacketSamples() const { return m_PacketSamples; }
    double GetPacketDuration() const { return m_PacketDuration; }
    bool HasStereoStage() const { return m_Stereo; }

private:
    const std::shared_ptr<MultimediaPipeline::PipelineFactory> m_Factory;
    std::shared_ptr<MultimediaPipeline::PipeInputPort> m_Entry;
    std::shared_ptr<MultimediaPipeline::PipeInputPort> m_Output;
    RemoteAudioPlayerConfig::ReleaseCallback m_Release;
    std::shared_ptr<IAudioCodec> m_Decoder;
    const DataTypeAudioFramePCM m_OutputType;
    const std::shared_ptr<MultimediaPipeline::Clock> m_Clock;
    uint32_t m_PacketSamples = 0;
    double m_PacketDuration = 0.0;
    bool m_Stereo = false;
};

class RemoteAudioReceiverToPipelineAdapter : public IRemoteAudioPlayer {
public:
    RemoteAudioReceiverToPipelineAdapter(std::unique_ptr<RemoteAudioPipeline> pipeline, const AudioFormat& format);
    ~RemoteAudioReceiverToPipelineAdapter() override;

    void SetPlaying(bool active) override;
    void RegisterOutput(bool) override {}
    bool IsOutputRegistered() const override { return true; }
    void AddPacket(const rdhelper::ByteArrayTuple& payload, uint32_t packetNumber) override;
    bool NeedsRecreation(const AudioFormat& format, const std::shared_ptr<rdhelper::BCommand>& description) override;
    void ResetStream() override;

    const RemoteAudioPipeline& GetPipeline() const { return *m_Pipeline; }

private:
    std::unique_ptr<RemoteAudioPipeline> m_Pipeline;
    uint32_t m_LastPacketNumber = 0;
    const AudioFormat m_Format;
};

// The pipeline adapter when the configuration has a factory; otherwise the classic player.
std::shared_ptr<IRemoteAudioPlayer> CreateRemoteAudioPlayer(const RemoteAudioPlayerConfig& config, const AudioFormat& source,
                                                            const std::shared_ptr<rdhelper::BCommand>& description);

} // namespace rdmultimedia
