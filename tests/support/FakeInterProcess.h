// An IPC link for tests: records every command handed to SendCommand with its destination mask,
// exactly as given, and answers the peer masks from the set of initialised process types that
// the test chooses. Nothing is delivered and nothing connects. A worker thread of the code under
// test may send too: a test that lets one run reads what was sent through SentSoFar().
#pragma once

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace rdtest {

class FakeInterProcess : public rdinterprocessbase::InterProcessBase {
public:
    struct Sent {
        rdhelper::BCommand command;
        uint32_t destinationMask = 0;
        bool hadCallback = false;
    };

    explicit FakeInterProcess(uint32_t ownProcessType = ProcessTypeGUI, uint32_t initialisedPeers = 0)
        : InterProcessBase(ownProcessType, {}), initialised(initialisedPeers)
    {
    }

    uint32_t SendCommand(rdhelper::BCommand& command, uint32_t destinationMask, ReplyCallback callback, uint32_t,
                         bool) override
    {
        std::lock_guard held(m_lock);
        sent.push_back({command, destinationMask, static_cast<bool>(callback)});
        return static_cast<uint32_t>(sent.size());
    }

    std::vector<Sent> SentSoFar() const
    {
        std::lock_guard held(m_lock);
        return sent;
    }

    uint32_t GetDestinationMask(bool connectedOnly) const override
    {
        if (connectedOnly)
            return initialised & ~ProcessTypeService;
        return AllProcessTypes & ~ProcessTypeService & ~GetOwnProcessType();
    }

    uint32_t initialised; // process types that completed the IPC initialisation, service included
    std::vector<Sent> sent;

private:
    mutable std::mutex m_lock;

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}
};

} // namespace rdtest
