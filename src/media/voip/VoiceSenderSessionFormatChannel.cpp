#include "media/voip/VoiceSenderSessionFormatChannel.h"

#include "core/Logging.h"
#include "media/pipeline/ForwardingFilter.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ShuttingPipe.h"
#include "media/voip/VoiceSenderFormatChannel.h"

#include <boost/format.hpp>

namespace rdmultimedia {

VoiceSenderSessionFormatChannel::~VoiceSenderSessionFormatChannel()
{
    Deactivate();
}

void VoiceSenderSessionFormatChannel::SetLogPrefix(int sessionId, VoIP_Version version)
{
    m_LogPrefix = (boost::wformat(L"VoIP: Sender: Session-format channel (%d, %s): ") % sessionId %
                   VoIPVersionLogPrefix(version))
                      .str();
}

void VoiceSenderSessionFormatChannel::SetSender(const std::shared_ptr<IVoIPBCommandSender>& sender)
{
    if (m_Ended)
        return;
    // A branch on the format channel leads to the old sender: it goes before the new one is built.
    const bool wasActive = m_Active;
    if (wasActive)
        SetActive(false);
    m_Sender = sender;
    const auto formatChannel = m_FormatChannel.lock();
    if (sender && formatChannel) {
        m_EntryFilter = std::make_shared<MultimediaPipeline::ForwardingFilter>();
        m_Pipe = formatChannel->GetFactory()->CreateShuttingPipe();
        m_EntryFilter->SetOutput(m_Pipe->CreateInputPort());
        m_Pipe->SetOutput(sender);
        sender->SetLogPrefix(m_LogPrefix);
        if (m_PipingStatus)
            m_Pipe->SetShut(!*m_PipingStatus);
    } else {
        m_EntryFilter.reset();
        m_Pipe.reset();
    }
    if (m_WaitingObserver) {
        const auto waiting = std::move(m_WaitingObserver);
        m_WaitingObserver.reset();
        ConnectSentCommandsObserver(*waiting);
    }
    // Subscribers that came before the sender are served as soon as it exists.
    UpdateActiveState();
}

void VoiceSenderSessionFormatChannel::ConnectSentCommandsObserver(const IVoIPBCommandSender::SentCommandsSlot& slot)
{
    if (!m_Sender) {
        m_WaitingObserver = std::make_shared<IVoIPBCommandSender::SentCommandsSlot>(slot);
        return;
    }
    m_ObserverConnection = m_Sender->ConnectSentCommandsObserver(slot);
    if (!m_Listened) {
        m_Listened = true;
        UpdateActiveState();
    }
    InitConnection();
}

void VoiceSenderSessionFormatChannel::DisconnectSentCommandsObserver()
{
    m_ObserverConnection.disconnect();
    m_WaitingObserver.reset();
    if (m_Listened) {
        m_Listened = false;
        UpdateActiveState();
    }
}

void VoiceSenderSessionFormatChannel::DropObserverConnection()
{
    m_ObserverConnection.disconnect();
}

void VoiceSenderSessionFormatChannel::SetUsage(bool used)
{
    if (used == m_Used)
        return;
    m_Used = used;
    UpdateActiveState();
}

void VoiceSenderSessionFormatChannel::UpdateActiveState()
{
    if (m_Ended)
        return;
    const bool wanted = m_Used || m_Listened;
    if (wanted == m_Active)
        return;
    SetActive(wanted);
    if (wanted != m_Active)
        return;
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%1%Update active state us = %2%, ul = %3% to %4%") % m_LogPrefix %
                                            int(m_Used) % int(m_Listened) % int(m_Active));
}

void VoiceSenderSessionFormatChannel::SetActive(bool wanted)
{
    const auto formatChannel = m_FormatChannel.lock();
    if (!formatChannel || !m_EntryFilter)
        return;
    if (wanted) {
        formatChannel->AddSubscriber(m_EntryFilter);
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%sAdded to format channel") % m_LogPrefix);
    } else {
        formatChannel->RemoveSubscriber(m_EntryFilter);
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%sRemoved from format channel") % m_LogPrefix);
    }
    m_Active = wanted;
}

void VoiceSenderSessionFormatChannel::Deactivate()
{
    // Observer and usage calls still queued for the ended session must not hang the branch back on.
    m_Ended = true;
    m_Used = false;
    m_Listened = false;
    if (m_Active)
        SetActive(false);
}

void VoiceSenderSessionFormatChannel::InitConnection()
{
    if (m_Ended || !m_Sender)
        return;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%sInit connection") % m_LogPrefix);
    m_Sender->SendInitCommand();
}

void VoiceSenderSessionFormatChannel::SetPipingStatus(bool transmit)
{
    if (m_Pipe) {
        m_Pipe->SetShut(!transmit);
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%1%Set piping status to %2%") % m_LogPrefix % int(transmit));
    }
    m_PipingStatus = transmit;
}

} // namespace rdmultimedia
