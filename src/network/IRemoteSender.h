// The face of a participant's remote session that the meeting router sends through: single
// commands, batches written in order, the disconnection with a reason, and the session's ID for
// log lines. RemoteSessionSender puts it over a RemoteSession; tests give recording senders. The
// meeting router compares senders by object, so whoever hands commands to it passes the same
// sender object for every command of one session.
#pragma once

#include "core/CCommand.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace rdasiolib {

class RemoteSession;

class IRemoteSender {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;
    using Commands = std::vector<rdhelper::CCommand>;
    // The session's active carrier.
    static constexpr uint32_t kActiveCarrier = 1003;

    virtual ~IRemoteSender() = default;

    // Both return at once; every non-empty handler is called once, later, with the outcome of
    // the write.
    virtual void SendCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler,
                             uint32_t carrierSelector) = 0;
    // The batch is shared, not copied: the caller keeps it (to write it again after a failure)
    // and does not change it until the completion has run.
    virtual void SendCommands(const std::shared_ptr<const Commands>& commands, Handler completion,
                              Handler ackHandler, uint32_t carrierSelector) = 0;
    virtual void Disconnect(uint32_t reason) = 0;
    virtual uint64_t GetRemoteSessionId() const = 0;
};

// The sender over a live RemoteSession, which it does not keep alive: once the session is gone
// sends complete with "no remote session" and the rest does nothing.
class RemoteSessionSender : public IRemoteSender {
public:
    explicit RemoteSessionSender(const std::shared_ptr<RemoteSession>& session);

    void SendCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler,
                     uint32_t carrierSelector) override;
    void SendCommands(const std::shared_ptr<const Commands>& commands, Handler completion, Handler ackHandler,
                      uint32_t carrierSelector) override;
    void Disconnect(uint32_t reason) override;
    uint64_t GetRemoteSessionId() const override { return m_SessionId; }

    std::shared_ptr<RemoteSession> GetSession() const { return m_Session.lock(); }

private:
    const std::weak_ptr<RemoteSession> m_Session;
    const uint64_t m_SessionId;
};

} // namespace rdasiolib
