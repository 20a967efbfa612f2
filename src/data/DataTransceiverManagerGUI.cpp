#include "data/DataTransceiverManagerGUI.h"

#include "core/BCommand.h"
#include "data/DataTransceiverClassicalFileTransfer.h"

#include <utility>

namespace rdgui {

void DataTransceiverManagerGUI::Initialize(int32_t, const std::shared_ptr<rdshared::CParticipantManager>&,
                                           const std::shared_ptr<rdclientbase::ClientSettings>&,
                                           const std::weak_ptr<rdshared::CConnectParam>&,
                                           const std::shared_ptr<rdshared::CPseudoSocket>&)
{
}

void DataTransceiverManagerGUI::Start(const std::shared_ptr<rdshared::CConnectParam>&,
                                      const std::shared_ptr<rdshared::CPseudoSocket>&,
                                      const std::weak_ptr<rdshared::CServerClientBase>&)
{
}

void DataTransceiverManagerGUI::SetSocket(const std::shared_ptr<rdshared::CPseudoSocket>&) {}

void DataTransceiverManagerGUI::ReceivedInfo(const std::shared_ptr<rdhelper::BCommand>&) {}

void DataTransceiverManagerGUI::ReceivedInfoForSession(const rdhelper::ParticipantIdentifier&,
                                                       const rdclientbase::RCAccessControl&)
{
}

void DataTransceiverManagerGUI::UpdateParticipants(const std::vector<rdhelper::ParticipantIdentifier>&,
                                                   const rdclientbase::RCAccessControl&)
{
}

void DataTransceiverManagerGUI::SetParticipantRight(const rdhelper::ParticipantIdentifier&, uint32_t, bool,
                                                    const rdclientbase::RCAccessControl&)
{
}

void DataTransceiverManagerGUI::SetParticipantInfo(const rdhelper::ParticipantIdentifier&, uint32_t) {}

bool DataTransceiverManagerGUI::AcceptNewRemoteFile(const std::shared_ptr<rdhelper::BCommand>&) { return false; }

bool DataTransceiverManagerGUI::IsDataTransceiverCommand(const rdhelper::BCommand& command)
{
    if (command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassSession)
        return false;
    switch (command.GetType()) {
    case kTypeCommand: case kTypeInit: case kTypeInfos: case kTypeChunks:
        return true;
    default:
        return false;
    }
}

void DataTransceiverManagerGUI::ReceiveCommand(const std::shared_ptr<rdhelper::BCommand>&, int32_t) {}

void DataTransceiverManagerGUI::ReceiveControlCommand(const std::shared_ptr<rdhelper::BCommand>&, int32_t) {}

bool DataTransceiverManagerGUI::HasActiveTransfers(int32_t, int32_t) { return false; }

bool DataTransceiverManagerGUI::HasAnyActiveTransfers(int32_t) { return false; }

void DataTransceiverManagerGUI::ResetTransfers() {}

std::shared_ptr<rddatatransceiver::DataTransceiverClassicalFileTransfer>
DataTransceiverManagerGUI::GetClassicalFileTransfer() const
{
    std::lock_guard lock(m_lock);
    return m_classicalFileTransfer;
}

void DataTransceiverManagerGUI::SetClassicalFileTransfer(
    std::shared_ptr<rddatatransceiver::DataTransceiverClassicalFileTransfer> transfer)
{
    std::lock_guard lock(m_lock);
    m_classicalFileTransfer = std::move(transfer);
}

} // namespace rdgui
