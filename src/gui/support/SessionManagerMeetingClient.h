// The manager through which this program joins another party's running session as a further
// participant, one per process. It owns no session: it starts them through the manager of
// outgoing sessions and follows the meeting's removals of their partners.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"
#include "session/CEventHub.h"

#include <memory>

namespace rdclientbase {
class CGUIStateBeacon;
}

namespace rdshared {
class CConnectParam;
}

namespace rdgui {

class SessionManagerClient;

class SessionManagerMeetingClient : public rdshared::IEventHandler,
                                    public rdinterprocessbase::IpcCommandHandlerBase,
                                    public std::enable_shared_from_this<SessionManagerMeetingClient> {
public:
    // The session-control command the manager names in its table.
    static constexpr uint8_t kCommandClass = 2;
    static constexpr uint8_t kCommandType = 18;
    // The display state a client is given once the meeting removed its partner.
    static constexpr int32_t kPartnerRemovedState = 1;

    // Made on first use, and again on the first use after Release; subscribed to the meeting's
    // removals of participants when made.
    static std::shared_ptr<SessionManagerMeetingClient> getInstance();
    // Lets the process-wide manager go (the server GUI's stop).
    static void Release();

    ~SessionManagerMeetingClient() override;

    // Starts the outgoing connection; false when the manager of outgoing sessions is gone.
    bool Connect(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                 const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon);

    // Event 1001 of a meeting client whose partner the meeting removed; all others change nothing.
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;
    // Answers whether the command is the one of its table, doing nothing with it. The manager is
    // not registered with the link: answering true would keep the command from its real handlers.
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    explicit SessionManagerMeetingClient(std::weak_ptr<SessionManagerClient> clients);

private:
    const std::weak_ptr<SessionManagerClient> m_clients;
};

} // namespace rdgui
