// The link-quality estimator of one carrier of a network session. It sends the probes of its
// capacity and round-trip tests over the carrier and logs when an estimate changes. Towards the
// router it merges its own results with what the router measured towards the other participants:
// the capacity to a participant is the narrower of the two legs, the round trip the sum of both.
// The session's bandwidth-test record keeps the worst figure over all participants, and the GUI
// process gets the per-participant estimates. Carrier and session are held weakly: without them
// results are still collected, but nothing is sent or reported.
#pragma once

#include "core/BandwidthTestResult.h"
#include "core/CBandwidthEstimator.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rdasiolib {
class Carrier;
}

namespace rdnetwork {

class RDSessionInformation;

class CClientBandwidthEstimator : public rdhelper::CBandwidthEstimator {
public:
    // The session-control command to the GUI process with the estimates of one test type.
    static constexpr uint8_t kEstimatesCommandType = 22;
    static constexpr uint8_t kParamSessionID = 252;
    static constexpr uint8_t kParamTestType = 1;
    static constexpr uint8_t kParamEstimates = 2;
    static constexpr uint32_t kEstimatesProcessTypes = 6;

    CClientBandwidthEstimator(const std::shared_ptr<rdasiolib::Carrier>& carrier,
                              const std::weak_ptr<RDSessionInformation>& session);

    // The base's handling; a packet that arrives before the tests run starts them.
    bool ProcessTestPacket(const rdhelper::CCommand& packet) override;
    // Dropped once the carrier has gone.
    void SendTestPacket(const rdhelper::CCommand& packet) override;
    void SendTestPackets(const std::vector<rdhelper::CCommand>& packets) override;
    // Logs a change, keeps the result and, while its carrier is the one the session uses,
    // reports the estimates of that type.
    void ReportTestResult(const rdhelper::BandwidthTestResult& result) override;

    // The router's latest results of a test type, replacing those it sent before; each change
    // towards a participant is logged.
    void UpdateRouterResults(uint32_t type, const std::vector<rdhelper::ClientBandwidthResult>& results);
    // The per-participant estimates of a type to the session's bandwidth-test record and GUI process.
    void ReportResults(uint32_t type);

private:
    // Level 100 when a settled reliability changes, level 70 when only the value does.
    static void LogChange(const std::wstring& target, const rdhelper::BandwidthTestResult& before,
                          const rdhelper::BandwidthTestResult& after, int32_t carrierType);
    int32_t CarrierTypeNumber() const;
    std::vector<rdhelper::ClientBandwidthResult> BuildEstimates(uint32_t type, const rdasiolib::Carrier& carrier,
                                                                const RDSessionInformation& session) const;

    const std::weak_ptr<rdasiolib::Carrier> m_Carrier;
    const std::weak_ptr<RDSessionInformation> m_Session;
    // By test type. Carrier and router reports both arrive on the network's one I/O thread.
    std::map<uint32_t, rdhelper::BandwidthTestResult> m_OwnResults;
    std::map<uint32_t, std::vector<rdhelper::ClientBandwidthResult>> m_RouterResults;
};

// The estimator a carrier of the session asks for, with its capacity and round-trip tests.
std::unique_ptr<CClientBandwidthEstimator> CreateClientBandwidthEstimator(
    const std::shared_ptr<rdasiolib::Carrier>& carrier, uint16_t packetSize, uint16_t packetOverhead,
    const std::weak_ptr<RDSessionInformation>& session);

} // namespace rdnetwork
