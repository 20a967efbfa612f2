// A remote-support session: its connection parameters, its pseudo socket and the module data
// streams it registers with its participant manager. The remote-support session manager keeps
// every running one by session ID.
#pragma once

#include "remotesupport/IRSModuleSession.h"
#include "session/CServerClientBase.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace rdremotesupport {

class CRemoteSupportSession : public rdshared::CConnectionHandler,
                              public IRSModuleSession,
                              public std::enable_shared_from_this<CRemoteSupportSession> {
public:
    explicit CRemoteSupportSession(std::shared_ptr<rdshared::CConnectParam> connectParam);
    ~CRemoteSupportSession() override;

    // Asks the participant manager for a data stream of the module's type; one request at a time,
    // a second one while the first is unanswered is logged and dropped. False when nothing was asked.
    bool CreateModuleStream(uint32_t moduleStream);
    // The module stream asked for and not yet answered.
    std::optional<uint32_t> GetPendingModuleStream() const;

    // Follows the streams the participant manager registers and closes; once.
    void ConnectParticipantManagerStreams();
    // The IDs of the streams the participant manager knows, as followed.
    std::set<uint32_t> GetKnownStreams() const;

    // The module layer's view. The session has no set-up exchange and no streams of its own yet:
    // it runs from its creation, sends on its socket, waits for no answer, and keeps the access
    // control its own record starts with (Full Access) as nothing has negotiated another.
    void SendCommandOnStream(rdhelper::BCommand& command, uint32_t streamType) override;
    void SendCommandAwaitingResponse(rdhelper::BCommand& command, uint32_t streamType) override;
    rdclientbase::RCAccessControl GetEffectiveAccessControl() const override;
    uint64_t GetNegotiatedFlags() const override { return 0; }
    uint32_t getState() const override { return StatefulSessionState::Running; }

private:
    void ModuleStreamAnswered();

    mutable std::mutex m_lock;
    std::optional<uint32_t> m_pendingModuleStream;
    std::set<uint32_t> m_knownStreams;
    boost::signals2::scoped_connection m_streamRegistered;
    boost::signals2::scoped_connection m_streamClosed;
};

} // namespace rdremotesupport
