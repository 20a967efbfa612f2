#include "network/BandwidthTest.h"

#include "core/BCommand.h"
#include "core/BandwidthTestResult.h"
#include "core/CCapacityTest.h"
#include "core/CException.h"
#include "core/CRoundTripTimeTest.h"
#include "core/Logging.h"
#include "network/CClientBandwidthEstimator.h"
#include "network/CarrierControl.h"
#include "network/RDSessionInformation.h"
#include "transport/Carrier.h"

namespace rdnetwork {

void BandwidthTest::Received_RouterBandwidthResults(const rdhelper::BCommand& command)
{
    CarrierControl* control = m_Session.CarrierControlMember.get();
    if (!control)
        return;
    const int32_t carrierType = control->GetActiveCarrierType();
    const auto carrier = control->GetCarrier(static_cast<int32_t>(rdhelper::CarrierType::Router));
    if (!carrier)
        return;
    const std::pair<uint32_t, uint8_t> lists[] = {{rdhelper::CCapacityTest::TestId, kParamCapacityResults},
                                                  {rdhelper::CRoundTripTimeTest::TestId, kParamRoundTripResults}};
    try {
        for (const auto& [type, param] : lists) {
            const auto results = command.GetParamVector(param, rdhelper::TestResultRecordFromBytes).value;
            auto* estimator = dynamic_cast<CClientBandwidthEstimator*>(carrier->GetBandwidthEstimator());
            if (!estimator || results.empty())
                continue;
            estimator->UpdateRouterResults(type, results);
            if (carrierType == static_cast<int32_t>(rdhelper::CarrierType::Router))
                estimator->ReportResults(type);
        }
    } catch (const rdhelper::CException& e) {
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
            rdhelper::LogException(L"BandwidthTest::Received_RouterBandwidthResults exception when parsing results:", e);
    }
}

} // namespace rdnetwork
