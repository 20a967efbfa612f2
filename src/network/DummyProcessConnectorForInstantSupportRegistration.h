// A process connector with no process behind it: the instant-support handler registers a stored
// support code again after a remote reboot, before the user's GUI process is running, and the IPC
// server handles that registration as though this connector had sent it. It sends nothing and
// never reads anything. Every one made is kept alive until process exit, so that it outlives each
// command and registration that names it as sender.
#pragma once

#include "ipc/CProcessConnector.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace rdnetwork {

class DummyProcessConnectorForInstantSupportRegistration : public rdhelper::CProcessConnector {
public:
    // Neither a TCP nor an in-process connector.
    static constexpr int ConnectorTypeNone = 0;

    // Stands for the process of `clientID`, run by this process's user; kept in the process-wide
    // list as well. Any thread.
    static std::shared_ptr<DummyProcessConnectorForInstantSupportRegistration> Create(uint32_t clientID);

    explicit DummyProcessConnectorForInstantSupportRegistration(uint32_t clientID);
    ~DummyProcessConnectorForInstantSupportRegistration() override;

    // Reports success and sends nothing.
    bool SendBCommand(const rdhelper::BCommand& command) override;
    std::shared_ptr<rdhelper::BCommand> ReadBCommand() override;
    void Stop() override;
    void Close(EventFuncError code) override;
    int GetConnectorType() const override { return ConnectorTypeNone; }
    // There is no strand: throws std::logic_error.
    std::shared_ptr<rdhelper::CStrand> GetEventStrand() const override;
    bool IsConnectionBroken(const boost::system::error_code& error) const override;
    // The user of this process, since the connector stands for a process of the same user.
    std::optional<uint32_t> GetVerifiedUserID() const override { return m_userID; }

private:
    const uint32_t m_userID;
};

} // namespace rdnetwork
