// The controlled side's server thread on side B of a client session's socket pair, as the classic
// feature makes it, allowed to transfer files without asking its host: the client thread on side
// A then talks to the server as it is built.
#pragma once

#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferCommands.h"
#include "data/FileTransferServerThread.h"
#include "data/FileTransferServerThreadLog.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/RCAccessControl.h"
#include "support/PseudoSocketPair.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>

namespace ftclienttest {

class ServerOnSideB {
public:
    explicit ServerOnSideB(rdtest::PseudoSocketPair& pair)
        : m_log(std::make_shared<rddatatransceiver::FileTransferServerLog>()), m_inbox(std::make_shared<Inbox>())
    {
        using rdtest::PseudoSocketPair;
        using namespace rddatatransceiver;
        rdclientbase::RCAccessControl control(rdclientbase::RCAccessControl::Custom);
        control.setFileTransfer(rdclientbase::RCAccessControl::Allowed);
        pair[PseudoSocketPair::B].params->AccessControl = control;
        auto serverSession =
            std::make_shared<DataTransceiverSessionOptions>(DataTransceiverSessionOptions::SideIncoming);
        serverSession->SetSocket(pair[PseudoSocketPair::B].socket);
        serverSession->SetConnectionParameters(pair[PseudoSocketPair::B].params);
        auto serverOptions = ParticipantOptionsClassicalFileTransfer::Create(serverSession);
        serverOptions->SetParticipantId(pair[PseudoSocketPair::A].participant);
        serverOptions->SetFileTransferStatusHandler(m_log);
        m_inbox->instance = std::make_shared<DataTransceiverServerInstanceClassicalFileTransfer>(serverOptions);
        m_connection = pair[PseudoSocketPair::B].socket->ConnectReceiveHandler(
            [inbox = m_inbox.get()](const std::shared_ptr<rdhelper::BCommand>& command) {
                std::shared_ptr<DataTransceiverServerInstanceClassicalFileTransfer> instance;
                {
                    std::lock_guard lock(inbox->lock);
                    instance = inbox->instance;
                }
                return IsFileTransferCommandType(command->GetType()) && instance && instance->HandleCommand(command);
            },
            m_inbox);
    }
    // The owner lets its client thread go first, so that the server sees the session's end.
    ~ServerOnSideB()
    {
        m_connection.disconnect();
        std::shared_ptr<rddatatransceiver::DataTransceiverServerInstanceClassicalFileTransfer> gone;
        std::lock_guard lock(m_inbox->lock);
        gone = std::move(m_inbox->instance);
    }
    ServerOnSideB(const ServerOnSideB&) = delete;
    ServerOnSideB& operator=(const ServerOnSideB&) = delete;

private:
    struct Inbox {
        std::mutex lock;
        std::shared_ptr<rddatatransceiver::DataTransceiverServerInstanceClassicalFileTransfer> instance;
    };
    std::shared_ptr<rddatatransceiver::FileTransferServerLog> m_log;
    std::shared_ptr<Inbox> m_inbox;
    boost::signals2::connection m_connection;
};

} // namespace ftclienttest
