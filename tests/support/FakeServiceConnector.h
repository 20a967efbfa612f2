// The service's end of an IPC link played by a test, in memory: a process connector whose sent
// commands the test reads and into which the test puts what "the service" sends. Delivering a
// command reports EventNoError on the calling thread, as a connector's strand would. The kernel's
// word on the peer can be set as well.
#pragma once

#include "core/BCommand.h"
#include "ipc/CProcessConnector.h"
#include "ipc/UserIdentity.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace rdtest {

class FakeServiceConnector : public rdhelper::CProcessConnector {
public:
    static std::shared_ptr<FakeServiceConnector> Create(EventFunction eventFunction,
                                                        int connectorType = ConnectorTypeTcp)
    {
        auto connector = MakeShared<FakeServiceConnector>(std::move(eventFunction));
        connector->m_type = connectorType;
        return connector;
    }
    using CProcessConnector::CProcessConnector;

    bool SendBCommand(const rdhelper::BCommand& command) override
    {
        std::lock_guard lock(m_mutex);
        m_sent.push_back(command);
        return true;
    }
    std::shared_ptr<rdhelper::BCommand> ReadBCommand() override
    {
        std::lock_guard lock(m_mutex);
        if (m_inbox.empty())
            return nullptr;
        auto command = std::make_shared<rdhelper::BCommand>(std::move(m_inbox.front()));
        m_inbox.pop_front();
        return command;
    }
    void Stop() override {}
    void Close(EventFuncError code) override
    {
        m_closed = true;
        if (code != EventNoError)
            DeliverEvent(code);
        ClearEventFunction();
    }
    int GetConnectorType() const override { return m_type; }
    std::shared_ptr<rdhelper::CStrand> GetEventStrand() const override { return nullptr; }
    std::optional<uint32_t> GetVerifiedUserID() const override { return verifiedUid; }

    // The connection is made: the link starts its handshake.
    void Connect() { DeliverEvent(EventNoError); }
    void Deliver(const rdhelper::BCommand& command)
    {
        {
            std::lock_guard lock(m_mutex);
            m_inbox.push_back(command);
        }
        DeliverEvent(EventNoError);
    }
    void Report(EventFuncError code) { DeliverEvent(code); }
    std::vector<rdhelper::BCommand> TakeSent()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_sent, {});
    }
    bool IsClosed() const { return m_closed; }

    // A service of this test's user unless a test says otherwise.
    std::optional<uint32_t> verifiedUid = rdhelper::GetCurrentUserID();

private:
    int m_type = ConnectorTypeTcp;
    std::mutex m_mutex;
    std::deque<rdhelper::BCommand> m_inbox;
    std::vector<rdhelper::BCommand> m_sent;
    std::atomic<bool> m_closed{false};
};

} // namespace rdtest
