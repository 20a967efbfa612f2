// The command handler of the network side's keep-alive connection to its router: on top of the
// keep-alive handler it takes the router's connection requests of partners, its order to log in to
// the master again, transport commands routed to this client, the router ping and secure-network
// records, and the buddy commands the server network sends to this client (decrypted, put back
// together when split, answered to waiting requests or forwarded to the user's processes).
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/ProxyOptions.h"
#include "crypto/SecureNetwork.h"
#include "network/AcceptRequestConnect.h"
#include "transport/CProcessCommandHandlerKeepAlive.h"
#include "transport/ConnectionTables.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class ISecureNetworkRouter;

class CProcessCommandHandlerKeepAliveClient : public rdasiolib::CProcessCommandHandlerKeepAlive {
public:
    using RemoteSession = rdasiolib::RemoteSession;
    using CCommand = rdhelper::CCommand;
    using CarrierType = rdhelper::CarrierType;

    static constexpr int kConnectTimeoutSeconds = 5;
    // The AllowedConnectionProtocols bit that lets port 80 use the fast HTTP transport.
    static constexpr int32_t kAllowHttpFast = 2;

    // CMD_REQUESTCONNECT: source ID, partner ID, a 36-byte router address field (zero-terminated
    // text) and a value handed on unchanged; longer payloads are cut to this size.
    static constexpr uint32_t kRequestConnectSize = rdhelper::tRequestConnect::kSize;
    static constexpr uint32_t kRouterAddressOffset = rdhelper::tRequestConnect::kRouterAddressOffset;
    static constexpr uint32_t kRouterAddressSize = rdhelper::tRequestConnect::kRouterAddressSize;
    // Route requests copy at most this much of the address, so the field ends in two zero bytes.
    static constexpr uint32_t kRouteAddressCopyLimit = 34;
    static constexpr uint32_t kActionValueOffset = rdhelper::tRequestConnect::kActionIdOffset;

    // What a CMD_REQUESTCONNECT or a route request asks for, read within the payload's bounds.
    struct RequestConnect {
        uint32_t sourceClientId = 0;
        uint32_t remoteClientId = 0;
        // Up to the first zero byte, cut at 35 characters when the field holds none.
        std::string routerAddress;
        uint32_t actionValue = 0;
        // The 48-byte record as it goes on to the incoming session.
        rdhelper::tRequestConnect record;
    };
    // Empty when shorter than 48 bytes.
    static std::optional<RequestConnect> ReadRequestConnect(const uint8_t* data, uint32_t length);

    // A CMD_REQUESTROUTE_BUDDY or CMD_REQUESTROUTE_ENCRYPTED record, as the incoming session gets it.
    struct RouteRequest {
        RequestConnect connect;
        // Parameters 4 (Access), 7 (AccountID) and 6 (Text); the rest stays empty.
        AccountAccessData access;
        rdhelper::ByteArrayTuple connectData; // parameter 8
        rdhelper::ByteArrayTuple extraData;   // parameter 10
        std::optional<uint32_t> presetValue;  // parameter 11
    };
    enum class RouteRequestFault { None, NoSourceClientID, NoRemoteClientID, NoRouterAddress };
    // The record and the values of a route request's parameters; the first field check that fails.
    static RouteRequestFault ReadRouteRequest(const rdhelper::BCommand& command, RouteRequest& request);

    struct NewMasterLogin {
        uint32_t waitMilliseconds = 0;
        std::optional<uint32_t> flags; // present with more than 7 bytes
    };
    // Empty when 3 bytes or fewer.
    static std::optional<NewMasterLogin> ReadNewMasterLogin(const uint8_t* data, uint32_t length);

    // Buddy payloads of at least these lengths (as received) are full pieces: more follow.
    static constexpr uint32_t kPlainFullPiece = 32728;
    static constexpr uint32_t kSessionKeyFullPiece = 31748;
    static constexpr uint32_t kRsaFullPiece = 32640;
    // A command being put together never grows beyond this; no server sends more.
    static constexpr uint32_t kMaxPendingBuddyData = 16 * 1024 * 1024;
    static constexpr uint32_t kDumpLimit = 1024;

    // Buddy command forwarding: the GUI processes, and the monitoring service for some types.
    static constexpr uint32_t kProcessTypeGUI = 2;
    static constexpr uint32_t kProcessTypeMonitoring = 16;

    CProcessCommandHandlerKeepAliveClient(RemoteSession& session, SessionCallback connected, SessionCallback ended,
                                          SessionCallback connectFailed, SessionCallback pingTimedOut,
                                          SessionCallback identified);
    ~CProcessCommandHandlerKeepAliveClient() override;

    // Creates the keep-alive remote session with this handler and starts connecting it to the
    // router; empty when no connection could be made, and while the network side is offline.
    static std::shared_ptr<RemoteSession> CreateKeepaliveChannel(const std::string& host, uint16_t port,
                                                                 SessionCallback connected, SessionCallback ended,
                                                                 SessionCallback connectFailed,
                                                                 SessionCallback pingTimedOut,
                                                                 SessionCallback identified);
    // The protocol a router port is reached with: port 80 takes the fast HTTP transport when the
    // machine settings allow it.
    static rdasiolib::ConnectionTables::ConnectionProtocol ProtocolForPort(uint16_t port);
    // CreateKeepaliveChannel's connection, with the protocol and the proxy given.
    static std::shared_ptr<RemoteSession> OpenKeepaliveChannel(
        const std::string& host, uint16_t port, rdasiolib::ConnectionTables::ConnectionProtocol protocol,
        const std::optional<rdhelper::ProxyOptions>& proxy, SessionCallback connected, SessionCallback ended,
        SessionCallback connectFailed, SessionCallback pingTimedOut, SessionCallback identified);
    static std::unique_ptr<rdasiolib::IProcessCommandHandler> Create(RemoteSession& session, SessionCallback connected,
                                                                     SessionCallback ended,
                                                                     SessionCallback connectFailed,
                                                                     SessionCallback pingTimedOut,
                                                                     SessionCallback identified);

    void ProcessRouterCmdCCmd(const CCommand& command, CarrierType carrier, const rdhelper::RouterCmdHeader& header,
                              const Ack& ack) override;
    void ReceivedCmdBuddy(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void CmdRequestRouteBuddy(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void CmdRequestRouteEncrypted(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void RCmdSecureNetwork(const rdasiolib::RouterCmdRecord& record) override;
    void CmdRequestConnect(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void CmdNewMasterLogin(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void CmdRouteCmdToClientRelayCmd(const CCommand& inner, uint32_t targetClientId) override;
    void CmdPingRouter(const rdhelper::BCommand& command) override;

    // A buddy command for the processes of an OS session (-1: none): decrypted, put back together,
    // answered to a waiting request, handled here or forwarded.
    void ProcessBuddyCommand(const CCommand& command, int session);
    // True for the log-file request (answered to the master) and for the swallowed sub-command.
    bool HandleLogfileRequest(const rdhelper::BCommand& command);

    // The bytes of an unfinished split buddy command; 0 when none.
    uint32_t PendingBuddyLength() const { return m_PendingBuddyLength; }

    // What the secure network's front sends through; the server connection installs it, and
    // without it secure-network records are dropped. The front works on the process's secure
    // network state unless a state is given. Any thread.
    static void SetSecureNetworkRouter(std::shared_ptr<ISecureNetworkRouter> router,
                                       std::shared_ptr<rdencrypt::SecureNetwork::State> state = nullptr);

private:
    void ProcessRequestRouteBuddy(const CCommand& command, bool encrypted);

    uint32_t m_PendingBuddyLength = 0;
    std::shared_ptr<std::vector<uint8_t>> m_PendingBuddyData;
};

} // namespace rdnetwork
