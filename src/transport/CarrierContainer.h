// The carriers of one remote session by slot, one per carrier type, with what each carrier left
// behind when it went; the resolution of the selectors with which senders name a carrier; and the
// carrier switch that both ends agree on over CMD_CARRIER_SWITCH, handing the unfinished work of
// the carrier given up to the new one. Embedded in its session. Its lock guards only the slots and
// is never held while a carrier or the session is called; the switch runs on the session's strand.
#pragma once

#include "core/CCommandType.h"
#include "core/CException.h"
#include "core/LogRepeatLimiter.h"
#include "ipc/CDeadlineTimer.h"

#include <boost/system/error_code.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class Carrier;
class CarrierDeactivationState;
class CarrierReestablishTimer;
class RemoteSession;

// Raised for a selector of 1000 or more while the container switches carriers.
class CarrierTransistioningException : public rdhelper::CException {
public:
    CarrierTransistioningException() : CException(0, std::string()) {}
};

// The payload of CMD_CARRIER_SWITCH, little-endian: u16 size, two bytes of padding, u32 carrier
// type, u32 state.
struct tCarrierSwitch {
    static constexpr uint32_t kSize = 12;
    uint32_t carrierType = 0;
    uint32_t state = 0;

    std::array<uint8_t, kSize> Encode() const;
    // Reads the first kSize bytes; the size field is not checked.
    static tCarrierSwitch Decode(const uint8_t* bytes);
};

class CarrierContainer {
public:
    using SwitchCompletion = std::function<void(bool)>;
    using RemoveCompletion = std::function<void(const std::shared_ptr<Carrier>&)>;
    enum CarrierSwitchState : uint32_t { Request = 1, Finished = 2, Refused = 3 };

    static constexpr uint32_t kSlotCount = 4;
    // Selectors below kSlotCount name the slot of that carrier type.
    static constexpr uint32_t kSelectorActive = 1000;
    // The UdpToPartner carrier while the Router carrier is active, else the Router carrier.
    static constexpr uint32_t kSelectorOther = 1001;
    // The active type while a switch runs; as a selector it names no carrier.
    static constexpr int kTransitioning = 1002;
    // Resolved per command: marked commands to kSelectorUdpToRouter, others to kSelectorActive.
    static constexpr uint32_t kSelectorPerCommand = 1003;
    // The UdpToRouter carrier while the Router carrier is active, else the active carrier.
    static constexpr uint32_t kSelectorUdpToRouter = 1004;
    // A requested switch that the partner leaves unanswered this long is made anyway.
    static constexpr std::chrono::seconds kSwitchTimeout{10};

    explicit CarrierContainer(RemoteSession& session);
    ~CarrierContainer();
    CarrierContainer(const CarrierContainer&) = delete;
    CarrierContainer& operator=(const CarrierContainer&) = delete;

    static uint32_t ResolveMarkedSelector(uint32_t selector, const rdhelper::CCommand& command);

    // Files the carrier under its kind (None under Router); a slot that is taken keeps its carrier.
    void AddCarrier(const std::shared_ptr<Carrier>& carrier);
    // Takes the carrier out of its slot, keeps the state there and then calls the completion with
    // it. When it is the active carrier and the other one of Router and UdpToPartner is there, the
    // session first switches to that one, which gets the state. Nothing for an empty slot.
    void RemoveCarrier(rdhelper::CarrierType type, const std::shared_ptr<CarrierDeactivationState>& state,
                       RemoveCompletion completion);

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
    int CountLiveCarriers() const;
    bool IsCarrierLive(rdhelper::CarrierType slot) const;

    // A carrier type, or kTransitioning.
    int GetActiveCarrierType() const { return m_ActiveCarrierType.load(); }
    bool IsTransitioning() const { return GetActiveCarrierType() == kTransitioning; }
    // For the senders' tests: enters the switching state and leaves it for the type active before.
    void SetTransitioning(bool transitioning);
    // Switches are then made only to that type; 0 lifts the restriction.
    void SetFixedCarrierType(int type) { m_FixedCarrierType = type; }
    // Cancels the switch time-out and destroys the re-establish timers (their counts stay).
    void CancelTimers();

    // The switch protocol. The entry points post to the session's strand.
    void RequestCarrierSwitch(int type, SwitchCompletion completion);
    void ForceCarrierSwitch(int type, SwitchCompletion completion, std::shared_ptr<CarrierDeactivationState> state);
    // A received CMD_CARRIER_SWITCH payload; shorter than tCarrierSwitch::kSize is ignored.
    void ProcessCarrierSwitch(const uint8_t* payload, uint32_t length);
    // On the strand: a switch to the type made here without asking the partner.
    void SwitchToCarrier(int type, SwitchCompletion completion);
    // On the strand: a legacy partner goes on over UDP; the Router carrier then ends (in order
    // when the flag is set).
    void ProcessDisconnectSwitchToUDP(bool disconnect);
    // On the strand: the partner's deactivation state for the carrier of that type.
    void ProcessRemoteDeactivationState(const rdhelper::CCommand& command, rdhelper::CarrierType type);

    // Usage figures. Seconds count completed active periods only.
    uint32_t GetActiveSeconds(rdhelper::CarrierType type) const;
    // The transport kind of the carrier used longer (kSelectorActive) or shorter (any other).
    std::optional<uint32_t> GetTransportKindByUsage(uint32_t selector) const;
    uint32_t GetReestablishCount() const;
    // 2 with a UdpToRouter carrier or a state it left without losing its heartbeat, 1 when it had
    // lost it, 0 when there was none.
    int GetUdpToRouterState() const;

private:
    struct ReestablishEntry {
        std::unique_ptr<CarrierReestablishTimer> timer;
        uint32_t reestablishCount = 0;
    };

    std::shared_ptr<Carrier> Resolve(uint32_t selector) const;
    std::shared_ptr<Carrier> SlotCarrier(int type) const;
    // The state a carrier left at a switch away from it stays in its slot while it is there; a
    // carrier taken into use again drops it (null).
    void KeepState(const std::shared_ptr<Carrier>& carrier, const std::shared_ptr<CarrierDeactivationState>& state);
    // Gives the state the slot's record of what the partner's flushes delivered.
    void ShareReceipt(uint32_t slot, CarrierDeactivationState& state);
    bool InSlot(const std::shared_ptr<Carrier>& carrier) const;
    void TriggerUdpToRouterCarrier() const;
    // Runs the work on the strand later, or (Wrap) when the returned function is called.
    void Post(std::function<void()> work) const;
    SwitchCompletion WrapSwitch(std::function<void(bool)> work) const;
    std::function<void(const std::shared_ptr<CarrierDeactivationState>&)> WrapState(
        std::function<void(const std::shared_ptr<CarrierDeactivationState>&)> work) const;

    void RemoveCarrierInternal(rdhelper::CarrierType type, const std::shared_ptr<CarrierDeactivationState>& state,
                               const RemoveCompletion& completion);
    void RequestCarrierSwitchInternal(int type, SwitchCompletion completion);
    void SendCarrierSwitch(int type, CarrierSwitchState state);
    void ProcessCarrierSwitchInternal(tCarrierSwitch message);
    void ProcessCarrierSwitchRequest(int type);
    void AnswerCarrierSwitchRequest(bool ok, int type);
    void ProcessCarrierSwitchFinished(int type);
    void ProcessCarrierSwitchRefused();
    void FinishCarrierSwitch(bool ok);
    void ResetCarrierSwitch();
    void ArmSwitchTimer();
    void CarrierSwitchTimeout(const boost::system::error_code& error, uint64_t generation);
    void CompleteCarrierSwitch(int oldType, const std::shared_ptr<Carrier>& oldCarrier,
                               const std::shared_ptr<Carrier>& newCarrier, const SwitchCompletion& completion,
                               const std::shared_ptr<CarrierDeactivationState>& state);
    void ForceCarrierSwitchInternal(int type, SwitchCompletion completion,
                                    std::shared_ptr<CarrierDeactivationState> state);
    void ExecuteCarrierSwitch(SwitchCompletion completion, std::shared_ptr<CarrierDeactivationState> state);
    void CompleteExecutedSwitch(int target, const std::shared_ptr<Carrier>& newCarrier,
                                const SwitchCompletion& completion,
                                const std::shared_ptr<CarrierDeactivationState>& state);
    void FinishDisconnectSwitchToUDP(bool disconnect);
    uint64_t InstanceId() const;

    mutable std::mutex m_Lock;
    std::array<std::shared_ptr<Carrier>, kSlotCount> m_Carriers;
    std::array<std::shared_ptr<CarrierDeactivationState>, kSlotCount> m_States;
    // Per slot, for the carrier in it: a new carrier's partner numbers its packets afresh.
    std::array<std::shared_ptr<CarrierDeactivationState>, kSlotCount> m_Receipts;
    std::array<ReestablishEntry, kSlotCount> m_Reestablish;
    std::array<uint32_t, kSlotCount> m_SlotActiveSeconds{};
    RemoteSession& m_Session;
    // Read without the lock from any thread.
    std::atomic<int> m_ActiveCarrierType{int(rdhelper::CarrierType::Router)};
    std::atomic<int> m_FixedCarrierType{0};
    // The switch this side started and has not finished; on the strand only.
    int m_SwitchTarget = 0;
    SwitchCompletion m_SwitchCompletion;
    rdhelper::CDeadlineTimer m_SwitchTimer;
    // Tells a time-out that was already on its way from the one of the switch now running.
    uint64_t m_SwitchGeneration = 0;
    mutable std::atomic<bool> m_UdpToRouterTriggered{false};
    int m_BeforeTransitioning = int(rdhelper::CarrierType::Router);
    // A partner decides how often the lines about its flush commands come.
    rdhelper::LogRepeatLimiter m_FlushLog;
    // The switch messages' lines: a partner can send them without end.
    rdhelper::LogRepeatLimiter m_SwitchLog;
    // On the strand only. One read of a live carrier's receive position at a time; the flushes
    // that come meanwhile wait with the held commands and are read, as they are handed on, with
    // the state that read returned.
    bool m_FlushReadPending = false;
    std::shared_ptr<CarrierDeactivationState> m_FlushReadState;
    uint32_t m_FlushReadSlot = 0;
};

} // namespace rdasiolib
