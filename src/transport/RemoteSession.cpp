#include "transport/RemoteSession.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/RandomInRange.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "platform/MonotonicClock.h"
#include "transport/AsioLibError.h"
#include "transport/CAsioStatistics.h"
#include "transport/Carrier.h"
#include "transport/CarrierActivators.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/PostHandler.h"
#include "transport/RemoteSessionManager.h"

#include <boost/format.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace rdasiolib {

using rdhelper::CarrierType;
using rdhelper::CCommand;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;

namespace {

std::mutex& HookLock()
{
    static std::mutex lock;
    return lock;
}

RemoteSession::Creator& InstalledCreator()
{
    static RemoteSession::Creator creator;
    return creator;
}

template <class Hook>
Hook Copy(const Hook& hook)
{
    std::lock_guard held(HookLock());
    return hook;
}

// Starts at a clock-dependent point so that IDs of a restarted process rarely repeat the last run's.
std::atomic<uint32_t>& SessionIdCounter()
{
    static std::atomic<uint32_t> counter{
        uint32_t(RemoteSession::kFirstSessionID - 1 +
                 rdplatform::MonotonicClock::SystemMilliseconds() %
                     (RemoteSession::kLastSessionID - RemoteSession::kFirstSessionID + 2))};
    return counter;
}

uint32_t NextSessionNumber()
{
    std::atomic<uint32_t>& counter = SessionIdCounter();
    uint32_t current = counter.load();
    uint32_t next;
    do {
        next = current >= RemoteSession::kLastSessionID ? RemoteSession::kFirstSessionID : current + 1;
    } while (!counter.compare_exchange_weak(current, next));
    return next;
}

CAsioStatistics& Statistics() { return *CAsioStatistics::GetInstance(); }

const wchar_t* WasSet(const RemoteSession::Handler& handler) { return handler ? L"was" : L"wasn't"; }

} // namespace

RemoteSession::RemoteSession(Direction direction, const RemoteSessionHandlerFactories& factories)
    : m_Carriers(*this),
      m_Direction(direction),
      m_Strand(std::make_unique<rdhelper::CStrand>(*rdhelper::CIOService::GetIOService())),
      m_Handler(factories.processCommandHandler(*this)),
      m_Producers(factories.carrierProducerContainer(*this)),
      m_InstanceID(RemoteSessionManager::NextInstanceID()),
      m_Counted(true)
{
    Statistics().IncrementGauge(CAsioStatistics::Gauge_RemoteSessionCount);
    Statistics().SessionTypeStarted(SessionType_Unknown);
    Statistics().IncrementGauge(CAsioStatistics::DirectionGauge(m_Direction));
}

RemoteSession::RemoteSession()
    : m_Carriers(*this), m_Direction(Dir_Unknown), m_InstanceID(RemoteSessionManager::NextInstanceID()), m_Counted(false)
{
    Statistics().IncrementGauge(CAsioStatistics::Gauge_RemoteSessionCount);
}

RemoteSession::~RemoteSession()
{
    // A send still held back never reaches a carrier now.
    for (const PendingSend& pending : m_PendingSends)
        PostHandlers(pending.completion, pending.ackHandler, error::make_error_code(error::remote_session_ending));
    m_PendingSends.clear();
    m_Producers.reset();
    m_Handler.reset();
    if (m_Counted) {
        if (m_Direction == Dir_Incoming && m_Type == SessionType_KeepAliveConnection) {
            Statistics().KeepAliveConnectionEnded();
            RD_LOG(Info, boost::wformat(L"RemoteSession[%1%]::~RemoteSession(): KeepAlive Session ended. ClientID: %2%") %
                             m_InstanceID % m_ClientID.load());
        }
        Statistics().SessionTypeEnded(m_Type);
        Statistics().DecrementGauge(CAsioStatistics::DirectionGauge(m_Direction));
    }
    RemoteSessionManager::SessionDestroyed(Statistics().DecrementGauge(CAsioStatistics::Gauge_RemoteSessionCount));
}

rdhelper::CStrand& RemoteSession::GetStrand()
{
    if (!m_Strand)
        throw std::logic_error("RemoteSession without a strand");
    return *m_Strand;
}

std::shared_ptr<Carrier> RemoteSession::GetCarrierByIndex(uint32_t index) const
{
    return m_Carriers.GetCarrierByIndex(index);
}

uint32_t RemoteSession::GetReadBufferSize() const
{
    switch (GetSessionType()) {
    case SessionType_RoutingSession:
        return kReadSizeLarge;
    case SessionType_MainKeepAliveConnection:
    case SessionType_KeepAliveConnection:
        return GetDirection() == Dir_Incoming ? kReadSizeSmall : kReadSizeLarge;
    default:
        return kReadSizeDefault;
    }
}

std::wstring RemoteSession::SessionTypeToString(RemoteSessionType type)
{
    switch (type) {
    case SessionType_Unknown: return L"SessionType_Unknown";
    case SessionType_MainKeepAliveConnection: return L"SessionType_MainKeepAliveConnection";
    case SessionType_KeepAliveConnection: return L"SessionType_KeepAliveConnection";
    case SessionType_RoutingSession: return L"SessionType_RoutingSession";
    case SessionType_MasterConnect: return L"SessionType_MasterConnect";
    case SessionType_Ping: return L"SessionType_Ping";
    case SessionType_KeepAliveRequest: return L"SessionType_KeepAliveRequest";
    }
    return L"SessionType_?";
}

std::wstring RemoteSession::DirectionToString(Direction direction)
{
    switch (direction) {
    case Dir_Unknown: return L"Dir_Unknown";
    case Dir_Incoming: return L"Dir_Incoming";
    case Dir_Outgoing: return L"Dir_Outgoing";
    }
    return L"Dir_?";
}

void RemoteSession::setSessionType(RemoteSessionType type)
{
    const RemoteSessionType current = m_Type;
    if (type == SessionType_Unknown || current != SessionType_Unknown) {
        RD_LOG(Error, boost::wformat(L"RemoteSession[%1%]::setSessionType(): Try to set session type from %2% to %3%, "
                                     L"ClientID %4%") %
                          GetInstanceID() % SessionTypeToString(current) % SessionTypeToString(type) %
                          m_ClientID.load());
        return;
    }
    if (m_Counted) {
        Statistics().SessionTypeEnded(current);
        Statistics().SessionTypeStarted(type);
    }
    m_Type = type;
    if (const std::shared_ptr<Carrier> router = GetCarrierByIndex(uint32_t(CarrierType::Router)))
        router->SetReadSize(GetReadBufferSize());
}

void RemoteSession::setClientID(uint32_t clientId)
{
    uint32_t current = 0;
    if (clientId != 0 && (m_ClientID.compare_exchange_strong(current, clientId) || current == clientId)) {
        RemoteSessionManager::UpdateRemoteSessionMap(*this, RemoteSessionManager::ClientID{clientId});
        return;
    }
    RD_LOG(Error,
           boost::wformat(L"RemoteSession[%1%]::setClientID(): trying to set ClientID from %2% to %3%, IP %4%") %
               GetInstanceID() % current % clientId %
               rdhelper::IPv4ToString(GetRemoteAddress(uint32_t(CarrierType::Router))));
}

RemoteSession::SessionIdPair RemoteSession::GetOrCreateSessionID()
{
    SessionIdPair pair;
    {
        std::lock_guard held(m_SessionLock);
        if (m_SessionNumber == 0) {
            m_SessionNumber = NextSessionNumber();
            // A reattaching peer proves knowledge of the session with it: never from a plain PRNG.
            m_SessionRandomPart = static_cast<uint16_t>(rdhelper::RandomInRange(0, kRandomPartLimit - 1));
        }
        pair = {m_SessionNumber, m_SessionRandomPart};
    }
    RemoteSessionManager::UpdateRemoteSessionMap(*this, RemoteSessionManager::SessionIDNumber{pair.number});
    return pair;
}

void RemoteSession::SetSessionID(uint32_t number, uint16_t randomPart)
{
    {
        std::lock_guard held(m_SessionLock);
        m_SessionNumber = number;
        m_SessionRandomPart = randomPart;
    }
    RemoteSessionManager::UpdateRemoteSessionMap(*this, RemoteSessionManager::SessionIDNumber{number});
}

RemoteSession::SessionIdPair RemoteSession::GetCurrentSessionIdPair() const
{
    std::lock_guard held(m_SessionLock);
    return {m_SessionNumber, m_SessionRandomPart};
}

void RemoteSession::SetSessionIDCounterForTesting(uint32_t value) { SessionIdCounter() = value; }

void RemoteSession::OnStrand(std::function<void()> work, bool post)
{
    auto run = [self = shared_from_this(), work = std::move(work)] { work(); };
    if (post)
        GetStrand().Post(std::move(run));
    else
        GetStrand().Dispatch(std::move(run));
}

void RemoteSession::SendCmd(const CCommand& command, Handler completion, Handler ackHandler, uint32_t carrierSelector)
{
    OnStrand([this, shared = std::make_shared<const CCommand>(command), completion = std::move(completion),
              ackHandler = std::move(ackHandler),
              carrierSelector] { SendCmdInternal(shared, completion, ackHandler, carrierSelector); },
             false);
}

void RemoteSession::PostCmd(const CCommand& command, Handler completion, Handler ackHandler, uint32_t carrierSelector)
{
    PostCmd(CCommand(command), std::move(completion), std::move(ackHandler), carrierSelector);
}

void RemoteSession::PostCmd(CCommand&& command, Handler completion, Handler ackHandler, uint32_t carrierSelector)
{
    OnStrand([this, shared = std::make_shared<const CCommand>(std::move(command)), completion = std::move(completion),
              ackHandler = std::move(ackHandler),
              carrierSelector] { SendCmdInternal(shared, completion, ackHandler, carrierSelector); },
             true);
}

void RemoteSession::SendCmds(const Commands& commands, Handler completion, Handler ackHandler, uint32_t carrierSelector)
{
    SendCmds(Commands(commands), std::move(completion), std::move(ackHandler), carrierSelector);
}

void RemoteSession::SendCmds(Commands&& commands, Handler completion, Handler ackHandler, uint32_t carrierSelector)
{
    OnStrand([this, shared = std::make_shared<Commands>(std::move(commands)), completion = std::move(completion),
              ackHandler = std::move(ackHandler),
              carrierSelector] { SendCmdsInternal(shared, completion, ackHandler, carrierSelector); },
             false);
}

void RemoteSession::PostCmds(Commands&& commands, Handler completion, Handler ackHandler, uint32_t carrierSelector)
{
    OnStrand([this, shared = std::make_shared<Commands>(std::move(commands)), completion = std::move(completion),
              ackHandler = std::move(ackHandler),
              carrierSelector] { SendCmdsInternal(shared, completion, ackHandler, carrierSelector); },
             true);
}

void RemoteSession::SendCmdInternal(const SharedCommand& command, Handler completion, Handler ackHandler,
                                    uint32_t selector)
{
    const uint32_t resolved = CarrierContainer::ResolveMarkedSelector(selector, *command);
    std::shared_ptr<Carrier> carrier;
    try {
        carrier = m_Carriers.GetCarrier(resolved);
    } catch (const CarrierTransistioningException&) {
        // Kept with the selector as given, so that a per-command selector is resolved again.
        m_PendingSends.push_back(
            {std::make_shared<Commands>(1, *command), std::move(completion), std::move(ackHandler), selector});
        return;
    }
    if (!carrier) {
        HandleMissingCarrier(completion, ackHandler, resolved);
        return;
    }
    carrier->SendCmd(command, std::move(completion), std::move(ackHandler));
}

void RemoteSession::SendCmdsInternal(const std::shared_ptr<Commands>& commands, Handler completion, Handler ackHandler,
                                     uint32_t selector)
{
    if (selector != CarrierContainer::kSelectorPerCommand) {
        SendCmdsToCarrier(commands, std::move(completion), std::move(ackHandler), selector);
        return;
    }
    if (commands->empty()) {
        RD_LOG(Warning, boost::wformat(L"RemoteSession::SendCmdsInternal: called with empty cmd vector! handler %1% "
                                       L"set, ackHandler %2% set") %
                            WasSet(completion) % WasSet(ackHandler));
        PostHandlers(completion, ackHandler, {});
        return;
    }
    const bool lastMarked = commands->back().IsSwitchMarked();
    const auto firstMarked = std::stable_partition(commands->begin(), commands->end(),
                                                   [](const CCommand& command) { return !command.IsSwitchMarked(); });
    if (firstMarked == commands->begin()) {
        // Marked commands are acknowledged by nobody: the ack handler learns that at once.
        PostHandler(ackHandler, error::make_error_code(error::ack_handler_needs_v2));
        SendCmdsToCarrier(commands, std::move(completion), {}, CarrierContainer::kSelectorUdpToRouter);
        return;
    }
    if (firstMarked == commands->end()) {
        SendCmdsToCarrier(commands, std::move(completion), std::move(ackHandler), CarrierContainer::kSelectorActive);
        return;
    }
    auto marked = std::make_shared<Commands>(std::make_move_iterator(firstMarked), std::make_move_iterator(commands->end()));
    commands->erase(firstMarked, commands->end());
    SendCmdsToCarrier(marked, lastMarked ? std::move(completion) : Handler{}, {}, CarrierContainer::kSelectorUdpToRouter);
    SendCmdsToCarrier(commands, lastMarked ? Handler{} : std::move(completion), std::move(ackHandler),
                      CarrierContainer::kSelectorActive);
}

void RemoteSession::SendCmdsToCarrier(const std::shared_ptr<Commands>& commands, Handler completion, Handler ackHandler,
                                      uint32_t selector)
{
    std::shared_ptr<Carrier> carrier;
    try {
        carrier = m_Carriers.GetCarrier(selector);
    } catch (const CarrierTransistioningException&) {
        m_PendingSends.push_back({commands, std::move(completion), std::move(ackHandler), selector});
        return;
    }
    if (!carrier) {
        HandleMissingCarrier(completion, ackHandler, selector);
        return;
    }
    carrier->SendCmds(std::const_pointer_cast<const Commands>(commands), std::move(completion), std::move(ackHandler));
}

void RemoteSession::HandleMissingCarrier(const Handler& completion, const Handler& ackHandler, uint32_t selector)
{
    RD_LOG(Warning, boost::wformat(L"RemoteSession[%1%]::HandleMissingCarrier(): Carrier %2% is null!") %
                        GetInstanceID() % selector);
    PostHandlers(completion, ackHandler, error::make_error_code(error::carrier_missing));
}

void RemoteSession::ResendPendingCmds()
{
    OnStrand([this] { ResendPendingCmdsInternal(); }, false);
}

void RemoteSession::ResendPendingCmdsInternal()
{
    std::list<PendingSend> pending;
    pending.swap(m_PendingSends);
    for (PendingSend& entry : pending)
        SendCmdsInternal(entry.commands, std::move(entry.completion), std::move(entry.ackHandler), entry.selector);
}

void RemoteSession::ProcessCommand(const CCommand& command, CarrierType carrierKind)
{
    IProcessCommandHandler* handler = GetProcessCommandHandler();
    if (!handler)
        return;
    // The flushed commands come as received over the UDP carrier, as does what it still delivers.
    if (m_HoldReceived > 0 && carrierKind != CarrierType::UdpToPartner) {
        m_HeldReceived.emplace_back(command, carrierKind);
        return;
    }
    switch (command.GetType()) {
    case rdhelper::CMD_DATA_STREAM:
        handler->CmdDataStream(command);
        return;
    case rdhelper::CMD_DATA_DIRECTED:
        handler->CmdDataDirected(command);
        return;
    default:
        if (command.GetType() <= kLastGatewayCommandType)
            handler->ProcessGatewayCommand(command, carrierKind, nullptr);
        else
            handler->ProcessRoutedData(command, carrierKind);
    }
}

void RemoteSession::HoldBack(const CCommand& command, CarrierType carrierKind)
{
    m_HeldReceived.emplace_back(command, carrierKind);
}

void RemoteSession::ReleaseReceivedCommands()
{
    if (m_HoldReceived > 0)
        --m_HoldReceived;
    // A held flush that waits in turn holds the rest again.
    while (m_HoldReceived == 0 && !m_HeldReceived.empty()) {
        const std::pair<CCommand, CarrierType> held = std::move(m_HeldReceived.front());
        m_HeldReceived.pop_front();
        try {
            ProcessCommand(held.first, held.second);
        } catch (const std::exception& e) {
            RD_LOG(Error, boost::wformat(L"RemoteSession[%1%]::ReleaseReceivedCommands(): %2% failed: %3%") %
                              GetInstanceID() % rdhelper::GetCCommandName(held.first.GetType()) %
                              rdhelper::Utf8ToWString(e.what()));
        }
    }
}

void RemoteSession::AddCarrier(const std::shared_ptr<Carrier>& carrier) { m_Carriers.AddCarrier(carrier); }

void RemoteSession::RequestCarrier(CarrierType type, bool initiate)
{
    OnStrand(
        [this, type, initiate] {
            // The end has stopped the producers already; a new one would hold the session unstopped.
            if (!m_Producers || m_Ended) {
                AddRequestedCarrier(type, nullptr, NoOpCarrierActivator());
                return;
            }
            // Bound to the strand: a refusal answers at once, a producer's answer comes back here.
            m_Producers->RequestNewCarrier(
                type, initiate,
                [weak = weak_from_this()](CarrierType produced, const std::shared_ptr<Carrier>& carrier,
                                          const CarrierActivator& activator) {
                    if (const std::shared_ptr<RemoteSession> self = weak.lock())
                        self->GetStrand().Dispatch([self, produced, carrier, activator] {
                            self->AddRequestedCarrier(produced, carrier, activator);
                        });
                });
        },
        false);
}

void RemoteSession::AddRequestedCarrier(CarrierType type, const std::shared_ptr<Carrier>& carrier,
                                        const CarrierActivator& activator)
{
    if (!carrier) {
        RD_LOG(Warning, boost::wformat(L"RemoteSession[%1%]::AddRequestedCarrier(): request carrier %2% failed!") %
                            GetInstanceID() % rdhelper::CarrierTypeName(type));
        return;
    }
    if (m_Ended) {
        // Nobody ends the carriers of a session that is over.
        RD_LOG(Warning, boost::wformat(L"RemoteSession[%1%]::AddRequestedCarrier(): session has ended, carrier %2% "
                                       L"ends unused") %
                            GetInstanceID() % rdhelper::CarrierTypeName(type));
        carrier->EndCarrier(false);
        return;
    }
    m_Carriers.AddCarrier(carrier);
    CarrierType kind = carrier->GetCarrierKind();
    if (kind == CarrierType::None)
        kind = CarrierType::Router;
    if (m_Carriers.GetCarrierByIndex(uint32_t(kind)) != carrier) {
        // The slot keeps the carrier it holds; this one would only run beside it, holding its connection.
        RD_LOG(Warning, boost::wformat(L"RemoteSession[%1%]::AddRequestedCarrier(): slot of carrier %2% is taken, "
                                       L"the new carrier ends unused") %
                            GetInstanceID() % rdhelper::CarrierTypeName(type));
        carrier->EndCarrier(false);
        return;
    }
    if (activator)
        activator(carrier, m_Carriers);
}

void RemoteSession::PostProducerCommand(const CCommand& command)
{
    if (m_Producers)
        m_Producers->PostCommand(command);
}

void RemoteSession::PostDisconnectSwitchedToUdp() { PostProducerCommand(CCommand(rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP)); }

void RemoteSession::RequestCarrierSwitch(std::function<void(bool)> completion)
{
    m_Carriers.RequestCarrierSwitch(int(CarrierType::Router), std::move(completion));
}

void RemoteSession::ForceDefaultCarrier()
{
    m_Carriers.ForceCarrierSwitch(int(CarrierType::Router), [](bool) {}, nullptr);
}

void RemoteSession::ProcessCarrierSwitch(const uint8_t* payload, uint32_t length)
{
    m_Carriers.ProcessCarrierSwitch(payload, length);
}

void RemoteSession::ProcessRemoteDeactivationState(const CCommand& command, CarrierType type)
{
    m_Carriers.ProcessRemoteDeactivationState(command, type);
}

void RemoteSession::ProcessFlushCommand(const CCommand& command)
{
    m_Carriers.ProcessRemoteDeactivationState(command, CarrierType::UdpToPartner);
}

std::shared_ptr<Carrier> RemoteSession::GetCarrier(uint32_t selector) const { return m_Carriers.FindCarrier(selector); }

void RemoteSession::RemoveCarrier(CarrierType carrierKind, const std::shared_ptr<CarrierDeactivationState>& state,
                                  bool endFlag)
{
    OnStrand(
        [this, carrierKind, state, endFlag] {
            m_Carriers.RemoveCarrier(carrierKind, state,
                                     [this, self = shared_from_this(), endFlag](const std::shared_ptr<Carrier>& removed) {
                                         CarrierRemoved(removed, endFlag);
                                     });
        },
        false);
}

void RemoteSession::CarrierRemoved(const std::shared_ptr<Carrier>& carrier, bool endFlag)
{
    if (m_Carriers.HasLiveCarrier())
        return;
    // A state a carrier left may hold handlers of commands it never delivered, and those may hold
    // the session: once it has ended nothing else would ever call them. Also for a state that
    // comes in after the end.
    for (const std::shared_ptr<CarrierDeactivationState>& state : m_Carriers.GetDeactivationStates())
        state->AbandonWork();
    if (m_Ended.exchange(true))
        return;
    m_Carriers.CancelTimers();
    if (IProcessCommandHandler* handler = GetProcessCommandHandler()) {
        handler->CancelHandlerTimers();
        handler->RemoteSessionEnded(carrier, endFlag);
    }
    RemoteSessionManager::RemoveRemoteSession(shared_from_this());
    if (m_Producers)
        m_Producers->StopAllProducers();
}

void RemoteSession::EndAllCarriers(bool endFlag)
{
    OnStrand(
        [this, endFlag] {
            for (const std::shared_ptr<Carrier>& carrier : m_Carriers.GetLiveCarriers())
                carrier->EndCarrier(endFlag, nullptr);
        },
        false);
}

void RemoteSession::Disconnect(uint32_t reason)
{
    OnStrand(
        [this, reason] {
            for (const std::shared_ptr<Carrier>& carrier : m_Carriers.GetLiveCarriers())
                carrier->Disconnect(reason);
        },
        false);
}

std::shared_ptr<CarrierDeactivationState> RemoteSession::KeptState(CarrierType slot) const
{
    return m_Carriers.GetDeactivationState(uint32_t(slot));
}

uint32_t RemoteSession::GetRouterCarrierType() const
{
    const std::shared_ptr<Carrier> router = GetCarrierByIndex(uint32_t(CarrierType::Router));
    return router ? uint32_t(router->GetType()) : 0;
}

bool RemoteSession::IsRouterCarrierGone() const { return !m_Carriers.IsCarrierLive(CarrierType::Router); }

bool RemoteSession::AreAllCarriersEnding() const
{
    const auto live = m_Carriers.GetLiveCarriers();
    return std::all_of(live.begin(), live.end(),
                       [](const std::shared_ptr<Carrier>& carrier) { return carrier->IsShutdownStarted(); });
}

uint32_t RemoteSession::GetConnectionCount() const
{
    uint32_t count = 0;
    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
        if (const std::shared_ptr<Carrier> carrier = GetCarrierByIndex(slot))
            count += uint32_t(carrier->GetConnectionCount());
    return count;
}

uint64_t RemoteSession::GetBytesReceived() const
{
    uint64_t bytes = 0;
    for (const std::shared_ptr<Carrier>& carrier : m_Carriers.GetLiveCarriers())
        bytes += carrier->GetBytesReceived();
    return bytes;
}

uint64_t RemoteSession::GetBytesSent() const
{
    uint64_t bytes = 0;
    for (const std::shared_ptr<Carrier>& carrier : m_Carriers.GetLiveCarriers())
        bytes += carrier->GetBytesSent();
    return bytes;
}

uint16_t RemoteSession::GetActiveCarrierPacketSize() const
{
    const std::shared_ptr<Carrier> active = m_Carriers.FindCarrier(CarrierContainer::kSelectorActive);
    return active ? active->GetPacketSize() : 0;
}

uint32_t RemoteSession::GetSavedEndReason(uint32_t slot) const
{
    const std::shared_ptr<CarrierDeactivationState> state = m_Carriers.GetDeactivationState(slot);
    return state ? state->GetEndReason() : 0;
}

bool RemoteSession::HasSavedEndReason(uint32_t reason) const
{
    const auto states = m_Carriers.GetDeactivationStates();
    return std::any_of(states.begin(), states.end(), [reason](const std::shared_ptr<CarrierDeactivationState>& state) {
        return state->GetEndReason() == reason;
    });
}

uint32_t RemoteSession::GetRouterReconnectCount() const
{
    if (const std::shared_ptr<Carrier> router = GetCarrierByIndex(uint32_t(CarrierType::Router)))
        return router->GetSendState().TotalReconnectCount;
    const std::shared_ptr<CarrierDeactivationState> state = KeptState(CarrierType::Router);
    return state ? state->GetTotalReconnectCount() : 0;
}

bool RemoteSession::IsRouterEndGraceful() const
{
    if (const std::shared_ptr<Carrier> router = GetCarrierByIndex(uint32_t(CarrierType::Router)))
        return router->IsShutdownGracefully() || router->IsEndSessionReceived();
    const std::shared_ptr<CarrierDeactivationState> state = KeptState(CarrierType::Router);
    return state && (state->GetShutdownGracefully() || state->GetEndReason() != 0);
}

uint32_t RemoteSession::GetRemoteAddress(uint32_t selector) const
{
    if (const std::shared_ptr<Carrier> carrier = GetCarrier(selector))
        return carrier->GetPeerAddress();
    const std::shared_ptr<CarrierDeactivationState> state = m_Carriers.GetDeactivationState(selector);
    return state ? state->GetPeerAddress() : 0;
}

void RemoteSession::CountCarrierCreated(uint32_t carrierType)
{
    Statistics().IncrementGauge(CAsioStatistics::CarrierTypeGauge(carrierType));
}

void RemoteSession::CountCarrierDestroyed(uint32_t carrierType)
{
    Statistics().DecrementGauge(CAsioStatistics::CarrierTypeGauge(carrierType));
}

std::shared_ptr<RemoteSession> RemoteSession::CreateOutgoing(const std::shared_ptr<IConnection>& connection,
                                                             RemoteSessionType type,
                                                             const RemoteSessionHandlerFactories& factories)
{
    if (const Creator creator = Copy(InstalledCreator()))
        return creator(connection, Dir_Outgoing, type, factories);
    return Create(connection, Dir_Outgoing, type, factories);
}

std::shared_ptr<RemoteSession> RemoteSession::CreateIncoming(const std::shared_ptr<IConnection>& connection,
                                                             const RemoteSessionHandlerFactories& factories)
{
    if (const Creator creator = Copy(InstalledCreator()))
        return creator(connection, Dir_Incoming, SessionType_Unknown, factories);
    return Create(connection, Dir_Incoming, SessionType_Unknown, factories);
}

std::shared_ptr<RemoteSession> RemoteSession::Create(const std::shared_ptr<IConnection>& connection,
                                                     Direction direction, RemoteSessionType type,
                                                     const RemoteSessionHandlerFactories& factories)
{
    const auto session = std::make_shared<RemoteSession>(direction, factories);
    // The connection takes the read size of the still unknown type; setSessionType applies the type's.
    session->AddCarrier(CreateRemoteSession(connection, session, session->GetReadBufferSize(), CarrierType::None, false));
    if (direction == Dir_Outgoing)
        session->setSessionType(type);
    RemoteSessionManager::AddRemoteSession(session);
    return session;
}

void RemoteSession::SetCreator(Creator creator)
{
    std::lock_guard held(HookLock());
    InstalledCreator() = std::move(creator);
}

} // namespace rdasiolib
