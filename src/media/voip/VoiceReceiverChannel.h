// The receive side of one participant's voice: the participant's command receiver, and the
// receive pipeline that the first initialisation builds (and a later one that no longer fits
// rebuilds once). The ready signal tells the voice receiver to add the pipeline to its mixer.
// Always owned by a shared pointer (Create); takes no lock of its own.
#pragma once

#include "media/voip/VoiceReceiverChannelParts.h"

#include <boost/signals2/signal.hpp>

namespace rdmultimedia {

class VoiceReceiverChannel : public std::enable_shared_from_this<VoiceReceiverChannel> {
public:
    using ReadySignal = boost::signals2::signal<void(const rdhelper::ParticipantIdentifier&)>;

    static std::shared_ptr<VoiceReceiverChannel> Create(const rdhelper::ParticipantIdentifier& participant,
                                                        int32_t sessionId, const DataTypeAudioFramePCM& outputFormat,
                                                        std::shared_ptr<MultimediaPipeline::PipelineFactory> factory,
                                                        std::shared_ptr<MultimediaPipeline::Clock> downstream,
                                                        const std::wstring& prefix, VoiceReceiverChannelParts parts);

    void OnInitCommand(const std::shared_ptr<rdhelper::BCommand>& command, int version, unsigned long frameMs,
                       const std::wstring& prefix);
    void Disconnect();
    void SetStatusStreamIsUsed(bool used);
    void HandleCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    boost::signals2::connection ConnectStreamObserver(const IVoIPBCommandReceiver::IntSlot& slot);
    boost::signals2::connection ConnectReady(const ReadySignal::slot_type& slot);
    const std::shared_ptr<IVoiceReceiverChannelPipeline>& GetPipeline() const { return m_pipeline; }
    const std::shared_ptr<IVoIPBCommandReceiver>& GetReceiver() const { return m_receiver; }
    const std::wstring& GetLogPrefix() const { return m_logPrefix; }

private:
    VoiceReceiverChannel(const rdhelper::ParticipantIdentifier& participant, int32_t sessionId,
                         const DataTypeAudioFramePCM& outputFormat,
                         std::shared_ptr<MultimediaPipeline::PipelineFactory> factory,
                         std::shared_ptr<MultimediaPipeline::Clock> downstream, const std::wstring& prefix,
                         VoiceReceiverChannelParts parts);

    const int32_t m_sessionId;
    const rdhelper::ParticipantIdentifier m_participant;
    const VoiceReceiverChannelParts m_parts;
    const std::wstring m_description;
    std::wstring m_logPrefix;
    ReadySignal m_ready;
    std::shared_ptr<IVoIPBCommandReceiver> m_receiver;
    std::shared_ptr<IVoiceReceiverChannelPipeline> m_pipeline;
    boost::signals2::scoped_connection m_initConnection;
    const DataTypeAudioFramePCM m_outputFormat;
    const std::shared_ptr<MultimediaPipeline::PipelineFactory> m_factory;
    const std::shared_ptr<MultimediaPipeline::Clock> m_downstream;
};

// The identifier as the voice log prints it.
std::wstring ParticipantLogText(const rdhelper::ParticipantIdentifier& participant);

} // namespace rdmultimedia
