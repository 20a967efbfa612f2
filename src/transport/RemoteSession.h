// What the transport connections and carriers see of the remote session they carry: its direction
// and type (which pick a TCP connection's idle time-out), its carriers, its strand, its partner's
// capabilities and identification, the commands its carriers accept, its session ID, sends on a
// carrier, and its number for log lines. The sessions themselves and their creation belong to the
// remote-session layer, which installs its creator here; until then nothing creates sessions.
// Sessions register in RemoteSessionManager.
#pragma once

#include "core/CCommandType.h"
#include "transport/IdentifyRecord.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class CCommand;
class CStrand;
} // namespace rdhelper

namespace rdasiolib {

class Carrier;
class CarrierDeactivationState;
class IConnection;
class IProcessCommandHandler;
class RemoteSession;

// Builds one command handler of a new session from the session; the handlers' classes belong to
// the remote-session layer. The transport hands the record through untouched.
class RemoteSessionCommandHandler;
struct RemoteSessionHandlerFactories {
    using Factory = std::function<std::shared_ptr<RemoteSessionCommandHandler>(const std::shared_ptr<RemoteSession>&)>;
    Factory processCommandHandler;
    Factory routerCommandHandler;
};

class RemoteSession {
public:
    enum Direction : uint32_t { Dir_Unknown = 0, Dir_Incoming = 1, Dir_Outgoing = 2 };
    enum RemoteSessionType : uint32_t {
        SessionType_Unknown = 0,
        SessionType_MainKeepAliveConnection = 1,
        SessionType_KeepAliveConnection = 2,
        SessionType_RoutingSession = 3,
        SessionType_MasterConnect = 4,
        SessionType_Ping = 5,
        SessionType_KeepAliveRequest = 6,
    };
    static constexpr uint32_t kCarrierIndexLimit = 1000;
    // The slot of the Router carrier, the one the session was created with.
    static constexpr uint32_t kRouterSlot = 1;
    static constexpr uint32_t kSlotCount = 4;
    static constexpr uint32_t kActiveCarrierSelector = 1000;

    // Counts the session among the live ones; its destruction may wake the session register.
    RemoteSession();
    virtual ~RemoteSession();
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    virtual Direction GetDirection() const = 0;
    virtual RemoteSessionType GetSessionType() const = 0;
    // The carrier at an index below 1000; index 1 is the one the session was created with.
    virtual std::shared_ptr<Carrier> GetCarrierByIndex(uint32_t index) const = 0;
    // The session's number as log lines print it.
    virtual uint64_t GetSessionKey() const = 0;
    // The read size of the session's connections.
    uint32_t GetSizeByType() const;
    static std::wstring SessionTypeToString(RemoteSessionType type);

    // Serialises the work of the session and of all its carriers.
    virtual rdhelper::CStrand& GetStrand() = 0;
    // A command one of its carriers accepted, on the strand.
    virtual void ProcessCommand(const rdhelper::CCommand& command, rdhelper::CarrierType carrierKind) = 0;
    // An ended carrier leaves its slot, on the strand; the end flag travels on unchanged.
    virtual void RemoveCarrier(rdhelper::CarrierType carrierKind, const std::shared_ptr<CarrierDeactivationState>& state,
                               bool endFlag) = 0;
    // None while the session has no handler; the carriers then ask nobody.
    virtual IProcessCommandHandler* GetProcessCommandHandler() { return nullptr; }

    // The partner's capability bits: bit 1 (2) allows a reconnect, bit 2 (4) the partner sends
    // numbered commands, bit 3 (8) a numbering mismatch ends the carrier.
    static constexpr uint32_t kPartnerFlagReconnect = 2;
    static constexpr uint32_t kPartnerFlagCommandsV2 = 4;
    static constexpr uint32_t kPartnerFlagStrictNumbering = 8;
    // Bit 4 (16): the partner takes router commands.
    static constexpr uint32_t kPartnerFlagRouterCommands = 16;
    void SetPartnerFlags(uint32_t flags) { m_PartnerFlags = flags; }
    void AddPartnerFlags(uint32_t flags) { m_PartnerFlags |= flags; }
    uint32_t GetPartnerFlags() const { return m_PartnerFlags; }
    bool PartnerHasFlag1() const { return (m_PartnerFlags & kPartnerFlagReconnect) != 0; }
    bool PartnerHasFlag2() const { return (m_PartnerFlags & kPartnerFlagCommandsV2) != 0; }
    bool PartnerHasFlag3() const { return (m_PartnerFlags & kPartnerFlagStrictNumbering) != 0; }
    bool PartnerHasFlag4() const { return (m_PartnerFlags & kPartnerFlagRouterCommands) != 0; }
    // Set once the session ID has been sent to or received from the peer.
    void SetSessionIDExchanged(bool exchanged) { m_SessionIDExchanged = exchanged; }
    bool IsSessionIDExchanged() const { return m_SessionIDExchanged; }

    // What the session register asks of a session. The queries answer from the carriers in the
    // slots; ending is left to the session that owns its carriers and does nothing here.
    // The process-wide instance number drawn at construction.
    virtual uint64_t GetInstanceID() const { return m_InstanceID; }
    // The carrier of a selector: a slot below kCarrierIndexLimit, the Router carrier as the active
    // one for kActiveCarrierSelector.
    virtual std::shared_ptr<Carrier> GetCarrier(uint32_t selector) const;
    // The Router carrier's type number (Carrier::GetType), 0 without one.
    virtual uint32_t GetRouterCarrierType() const;
    // The peer's IPv4 address as the carrier of the selector has it, 0 without one.
    virtual uint32_t GetRemoteAddress(uint32_t selector) const;
    // The number of connections the carriers in the slots hold.
    virtual uint32_t GetConnectionCount() const;
    // The orderly end of every live carrier, with that reason.
    virtual void Disconnect(uint32_t) {}
    // Every live carrier ends at once, with the end flag given.
    virtual void EndAllCarriers(bool) {}

    // The ID by which HTTP tunnel requests name the session: assigned on first use from one
    // process-wide counter, always 8 decimal digits (kFirstSessionID to kLastSessionID).
    uint32_t GetSessionID();
    // 0 while none was assigned.
    uint32_t GetCurrentSessionID() const { return m_SessionID; }
    // The peer's client ID; a second one replaces the first (and is logged). The register's
    // entry follows it, as it follows the session ID once one is assigned.
    void setClientID(uint32_t clientId);
    // 0 while the peer has not named itself.
    uint32_t GetClientID() const { return m_ClientID; }

    static constexpr uint32_t kFirstSessionID = 10000001;
    static constexpr uint32_t kLastSessionID = 99999999;

    using Handler = std::function<void(const boost::system::error_code&)>;
    // Hands the command to the carrier the selector names (GetCarrier); without one the handlers
    // are completed with carrier_missing. Empty handlers are not called.
    virtual void SendCmd(const rdhelper::CCommand& command, Handler completion, Handler ackHandler,
                         uint32_t carrierSelector);

    // The session ID as the peers exchange it: the number and a random part that a reattaching
    // peer must know as well.
    struct SessionIdPair {
        uint32_t number = 0;
        uint16_t randomPart = 0;
        bool operator==(const SessionIdPair&) const = default;
    };
    static constexpr uint16_t kRandomPartLimit = 0xFFFF;
    // Draws the pair on first use: the number as GetSessionID, the random part from the system's
    // random source (below kRandomPartLimit).
    virtual SessionIdPair GetOrCreateSessionID();
    virtual void SetSessionID(uint32_t number, uint16_t randomPart);
    SessionIdPair GetCurrentSessionIdPair() const { return {m_SessionID, m_SessionRandomPart}; }

    // The partner's identification as it last arrived; all zero before.
    void SetPartnerIdentification(const IdentifyRecord& record) { m_PartnerIdentification = record; }
    const IdentifyRecord& GetPartnerIdentification() const { return m_PartnerIdentification; }

    // A session (direction outgoing, or incoming with no type yet) with its carrier for the
    // connection, registered with the session registry; empty while no creator is installed.
    static std::shared_ptr<RemoteSession> CreateOutgoing(const std::shared_ptr<IConnection>& connection,
                                                         RemoteSessionType type,
                                                         const RemoteSessionHandlerFactories& factories);
    static std::shared_ptr<RemoteSession> CreateIncoming(const std::shared_ptr<IConnection>& connection,
                                                         const RemoteSessionHandlerFactories& factories);

    // The remote-session layer's creation, installed at start-up (tests install doubles).
    using Creator = std::function<std::shared_ptr<RemoteSession>(
        const std::shared_ptr<IConnection>&, Direction, RemoteSessionType, const RemoteSessionHandlerFactories&)>;
    static void SetCreator(Creator creator);

private:
    const uint64_t m_InstanceID;
    std::atomic<uint32_t> m_SessionID{0};
    std::atomic<uint32_t> m_ClientID{0};
    std::atomic<uint32_t> m_PartnerFlags{0};
    std::atomic<bool> m_SessionIDExchanged{false};
    std::atomic<uint16_t> m_SessionRandomPart{0};
    std::atomic<bool> m_SessionRandomPartDrawn{false};
    // Written on the session's strand only.
    IdentifyRecord m_PartnerIdentification;
};

} // namespace rdasiolib
