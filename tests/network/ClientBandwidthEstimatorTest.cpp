#include "network/CClientBandwidthEstimator.h"
#include "network/NetworkSingletons.h"
#include "network/BandwidthTest.h"
#include "network/IPCHandler.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"

#include "core/BCommand.h"
#include "core/BandwidthProbeRecord.h"
#include "core/CCommandType.h"
#include "support/FakeCarrier.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/StrandWork.h"

#include <gtest/gtest.h>

#include <optional>

using rdhelper::BandwidthTestResult;
using rdhelper::CarrierType;
using rdhelper::ClientBandwidthResult;
using rdnetwork::CClientBandwidthEstimator;

namespace {

constexpr uint32_t kSessionID = 4711;
constexpr uint32_t kEstimatorOwnID = 100;
constexpr int32_t kOSSession = 3;

class EstimatorCarrier : public rdtest::FakeCarrier {
public:
    EstimatorCarrier(std::shared_ptr<rdtest::FakeRemoteSession> session, rdhelper::CarrierType kind)
        : FakeCarrier(std::move(session)), m_Kind(kind)
    {
    }
    rdhelper::CarrierType GetCarrierKind() const override { return m_Kind; }

private:
    rdhelper::CarrierType m_Kind;
};

std::vector<ClientBandwidthResult> DecodeEstimates(const rdhelper::BCommand& command)
{
    return command.GetParamVector(CClientBandwidthEstimator::kParamEstimates, rdhelper::TestResultRecordFromBytes)
        .value;
}

// A session record with its transport session, on which the Router carrier is the one in use, and
// an IPC link that records what goes to the GUI process.
class ClientBandwidthEstimatorTest : public testing::Test {
protected:
    ClientBandwidthEstimatorTest()
    {
        rdnetwork::InterProcessNetworkInstance.Set(processes);
        record->OwnID = kEstimatorOwnID;
        record->PartnerID = 200;
        record->OSSessionID = kOSSession;
        record->RemoteSession = transport;
    }
    ~ClientBandwidthEstimatorTest() override { rdnetwork::InterProcessNetworkInstance.Reset(); }

    CClientBandwidthEstimator& Make(CarrierType kind = CarrierType::Router)
    {
        carrier = std::make_shared<EstimatorCarrier>(transport, kind);
        transport->m_Carrier = carrier;
        estimator = rdnetwork::CreateClientBandwidthEstimator(carrier, 1400, 5, record);
        return *estimator;
    }

    std::vector<rdtest::RecordingInterProcessNetwork::Sent> Sent() const { return processes->SentCommands(); }
    std::optional<rdtest::RecordingInterProcessNetwork::Sent> LastSent() const
    {
        const auto sent = Sent();
        return sent.empty() ? std::nullopt : std::optional(sent.back());
    }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log;
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> processes = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> record = registry.CreateSession(kSessionID);
    std::shared_ptr<rdtest::FakeRemoteSession> transport = std::make_shared<rdtest::FakeRemoteSession>(
        rdasiolib::RemoteSession::Dir_Outgoing, rdasiolib::RemoteSession::SessionType_Unknown);
    std::shared_ptr<EstimatorCarrier> carrier;
    std::unique_ptr<CClientBandwidthEstimator> estimator;
};

TEST_F(ClientBandwidthEstimatorTest, LogsAChangedValueVerboseAndAChangedSettledReliabilityAsInfo)
{
    CClientBandwidthEstimator& estimator = Make();
    const std::string first = "+  Estimated RTT to Router: 40 ms, Reliability: 1, Carrier: 1";
    const std::string settled = "   Estimated RTT to Router: 40 ms, Reliability: 2, Carrier: 1";

    // After no result the old reliability is 0: only the changed value counts.
    estimator.ReportTestResult({2, 40000, 1});
    EXPECT_EQ(Logged(first), 1);
    estimator.ReportTestResult({2, 40999, 2});
    EXPECT_EQ(Logged(settled), 1);
    estimator.ReportTestResult({2, 40999, 2});
    EXPECT_EQ(Logged("Estimated RTT"), 2) << "an unchanged result is not logged";

    estimator.ReportTestResult({1, 2000, 0});
    EXPECT_EQ(Logged("+  Estimated Bandwidth Capacity to Router: 2000 kbit/s, Reliability: 0, Carrier: 1"), 1);
    estimator.ReportTestResult({3, 5, 1});
    EXPECT_EQ(Logged("Estimated"), 3) << "other test types are not logged";
}

TEST_F(ClientBandwidthEstimatorTest, MergesOwnResultsWithTheRoutersTowardsEachOtherParticipant)
{
    struct Case {
        const char* name;
        BandwidthTestResult own;
        std::vector<ClientBandwidthResult> router;
        std::vector<ClientBandwidthResult> estimates;
        int32_t capacity;
        uint32_t latency;
    };
    const Case cases[] = {
        {"capacity: the narrower leg",
         {1, 2000, 2},
         {{11, {1, 5000, 3}}, {12, {1, 800, 1}}},
         {{11, {1, 2000, 2}}, {12, {1, 800, 1}}},
         800,
         0},
        {"round trip: the sum of both legs",
         {2, 30000, 2},
         {{11, {2, 20000, 2}}, {12, {2, 50000, 3}}},
         {{11, {2, 50000, 2}}, {12, {2, 80000, 2}}},
         0,
         80000},
        {"the own ID is left out",
         {2, 30000, 1},
         {{kEstimatorOwnID, {2, 900000, 1}}, {12, {2, 1000, 1}}},
         {{12, {2, 31000, 1}}},
         0,
         31000},
        {"a negative reliability is the smaller one",
         {1, 2000, 2},
         {{11, {1, 3000, 0xFFFFFFFF}}},
         {{11, {1, 2000, 0xFFFFFFFF}}},
         2000,
         0},
        {"a huge leg saturates instead of wrapping",
         {2, 30000, 1},
         {{11, {2, 0xFFFFFFF0, 1}}},
         {{11, {2, 0xFFFFFFFF, 1}}},
         0,
         0xFFFFFFFF},
        {"a capacity beyond the record's signed figure is the largest it holds",
         {1, 0xFFFFFFF0, 2},
         {{11, {1, 0xFFFFFFF8, 2}}},
         {{11, {1, 0xFFFFFFF0, 2}}},
         0x7FFFFFFF,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record->BandwidthTestMember->SetEstimatedCapacity(0);
        record->BandwidthTestMember->SetLatency(0);
        CClientBandwidthEstimator& estimator = Make();
        estimator.UpdateRouterResults(c.own.testId, c.router);
        estimator.ReportTestResult(c.own);

        const auto sent = LastSent();
        ASSERT_TRUE(sent);
        EXPECT_EQ(DecodeEstimates(sent->command), c.estimates);
        EXPECT_EQ(sent->command.GetParamU32(CClientBandwidthEstimator::kParamTestType).value, c.own.testId);
        EXPECT_EQ(record->BandwidthTestMember->GetEstimatedCapacity(), c.capacity);
        EXPECT_EQ(record->BandwidthTestMember->GetLatency(), c.latency);
    }
}

TEST_F(ClientBandwidthEstimatorTest, TheEstimatesGoToTheGuiAsASessionControlCommand)
{
    CClientBandwidthEstimator& estimator = Make();
    estimator.UpdateRouterResults(1, {{0x0A0B0C0D, {1, 0x7FFFFFFF, 3}}});
    estimator.ReportTestResult({1, 0x01020304, 2});

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto& [command, mask, session, noQueue] = sent[0];
    EXPECT_EQ(command.GetType(), 22);
    EXPECT_EQ(command.GetParamU8(254).value, rdhelper::BCommand::ClassSessionControl);
    EXPECT_EQ(command.GetParamU32(252).length, 4u);
    EXPECT_EQ(command.GetParamU32(252).value, kSessionID);
    EXPECT_EQ(command.GetParamU32(1).length, 4u);
    EXPECT_EQ(command.GetParamU32(1).value, 1u);
    EXPECT_EQ(rdtest::ToHex(command.GetParam(2)), rdtest::NormalHex("10000000 0d0c0b0a 01000000 04030201 02000000"));
    EXPECT_EQ(mask, 6u);
    EXPECT_EQ(session, kOSSession);
    EXPECT_TRUE(noQueue);
}

TEST_F(ClientBandwidthEstimatorTest, TheRoutersResultsAreLoggedPerParticipantAndReplacedWholesale)
{
    CClientBandwidthEstimator& estimator = Make();
    estimator.UpdateRouterResults(2, {{11, {2, 20000, 1}}, {12, {2, 7000, 1}}});
    EXPECT_EQ(Logged("+  Estimated RTT to 11: 20 ms, Reliability: 1, Carrier: 1"), 1);
    EXPECT_EQ(Logged("+  Estimated RTT to 12: 7 ms, Reliability: 1, Carrier: 1"), 1);
    // Compared with the same participant's last record, and a new participant with none.
    estimator.UpdateRouterResults(2, {{12, {2, 7000, 3}}, {3000000000u, {2, 1000, 1}}});
    EXPECT_EQ(Logged("   Estimated RTT to 12: 7 ms, Reliability: 3, Carrier: 1"), 1);
    EXPECT_EQ(Logged("Estimated RTT to 3000000000: 1 ms"), 1);
    EXPECT_EQ(Logged("Estimated RTT"), 4);

    estimator.ReportTestResult({2, 1000, 1});
    const auto sent = LastSent();
    ASSERT_TRUE(sent);
    EXPECT_EQ(DecodeEstimates(sent->command),
              (std::vector<ClientBandwidthResult>{{12, {2, 8000, 1}}, {3000000000u, {2, 2000, 1}}}));
}

TEST_F(ClientBandwidthEstimatorTest, ADirectCarrierToThePartnerReportsItsOwnResultForThePartner)
{
    CClientBandwidthEstimator& estimator = Make(CarrierType::UdpToPartner);
    estimator.UpdateRouterResults(2, {{11, {2, 20000, 1}}});
    estimator.ReportTestResult({2, 30000, 1});
    EXPECT_EQ(Logged("+  Estimated RTT to 200: 30 ms, Reliability: 1, Carrier: 2"), 1);
    EXPECT_TRUE(Sent().empty()) << "the session uses its Router carrier";

    record->DialledPartnerID = 300;
    estimator.ReportTestResult({2, 31000, 1});
    EXPECT_EQ(Logged("+  Estimated RTT to 300: 31 ms, Reliability: 1, Carrier: 2"), 1);

    estimator.ReportResults(2);
    const auto sent = LastSent();
    ASSERT_TRUE(sent);
    EXPECT_EQ(DecodeEstimates(sent->command), (std::vector<ClientBandwidthResult>{{300, {2, 31000, 1}}}));
    EXPECT_EQ(record->BandwidthTestMember->GetLatency(), 31000u);
}

TEST_F(ClientBandwidthEstimatorTest, NothingGoesOutWithoutSessionIDSessionOrCarrier)
{
    CClientBandwidthEstimator& estimator = Make();
    estimator.UpdateRouterResults(1, {{11, {1, 5000, 1}}});

    record->RDSessionID = 0;
    estimator.ReportTestResult({1, 2000, 1});
    EXPECT_EQ(Logged("Estimated Bandwidth Capacity to Router: 2000 kbit/s"), 1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(record->BandwidthTestMember->GetEstimatedCapacity(), 0);

    // The result was kept: once the session has its ID it is reported.
    record->RDSessionID = kSessionID;
    estimator.ReportResults(1);
    ASSERT_EQ(Sent().size(), 1u);

    std::weak_ptr<rdnetwork::RDSessionInformation> gone = record;
    record.reset();
    ASSERT_TRUE(gone.expired());
    estimator.ReportTestResult({1, 1000, 1});
    estimator.ReportResults(1);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Logged("Estimated Bandwidth Capacity"), 2) << "no target without the session";
}

TEST_F(ClientBandwidthEstimatorTest, AProbeStartsTheTestsAndTheAnswerLeavesThroughTheCarrier)
{
    CClientBandwidthEstimator& estimator = Make();
    ASSERT_FALSE(estimator.IsStarted());
    rdhelper::BandwidthProbeRecord probe;
    probe.testId = rdhelper::BandwidthProbeRecord::TestIdRoundTrip;
    EXPECT_FALSE(estimator.ProcessTestPacket(probe.ToCommand()));
    EXPECT_TRUE(estimator.IsStarted());
    ASSERT_TRUE(carrier->WaitForSent(1));
    EXPECT_EQ(carrier->SentTypes()[0], rdhelper::CMD_BANDWIDTH_TEST);

    // Without the carrier the answer is dropped.
    transport->m_Carrier.reset();
    carrier.reset();
    EXPECT_FALSE(estimator.ProcessTestPacket(probe.ToCommand()));
}

TEST_F(ClientBandwidthEstimatorTest, TheRoutersResultsCommandReachesTheRouterCarriersEstimator)
{
    Make();
    std::weak_ptr<rdnetwork::RDSessionInformation> weak = record;
    carrier->SetupBandwidthEstimator([weak](const std::shared_ptr<rdasiolib::Carrier>& c, uint16_t size, uint16_t overhead) {
        return rdnetwork::CreateClientBandwidthEstimator(c, size, overhead, weak);
    });
    rdtest::SettleStrand(transport->GetStrand());
    ASSERT_NE(carrier->GetBandwidthEstimator(), nullptr);
    auto& owned = dynamic_cast<CClientBandwidthEstimator&>(*carrier->GetBandwidthEstimator());
    owned.ReportTestResult({1, 2000, 2});
    ASSERT_TRUE(Sent().empty()) << "no router results yet";

    rdhelper::BCommand results(9);
    const std::vector<ClientBandwidthResult> capacities{{11, {1, 5000, 3}}, {12, {1, 800, 1}}};
    results.AddParamVector(rdnetwork::BandwidthTest::kParamCapacityResults, capacities, rdhelper::TestResultRecordToBytes);
    // The round-trip list's element claims more bytes than there are.
    results.SetParamBuffer(rdnetwork::BandwidthTest::kParamRoundTripResults, rdtest::TupleFromHex("20000000 0102"));
    record->BandwidthTestMember->Received_RouterBandwidthResults(results);

    const auto sent = LastSent();
    ASSERT_TRUE(sent);
    EXPECT_EQ(DecodeEstimates(sent->command), (std::vector<ClientBandwidthResult>{{11, {1, 2000, 2}}, {12, {1, 800, 1}}}));
    EXPECT_EQ(record->BandwidthTestMember->GetEstimatedCapacity(), 800);
    EXPECT_EQ(Logged("!! BandwidthTest::Received_RouterBandwidthResults exception when parsing results:"), 1);
}

} // namespace
