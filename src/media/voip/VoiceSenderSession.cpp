#include "media/voip/VoiceSenderSession.h"

#include "media/voip/VoiceSenderSessionFormatChannelManager.h"

namespace rdmultimedia {

void VoiceSenderSession::Init(int sessionId, const std::shared_ptr<VoiceSenderSessionFormatChannelManager>& channelManager,
                              const std::wstring& logPrefix)
{
    m_SessionId = sessionId;
    m_ChannelManager = channelManager;
    if (!m_ChannelManager)
        return;
    m_ChannelManager->SetLogPrefix(logPrefix);
    if (m_WaitingObserver) {
        m_ChannelManager->ConnectSentCommandsObserver(*m_WaitingObserver);
        m_WaitingObserver.reset();
    }
}

void VoiceSenderSession::Terminate()
{
    if (m_ChannelManager)
        m_ChannelManager->Terminate();
}

void VoiceSenderSession::SetTransmission(bool transmit)
{
    if (m_ChannelManager)
        m_ChannelManager->SetPipingStatus(transmit);
    m_Transmitting = transmit;
    m_Transmission(transmit);
}

void VoiceSenderSession::ConnectSentCommandsObserver(const IVoIPBCommandSender::SentCommandsSlot& slot)
{
    if (m_ChannelManager)
        m_ChannelManager->ConnectSentCommandsObserver(slot);
    else
        m_WaitingObserver = std::make_shared<IVoIPBCommandSender::SentCommandsSlot>(slot);
}

void VoiceSenderSession::DisconnectSentCommandsObserver()
{
    m_WaitingObserver.reset();
    if (m_ChannelManager)
        m_ChannelManager->DisconnectSentCommandsObserver();
}

boost::signals2::connection VoiceSenderSession::ConnectTransmissionObserver(const TransmissionSlot& slot)
{
    auto connection = m_Transmission.connect(slot);
    m_Transmission(m_Transmitting);
    return connection;
}

void VoiceSenderSession::DisconnectAllTransmissionObservers()
{
    m_Transmission.disconnect_all_slots();
}

} // namespace rdmultimedia
