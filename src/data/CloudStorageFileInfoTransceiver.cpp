#include "data/CloudStorageFileInfoTransceiver.h"

#include "core/BCommand.h"
#include "session/CPseudoSocket.h"

namespace rddatatransceiver::CloudStorage {

using rdshared::CPseudoSocket;

CloudStorageFileInfoTransceiver::CloudStorageFileInfoTransceiver(ReceiveCallback receive) : m_receive(std::move(receive))
{
}

void CloudStorageFileInfoTransceiver::SetSocket(const std::weak_ptr<CPseudoSocket>& socket)
{
    std::lock_guard lock(m_lock);
    m_socket = socket;
}

bool CloudStorageFileInfoTransceiver::IsConnected() const
{
    std::lock_guard lock(m_lock);
    return !m_socket.expired();
}

void CloudStorageFileInfoTransceiver::SendFileList(const CloudFiles& files) { Send(BuildFileListCommand(files)); }

void CloudStorageFileInfoTransceiver::SendFileListTo(const CloudFiles& files,
                                                     const rdhelper::ParticipantIdentifier& participant)
{
    Send(BuildFileListCommandFor(files, participant));
}

void CloudStorageFileInfoTransceiver::Send(const std::shared_ptr<rdhelper::BCommand>& command)
{
    std::shared_ptr<CPseudoSocket> socket;
    {
        std::lock_guard lock(m_lock);
        socket = m_socket.lock();
    }
    if (socket && command)
        socket->Send(*command, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
}

void CloudStorageFileInfoTransceiver::OnCommandReceived(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command || command->GetType() != kTypeCloudFileList || !m_receive)
        return;
    const rdhelper::ParticipantIdentifier sender = command->GetParticipantId();
    m_receive(ParseFileListCommand(*command, sender), sender);
}

} // namespace rddatatransceiver::CloudStorage
