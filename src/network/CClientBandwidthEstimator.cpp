#include "network/CClientBandwidthEstimator.h"

#include "core/BCommand.h"
#include "core/CCapacityTest.h"
#include "core/CCommand.h"
#include "core/CRoundTripTimeTest.h"
#include "core/Logging.h"
#include "network/BandwidthTest.h"
#include "network/IPCHandler.h"
#include "network/RDSessionInformation.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace rdnetwork {

using rdhelper::BandwidthTestResult;
using rdhelper::CarrierType;
using rdhelper::ClientBandwidthResult;

namespace {

constexpr uint32_t kCapacity = rdhelper::CCapacityTest::TestId;
constexpr uint32_t kRoundTrip = rdhelper::CRoundTripTimeTest::TestId;

int32_t Reliability(const BandwidthTestResult& result)
{
    return static_cast<int32_t>(result.confidence);
}

uint32_t PartnerIDOf(const RDSessionInformation& session)
{
    return session.KnownPartnerID();
}

// Client IDs are unsigned; a signed text would show the larger ones as negative.
std::wstring IDText(uint32_t id)
{
    return std::to_wstring(id);
}

ClientBandwidthResult Merge(uint32_t type, const BandwidthTestResult& own, const ClientBandwidthResult& router)
{
    ClientBandwidthResult merged = router;
    if (type == kCapacity) {
        merged.result.value = std::min(own.value, router.result.value);
    } else {
        // Saturates rather than wrapping a huge leg into a short round trip.
        const uint64_t sum = uint64_t(own.value) + router.result.value;
        merged.result.value = uint32_t(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
    }
    merged.result.confidence = static_cast<uint32_t>(std::min(Reliability(own), Reliability(router.result)));
    return merged;
}

bool ByValue(const ClientBandwidthResult& a, const ClientBandwidthResult& b)
{
    return a.result.value < b.result.value;
}

} // namespace

CClientBandwidthEstimator::CClientBandwidthEstimator(const std::shared_ptr<rdasiolib::Carrier>& carrier,
                                                     const std::weak_ptr<RDSessionInformation>& session)
    : m_Carrier(carrier), m_Session(session)
{
}

std::unique_ptr<CClientBandwidthEstimator> CreateClientBandwidthEstimator(
    const std::shared_ptr<rdasiolib::Carrier>& carrier, uint16_t packetSize, uint16_t packetOverhead,
    const std::weak_ptr<RDSessionInformation>& session)
{
    auto estimator = std::make_unique<CClientBandwidthEstimator>(carrier, session);
    estimator->AddTest(std::make_unique<rdhelper::CCapacityTest>(*estimator, packetSize, packetOverhead));
    estimator->AddTest(std::make_unique<rdhelper::CRoundTripTimeTest>(*estimator));
    return estimator;
}

bool CClientBandwidthEstimator::ProcessTestPacket(const rdhelper::CCommand& packet)
{
    const bool reply = CBandwidthEstimator::ProcessTestPacket(packet);
    if (!IsStarted())
        Start();
    return reply;
}

void CClientBandwidthEstimator::SendTestPacket(const rdhelper::CCommand& packet)
{
    if (const auto carrier = m_Carrier.lock())
        carrier->SendCmd(packet, {}, {});
}

void CClientBandwidthEstimator::SendTestPackets(const std::vector<rdhelper::CCommand>& packets)
{
    for (const rdhelper::CCommand& packet : packets)
        SendTestPacket(packet);
}

int32_t CClientBandwidthEstimator::CarrierTypeNumber() const
{
    const auto carrier = m_Carrier.lock();
    return carrier ? static_cast<int32_t>(carrier->GetCarrierKind()) : 0;
}

void CClientBandwidthEstimator::LogChange(const std::wstring& target, const BandwidthTestResult& before,
                                          const BandwidthTestResult& after, int32_t carrierType)
{
    int level;
    if (Reliability(before) >= 1 && Reliability(before) != Reliability(after))
        level = rdhelper::LogLevel::Info;
    else if (before.value != after.value)
        level = rdhelper::LogLevel::Verbose;
    else
        return;
    if (rdhelper::GetLogLevel() > level)
        return;
    if (after.testId == kRoundTrip)
        rdhelper::Log(boost::wformat(L"Estimated RTT to %1%: %2% ms, Reliability: %3%, Carrier: %4%") % target %
                          (after.value / 1000) % Reliability(after) % carrierType,
                      level);
    else if (after.testId == kCapacity)
        rdhelper::Log(boost::wformat(L"Estimated Bandwidth Capacity to %1%: %2% kbit/s, Reliability: %3%, Carrier: %4%") %
                          target % after.value % Reliability(after) % carrierType,
                      level);
}

void CClientBandwidthEstimator::ReportTestResult(const BandwidthTestResult& result)
{
    const auto carrier = m_Carrier.lock();
    const auto session = m_Session.lock();
    if (carrier && session) {
        const CarrierType kind = carrier->GetCarrierKind();
        const auto previous = m_OwnResults.find(result.testId);
        LogChange(kind == CarrierType::UdpToPartner ? IDText(PartnerIDOf(*session)) : std::wstring(L"Router"),
                  previous != m_OwnResults.end() ? previous->second : BandwidthTestResult{}, result,
                  static_cast<int32_t>(kind));
    }
    m_OwnResults[result.testId] = result;
    if (!carrier)
        return;
    const auto remote = carrier->GetRemoteSession();
    if (remote && remote->GetActiveCarrierType() == static_cast<int>(carrier->GetCarrierKind()))
        ReportResults(result.testId);
}

void CClientBandwidthEstimator::UpdateRouterResults(uint32_t type, const std::vector<ClientBandwidthResult>& results)
{
    std::vector<ClientBandwidthResult>& stored = m_RouterResults[type];
    const int32_t carrierType = CarrierTypeNumber();
    // Looked up once per record: a long list from the router must not cost its square.
    std::unordered_map<uint32_t, BandwidthTestResult> previous;
    previous.reserve(stored.size());
    for (const ClientBandwidthResult& old : stored)
        previous.emplace(old.sourceId, old.result);
    for (const ClientBandwidthResult& record : results) {
        const auto found = previous.find(record.sourceId);
        LogChange(IDText(record.sourceId), found != previous.end() ? found->second : BandwidthTestResult{},
                  record.result, carrierType);
    }
    stored = results;
}

std::vector<ClientBandwidthResult> CClientBandwidthEstimator::BuildEstimates(uint32_t type,
                                                                              const rdasiolib::Carrier& carrier,
                                                                              const RDSessionInformation& session) const
{
    std::vector<ClientBandwidthResult> estimates;
    const auto own = m_OwnResults.find(type);
    if (own == m_OwnResults.end())
        return estimates;
    if (carrier.GetCarrierKind() == CarrierType::UdpToPartner) {
        // The carrier reaches the partner itself: there is no second leg.
        estimates.push_back({PartnerIDOf(session), own->second});
        return estimates;
    }
    const auto router = m_RouterResults.find(type);
    if ((type != kCapacity && type != kRoundTrip) || router == m_RouterResults.end())
        return estimates;
    for (const ClientBandwidthResult& record : router->second)
        if (record.sourceId != session.OwnID)
            estimates.push_back(Merge(type, own->second, record));
    return estimates;
}

void CClientBandwidthEstimator::ReportResults(uint32_t type)
{
    const auto carrier = m_Carrier.lock();
    const auto session = m_Session.lock();
    if (!carrier || !session)
        return;
    const std::vector<ClientBandwidthResult> estimates = BuildEstimates(type, *carrier, *session);
    if (estimates.empty() || session->RDSessionID == 0)
        return;

    // The session keeps the worst figure over all participants.
    if (BandwidthTest* test = session->BandwidthTestMember.get()) {
        if (type == kCapacity)
            // The record keeps a signed figure: a capacity beyond it is the largest it can hold.
            test->SetEstimatedCapacity(static_cast<int32_t>(
                std::min<uint32_t>(std::min_element(estimates.begin(), estimates.end(), ByValue)->result.value,
                                   std::numeric_limits<int32_t>::max())));
        else if (type == kRoundTrip)
            test->SetLatency(std::max_element(estimates.begin(), estimates.end(), ByValue)->result.value);
    }

    rdhelper::BCommand command(kEstimatesCommandType, rdhelper::BCommand::ClassSessionControl);
    command.SetParamU32(kParamSessionID, session->RDSessionID);
    command.SetParamU32(kParamTestType, type);
    command.AddParamVector(kParamEstimates, estimates, rdhelper::TestResultRecordToBytes);
    if (IPCHandler* ipc = session->IPCHandlerMember.get())
        ipc->SendCommand(command, kEstimatesProcessTypes, true);
}

} // namespace rdnetwork
