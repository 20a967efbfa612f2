// The receive pipeline of one participant: a jitter buffer that gives out one packet per tick of
// the playback clock, the decoder, and, where a packet lasts several playback frames, a splitter
// that cuts each decoded packet into frames and ticks the jitter buffer once per packet. Its
// output feeds one input of the mixer. Built once from the partner's codec description; the
// channel replaces it when a later description no longer fits.
#pragma once

#include "media/voip/AudioFrameMonoPCMSplitter.h"
#include "media/voip/VoiceReceiverChannelParts.h"

#include <memory>

namespace MultimediaPipeline {
class DataSplitterFilter;
class DelegatingFilter;
class IFilter;
class IPipe;
} // namespace MultimediaPipeline

namespace rdmultimedia {

class AudioJitterBufferFilter;
class IAudioCodec;

class VoiceReceiverChannelPipeline final : public IVoiceReceiverChannelPipeline {
public:
    // Returned also when the build failed (IsBuilt tells).
    static std::shared_ptr<VoiceReceiverChannelPipeline>
    Create(const std::shared_ptr<rdhelper::BCommand>& description, unsigned long packetMs,
           const DataTypeAudioFramePCM& output, const std::shared_ptr<MultimediaPipeline::Clock>& clock,
           const std::shared_ptr<MultimediaPipeline::PipelineFactory>& factory, const std::wstring& prefix);
    // The factory the channel takes.
    static VoiceReceiverChannelParts::MakePipeline Maker();

    VoiceReceiverChannelPipeline(const std::wstring& prefix);
    ~VoiceReceiverChannelPipeline() override;

    bool IsBuilt() const override { return m_built; }
    bool Fits(const std::shared_ptr<rdhelper::BCommand>& description, unsigned long packetMs) const override;
    std::shared_ptr<MultimediaPipeline::PipeInputPort> GetInputPort() const override { return m_input; }
    void SetName(const std::wstring& name) override;
    void SetLogPrefix(const std::wstring& prefix, const std::wstring& description) override;
    void SetDataStreamInfoQuery(DataStreamInfoQuery query) override;
    void AddToMixer(MultimediaPipeline::FusionPipe& mixer) override;
    void RemoveFromMixer(MultimediaPipeline::FusionPipe& mixer) override;

    uint32_t GetParts() const { return m_parts; }
    const std::shared_ptr<AudioJitterBufferFilter>& GetJitterFilter() const { return m_jitter; }

private:
    void Build(const std::shared_ptr<rdhelper::BCommand>& description, unsigned long packetMs,
               const DataTypeAudioFramePCM& output, const std::shared_ptr<MultimediaPipeline::Clock>& clock,
               const std::shared_ptr<MultimediaPipeline::PipelineFactory>& factory);

    const std::shared_ptr<AudioFrameMonoPCMSplitter> m_splitter = std::make_shared<AudioFrameMonoPCMSplitter>();
    std::weak_ptr<IAudioCodec> m_codec;
    unsigned long m_packetMs = 0;
    uint32_t m_parts = 1;
    std::shared_ptr<MultimediaPipeline::IPipe> m_pipeA;
    std::shared_ptr<AudioJitterBufferFilter> m_jitter;
    std::shared_ptr<MultimediaPipeline::IPipe> m_pipeB;
    std::shared_ptr<MultimediaPipeline::DelegatingFilter> m_decoder;
    std::shared_ptr<MultimediaPipeline::IPipe> m_pipeC;
    std::shared_ptr<MultimediaPipeline::DataSplitterFilter> m_splitterFilter;
    std::shared_ptr<MultimediaPipeline::Clock> m_innerClock;
    std::shared_ptr<MultimediaPipeline::IFilter> m_output;
    std::shared_ptr<MultimediaPipeline::PipeInputPort> m_input;
    std::shared_ptr<MultimediaPipeline::PipeInputPort> m_mixerInput;
    bool m_built = false;
    std::wstring m_logPrefix;
};

} // namespace rdmultimedia
