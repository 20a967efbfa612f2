#include "transport/CarrierContainer.h"

#include "core/CCommand.h"
#include "transport/Carrier.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/RemoteSession.h"

namespace rdasiolib {

using rdhelper::CarrierType;

CarrierContainer::CarrierContainer(RemoteSession& session) : m_Session(session) {}

CarrierContainer::~CarrierContainer() = default;

uint32_t CarrierContainer::ResolveMarkedSelector(uint32_t selector, const rdhelper::CCommand& command)
{
    if (selector != kSelectorPerCommand)
        return selector;
    return command.IsSwitchMarked() ? kSelectorUdpToRouter : kSelectorActive;
}

void CarrierContainer::AddCarrier(const std::shared_ptr<Carrier>& carrier)
{
    if (!carrier)
        return;
    CarrierType type = carrier->GetCarrierKind();
    if (type == CarrierType::None)
        type = CarrierType::Router;
    const uint32_t slot = SlotOf(type);
    if (slot >= kSlotCount)
        return;
    std::lock_guard held(m_Lock);
    m_Carriers[slot] = carrier;
}

void CarrierContainer::RemoveCarrier(CarrierType slot, const std::shared_ptr<CarrierDeactivationState>& state,
                                     bool endFlag)
{
    const uint32_t index = SlotOf(slot == CarrierType::None ? CarrierType::Router : slot);
    if (index >= kSlotCount)
        return;
    std::shared_ptr<Carrier> removed;
    {
        std::lock_guard held(m_Lock);
        removed = std::move(m_Carriers[index]);
        m_Carriers[index].reset();
        if (removed && state)
            m_States[index] = state;
    }
    if (removed)
        m_Session.CarrierRemoved(removed, endFlag);
}

std::shared_ptr<Carrier> CarrierContainer::GetCarrier(uint32_t selector) const
{
    std::lock_guard held(m_Lock);
    if (m_Transitioning && selector >= kSelectorActive)
        throw CarrierTransistioningException();
    return Resolve(selector);
}

std::shared_ptr<Carrier> CarrierContainer::FindCarrier(uint32_t selector) const
{
    std::lock_guard held(m_Lock);
    if (m_Transitioning && selector >= kSelectorActive)
        return nullptr;
    return Resolve(selector);
}

std::shared_ptr<Carrier> CarrierContainer::Resolve(uint32_t selector) const
{
    if (selector < kSlotCount)
        return m_Carriers[selector];
    const std::shared_ptr<Carrier>& router = m_Carriers[SlotOf(CarrierType::Router)];
    const std::shared_ptr<Carrier>& partner = m_Carriers[SlotOf(CarrierType::UdpToPartner)];
    switch (selector) {
    case kSelectorActive:
        return m_Carriers[SlotOf(m_Active)];
    case kSelectorOther:
        return m_Active == CarrierType::Router ? partner : m_Active == CarrierType::UdpToPartner ? router : nullptr;
    case kSelectorUdpToRouter:
        if (m_Active != CarrierType::Router)
            return m_Carriers[SlotOf(m_Active)];
        // Until a UdpToRouter carrier exists, its commands go over the Router carrier.
        if (const std::shared_ptr<Carrier>& udp = m_Carriers[SlotOf(CarrierType::UdpToRouter)])
            return udp;
        return router;
    default:
        return nullptr;
    }
}

std::shared_ptr<Carrier> CarrierContainer::GetCarrierByIndex(uint32_t slot) const
{
    std::lock_guard held(m_Lock);
    return slot < kSlotCount ? m_Carriers[slot] : nullptr;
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
    {
        std::lock_guard held(m_Lock);
        for (const auto& carrier : m_Carriers)
            if (carrier)
                present.push_back(carrier);
    }
    return present;
}

std::vector<std::shared_ptr<Carrier>> CarrierContainer::GetLiveCarriers() const
{
    std::vector<std::shared_ptr<Carrier>> live = GetCarriers();
    std::erase_if(live, [](const std::shared_ptr<Carrier>& carrier) { return carrier->IsEnding(); });
    return live;
}

bool CarrierContainer::HasLiveCarrier() const { return !GetLiveCarriers().empty(); }

bool CarrierContainer::IsCarrierLive(CarrierType slot) const
{
    const std::shared_ptr<Carrier> carrier = GetCarrierByIndex(SlotOf(slot));
    return carrier && !carrier->IsEnding();
}

CarrierType CarrierContainer::GetActiveCarrierType() const
{
    std::lock_guard held(m_Lock);
    return m_Active;
}

bool CarrierContainer::IsTransitioning() const
{
    std::lock_guard held(m_Lock);
    return m_Transitioning;
}

void CarrierContainer::SetTransitioning(bool transitioning)
{
    std::lock_guard held(m_Lock);
    m_Transitioning = transitioning;
}

void CarrierContainer::CancelTimers() {}

} // namespace rdasiolib
