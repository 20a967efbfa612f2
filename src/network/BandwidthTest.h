// The session's figures towards the router network: the router's results go to the estimator of
// the session's Router carrier, which stores the worst capacity and latency back here.
#pragma once

#include "network/RDSessionInformationMember.h"

#include <atomic>
#include <cstdint>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class RDSessionInformation;

class BandwidthTest : public RDSessionInformationMember {
public:
    static constexpr uint8_t kParamCapacityResults = 100;
    static constexpr uint8_t kParamRoundTripResults = 102;

    explicit BandwidthTest(RDSessionInformation& session) : m_Session(session) {}

    // The router's results command: each list goes to the Router carrier's estimator, which
    // evaluates it at once while that carrier is the one in use. A malformed list is logged; a
    // list handed over before it stays handed over.
    void Received_RouterBandwidthResults(const rdhelper::BCommand& command);

    // kbit/s; 0 or less: not measured.
    void SetEstimatedCapacity(int32_t kbits) { m_EstimatedCapacity = kbits; }
    int32_t GetEstimatedCapacity() const { return m_EstimatedCapacity; }
    // Microseconds; 0: not measured.
    void SetLatency(uint32_t microseconds) { m_Latency = microseconds; }
    uint32_t GetLatency() const { return m_Latency; }

private:
    RDSessionInformation& m_Session;
    std::atomic<uint32_t> m_Latency{0};
    std::atomic<int32_t> m_EstimatedCapacity{0};
};

} // namespace rdnetwork
