// Asks a session again and again, with growing pauses, for a new carrier of a type whose UDP
// carrier was lost with its heartbeat, while that slot stays empty. The carrier container makes
// one per slot when such a carrier is removed and destroys it when the slot is filled again.
#pragma once

#include "core/CCommandType.h"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace rdasiolib {

class CarrierDeactivationState;
class RemoteSession;

class CarrierReestablishTimer {
public:
    // Attempts beyond this arm no wait; a slot gets timers only while its count is at most this.
    static constexpr uint32_t kLastAttempt = 3;
    // The wait before attempt n is n * kAttemptStep + kFirstWait.
    static constexpr std::chrono::seconds kAttemptStep{120};
    static constexpr std::chrono::seconds kFirstWait{30};

    // A started timer, or none unless the transport setting "ReestablishCarrier" is on, the count
    // is at most kLastAttempt and the state says the carrier lost its heartbeat with its
    // deactivation flag set.
    static std::unique_ptr<CarrierReestablishTimer> Create(uint32_t count,
                                                           const std::shared_ptr<CarrierDeactivationState>& state,
                                                           rdhelper::CarrierType type, RemoteSession& session);

    CarrierReestablishTimer(uint32_t count, rdhelper::CarrierType type, RemoteSession& session);
    // Cancels the wait.
    ~CarrierReestablishTimer();
    CarrierReestablishTimer(const CarrierReestablishTimer&) = delete;
    CarrierReestablishTimer& operator=(const CarrierReestablishTimer&) = delete;

    void Start();
    void Cancel();

private:
    struct Core;
    static void Arm(const std::shared_ptr<Core>& core);
    static void Expired(const std::shared_ptr<Core>& core, const boost::system::error_code& error);

    // Shared with the pending wait, which must not outlive it unnoticed.
    std::shared_ptr<Core> m_Core;
};

} // namespace rdasiolib
