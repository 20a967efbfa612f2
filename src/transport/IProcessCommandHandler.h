// The command handler of a remote session: it interprets every transport command the session's
// carriers receive, one operation per command type, and those that arrive inside router commands.
// The base reads the partner's identification, exchanges the session ID, hands disconnect, beep,
// end of session and reconnect answers to their carrier, answers router pings and completes router
// acknowledgements; every other operation is a hook that concrete handlers override.
#pragma once

#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "transport/IdentifyRecord.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {
class CCommand;
class CRCmdAck;
class CStrand;
struct RouterCmdHeader;
struct tRouterCmd;
} // namespace rdhelper

namespace rdasiolib {

class Carrier;
class CRouterCommandHandlerRelay;
class RemoteSession;

// What a router command carrying a record hands to the handler: sender, record and acknowledgement.
using RouterCmdRecord = rdhelper::tRouterCmd;

// The payload of CMD_SESSIONID.
struct SessionIDRecord {
    static constexpr uint32_t kSize = 8;
    static constexpr uint16_t kTag = 8;

    uint16_t tag = kTag;
    uint16_t randomPart = 0;
    uint32_t number = 0;

    std::array<uint8_t, kSize> ToBytes() const;
};

class IProcessCommandHandler {
public:
    using Ack = std::shared_ptr<rdhelper::CRCmdAck>;
    using CCommand = rdhelper::CCommand;
    using CarrierType = rdhelper::CarrierType;

    // A router command needs at least its header.
    static constexpr uint32_t kRouterCmdMinSize = 24;
    // Received bytes in log lines at error level and above.
    static constexpr uint32_t kLogDumpLimit = 32;
    static constexpr uint32_t kReconnectAnswerMinSize = 4;
    // Classes and types of the records that router commands carry.
    static constexpr uint8_t kClassRouterCommand = 7;
    static constexpr uint8_t kClassRouterControl = 11;
    static constexpr uint8_t kClassSecureNetwork = 15;
    static constexpr uint8_t kRouterControlAck = 1;
    static constexpr uint8_t kRouterControlNoRoute = 2;
    // Parameters of the router acknowledgement and no-route records.
    static constexpr uint8_t kParamAckCommandId = 1;
    static constexpr uint8_t kParamAckTargetId = 2;
    static constexpr uint8_t kParamAckResult = 3;
    static constexpr uint8_t kParamAckPayload = 4;

    // Makes its router command handler with the process-wide factory.
    explicit IProcessCommandHandler(RemoteSession& session);
    virtual ~IProcessCommandHandler();
    IProcessCommandHandler(const IProcessCommandHandler&) = delete;
    IProcessCommandHandler& operator=(const IProcessCommandHandler&) = delete;

    RemoteSession& GetRemoteSession() const { return m_Session; }
    // The session's strand, on which every entry runs; derived handlers wrap their completions in it.
    rdhelper::CStrand& GetStrand() const { return m_Strand; }
    // The lines that the partner can cause once per command go through this, the router command
    // handler's too.
    rdhelper::LogRepeatLimiter& GetLogLimiter() const { return m_LogLimiter; }

    // Every command of type 89 or below, and every transport command a router command carried.
    virtual void ProcessGatewayCommand(const CCommand& command, CarrierType carrier, const Ack& ack);
    // Data commands above 89 but CMD_DATA_STREAM and CMD_DATA_DIRECTED.
    virtual void ProcessRoutedData(const CCommand& command, CarrierType carrier);
    virtual void CmdDataStream(const CCommand& command);
    virtual void CmdDataDirected(const CCommand& command);

    // Hooks of the session and its carriers.
    // The session's last carrier has gone (after CancelHandlerTimers).
    virtual void RemoteSessionEnded(const std::shared_ptr<Carrier>& carrier, bool endFlag);
    // Before a carrier stores a new peer IPv4 address (first group in the high byte).
    virtual bool AcceptPeerAddress(uint32_t address, CarrierType carrierKind);
    virtual void WaitingForReconnect();
    // An incoming carrier waited in vain for a new connection.
    virtual void RemoteSessionLost();
    virtual void ConnectionReattached(bool reattached);
    // The partner's CMD_ENDSESSION came before this side's own.
    virtual void PartnerEndsSession(CarrierType carrierKind, uint32_t endReason);
    virtual void CancelHandlerTimers();
    // Whether the TCP carrier may reconnect.
    virtual bool MayReconnect();
    // Each transport command a router command carried; the header is the router command's.
    virtual void ProcessRouterCmdCCmd(const CCommand& command, CarrierType carrier,
                                      const rdhelper::RouterCmdHeader& header, const Ack& ack);
    virtual void ReconnectStarted();
    virtual void ReconnectSucceeded();

    // Transport commands, by type.
    virtual void ReceiveCmdIdentify(const CCommand& command, CarrierType carrier, const Ack& ack);
    // The end of a received identification.
    virtual void ClientIdentified(const IdentifyRecord& record);
    virtual void ReceiveCmdDisconnect(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void ReceiveKeepAliveBeep(CarrierType carrier);
    virtual void ReceivedCmdPingOk(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void ReceiveCmdRequestKeepAlive(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void ReceivedCmdPing(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void ReceivedCmdBuddy(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdRequestRouteBuddy(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdRequestRouteEncrypted(const CCommand& command, CarrierType carrier, const Ack& ack);

    // Records carried by router commands, by class and type.
    virtual void RCmdStartMeeting(const RouterCmdRecord& record);
    virtual void RCmdUpdateCommand(const RouterCmdRecord& record);
    virtual void RCmdCompleteRoutingMap(const RouterCmdRecord& record);
    virtual void RCmdChangeRoutingMap(const RouterCmdRecord& record);
    virtual void RCmdAcknowledgement(const RouterCmdRecord& record);
    virtual void RCmdNoRoute(const RouterCmdRecord& record);
    virtual void RCmdPingRouter(const RouterCmdRecord& record);
    virtual void RCmdPingRouterResponse(const RouterCmdRecord& record);
    virtual void RCmdPing(const RouterCmdRecord& record);
    virtual void RCmdSecureNetwork(const RouterCmdRecord& record);
    virtual void RCmdCompleteMonitorMap(const RouterCmdRecord& record);
    virtual void RCmdChangeMonitorMap(const RouterCmdRecord& record);
    virtual void RCmdCompleteProviderRegistrationMap(const RouterCmdRecord& record);
    virtual void RCmdChangeProviderRegistrationMap(const RouterCmdRecord& record);
    virtual void NewMonitoringAgentInstalled(const RouterCmdRecord& record);
    virtual void MonitoringAgentUninstalledNotification(const RouterCmdRecord& record);
    virtual void RCmdBuddyMoved(const RouterCmdRecord& record);
    virtual void RCmdBuddyDeleted(const RouterCmdRecord& record);
    virtual void RCmdDeactivateMonitoringDevices(const RouterCmdRecord& record);
    virtual void RCmdGroupDeleted(const RouterCmdRecord& record);

    virtual void CmdKeepaliveRequest(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdRequestRoutingSession(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdConnectToWaitingthread(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdRequestConnect(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdSessionMode(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdTimeout(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdDisconnectSwitchToUDP(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdSendmodeUDP(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdNewMasterLogin(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdRouteCmdToClient(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void ReceivedMasterResponse(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void ReceivedMasterCommand(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdRdConFailed(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdEndSession(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdSessionID(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdReconnectToSession(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdReconnectToSessionAnswer(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdOk(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdFailed(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdKeepAliveRequestAnswer(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdMeetingControl(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdCarrierSwitch(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdMeetingAuthentication(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdCongestionControl(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdRouterCmd(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdPartnerReconnect(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdBandwidthTest(const CCommand& command, CarrierType carrier, const Ack& ack);
    virtual void CmdRequestUdpToRouter(const CCommand& command, CarrierType carrier, const Ack& ack);

    // Called back by the router command handler for each record a router command carried.
    void ProcessRouterCmdBCmd(const RouterCmdRecord& record);

    // Router commands come only from the server network: sessions of the other types refuse them.
    static bool AcceptsRouterCommands(uint32_t sessionType);

protected:
    uint64_t InstanceId() const;
    // Reads and stores the partner's identification; false when it is refused (too short, or it
    // names another client than the session's).
    bool AcceptIdentify(const CCommand& command, CarrierType carrier);
    // The remote address of the carrier in that slot, 0 without one.
    uint32_t CarrierAddress(CarrierType carrier) const;
    void NotImplemented(const wchar_t* operation) const;
    void RCmdNotImplemented(const wchar_t* operation, const RouterCmdRecord& record) const;

private:
    void ReceiveUnknownCommand(const CCommand& command, CarrierType carrier, const Ack& ack);
    void SendSessionID(CarrierType carrier);

    RemoteSession& m_Session;
    rdhelper::CStrand& m_Strand;
    std::unique_ptr<CRouterCommandHandlerRelay> m_RouterCommandHandler;
    mutable rdhelper::LogRepeatLimiter m_LogLimiter;
};

} // namespace rdasiolib
