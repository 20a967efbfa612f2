// One logical link between this process and one peer (a router, a master server, a pinged server,
// a keep-alive partner): its identities, its carriers (one per carrier type) and the strand they
// all share, sending through a carrier selector, holding sends back while the carriers switch, and
// handing what the peer sends to the session's command handler. The connections and carriers see
// it through the virtual operations below, which their test doubles override. Sessions register
// in RemoteSessionManager.
#pragma once

#include "core/CCommandType.h"
#include "transport/CarrierActivator.h"
#include "transport/CarrierContainer.h"
#include "transport/IdentifyRecord.h"
#include "transport/ReadGate.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class CCommand;
class CStrand;
} // namespace rdhelper

namespace rdasiolib {

class Carrier;
class CarrierDeactivationState;
class CarrierProducerContainer;
class IConnection;
class IProcessCommandHandler;
class RemoteSession;

// What a new session is built with, each called once with the session: its command handler and
// its carrier producer container. The transport hands the record through untouched.
struct RemoteSessionHandlerFactories {
    using HandlerFactory = std::function<std::unique_ptr<IProcessCommandHandler>(RemoteSession&)>;
    using ProducerFactory = std::function<std::shared_ptr<CarrierProducerContainer>(RemoteSession&)>;
    HandlerFactory processCommandHandler;
    ProducerFactory carrierProducerContainer;
};

class RemoteSession : public std::enable_shared_from_this<RemoteSession> {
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
    using Handler = std::function<void(const boost::system::error_code&)>;
    using Commands = std::vector<rdhelper::CCommand>;

    static constexpr uint32_t kCarrierIndexLimit = CarrierContainer::kSelectorActive;
    // The slot of the Router carrier, the one the session was created with.
    static constexpr uint32_t kRouterSlot = 1;
    static constexpr uint32_t kSlotCount = CarrierContainer::kSlotCount;
    static constexpr uint32_t kActiveCarrierSelector = CarrierContainer::kSelectorActive;
    // Received commands of this type and below are the gateway's; two data types have their own.
    static constexpr uint16_t kLastGatewayCommandType = 89;
    static constexpr uint16_t kReadSizeSmall = 1024;
    static constexpr uint16_t kReadSizeDefault = 8192;
    static constexpr uint32_t kReadSizeLarge = 65536;

    // The process's next instance number, the handler from the first factory, the producer
    // container from the second (an empty factory raises std::bad_function_call).
    RemoteSession(Direction direction, const RemoteSessionHandlerFactories& factories);
    virtual ~RemoteSession();
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    virtual Direction GetDirection() const { return m_Direction; }
    virtual RemoteSessionType GetSessionType() const { return m_Type; }
    // The carrier in slot 0 to 3; slot 1 holds the Router carrier the session started with.
    virtual std::shared_ptr<Carrier> GetCarrierByIndex(uint32_t index) const;
    // The process-wide instance number drawn at construction: the register's key and the
    // number in the session's log lines.
    virtual uint64_t GetInstanceID() const { return m_InstanceID; }
    // The number the carriers and connections print for the session.
    virtual uint64_t GetSessionKey() const { return m_InstanceID; }
    // The read size of the session's connections, by type and direction.
    uint32_t GetReadBufferSize() const;
    uint32_t GetSizeByType() const { return GetReadBufferSize(); }
    static std::wstring SessionTypeToString(RemoteSessionType type);
    static std::wstring DirectionToString(Direction direction);

    // Serialises the work of the session and of all its carriers.
    virtual rdhelper::CStrand& GetStrand();
    // A command one of its carriers accepted, on the strand: to the command handler by type.
    virtual void ProcessCommand(const rdhelper::CCommand& command, rdhelper::CarrierType carrierKind);
    // An ended carrier leaves its slot, on the strand; the end flag travels on unchanged.
    virtual void RemoveCarrier(rdhelper::CarrierType carrierKind, const std::shared_ptr<CarrierDeactivationState>& state,
                               bool endFlag);
    // None while the session has no handler; the carriers then ask nobody.
    virtual IProcessCommandHandler* GetProcessCommandHandler() { return m_Handler.get(); }

    // Sending through a carrier selector (CarrierContainer). The command or vector is copied (or
    // moved) once; SendCmd(s) run at once when already on the strand, PostCmd(s) always queue.
    // SendCmd has no moving form, so that doubles overriding it see every send.
    // Every handler given is called exactly once, later, on the I/O service.
    virtual void SendCmd(const rdhelper::CCommand& command, Handler completion, Handler ackHandler,
                         uint32_t carrierSelector);
    void SendCmds(const Commands& commands, Handler completion, Handler ackHandler, uint32_t carrierSelector);
    void SendCmds(Commands&& commands, Handler completion, Handler ackHandler, uint32_t carrierSelector);
    void PostCmd(const rdhelper::CCommand& command, Handler completion, Handler ackHandler, uint32_t carrierSelector);
    void PostCmd(rdhelper::CCommand&& command, Handler completion, Handler ackHandler, uint32_t carrierSelector);
    void PostCmds(Commands&& commands, Handler completion, Handler ackHandler, uint32_t carrierSelector);
    // Sends held back during a carrier switch go out again, in order.
    void ResendPendingCmds();
    // On the strand, around the reading of a partner's flush that waits for the UDP connection:
    // the commands that arrive meanwhile over other carriers wait, so that none overtakes the
    // flushed ones, and are handled in order once the last reading ends.
    void HoldReceivedCommands() { ++m_HoldReceived; }
    // A command that waits, in turn, behind those held back; handled when they are.
    void HoldBack(const rdhelper::CCommand& command, rdhelper::CarrierType carrierKind);
    // Hands the held commands on once the last reading ends. A handler that throws loses its
    // command only, as on any carrier: the others are still handed on.
    void ReleaseReceivedCommands();
    std::size_t GetPendingSendCount() const { return m_PendingSends.size(); }

    // Carriers.
    void AddCarrier(const std::shared_ptr<Carrier>& carrier);
    // Asks the producer container for a new carrier of the type, on the strand; the produced one
    // is added and activated. Initiate: this side sets the carrier up on its own account. Once the
    // session has ended, a request fails at once.
    void RequestCarrier(rdhelper::CarrierType type, bool initiate);
    // On the strand: a carrier that a request produced, added and then handed to the activator,
    // or none when the request failed (logged). One that finds its slot taken or the session ended
    // is ended unused.
    void AddRequestedCarrier(rdhelper::CarrierType type, const std::shared_ptr<Carrier>& carrier,
                             const CarrierActivator& activator);
    // Protocol commands for the producers, handed on through the strand.
    void PostProducerCommand(const rdhelper::CCommand& command);
    void PostDisconnectSwitchedToUdp();
    // None for sessions made without one (test doubles).
    CarrierProducerContainer* GetCarrierProducerContainer() const { return m_Producers.get(); }
    // The container may ask for a UdpToRouter carrier.
    static constexpr bool UseUdpToRouterCarrier() { return true; }

    // The carrier switch. A switch to the Router carrier negotiated with the peer, or made at once.
    void RequestCarrierSwitch(std::function<void(bool)> completion);
    void ForceDefaultCarrier();
    // A received CMD_CARRIER_SWITCH payload, and the partner's deactivation state (on the strand).
    void ProcessCarrierSwitch(const uint8_t* payload, uint32_t length);
    void ProcessRemoteDeactivationState(const rdhelper::CCommand& command, rdhelper::CarrierType type);
    // A partner's CMD_UDP_FLUSHSENDBUFFER, on the strand: to the state of the UDP carrier to the
    // partner, which delivers what this side lacks.
    void ProcessFlushCommand(const rdhelper::CCommand& command);
    void SetFixedCarrierType(int type) { m_Carriers.SetFixedCarrierType(type); }
    // The carrier of the selector, or none; never raises the switching exception.
    virtual std::shared_ptr<Carrier> GetCarrier(uint32_t selector) const;
    // On the strand, after the container took a carrier out: the session ends with its last live
    // carrier.
    void CarrierRemoved(const std::shared_ptr<Carrier>& carrier, bool endFlag);
    // Every live carrier ends at once with that flag.
    virtual void EndAllCarriers(bool endFlag);
    // The orderly end of every live carrier with the partner, with that reason.
    virtual void Disconnect(uint32_t reason);
    CarrierContainer& GetCarrierContainer() { return m_Carriers; }
    // Whether the session's last carrier has gone.
    bool IsEnded() const { return m_Ended; }
    // Held while a local process cannot take what the session's links bring; shared, so that a
    // release that comes after the session has gone finds it.
    const std::shared_ptr<ReadGate>& GetReadGate() const { return m_ReadGate; }

    // Queries; with neither a carrier nor a state it kept, 0 or false.
    // The Router carrier's type number (Carrier::GetType), 0 without one.
    virtual uint32_t GetRouterCarrierType() const;
    bool IsRouterCarrierGone() const;
    bool AreAllCarriersEnding() const;
    virtual uint32_t GetConnectionCount() const;
    uint64_t GetBytesReceived() const;
    uint64_t GetBytesSent() const;
    uint16_t GetActiveCarrierPacketSize() const;
    bool IsCarrierLive(rdhelper::CarrierType slot) const { return m_Carriers.IsCarrierLive(slot); }
    // A carrier type, or CarrierContainer::kTransitioning during a switch.
    int GetActiveCarrierType() const { return m_Carriers.GetActiveCarrierType(); }
    uint32_t GetActiveSeconds(rdhelper::CarrierType type) const { return m_Carriers.GetActiveSeconds(type); }
    uint32_t GetReestablishCount() const { return m_Carriers.GetReestablishCount(); }
    int GetUdpToRouterState() const { return m_Carriers.GetUdpToRouterState(); }
    std::optional<uint32_t> GetTransportKindByUsage(uint32_t selector) const
    {
        return m_Carriers.GetTransportKindByUsage(selector);
    }
    uint32_t GetSavedEndReason(uint32_t slot) const;
    bool HasSavedEndReason(uint32_t reason) const;
    uint32_t GetRouterReconnectCount() const;
    bool IsRouterEndGraceful() const;
    // The remote address of the selector's carrier, else the one its slot's state kept.
    virtual uint32_t GetRemoteAddress(uint32_t selector) const;

    // Raise and lower the gauge of a carrier type number (0 unknown, 1 TCP, 2 HTTP, 3 UDP).
    static void CountCarrierCreated(uint32_t carrierType);
    static void CountCarrierDestroyed(uint32_t carrierType);

    // The type can be set once, from Unknown to another type; anything else is refused and logged.
    void setSessionType(RemoteSessionType type);
    // The peer's client ID, once known: 0 and a different ID are refused (and logged).
    void setClientID(uint32_t clientId);
    // 0 while the peer has not named itself.
    uint32_t GetClientID() const { return m_ClientID; }

    // The partner's capability bits: bit 1 (2) allows a reconnect, bit 2 (4) the partner sends
    // numbered commands, bit 3 (8) a numbering mismatch ends the carrier, bit 4 (16) it takes
    // router commands.
    static constexpr uint32_t kPartnerFlagReconnect = 2;
    static constexpr uint32_t kPartnerFlagCommandsV2 = 4;
    static constexpr uint32_t kPartnerFlagStrictNumbering = 8;
    static constexpr uint32_t kPartnerFlagRouterCommands = 16;
    void SetPartnerFlags(uint32_t flags) { m_PartnerFlags = flags; }
    void AddPartnerFlags(uint32_t flags) { m_PartnerFlags |= flags; }
    uint32_t GetPartnerFlags() const { return m_PartnerFlags; }
    bool PartnerHasFlag1() const { return (m_PartnerFlags & kPartnerFlagReconnect) != 0; }
    bool PartnerHasFlag2() const { return (m_PartnerFlags & kPartnerFlagCommandsV2) != 0; }
    bool PartnerHasFlag3() const { return (m_PartnerFlags & kPartnerFlagStrictNumbering) != 0; }
    bool PartnerHasFlag4() const { return (m_PartnerFlags & kPartnerFlagRouterCommands) != 0; }
    // The partner's identification as it last arrived; all zero before. Written on the strand.
    void SetPartnerIdentification(const IdentifyRecord& record)
    {
        m_PartnerIdentification = record;
        m_PartnerIdentified = true;
    }
    const IdentifyRecord& GetPartnerIdentification() const { return m_PartnerIdentification; }
    // Whether an identification has arrived; safe from any thread.
    bool IsPartnerIdentified() const { return m_PartnerIdentified; }
    // Set once the session ID has been sent to or received from the peer.
    void SetSessionIDExchanged(bool exchanged) { m_SessionIDExchanged = exchanged; }
    bool IsSessionIDExchanged() const { return m_SessionIDExchanged; }

    // The session ID as the peers exchange it: a number drawn from one process-wide counter
    // (kFirstSessionID to kLastSessionID) and a random part that a reattaching peer must know.
    struct SessionIdPair {
        uint32_t number = 0;
        uint16_t randomPart = 0;
        bool operator==(const SessionIdPair&) const = default;
    };
    static constexpr uint32_t kFirstSessionID = 10000001;
    static constexpr uint32_t kLastSessionID = 99999999;
    // The random part lies below this.
    static constexpr uint32_t kRandomPartLimit = 0xFFFF;
    // Draws the pair on first use; the random part from a seeded random pool.
    virtual SessionIdPair GetOrCreateSessionID();
    virtual void SetSessionID(uint32_t number, uint16_t randomPart);
    SessionIdPair GetCurrentSessionIdPair() const;
    // The number, drawn on first use (the HTTP tunnel names sessions by it).
    uint32_t GetSessionID() { return GetOrCreateSessionID().number; }
    // 0 while none was drawn or received.
    uint32_t GetCurrentSessionID() const { return GetCurrentSessionIdPair().number; }
    // The counter the next number follows.
    static void SetSessionIDCounterForTesting(uint32_t value);

    // A session (direction outgoing, or incoming with no type yet) with its first carrier over the
    // connection, registered with the session registry; an installed creator stands in for this.
    static std::shared_ptr<RemoteSession> CreateOutgoing(const std::shared_ptr<IConnection>& connection,
                                                         RemoteSessionType type,
                                                         const RemoteSessionHandlerFactories& factories);
    static std::shared_ptr<RemoteSession> CreateIncoming(const std::shared_ptr<IConnection>& connection,
                                                         const RemoteSessionHandlerFactories& factories);

    // The carrier that suits the connection's kind, holding the connection with that read size;
    // the type and flag matter only for UDP connections. Raises rdhelper::CException for a kind
    // without a carrier.
    static std::shared_ptr<Carrier> CreateRemoteSession(const std::shared_ptr<IConnection>& connection,
                                                        const std::shared_ptr<RemoteSession>& session,
                                                        uint32_t readSize, rdhelper::CarrierType carrierType,
                                                        bool deactivationFlag);

    // Replaces the creation of sessions over connections (tests install doubles); none restores it.
    using Creator = std::function<std::shared_ptr<RemoteSession>(
        const std::shared_ptr<IConnection>&, Direction, RemoteSessionType, const RemoteSessionHandlerFactories&)>;
    static void SetCreator(Creator creator);

protected:
    // For test doubles that bring their own strand and answers: no handler; counted among the
    // live sessions only.
    RemoteSession();

private:
    static std::shared_ptr<RemoteSession> Create(const std::shared_ptr<IConnection>& connection, Direction direction,
                                                 RemoteSessionType type, const RemoteSessionHandlerFactories& factories);

    struct PendingSend {
        std::shared_ptr<Commands> commands;
        Handler completion;
        Handler ackHandler;
        uint32_t selector;
    };
    using SharedCommand = std::shared_ptr<const rdhelper::CCommand>;

    void OnStrand(std::function<void()> work, bool post);
    void SendCmdInternal(const SharedCommand& command, Handler completion, Handler ackHandler, uint32_t selector);
    void SendCmdsInternal(const std::shared_ptr<Commands>& commands, Handler completion, Handler ackHandler,
                          uint32_t selector);
    void SendCmdsToCarrier(const std::shared_ptr<Commands>& commands, Handler completion, Handler ackHandler,
                           uint32_t selector);
    void ResendPendingCmdsInternal();
    void HandleMissingCarrier(const Handler& completion, const Handler& ackHandler, uint32_t selector);
    std::shared_ptr<CarrierDeactivationState> KeptState(rdhelper::CarrierType slot) const;

    // Written and read on the strand only.
    std::list<PendingSend> m_PendingSends;
    uint32_t m_HoldReceived = 0;
    std::list<std::pair<rdhelper::CCommand, rdhelper::CarrierType>> m_HeldReceived;
    CarrierContainer m_Carriers;
    std::atomic<uint32_t> m_ClientID{0};
    mutable std::mutex m_SessionLock;
    uint32_t m_SessionNumber = 0;
    uint16_t m_SessionRandomPart = 0;
    std::atomic<RemoteSessionType> m_Type{SessionType_Unknown};
    const Direction m_Direction;
    IdentifyRecord m_PartnerIdentification;
    std::atomic<uint32_t> m_PartnerFlags{0};
    std::unique_ptr<rdhelper::CStrand> m_Strand;
    std::unique_ptr<IProcessCommandHandler> m_Handler;
    std::shared_ptr<CarrierProducerContainer> m_Producers;
    const uint64_t m_InstanceID;
    std::atomic<bool> m_SessionIDExchanged{false};
    std::atomic<bool> m_PartnerIdentified{false};
    std::atomic<bool> m_Ended{false};
    const std::shared_ptr<ReadGate> m_ReadGate = std::make_shared<ReadGate>();
    // Whether the type and direction gauges count the session (doubles are not).
    const bool m_Counted;
};

} // namespace rdasiolib
