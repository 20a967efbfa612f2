/*
 * Turns pipeline items into version-1 voice commands and hands them to the session's socket.
 * Process tells the items apart by kind and keeps nothing between them, while SendInitCommand
 * sends the stored description whenever its caller asks. Without a socket both do nothing.
 */
#include "media/voip/VoIPV1BCommandSender.h"

#include "core/BCommand.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/pipeline/Data.h"
#include "session/CPseudoSocket.h"

#include <boost/format.hpp>

namespace rdmultimedia {

VoIPV1BCommandSender::VoIPV1BCommandSender(std::shared_ptr<rdshared::CPseudoSocket> socket,
                                           std::shared_ptr<rdhelper::BCommand> initCommand)
    : m_Socket(std::move(socket)), m_InitCommand(std::move(initCommand))
{
}

void VoIPV1BCommandSender::Process(const MultimediaPipeline::DataPtr& item)
{
    if (!item || !m_Socket)
        return;
    if (item->GetKind() == MultimediaPipeline::DataKind::SenderStatus) {
        const auto* status = dynamic_cast<const MultimediaPipeline::ControlDataSenderStatus*>(item.get());
        // Only the change to not sending is reported; a status of true produces no command. Either
        // way the item ends here and never reaches the frame code.
        if (status && !status->GetStatus()) {
            rdhelper::BCommand end(kEndOfTalkCommand, rdhelper::BCommand::ClassSession);
            end.SetParamU32(kParamVersion, kVersionValue);
            m_Socket->Send(end, kDataSendClass, rdshared::CPseudoSocket::DestinationService, {}, 0);
        }
        return;
    }
    if (item->GetKind() != MultimediaPipeline::DataKind::EncodedFrame)
        return;
    // The kind is only a label, so the cast checks the real type before the bytes are read.
    const auto* frame = dynamic_cast<const AudioFrameEncoded*>(item.get());
    if (!frame)
        return;
    const rdhelper::ByteArrayTuple& bytes = frame->GetEncodedData();
    // A frame without bytes still goes out as command 43, with the version parameter but without
    // parameter 1.
    rdhelper::BCommand data(kDataCommand, rdhelper::BCommand::ClassSession);
    data.SetParamU32(kParamVersion, kVersionValue);
    // The command shares the frame's block: no copy, and the bytes live as long as it does.
    if (bytes.data && bytes.length > 0)
        data.SetParamBuffer(kParamFrame, bytes);
    // A packet the socket refuses is dropped.
    m_Socket->Send(data, kDataSendClass, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

void VoIPV1BCommandSender::SetLogPrefix(const std::wstring& prefix)
{
    // A prefix of "S1 " becomes "S1 VoIPV1BCommandSender: ".
    m_LogPrefix = (boost::wformat(L"%sVoIPV1BCommandSender: ") % prefix).str();
}

void VoIPV1BCommandSender::SendInitCommand()
{
    if (!m_Socket || !m_InitCommand)
        return;
    // A copy each time: the socket adds its routing parameters to what it sends.
    rdhelper::BCommand init(*m_InitCommand);
    m_Socket->Send(init, kInitSendClass, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

} // namespace rdmultimedia
