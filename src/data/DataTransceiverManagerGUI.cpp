#include "data/DataTransceiverManagerGUI.h"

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

} // namespace rdgui
