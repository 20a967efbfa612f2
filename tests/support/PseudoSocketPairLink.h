// An IPC link for tests that joins sessions in pairs: partner traffic sent on one session's pseudo
// socket (a command with a send class) arrives on the paired session's socket, as the network
// sides of two computers would carry it; every other command is recorded with its destination
// mask. Safe to use from several threads.
#pragma once

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "ipc/InterProcessBase.h"
#include "session/CPseudoSocket.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace rdtest {

class PseudoSocketPairLink : public rdinterprocessbase::InterProcessBase {
public:
    // The client ID in the sender that the link stamps on a partner's command, with the sending
    // session as its session.
    static constexpr int32_t kSenderClientId = 1;

    struct Sent {
        rdhelper::BCommand command;
        uint32_t destinationMask = 0;
    };

    explicit PseudoSocketPairLink(uint32_t connectedPeers = 0)
        : InterProcessBase(ProcessTypeGUI, {}), m_connected(connectedPeers)
    {
    }

    void Pair(uint32_t first, uint32_t second)
    {
        std::lock_guard lock(m_lock);
        m_pairs[first] = second;
        m_pairs[second] = first;
    }

    uint32_t SendCommand(rdhelper::BCommand& command, uint32_t destinationMask, ReplyCallback, uint32_t,
                         bool) override
    {
        uint32_t target = 0;
        {
            std::lock_guard lock(m_lock);
            const auto pair = m_pairs.find(command.GetParamU32(rdshared::CPseudoSocket::ParamSessionID).value);
            if (command.HasParam(rdshared::CPseudoSocket::ParamSendClass) && pair != m_pairs.end()) {
                target = pair->second;
                m_partnerTraffic.push_back({command, destinationMask});
            } else {
                m_sent.push_back({command, destinationMask});
            }
        }
        if (target != 0) {
            if (const auto socket = rdshared::CPseudoSocket::Find(target)) {
                auto copy = std::make_shared<rdhelper::BCommand>(command);
                copy->RemoveRoutingParams();
                // As the network side does, a partner's command arrives with its sender.
                copy->SetParticipantId(rdhelper::ParticipantIdentifier::FromClientAndSession(
                    kSenderClientId, command.GetParamU32(rdshared::CPseudoSocket::ParamSessionID).value));
                socket->Deliver(copy);
            }
        }
        return 1;
    }

    uint32_t GetDestinationMask(bool connectedOnly) const override
    {
        return connectedOnly ? m_connected : AllProcessTypes & ~GetOwnProcessType();
    }

    // Commands to the local processes.
    std::vector<Sent> SentCommands() const
    {
        std::lock_guard lock(m_lock);
        return m_sent;
    }
    std::vector<Sent> PartnerTraffic() const
    {
        std::lock_guard lock(m_lock);
        return m_partnerTraffic;
    }
    int CountSent(uint8_t commandClass, uint8_t type) const
    {
        int count = 0;
        for (const Sent& sent : SentCommands())
            count += sent.command.GetType() == type &&
                     sent.command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == commandClass;
        return count;
    }

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}

private:
    mutable std::mutex m_lock;
    std::map<uint32_t, uint32_t> m_pairs;
    std::vector<Sent> m_sent;
    std::vector<Sent> m_partnerTraffic;
    const uint32_t m_connected;
};

} // namespace rdtest
