// Sends the own cloud file list to the session's participants and hands the lists others send
// to the cloud-storage file controller, over the session's pseudo socket.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "data/CloudFileInfo.h"
#include "data/CloudFileListCommands.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
}
namespace rdshared {
class CPseudoSocket;
}

namespace rddatatransceiver::CloudStorage {

class CloudStorageFileInfoTransceiver {
public:
    using ReceiveCallback =
        std::function<void(const std::vector<CloudFileInfo>& files, const rdhelper::ParticipantIdentifier& sender)>;

    explicit CloudStorageFileInfoTransceiver(ReceiveCallback receive);

    void SetSocket(const std::weak_ptr<rdshared::CPseudoSocket>& socket);
    bool IsConnected() const;
    void SendFileList(const CloudFiles& files);
    void SendFileListTo(const CloudFiles& files, const rdhelper::ParticipantIdentifier& participant);
    // A type-88 command: its sender is the participant the network side stamped in it (248).
    void OnCommandReceived(const std::shared_ptr<rdhelper::BCommand>& command);

private:
    void Send(const std::shared_ptr<rdhelper::BCommand>& command);

    ReceiveCallback m_receive;
    mutable std::mutex m_lock;
    std::weak_ptr<rdshared::CPseudoSocket> m_socket;
};

} // namespace rddatatransceiver::CloudStorage
