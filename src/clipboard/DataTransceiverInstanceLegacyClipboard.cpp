#include "clipboard/DataTransceiverInstanceLegacyClipboard.h"

#include "clipboard/IClipboardController.h"
#include "clipboard/ParticipantText.h"
#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "data/DataTransceiverBaseParticipantOptions.h"
#include "session/CPseudoSocket.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

rdhelper::ParticipantIdentifier DataTransceiverInstanceLegacyClipboard::GetParticipantIdentifier() const
{
    return m_options ? m_options->GetParticipantId() : rdhelper::ParticipantIdentifier();
}

bool DataTransceiverInstanceLegacyClipboard::SendClipboardContent(std::shared_ptr<ClipboardSnapshot>,
                                                                  std::shared_ptr<ClipboardContent>,
                                                                  const rdhelper::ParticipantIdentifier&,
                                                                  const std::wstring& text)
{
    if (!m_options)
        return false;
    const std::shared_ptr<rdshared::CPseudoSocket> socket = m_options->GetSessionObject();
    if (!socket || text.empty() || text == m_lastSentText)
        return false;
    const rdhelper::ParticipantIdentifier partner = m_options->GetParticipantId();
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"DataTransceiverInstanceLegacyClipboard::SendClipboardContent: Sending to %1%") %
               ParticipantText(partner));
    rdhelper::BCommand command = rdhelper::BCommand::MakeForParticipant(kClipboardCommandType, partner);
    command.SetParamString(kParamText, text);
    socket->Send(command, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
    m_lastSentText = text;
    return true;
}

bool DataTransceiverInstanceLegacyClipboard::PassReceivedText(const rdhelper::BCommand& command,
                                                              const InstanceLookup& instanceOf,
                                                              IClipboardController& controller,
                                                              rdhelper::LogRepeatLimiter* limiter)
{
    const rdhelper::ParamResult<std::wstring> text = command.GetParamString(kParamText);
    if (text.length == 0)
        return false;
    const rdhelper::ParticipantIdentifier sender = command.GetParticipantId();
    if (sender == rdhelper::ParticipantIdentifier() || !instanceOf || !instanceOf(sender)) {
        RD_LOG_LIMITED_IF(limiter, L"DataTransceiverInstanceLegacyClipboard::PassReceivedText: ignored",
                          rdhelper::LogLevel::Info,
                          boost::wformat(L"DataTransceiverInstanceLegacyClipboard::PassReceivedText: clipboard text of "
                                         L"%1% ignored, its clipboard is not synchronised") %
                              ParticipantText(sender));
        return false;
    }
    controller.ReceivedLegacyClipboardText(text.value);
    return true;
}

} // namespace rddatatransceiver
