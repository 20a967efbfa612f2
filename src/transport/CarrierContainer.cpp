#include "transport/CarrierContainer.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "platform/MonotonicClock.h"
#include "transport/Carrier.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/CarrierReestablishTimer.h"
#include "transport/RemoteSession.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

#include <exception>

namespace rdasiolib {

using rdhelper::CarrierType;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;

namespace {

constexpr int kRouter = int(CarrierType::Router);
constexpr int kUdpToPartner = int(CarrierType::UdpToPartner);
constexpr int kUdpToRouter = int(CarrierType::UdpToRouter);

// The slot of a type, or kSlotCount for a value that names none.
uint32_t SlotOf(int type)
{
    return type >= 0 && type < int(CarrierContainer::kSlotCount) ? uint32_t(type) : CarrierContainer::kSlotCount;
}

uint64_t Now() { return rdplatform::MonotonicClock::NowMilliseconds(); }

void PutU16(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24; }

} // namespace

std::array<uint8_t, tCarrierSwitch::kSize> tCarrierSwitch::Encode() const
{
    std::array<uint8_t, kSize> bytes{};
    PutU16(bytes.data(), kSize);
    PutU32(bytes.data() + 4, carrierType);
    PutU32(bytes.data() + 8, state);
    return bytes;
}

tCarrierSwitch tCarrierSwitch::Decode(const uint8_t* bytes) { return {GetU32(bytes + 4), GetU32(bytes + 8)}; }

CarrierContainer::CarrierContainer(RemoteSession& session)
    : m_Session(session), m_SwitchTimer(*rdhelper::CIOService::GetIOService()),
      m_FlushLog([this] { return (boost::wformat(L"CarrierContainer[%1%]") % InstanceId()).str(); }),
      m_SwitchLog([this] { return (boost::wformat(L"CarrierContainer[%1%]") % InstanceId()).str(); })
{
}

CarrierContainer::~CarrierContainer() = default;

uint32_t CarrierContainer::ResolveMarkedSelector(uint32_t selector, const rdhelper::CCommand& command)
{
    if (selector != kSelectorPerCommand)
        return selector;
    return command.IsSwitchMarked() ? kSelectorUdpToRouter : kSelectorActive;
}

uint64_t CarrierContainer::InstanceId() const { return m_Session.GetInstanceID(); }

void CarrierContainer::Post(std::function<void()> work) const
{
    m_Session.GetStrand().Post([session = m_Session.shared_from_this(), work = std::move(work)] { work(); });
}

CarrierContainer::SwitchCompletion CarrierContainer::WrapSwitch(std::function<void(bool)> work) const
{
    return [session = m_Session.shared_from_this(), work = std::move(work)](bool ok) {
        session->GetStrand().Dispatch([session, work, ok] { work(ok); });
    };
}

std::function<void(const std::shared_ptr<CarrierDeactivationState>&)> CarrierContainer::WrapState(
    std::function<void(const std::shared_ptr<CarrierDeactivationState>&)> work) const
{
    return [session = m_Session.shared_from_this(), work = std::move(work)](
               const std::shared_ptr<CarrierDeactivationState>& state) {
        session->GetStrand().Dispatch([session, work, state] { work(state); });
    };
}

// Slots

void CarrierContainer::AddCarrier(const std::shared_ptr<Carrier>& carrier)
{
    if (!carrier)
        return;
    CarrierType type = carrier->GetCarrierKind();
    if (type == CarrierType::None)
        type = CarrierType::Router;
    const uint32_t slot = SlotOf(int(type));
    if (slot >= kSlotCount)
        return;
    std::unique_ptr<CarrierReestablishTimer> timer;
    {
        std::lock_guard held(m_Lock);
        if (m_Carriers[slot])
            return;
        m_Carriers[slot] = carrier;
        m_States[slot].reset();
        m_Receipts[slot].reset();
        timer = std::move(m_Reestablish[slot].timer);
    }
    timer.reset();
}

void CarrierContainer::RemoveCarrier(CarrierType type, const std::shared_ptr<CarrierDeactivationState>& state,
                                     RemoveCompletion completion)
{
    if (type == CarrierType::None)
        type = CarrierType::Router;
    const uint32_t slot = SlotOf(int(type));
    const std::shared_ptr<Carrier> carrier = GetCarrierByIndex(slot);
    if (!carrier)
        return;
    carrier->StopActiveTime(Now());
    {
        std::lock_guard held(m_Lock);
        m_SlotActiveSeconds[slot] += carrier->GetActiveTime();
    }
    const int active = GetActiveCarrierType();
    if (int(type) == active) {
        const std::shared_ptr<Carrier> other = SlotCarrier(active == kRouter ? kUdpToPartner : kRouter);
        if (other) {
            // The removed carrier's state goes to the other carrier, before the slot lets it go.
            m_ActiveCarrierType = kTransitioning;
            ForceCarrierSwitch(int(other->GetCarrierKind()),
                               WrapSwitch([this, type, state, completion = std::move(completion)](bool) {
                                   RemoveCarrierInternal(type, state, completion);
                               }),
                               state);
            return;
        }
    }
    RemoveCarrierInternal(type, state, completion);
}

void CarrierContainer::RemoveCarrierInternal(CarrierType type, const std::shared_ptr<CarrierDeactivationState>& state,
                                             const RemoveCompletion& completion)
{
    const uint32_t slot = SlotOf(int(type));
    std::shared_ptr<Carrier> removed;
    std::unique_ptr<CarrierReestablishTimer> replaced;
    {
        std::lock_guard held(m_Lock);
        std::unique_ptr<CarrierReestablishTimer> timer =
            CarrierReestablishTimer::Create(m_Reestablish[slot].reestablishCount, state, type, m_Session);
        removed = std::move(m_Carriers[slot]);
        m_Carriers[slot].reset();
        m_States[slot] = state;
        replaced = std::move(m_Reestablish[slot].timer);
        if (timer)
            ++m_Reestablish[slot].reestablishCount;
        m_Reestablish[slot].timer = std::move(timer);
    }
    replaced.reset();
    if (completion)
        completion(removed);
}

std::shared_ptr<Carrier> CarrierContainer::GetCarrier(uint32_t selector) const
{
    if (selector < kSelectorActive)
        return GetCarrierByIndex(selector);
    if (IsTransitioning())
        throw CarrierTransistioningException();
    std::lock_guard held(m_Lock);
    return Resolve(selector);
}

std::shared_ptr<Carrier> CarrierContainer::FindCarrier(uint32_t selector) const
{
    try {
        return GetCarrier(selector);
    } catch (const CarrierTransistioningException&) {
        return nullptr;
    }
}

// Under the lock.
std::shared_ptr<Carrier> CarrierContainer::Resolve(uint32_t selector) const
{
    const int active = GetActiveCarrierType();
    const uint32_t activeSlot = SlotOf(active);
    const std::shared_ptr<Carrier> none;
    const std::shared_ptr<Carrier>& current = activeSlot < kSlotCount ? m_Carriers[activeSlot] : none;
    switch (selector) {
    case kSelectorActive:
    case kSelectorPerCommand:
        return current;
    case kSelectorOther:
        return m_Carriers[active == kRouter ? kUdpToPartner : kRouter];
    case kSelectorUdpToRouter:
        if (active != kRouter)
            return current;
        if (m_Carriers[kUdpToRouter])
            return m_Carriers[kUdpToRouter];
        // Until a UdpToRouter carrier exists, its commands go over the Router carrier.
        TriggerUdpToRouterCarrier();
        return m_Carriers[kRouter];
    default:
        return nullptr;
    }
}

// Only posts, so it may run under the lock.
void CarrierContainer::TriggerUdpToRouterCarrier() const
{
    if (m_UdpToRouterTriggered.exchange(true))
        return;
    if (!RemoteSession::UseUdpToRouterCarrier())
        return;
    RD_LOG(Info, boost::wformat(L"CarrierContainer[%1%]: trigger UdpToRouter carrier") % InstanceId());
    Post([this] { m_Session.RequestCarrier(CarrierType::UdpToRouter, true); });
}

std::shared_ptr<Carrier> CarrierContainer::GetCarrierByIndex(uint32_t slot) const
{
    std::lock_guard held(m_Lock);
    return slot < kSlotCount ? m_Carriers[slot] : nullptr;
}

std::shared_ptr<Carrier> CarrierContainer::SlotCarrier(int type) const { return GetCarrierByIndex(SlotOf(type)); }

bool CarrierContainer::InSlot(const std::shared_ptr<Carrier>& carrier) const
{
    return carrier && SlotCarrier(int(carrier->GetCarrierKind())) == carrier;
}

std::shared_ptr<CarrierDeactivationState> CarrierContainer::GetDeactivationState(uint32_t slot) const
{
    std::lock_guard held(m_Lock);
    return slot < kSlotCount ? m_States[slot] : nullptr;
}

std::vector<std::shared_ptr<CarrierDeactivationState>> CarrierContainer::GetDeactivationStates() const
{
    std::lock_guard held(m_Lock);
    std::vector<std::shared_ptr<CarrierDeactivationState>> states;
    for (const auto& state : m_States)
        if (state)
            states.push_back(state);
    return states;
}

std::vector<std::shared_ptr<Carrier>> CarrierContainer::GetCarriers() const
{
    std::vector<std::shared_ptr<Carrier>> present;
    std::lock_guard held(m_Lock);
    for (const auto& carrier : m_Carriers)
        if (carrier)
            present.push_back(carrier);
    return present;
}

std::vector<std::shared_ptr<Carrier>> CarrierContainer::GetLiveCarriers() const
{
    std::vector<std::shared_ptr<Carrier>> live = GetCarriers();
    std::erase_if(live, [](const std::shared_ptr<Carrier>& carrier) { return carrier->IsEnding(); });
    return live;
}

bool CarrierContainer::HasLiveCarrier() const { return CountLiveCarriers() != 0; }

int CarrierContainer::CountLiveCarriers() const { return int(GetLiveCarriers().size()); }

bool CarrierContainer::IsCarrierLive(CarrierType slot) const
{
    const std::shared_ptr<Carrier> carrier = SlotCarrier(int(slot));
    return carrier && !carrier->IsEnding();
}

void CarrierContainer::SetTransitioning(bool transitioning)
{
    if (transitioning) {
        const int before = m_ActiveCarrierType.exchange(kTransitioning);
        if (before != kTransitioning)
            m_BeforeTransitioning = before;
    } else if (IsTransitioning()) {
        m_ActiveCarrierType = m_BeforeTransitioning;
    }
}

void CarrierContainer::CancelTimers()
{
    m_SwitchTimer.Cancel();
    std::array<std::unique_ptr<CarrierReestablishTimer>, kSlotCount> timers;
    {
        std::lock_guard held(m_Lock);
        for (uint32_t slot = 0; slot < kSlotCount; ++slot)
            timers[slot] = std::move(m_Reestablish[slot].timer);
    }
    for (auto& timer : timers)
        if (timer)
            timer->Cancel();
}

// Requesting side

void CarrierContainer::RequestCarrierSwitch(int type, SwitchCompletion completion)
{
    Post([this, type, completion = std::move(completion)] { RequestCarrierSwitchInternal(type, completion); });
}

void CarrierContainer::RequestCarrierSwitchInternal(int type, SwitchCompletion completion)
{
    const int fixed = m_FixedCarrierType;
    if ((fixed != 0 && fixed != type) || m_SwitchTarget != 0) {
        // A refused request is a failed switch: whoever waits for it goes on.
        if (completion)
            Post([completion = std::move(completion)] { completion(false); });
        return;
    }
    m_SwitchTarget = type;
    m_SwitchCompletion = std::move(completion);
    ArmSwitchTimer();
    SendCarrierSwitch(type, Request);
}

void CarrierContainer::ArmSwitchTimer()
{
    const uint64_t generation = ++m_SwitchGeneration;
    m_SwitchTimer.ExpiresAfter(kSwitchTimeout);
    m_SwitchTimer.AsyncWait([this, session = m_Session.shared_from_this(), generation](const boost::system::error_code& error) {
        session->GetStrand().Dispatch([this, session, error, generation] { CarrierSwitchTimeout(error, generation); });
    });
}

void CarrierContainer::SendCarrierSwitch(int type, CarrierSwitchState state)
{
    RD_LOG_LIMITED(m_SwitchLog, L"SendCarrierSwitch", Info,
                   boost::wformat(L"CarrierContainer.SendCarrierSwitch: state=%1%, carrier=%2%") % uint32_t(state) % type);
    const std::array<uint8_t, tCarrierSwitch::kSize> payload = tCarrierSwitch{uint32_t(type), state}.Encode();
    // Always on the Router carrier: the active-carrier selectors are held back during a switch.
    m_Session.SendCmd(rdhelper::CCommand(rdhelper::CMD_CARRIER_SWITCH, payload.data(), tCarrierSwitch::kSize), {}, {},
                      uint32_t(CarrierType::Router));
}

void CarrierContainer::CarrierSwitchTimeout(const boost::system::error_code& error, uint64_t generation)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    // A wait that had completed before its switch was finished or refused.
    if (generation != m_SwitchGeneration || m_SwitchTarget == 0)
        return;
    RD_LOG(Warning, L"CarrierContainer.CarrierSwitchTimeout");
    ExecuteCarrierSwitch(
        [this, session = m_Session.shared_from_this()](bool ok) {
            if (m_SwitchCompletion)
                m_SwitchCompletion(ok);
            ResetCarrierSwitch();
        },
        nullptr);
}

// Receiving side

void CarrierContainer::ProcessCarrierSwitch(const uint8_t* payload, uint32_t length)
{
    if (!payload || length < tCarrierSwitch::kSize)
        return;
    Post([this, message = tCarrierSwitch::Decode(payload)] { ProcessCarrierSwitchInternal(message); });
}

void CarrierContainer::ProcessCarrierSwitchInternal(tCarrierSwitch message)
{
    RD_LOG_LIMITED(m_SwitchLog, L"ProcessCarrierSwitch", Info,
                   boost::wformat(L"CarrierContainer.ProcessCarrierSwitch: state=%1%, carrier=%2%") % message.state %
                       message.carrierType);
    // A type beyond the slots finds no carrier and is answered or dropped as a missing one.
    const int type = int(message.carrierType);
    switch (message.state) {
    case Request: ProcessCarrierSwitchRequest(type); return;
    case Finished: ProcessCarrierSwitchFinished(type); return;
    case Refused: ProcessCarrierSwitchRefused(); return;
    default:
        RD_LOG_LIMITED(m_SwitchLog, L"ProcessCarrierSwitch: invalid state", Error,
                       boost::wformat(L"CarrierContainer.ProcessCarrierSwitch: invalid state %1%") % message.state);
    }
}

void CarrierContainer::ProcessCarrierSwitchRequest(int type)
{
    if (m_SwitchTarget != 0)
        return;
    const std::shared_ptr<Carrier> carrier = SlotCarrier(type);
    if (!carrier) {
        RD_LOG_LIMITED(m_SwitchLog, L"ProcessCarrierSwitchRequest: carrier is NULL", Error,
                       std::wstring(L"CarrierContainer.ProcessCarrierSwitchRequest: carrier is NULL!"));
        SendCarrierSwitch(type, Refused);
        return;
    }
    if (type == GetActiveCarrierType()) {
        SendCarrierSwitch(type, Finished);
        return;
    }
    if (!carrier->Activate()) {
        SendCarrierSwitch(type, Refused);
        return;
    }
    SwitchToCarrier(type, WrapSwitch([this, type](bool ok) { AnswerCarrierSwitchRequest(ok, type); }));
}

void CarrierContainer::AnswerCarrierSwitchRequest(bool ok, int type) { SendCarrierSwitch(type, ok ? Finished : Refused); }

void CarrierContainer::ProcessCarrierSwitchFinished(int type)
{
    m_SwitchTimer.Cancel();
    if (IsTransitioning()) {
        if (type != m_SwitchTarget)
            RD_LOG_LIMITED(m_SwitchLog, L"ProcessCarrierSwitchFinished: different carriers", Warning,
                           boost::wformat(L"CarrierContainer.ProcessCarrierSwitchFinished: server and client are "
                                          L"switching to different carriers %1% and %2%") %
                               type % m_SwitchTarget);
        return;
    }
    const std::shared_ptr<Carrier> carrier = SlotCarrier(type);
    if (!carrier) {
        RD_LOG_LIMITED(m_SwitchLog, L"ProcessCarrierSwitchFinished: carrier is NULL", Error,
                       std::wstring(L"CarrierContainer.ProcessCarrierSwitchFinished: carrier is NULL!"));
        ResetCarrierSwitch();
        return;
    }
    if (type == GetActiveCarrierType()) {
        FinishCarrierSwitch(true);
        return;
    }
    if (carrier->Activate()) {
        SwitchToCarrier(type, WrapSwitch([this](bool) { FinishCarrierSwitch(true); }));
        return;
    }
    FinishCarrierSwitch(false);
}

void CarrierContainer::ProcessCarrierSwitchRefused()
{
    m_SwitchTimer.Cancel();
    const SwitchCompletion completion = std::exchange(m_SwitchCompletion, {});
    ResetCarrierSwitch();
    if (completion)
        completion(false);
}

void CarrierContainer::FinishCarrierSwitch(bool ok)
{
    const SwitchCompletion completion = std::exchange(m_SwitchCompletion, {});
    if (completion)
        completion(ok);
    // The partner is asked to come back to the carrier this side stays on.
    if (!ok)
        RequestCarrierSwitch(GetActiveCarrierType(), {});
    ResetCarrierSwitch();
}

void CarrierContainer::ResetCarrierSwitch()
{
    m_SwitchTarget = 0;
    m_SwitchCompletion = {};
}

// Local switch

void CarrierContainer::KeepState(const std::shared_ptr<Carrier>& carrier, const std::shared_ptr<CarrierDeactivationState>& state)
{
    if (!InSlot(carrier))
        return;
    const uint32_t slot = SlotOf(int(carrier->GetCarrierKind() == CarrierType::None ? CarrierType::Router
                                                                                    : carrier->GetCarrierKind()));
    std::lock_guard held(m_Lock);
    if (slot < kSlotCount)
        m_States[slot] = state;
}

void CarrierContainer::SwitchToCarrier(int type, SwitchCompletion completion)
{
    const int active = GetActiveCarrierType();
    if (type == active) {
        completion(true);
        return;
    }
    const int fixed = m_FixedCarrierType;
    if ((fixed != 0 && fixed != type) || active == kTransitioning) {
        completion(false);
        return;
    }
    const std::shared_ptr<Carrier> oldCarrier = SlotCarrier(active);
    const std::shared_ptr<Carrier> newCarrier = SlotCarrier(type);
    const std::shared_ptr<CarrierDeactivationState> oldState = GetDeactivationState(SlotOf(active));
    if (oldCarrier) {
        m_ActiveCarrierType = kTransitioning;
        oldCarrier->StopActiveTime(Now());
        oldCarrier->CaptureDeactivationState(
            WrapState([this, active, oldCarrier, newCarrier, completion](const std::shared_ptr<CarrierDeactivationState>& state) {
                CompleteCarrierSwitch(active, oldCarrier, newCarrier, completion, state);
            }),
            nullptr);
        return;
    }
    if (oldState) {
        m_ActiveCarrierType = kTransitioning;
        CompleteCarrierSwitch(active, nullptr, newCarrier, completion, oldState);
        return;
    }
    m_ActiveCarrierType = type;
    completion(true);
}

void CarrierContainer::CompleteCarrierSwitch(int oldType, const std::shared_ptr<Carrier>& oldCarrier,
                                             const std::shared_ptr<Carrier>& newCarrier,
                                             const SwitchCompletion& completion,
                                             const std::shared_ptr<CarrierDeactivationState>& state)
{
    KeepState(oldCarrier, state);
    bool switched = false;
    if (InSlot(newCarrier)) {
        if (state)
            state->DiscloseStateToCarrier(newCarrier);
        KeepState(newCarrier, nullptr);
        m_ActiveCarrierType = int(newCarrier->GetCarrierKind());
        newCarrier->StartActiveTime(Now());
        switched = true;
    } else {
        // The carrier to switch to has gone meanwhile: back to the old one while it is there (its
        // work stays with it), else to the Router carrier.
        const int fallback = InSlot(oldCarrier) ? oldType : kRouter;
        const std::shared_ptr<Carrier> carrier = SlotCarrier(fallback);
        if (carrier && carrier != oldCarrier && state)
            state->DiscloseStateToCarrier(carrier);
        if (carrier)
            carrier->StartActiveTime(Now());
        m_ActiveCarrierType = fallback;
    }
    m_Session.ResendPendingCmds();
    completion(switched);
}

// Executed switch

void CarrierContainer::ForceCarrierSwitch(int type, SwitchCompletion completion,
                                          std::shared_ptr<CarrierDeactivationState> state)
{
    Post([this, type, completion = std::move(completion), state = std::move(state)] {
        ForceCarrierSwitchInternal(type, completion, state);
    });
}

void CarrierContainer::ForceCarrierSwitchInternal(int type, SwitchCompletion completion,
                                                  std::shared_ptr<CarrierDeactivationState> state)
{
    m_SwitchTarget = type;
    ExecuteCarrierSwitch(std::move(completion), std::move(state));
}

void CarrierContainer::ExecuteCarrierSwitch(SwitchCompletion completion, std::shared_ptr<CarrierDeactivationState> state)
{
    // Taken now: an answer of the partner may reset the target before the old carrier's state arrives.
    const int target = m_SwitchTarget;
    const std::shared_ptr<Carrier> newCarrier = SlotCarrier(target);
    std::shared_ptr<Carrier> oldCarrier;
    std::shared_ptr<CarrierDeactivationState> oldState;
    const int active = m_ActiveCarrierType.exchange(kTransitioning);
    if (active != kTransitioning) {
        oldCarrier = SlotCarrier(active);
        oldState = GetDeactivationState(SlotOf(active));
    }
    if (oldCarrier && oldCarrier == newCarrier) {
        // Already active: handing its own work to itself would number its queued commands again
        // and drop the unacknowledged ones while it goes on.
        oldCarrier->StopActiveTime(Now());
        CompleteExecutedSwitch(target, newCarrier, completion, state);
        return;
    }
    if (oldCarrier) {
        oldCarrier->StopActiveTime(Now());
        oldCarrier->CaptureDeactivationState(
            WrapState([this, target, oldCarrier, newCarrier, completion](const std::shared_ptr<CarrierDeactivationState>& captured) {
                KeepState(oldCarrier, captured);
                CompleteExecutedSwitch(target, newCarrier, completion, captured);
            }),
            nullptr);
        return;
    }
    CompleteExecutedSwitch(target, newCarrier, completion, state ? state : oldState);
}

void CarrierContainer::CompleteExecutedSwitch(int target, const std::shared_ptr<Carrier>& newCarrier,
                                              const SwitchCompletion& completion,
                                              const std::shared_ptr<CarrierDeactivationState>& state)
{
    SendCarrierSwitch(target, Finished);
    if (InSlot(newCarrier)) {
        if (state)
            state->DiscloseStateToCarrier(newCarrier);
        KeepState(newCarrier, nullptr);
        newCarrier->StartActiveTime(Now());
        newCarrier->Activate();
    }
    // Also without the carrier: the session's sends then fail as sends to a missing carrier.
    m_ActiveCarrierType = target;
    m_Session.ResendPendingCmds();
    if (completion)
        completion(true);
}

// Legacy partner

void CarrierContainer::ProcessDisconnectSwitchToUDP(bool disconnect)
{
    const std::shared_ptr<Carrier> udp = SlotCarrier(kUdpToPartner);
    const std::shared_ptr<Carrier> router = SlotCarrier(kRouter);
    if (!udp) {
        RD_LOG(Error, L"CarrierContainer::ProcessDisconnectSwitchToUDP: UdpCarrier is NULL");
        return;
    }
    if (!udp->Activate())
        return;
    // Marked only now: a Router carrier that stays must not end as if in order.
    if (router && !disconnect)
        router->SetShutdownGracefully();
    SwitchToCarrier(kUdpToPartner, WrapSwitch([this, disconnect](bool) { FinishDisconnectSwitchToUDP(disconnect); }));
}

void CarrierContainer::FinishDisconnectSwitchToUDP(bool disconnect)
{
    const std::shared_ptr<Carrier> router = SlotCarrier(kRouter);
    if (!router)
        return;
    if (disconnect)
        router->Disconnect(Carrier::kEndReasonSwitchedToUdp);
    else
        router->EndCarrier(true, nullptr);
}

// Partner's deactivation state

void CarrierContainer::ProcessRemoteDeactivationState(const rdhelper::CCommand& command, CarrierType type)
{
    const uint32_t slot = SlotOf(int(type));
    auto shared = std::make_shared<rdhelper::CCommand>(command);
    const std::shared_ptr<RemoteSession> session = m_Session.shared_from_this();
    // The state kept at the switch away from the carrier, while there is one: a fresh capture for
    // each flush command would take the live carrier's unacknowledged commands from it.
    if (const std::shared_ptr<CarrierDeactivationState> state = GetDeactivationState(slot)) {
        ShareReceipt(slot, *state);
        state->ProcessRemoteDeactivationState(shared, session);
        return;
    }
    if (m_FlushReadState && m_FlushReadSlot == slot) {
        // Held back behind the flush just read: the same read serves it.
        m_FlushReadState->ProcessRemoteDeactivationState(shared, session);
        return;
    }
    if (const std::shared_ptr<Carrier> carrier = GetCarrierByIndex(slot)) {
        if (m_FlushReadPending) {
            // A read per flush would let a partner that flushes faster than the connection
            // answers keep its other commands held for ever.
            m_Session.HoldBack(command, CarrierType::Router);
            return;
        }
        // The capture waits for the connection's strand; the partner's later commands wait for it.
        m_FlushReadPending = true;
        m_Session.HoldReceivedCommands();
        carrier->CaptureReceiptState(
            WrapState([this, slot, shared, session](const std::shared_ptr<CarrierDeactivationState>& state) {
                m_FlushReadPending = false;
                if (state) {
                    ShareReceipt(slot, *state);
                    m_FlushReadState = state;
                    m_FlushReadSlot = slot;
                    // A handler that throws must not keep the held commands from going on.
                    try {
                        state->ProcessRemoteDeactivationState(shared, session);
                    } catch (const std::exception& e) {
                        RD_LOG_LIMITED(m_FlushLog, L"flush read failed", Error,
                                       boost::wformat(L"CarrierContainer[%1%]::ProcessRemoteDeactivationState: %2%") %
                                           InstanceId() % rdhelper::Utf8ToWString(e.what()));
                    }
                }
                session->ReleaseReceivedCommands();
                m_FlushReadState.reset();
            }));
        return;
    }
    RD_LOG_LIMITED(m_FlushLog, L"no carrier deactivation state", Warning,
                   boost::wformat(L"CarrierContainer[%1%]::ProcessRemoteDeactivationState: no carrier deactivation "
                                  L"state for carrier '%2%'") %
                       InstanceId() % rdhelper::CarrierTypeName(type));
}

void CarrierContainer::ShareReceipt(uint32_t slot, CarrierDeactivationState& state)
{
    std::lock_guard held(m_Lock);
    if (m_Receipts[slot])
        state.ShareReceiptOf(*m_Receipts[slot]);
    else
        m_Receipts[slot] = state.MakeReceiptHolder();
}

// Usage figures

uint32_t CarrierContainer::GetActiveSeconds(CarrierType type) const
{
    const uint32_t slot = SlotOf(int(type));
    if (slot >= kSlotCount)
        return 0;
    std::lock_guard held(m_Lock);
    return m_Carriers[slot] ? m_Carriers[slot]->GetActiveTime() : m_SlotActiveSeconds[slot];
}

std::optional<uint32_t> CarrierContainer::GetTransportKindByUsage(uint32_t selector) const
{
    const bool udpLonger = GetActiveSeconds(CarrierType::Router) < GetActiveSeconds(CarrierType::UdpToPartner);
    const bool pickUdp = selector == kSelectorActive ? udpLonger : !udpLonger;
    const uint32_t slot = pickUdp ? kUdpToPartner : kRouter;
    if (const std::shared_ptr<Carrier> carrier = GetCarrierByIndex(slot))
        return carrier->GetTransportKind();
    if (const std::shared_ptr<CarrierDeactivationState> state = GetDeactivationState(slot))
        return state->GetTransportKind();
    return std::nullopt;
}

uint32_t CarrierContainer::GetReestablishCount() const
{
    std::lock_guard held(m_Lock);
    return m_Reestablish[kUdpToPartner].reestablishCount;
}

int CarrierContainer::GetUdpToRouterState() const
{
    if (GetCarrierByIndex(kUdpToRouter))
        return 2;
    const std::shared_ptr<CarrierDeactivationState> state = GetDeactivationState(kUdpToRouter);
    if (!state)
        return 0;
    return state->GetReestablishMarker() == 1 ? 1 : 2;
}

} // namespace rdasiolib
