// A session socket that keeps what it is asked to send (with the send class) and answers as the
// test chooses, so that a sender's commands can be read back without a link to the service.
#pragma once

#include "core/BCommand.h"
#include "session/CPseudoSocket.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rdtest {

class RecordingPseudoSocket : public rdshared::CPseudoSocket {
public:
    struct Sent {
        rdhelper::BCommand command;
        uint32_t sendClass;
        uint32_t destinations;
    };

    static std::shared_ptr<RecordingPseudoSocket> Create() { return std::make_shared<RecordingPseudoSocket>(); }

    bool Send(rdhelper::BCommand& command, uint32_t sendClass, uint32_t destinations, ReplyCallback,
              uint32_t) override
    {
        std::lock_guard lock(m_Lock);
        if (!m_Accept)
            return false;
        // As the session socket does: a command without a class goes as a session command.
        if (command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == 0)
            command.SetParamU8(rdhelper::BCommand::ParamCommandClass, rdhelper::BCommand::ClassSession);
        m_Sent.push_back({command, sendClass, destinations});
        return true;
    }

    void SetAccept(bool accept)
    {
        std::lock_guard lock(m_Lock);
        m_Accept = accept;
    }
    std::vector<Sent> TakeSent()
    {
        std::lock_guard lock(m_Lock);
        return std::exchange(m_Sent, {});
    }
    std::vector<uint8_t> Types()
    {
        std::lock_guard lock(m_Lock);
        std::vector<uint8_t> types;
        for (const Sent& sent : m_Sent)
            types.push_back(sent.command.GetType());
        return types;
    }

private:
    std::mutex m_Lock;
    bool m_Accept = true;
    std::vector<Sent> m_Sent;
};

} // namespace rdtest
