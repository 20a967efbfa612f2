// An IPC link for the audio-conference tests.
#pragma once

#include "core/BCommand.h"
#include "gui/widgets/ConferenceCommands.h"
#include "ipc/InterProcessBase.h"

#include <mutex>
#include <vector>

namespace conferencetest {

using rdhelper::BCommand;

// Records what is sent with its reply callback; with useRegistry the link's own reply registry
// holds the callback too, so its time-out follows the test clock.
class RecordingLink : public rdinterprocessbase::InterProcessBase {
public:
    struct Sent {
        BCommand command;
        uint32_t mask = 0;
        ReplyCallback callback;
        uint32_t timeout = 0;
    };
    RecordingLink() : InterProcessBase(ProcessTypeGUI, {}) {}

    uint32_t SendCommand(BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t timeout,
                         bool onlyIfConnected) override
    {
        {
            std::lock_guard lock(m_lock);
            sent.push_back({command, mask, callback, timeout});
        }
        if (useRegistry)
            return InterProcessBase::SendCommand(command, mask, callback, timeout, onlyIfConnected);
        return 1;
    }
    std::vector<Sent> Of(uint8_t type)
    {
        std::lock_guard lock(m_lock);
        std::vector<Sent> found;
        for (const auto& s : sent)
            if (s.command.GetType() == type)
                found.push_back(s);
        return found;
    }
    // The type-48 commands that went out on the socket of a session.
    std::vector<BCommand> ToSession(uint32_t id, uint8_t type = rdgui::conference::kTypeTelephoneConference)
    {
        std::vector<BCommand> found;
        for (const auto& s : Of(type))
            if (s.command.GetParamU32(BCommand::ParamSessionId).value == id)
                found.push_back(s.command);
        return found;
    }

    bool useRegistry = false;
    std::vector<Sent> sent;

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}

private:
    std::mutex m_lock;
};

} // namespace conferencetest
