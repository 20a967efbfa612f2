// The network side's IPC link for tests: every command handed to SendBCommand is recorded as it
// was sent (with the request number the link gave it), with its process-type mask, session and
// no-queue flag. Nothing is delivered. Safe from any thread.
#pragma once

#include "core/BCommand.h"
#include "network/CInterProcessNetwork.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace rdtest {

class RecordingInterProcessNetwork : public rdnetwork::CInterProcessNetwork {
public:
    struct Sent {
        rdhelper::BCommand command;
        uint32_t processTypeMask = 0;
        int session = 0;
        bool noQueue = false;
    };

    bool SendBCommand(rdhelper::BCommand& command, uint32_t processTypeMask, int session, bool noQueue) override
    {
        const bool taken = CInterProcessNetwork::SendBCommand(command, processTypeMask, session, noQueue);
        std::lock_guard held(m_Lock);
        m_Sent.push_back({command, processTypeMask, session, noQueue});
        return taken;
    }

    std::vector<Sent> SentCommands() const
    {
        std::lock_guard held(m_Lock);
        return m_Sent;
    }
    // What was sent of one class and type, in order.
    std::vector<Sent> SentOf(uint8_t commandClass, uint8_t type) const
    {
        std::vector<Sent> sent;
        for (auto& one : SentCommands())
            if (one.command.GetType() == type &&
                one.command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == commandClass)
                sent.push_back(one);
        return sent;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<Sent> m_Sent;
};

} // namespace rdtest
