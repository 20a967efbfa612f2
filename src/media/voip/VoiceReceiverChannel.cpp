#include "media/voip/VoiceReceiverChannel.h"

#include "core/Logging.h"
#include "gui/client/PartnerText.h"
#include "media/voip/VoIPVersion.h"

#include <boost/format.hpp>

namespace rdmultimedia {

namespace {

// The description carries the partner's display name (cut to 60 characters) and the identifier.
constexpr std::size_t kDescriptionLength = 120;

} // namespace

std::wstring ParticipantLogText(const rdhelper::ParticipantIdentifier& participant)
{
    return (boost::wformat(L"%1%:%2%") % participant.GetLow() % participant.GetHigh()).str();
}

std::shared_ptr<VoiceReceiverChannel> VoiceReceiverChannel::Create(
    const rdhelper::ParticipantIdentifier& participant, int32_t sessionId, const DataTypeAudioFramePCM& outputFormat,
    std::shared_ptr<MultimediaPipeline::PipelineFactory> factory, std::shared_ptr<MultimediaPipeline::Clock> downstream,
    const std::wstring& prefix, VoiceReceiverChannelParts parts)
{
    std::shared_ptr<VoiceReceiverChannel> channel(new VoiceReceiverChannel(
        participant, sessionId, outputFormat, std::move(factory), std::move(downstream), prefix, std::move(parts)));
    if (channel->m_receiver) {
        const std::weak_ptr<VoiceReceiverChannel> weak = channel;
        channel->m_initConnection = channel->m_receiver->ConnectInit(
            [weak, prefix](const std::shared_ptr<rdhelper::BCommand>& command, int version, unsigned long frameMs) {
                if (const auto self = weak.lock())
                    self->OnInitCommand(command, version, frameMs, prefix);
            },
            channel);
    }
    return channel;
}

VoiceReceiverChannel::VoiceReceiverChannel(const rdhelper::ParticipantIdentifier& participant, int32_t sessionId,
                                           const DataTypeAudioFramePCM& outputFormat,
                                           std::shared_ptr<MultimediaPipeline::PipelineFactory> factory,
                                           std::shared_ptr<MultimediaPipeline::Clock> downstream,
                                           const std::wstring& prefix, VoiceReceiverChannelParts parts)
    : m_sessionId(sessionId), m_participant(participant), m_parts(std::move(parts)),
      // Every line of the channel holds the description: the partner's name in it is cleaned once here.
      m_description(m_parts.describe ? rdgui::PartnerText(m_parts.describe(sessionId, participant), kDescriptionLength)
                                     : ParticipantLogText(participant)),
      m_logPrefix((boost::wformat(L"%s VoIP: Receiver: Participant channel %s: ") % prefix % m_description).str()),
      m_outputFormat(outputFormat), m_factory(std::move(factory)), m_downstream(std::move(downstream))
{
    if (m_parts.makeReceiver)
        m_receiver = m_parts.makeReceiver(participant, sessionId, m_logPrefix);
}

void VoiceReceiverChannel::OnInitCommand(const std::shared_ptr<rdhelper::BCommand>& command, int version,
                                         unsigned long frameMs, const std::wstring& prefix)
{
    if (m_pipeline && !m_pipeline->Fits(command, frameMs)) {
        m_initConnection.disconnect();
        m_pipeline.reset();
    }
    if (m_pipeline)
        return;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"%sInitialize to version %s") % m_logPrefix % VoIPVersionLogPrefix(version));
    m_logPrefix = (boost::wformat(L"%sVoIP: Receiver: Participant channel %s (%s): ") % prefix % m_description %
                   VoIPVersionLogPrefix(version))
                      .str();
    if (!m_parts.makePipeline)
        return;
    m_pipeline = m_parts.makePipeline(command, frameMs, m_outputFormat, m_downstream, m_factory, m_logPrefix);
    if (!m_pipeline || !m_pipeline->IsBuilt())
        return;
    m_pipeline->SetName((boost::wformat(L"%s - %s") % prefix % ParticipantLogText(m_participant)).str());
    m_receiver->SetOutput(m_pipeline->GetInputPort());
    m_receiver->SetLogPrefix(m_logPrefix, m_description);
    const std::weak_ptr<IVoIPBCommandReceiver> receiver = m_receiver;
    m_pipeline->SetDataStreamInfoQuery([receiver] {
        const auto alive = receiver.lock();
        return alive ? alive->GetDataStreamInfo() : MultimediaPipeline::DataStreamInfo{};
    });
    m_pipeline->SetLogPrefix(m_logPrefix, m_description);
    m_ready(m_participant);
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%sInitialized") % m_logPrefix);
}

void VoiceReceiverChannel::Disconnect()
{
    m_initConnection.disconnect();
}

void VoiceReceiverChannel::SetStatusStreamIsUsed(bool used)
{
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%sSetStatusStreamIsUsed %d") % m_logPrefix % (used ? 1 : 0));
    if (m_receiver)
        m_receiver->SetStatusStreamIsUsed(used);
}

void VoiceReceiverChannel::HandleCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (m_receiver)
        m_receiver->ProcessCommand(command);
}

boost::signals2::connection VoiceReceiverChannel::ConnectStreamObserver(const IVoIPBCommandReceiver::IntSlot& slot)
{
    return m_receiver ? m_receiver->ConnectIntNotification(slot) : boost::signals2::connection();
}

boost::signals2::connection VoiceReceiverChannel::ConnectReady(const ReadySignal::slot_type& slot)
{
    return m_ready.connect(slot);
}

} // namespace rdmultimedia
