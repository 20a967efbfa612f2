// The carriers of one remote session by slot, one per carrier type, with what each carrier left
// behind when it went; and the resolution of the selectors with which senders name a carrier.
// Embedded in its session. Its lock guards only the slots and is never held while a carrier or
// the session is called.
#pragma once

#include "core/CCommandType.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class Carrier;
class CarrierDeactivationState;
class RemoteSession;

// Raised for a selector of 1000 or more while the container switches carriers.
class CarrierTransistioningException : public std::runtime_error {
public:
    CarrierTransistioningException() : std::runtime_error("carrier switch in progress") {}
};

class CarrierContainer {
public:
    static constexpr uint32_t kSlotCount = 4;
    // Selectors below kSlotCount name the slot of that carrier type.
    static constexpr uint32_t kSelectorActive = 1000;
    // The other one of Router and UdpToPartner.
    static constexpr uint32_t kSelectorOther = 1001;
    // Resolved per command: marked commands to kSelectorUdpToRouter, others to kSelectorActive.
    static constexpr uint32_t kSelectorPerCommand = 1003;
    // The UdpToRouter carrier while the Router carrier is active, else the active carrier.
    static constexpr uint32_t kSelectorUdpToRouter = 1004;

    explicit CarrierContainer(RemoteSession& session);
    ~CarrierContainer();
    CarrierContainer(const CarrierContainer&) = delete;
    CarrierContainer& operator=(const CarrierContainer&) = delete;

    static uint32_t ResolveMarkedSelector(uint32_t selector, const rdhelper::CCommand& command);

    // Puts the carrier into the slot of its type, replacing the one there; a carrier of type None
    // goes to the Router slot.
    void AddCarrier(const std::shared_ptr<Carrier>& carrier);
    // Takes the carrier out of the slot and keeps its state there, then tells the session
    // (CarrierRemoved). Nothing when the slot is empty.
    void RemoveCarrier(rdhelper::CarrierType slot, const std::shared_ptr<CarrierDeactivationState>& state, bool endFlag);

    // Raises CarrierTransistioningException for selectors of 1000 or more during a switch.
    std::shared_ptr<Carrier> GetCarrier(uint32_t selector) const;
    // As GetCarrier, but none during a switch.
    std::shared_ptr<Carrier> FindCarrier(uint32_t selector) const;
    // None for a slot outside 0 to 3.
    std::shared_ptr<Carrier> GetCarrierByIndex(uint32_t slot) const;
    std::shared_ptr<CarrierDeactivationState> GetDeactivationState(uint32_t slot) const;
    std::vector<std::shared_ptr<CarrierDeactivationState>> GetDeactivationStates() const;

    // Present carriers, and those of them that have not begun to end.
    std::vector<std::shared_ptr<Carrier>> GetCarriers() const;
    std::vector<std::shared_ptr<Carrier>> GetLiveCarriers() const;
    bool HasLiveCarrier() const;
    bool IsCarrierLive(rdhelper::CarrierType slot) const;

    rdhelper::CarrierType GetActiveCarrierType() const;
    bool IsTransitioning() const;
    // Entered and left by the carrier switch.
    void SetTransitioning(bool transitioning);
    void CancelTimers();

private:
    std::shared_ptr<Carrier> Resolve(uint32_t selector) const;
    static uint32_t SlotOf(rdhelper::CarrierType type) { return static_cast<uint32_t>(type); }

    RemoteSession& m_Session;
    mutable std::mutex m_Lock;
    std::array<std::shared_ptr<Carrier>, kSlotCount> m_Carriers;
    std::array<std::shared_ptr<CarrierDeactivationState>, kSlotCount> m_States;
    rdhelper::CarrierType m_Active = rdhelper::CarrierType::Router;
    bool m_Transitioning = false;
};

} // namespace rdasiolib
