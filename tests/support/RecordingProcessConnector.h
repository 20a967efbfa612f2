// A process connector with no process behind it: what the network side sends on it is kept, safe
// from any thread, and a test can wait for it. The OS session and client ID are the test's.
#pragma once

#include "core/BCommand.h"
#include "ipc/CProcessConnector.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace rdtest {

class RecordingProcessConnector : public rdhelper::CProcessConnector {
public:
    static constexpr std::chrono::seconds kWaitLimit{20};

    explicit RecordingProcessConnector(int32_t osSession, uint32_t clientId = 0) : CProcessConnector({})
    {
        SetSessionID(osSession);
        SetHalvornID(clientId);
        SetProcessType(ProcessType_GUI);
    }

    bool SendBCommand(const rdhelper::BCommand& command) override
    {
        std::lock_guard held(m_Lock);
        m_Sent.push_back(command);
        m_Changed.notify_all();
        return true;
    }
    std::shared_ptr<rdhelper::BCommand> ReadBCommand() override { return nullptr; }
    void Stop() override {}
    void Close(EventFuncError) override {}
    int GetConnectorType() const override { return ConnectorTypeIntraProcess; }
    std::shared_ptr<rdhelper::CStrand> GetEventStrand() const override { return nullptr; }

    std::vector<rdhelper::BCommand> Sent() const
    {
        std::lock_guard held(m_Lock);
        return m_Sent;
    }
    // True once that many commands were sent, within the limit.
    bool WaitForSent(std::size_t count = 1) const
    {
        std::unique_lock held(m_Lock);
        return m_Changed.wait_for(held, kWaitLimit, [&] { return m_Sent.size() >= count; });
    }

private:
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    std::vector<rdhelper::BCommand> m_Sent;
};

} // namespace rdtest
