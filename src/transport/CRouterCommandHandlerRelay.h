// The router command handler a session's command handler owns. It accepts router commands only
// from senders it may hear from, puts the pieces of those meant for this client together, hands
// their content back to the command handler and acknowledges it when asked; anything else it
// passes on with the routing step, answering "no route" where nothing can take it.
#pragma once

#include "core/CCommandType.h"
#include "core/CRCmdAck.h"
#include "transport/CRouterCommandHandlerBase.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace rdhelper {
class CCommand;
struct tRouterCmd;
} // namespace rdhelper

namespace rdasiolib {

class IProcessCommandHandler;
class RemoteSession;

class CRouterCommandHandlerRelay : public CRouterCommandHandlerBase {
public:
    // How long an answer this relay sends waits for its own delivery report.
    static constexpr std::chrono::seconds kAnswerTimeout{12};

    explicit CRouterCommandHandlerRelay(IProcessCommandHandler& handler);
    ~CRouterCommandHandlerRelay() override;

    // A CMD_ROUTERCMD of at least the header's size; `data` is its payload. Calls the handler
    // back before it returns.
    virtual void ReceivedRouterCmd(const rdhelper::CCommand& command, rdhelper::CarrierType carrier,
                                   const uint8_t* data);

    Routes GetRoutes(uint32_t targetId) override;
    void HandleNoRoutes(const rdhelper::RouterCmdHeader& header, const Chunks& chunks,
                        const SendHelper& helper) override;
    void HandleRCmdResult(const rdhelper::RouterCmdHeader& header, uint32_t result, const SendHelper& helper) override;

    virtual bool IsSenderKnown(uint32_t senderId);
    virtual void ProcessRouterBCmd(const rdhelper::tRouterCmd& record);
    virtual bool IsLocalTarget(uint32_t targetId, uint32_t senderId);
    // A second ID of this client; none here.
    virtual uint32_t GetAliasID();
    virtual bool IsOtherSession(const RouterCmdRoute& route);
    virtual void HandleRelayRCmdNoRoutesSendNoRoute(const rdhelper::RouterCmdHeader& header, const Chunks& chunks,
                                                    const SendHelper& helper);
    virtual void ForwardToKeepAliveChannel(const rdhelper::RouterCmdHeader& header, const Chunks& chunks);
    // The relay's session is this client's own connection to its router.
    virtual bool IsOwnKeepAliveSession();
    virtual SendHelper GetSendHelper();

    // The answers go back to the answered command's sender.
    static void SendAck(const rdhelper::CRCmdAck::TContent& content, const rdhelper::RouterCmdHeader& header,
                        const SendHelper& helper);
    static void SendNoRoute(const rdhelper::RouterCmdHeader& header, const SendHelper& helper);

    // Transport commands that steer this client's connections, or the router connection itself;
    // only the servers may send them.
    static bool IsServerControlType(uint16_t type);

    // The process-wide count of router commands dropped from senders that may not send.
    static uint64_t DroppedFromUnknownSenders();

protected:
    rdhelper::LogRepeatLimiter& GetLogLimiter() override;

    IProcessCommandHandler& m_Handler;
    RemoteSession& m_Session;

private:
    void ProcessRouterCmd(const rdhelper::CCommand& command, rdhelper::CarrierType carrier,
                          const rdhelper::RouterCmdHeader& header, const SendHelper& helper);
    void RelayRouterCmd(const rdhelper::CCommand& command, const rdhelper::RouterCmdHeader& header,
                        const SendHelper& helper);
    // Whether a carried transport command may be dispatched; logs the refusal.
    bool MayDispatch(const rdhelper::CCommand& carried, const rdhelper::RouterCmdHeader& header);
    uint64_t SessionId() const;
};

// The process-wide maker of router command handlers; a plain one serves until another is installed.
class CRouterCommandHandlerRelayFactory {
public:
    virtual ~CRouterCommandHandlerRelayFactory() = default;

    virtual std::unique_ptr<CRouterCommandHandlerRelay> Create(IProcessCommandHandler& handler);

    static std::shared_ptr<CRouterCommandHandlerRelayFactory> GetInstance();
    // An empty factory puts the plain one back.
    static void SetInstance(std::shared_ptr<CRouterCommandHandlerRelayFactory> factory);
};

} // namespace rdasiolib
