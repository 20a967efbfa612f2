// The controlled side's server thread against a scripted partner: the server runs on side A of
// the in-process socket pair as in a session (its own thread, its commands over the pair), while
// the test plays the partner's commands from side B and reads what the server sent.
#pragma once

#include "core/BCommand.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferCommands.h"
#include "data/FileTransferServerThread.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/RCAccessControl.h"
#include "support/PseudoSocketPair.h"

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ftservertest {

using ServerInstance = rddatatransceiver::DataTransceiverServerInstanceClassicalFileTransfer;

constexpr auto kPartnerWait = std::chrono::seconds(20);

// What the server's side (A) sent to the partner (B), in order.
class PartnerInbox {
public:
    explicit PartnerInbox(rdtest::PseudoSocketPair& pair)
    {
        m_connection = pair[rdtest::PseudoSocketPair::B].socket->ConnectReceiveHandler(
            [this](const std::shared_ptr<rdhelper::BCommand>& command) {
                if (!rddatatransceiver::IsFileTransferCommandType(command->GetType()))
                    return false;
                std::lock_guard lock(m_lock);
                m_received.push_back(command);
                m_changed.notify_all();
                return true;
            },
            {});
    }
    ~PartnerInbox() { m_connection.disconnect(); }

    // The next command the server sent; null when none comes.
    std::shared_ptr<rdhelper::BCommand> Next()
    {
        std::unique_lock lock(m_lock);
        if (!m_changed.wait_for(lock, kPartnerWait, [this] { return m_next < m_received.size(); }))
            return nullptr;
        return m_received[m_next++];
    }
    // The next command of the type, passing over others (the totals come when the sum search has
    // them); null when none comes.
    std::shared_ptr<rdhelper::BCommand> NextOf(uint8_t type)
    {
        for (;;) {
            auto command = Next();
            if (!command || command->GetType() == type)
                return command;
        }
    }
    std::vector<std::shared_ptr<rdhelper::BCommand>> All()
    {
        std::lock_guard lock(m_lock);
        return m_received;
    }
    // Marks everything received so far as read.
    void SkipAll()
    {
        std::lock_guard lock(m_lock);
        m_next = m_received.size();
    }
    std::vector<std::shared_ptr<rdhelper::BCommand>> Unread()
    {
        std::lock_guard lock(m_lock);
        return {m_received.begin() + std::ptrdiff_t(m_next), m_received.end()};
    }
    std::size_t CountOf(uint8_t type)
    {
        std::lock_guard lock(m_lock);
        std::size_t count = 0;
        for (const auto& command : m_received)
            count += command->GetType() == type;
        return count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<rdhelper::BCommand>> m_received;
    std::size_t m_next = 0;
    boost::signals2::connection m_connection;
};

// Side A's file-transfer access as the partner's session grants it.
inline void SetFileTransferAccess(rdtest::PseudoSocketPair& pair, rdclientbase::RCAccessControl::AccessValue access)
{
    rdclientbase::RCAccessControl control(rdclientbase::RCAccessControl::Custom);
    control.setFileTransfer(access);
    pair[rdtest::PseudoSocketPair::A].params->AccessControl = control;
}

// The options that the feature gives a server on side A for B's first request.
inline std::shared_ptr<rddatatransceiver::ParticipantOptionsClassicalFileTransfer> ServerOptions(
    rdtest::PseudoSocketPair& pair,
    const std::shared_ptr<rddatatransceiver::IClassicalFileTransferStatusHandlerBase>& host, bool confirmed)
{
    using namespace rddatatransceiver;
    auto session = std::make_shared<DataTransceiverSessionOptions>(DataTransceiverSessionOptions::SideIncoming);
    session->SetSocket(pair[rdtest::PseudoSocketPair::A].socket);
    session->SetConnectionParameters(pair[rdtest::PseudoSocketPair::A].params);
    auto options = ParticipantOptionsClassicalFileTransfer::Create(session);
    options->SetParticipantId(pair[rdtest::PseudoSocketPair::B].participant);
    options->SetFileTransferStatusHandler(host);
    options->SetConfirmationFlag(confirmed);
    return options;
}

// The server instance that side A's commands reach. The pair's thread hands it commands, so it
// is swapped under a lock; the test's thread reads it freely.
class ServedInstance {
public:
    // `prepare` runs on the new instance before any command can reach it.
    void Start(rdtest::PseudoSocketPair& pair,
               const std::shared_ptr<rddatatransceiver::ParticipantOptionsClassicalFileTransfer>& options,
               const std::function<void(ServerInstance&)>& prepare = {})
    {
        auto made = std::make_shared<ServerInstance>(options);
        if (prepare)
            prepare(*made);
        {
            std::lock_guard lock(m_lock);
            m_instance = std::move(made);
        }
        m_connection = pair[rdtest::PseudoSocketPair::A].socket->ConnectReceiveHandler(
            [this](const std::shared_ptr<rdhelper::BCommand>& command) {
                std::shared_ptr<ServerInstance> target;
                {
                    std::lock_guard lock(m_lock);
                    target = m_instance;
                }
                return rddatatransceiver::IsFileTransferCommandType(command->GetType()) && target &&
                       target->HandleCommand(command);
            },
            {});
    }
    // Lets the instance go, which ends its thread, and stops handing it commands.
    void Stop()
    {
        std::shared_ptr<ServerInstance> gone;
        {
            std::lock_guard lock(m_lock);
            gone = std::move(m_instance);
        }
        gone.reset();
        m_connection.disconnect();
    }

    ServerInstance* operator->() const { return m_instance.get(); }

private:
    std::mutex m_lock;
    std::shared_ptr<ServerInstance> m_instance;
    boost::signals2::connection m_connection;
};

// The partner's command as B sends it to A, with the protocol's marker unless `marker` is false.
inline void SendAsPartner(rdtest::PseudoSocketPair& pair, const rdhelper::BCommand& command, bool marker = true)
{
    rdhelper::BCommand addressed(command.GetType(), pair[rdtest::PseudoSocketPair::A].participant);
    for (uint8_t id = 0; id < 239; ++id) {
        if (command.HasParam(id))
            addressed.SetParamBuffer(id, command.GetParam(id));
    }
    if (marker)
        addressed.SetParamU32(rddatatransceiver::FTParam::Marker, rddatatransceiver::kProtocolMarker);
    ASSERT_TRUE(pair[rdtest::PseudoSocketPair::B].socket->Send(addressed, rdshared::CPseudoSocket::SendClassSession,
                                                               1, {}, 0));
}

} // namespace ftservertest
