#include "network/RDSessionInformation.h"

#include "core/BCommand.h"
#include "core/BandwidthTestResult.h"
#include "core/CCapacityTest.h"
#include "core/CException.h"
#include "core/CRoundTripTimeTest.h"
#include "core/Logging.h"
#include "network/CClientBandwidthEstimator.h"
#include "network/CInterProcessNetwork.h"
#include "network/NetworkSingletons.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

namespace rdnetwork {

// BandwidthTest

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

// SessionControl

void SessionControl::EndSession(uint32_t reason)
{
    m_EndedLocally = true;
    // An ended transport session reports its own end; the end report itself belongs to the
    // incoming-session control.
    if (const auto transport = m_Session.RemoteSession.lock(); transport && !transport->IsEnded())
        transport->Disconnect(reason);
}

// IPCHandler

bool IPCHandler::SendCommand(rdhelper::BCommand& command, uint32_t processTypeMask, bool noQueue)
{
    const auto network = InterProcessNetworkInstance.Get();
    if (!network)
        return false;
    command.SetParamU32(252, m_Session.RDSessionID);
    const uint32_t mask = processTypeMask != 0 ? processTypeMask : m_Session.Direction;
    return network->SendBCommand(command, mask, m_Session.OSSessionID, noQueue);
}

// RDSessionInfoInitializer

void RDSessionInfoInitializer::CreateMembers(RDSessionInformation& session)
{
    if (!session.BandwidthTestMember)
        session.BandwidthTestMember = std::make_unique<BandwidthTest>(session);
    if (!session.CarrierControlMember)
        session.CarrierControlMember = std::make_unique<CarrierControl>(session);
    if (!session.SessionControlMember)
        session.SessionControlMember = std::make_unique<SessionControl>(session);
    if (!session.IPCHandlerMember)
        session.IPCHandlerMember = std::make_unique<IPCHandler>(session);
}

void RDSessionInfoInitializer::InitializeMembers(RDSessionInformation& session)
{
    RDSessionInformationMember* const members[] = {session.BandwidthTestMember.get(), session.CarrierControlMember.get(),
                                                   session.SessionControlMember.get(), session.IPCHandlerMember.get()};
    for (RDSessionInformationMember* member : members)
        member->Initialize();
}

} // namespace rdnetwork
