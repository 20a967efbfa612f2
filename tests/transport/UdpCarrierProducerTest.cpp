#include "transport/UdpCarrierProducer.h"

#include "core/CBandwidthEstimator.h"
#include "support/Eventually.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/LossyUdpSocket.h"
#include "support/StrandWork.h"
#include "support/TestUdpCarrierProduction.h"
#include "transport/CarrierActivators.h"
#include "transport/CarrierContainer.h"
#include "transport/EmergingUdpConnection.h"
#include "transport/CUdpConnection.h"
#include "transport/RemoteSession.h"
#include "transport/UdpCarrier.h"
#include "transport/UdpStatistics.h"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rdasiolib::CarrierActivator;
using rdasiolib::EmergingUdpConnection;
using rdasiolib::RemoteSession;
using rdasiolib::UdpCarrierProducer;
using rdhelper::CarrierType;
using rdtest::FakeSwitchCarrier;
using rdtest::FakeUdpConnectionSetup;
using rdtest::TestUdpConnectionCreator;

enum class Kind { Default, Supportive, RequestSwitch, Legacy, NoOp };

Kind KindOf(const CarrierActivator& activator, bool* legacyValue = nullptr)
{
    if (activator.target<rdasiolib::SupportiveCarrierActivator>())
        return Kind::Supportive;
    if (activator.target<rdasiolib::RequestSwitchCarrierActivator>())
        return Kind::RequestSwitch;
    if (const auto* legacy = activator.target<rdasiolib::LegacyClientUdpCarrierActivator>()) {
        if (legacyValue)
            *legacyValue = legacy->GetLegacyValue();
        return Kind::Legacy;
    }
    if (activator.target<rdasiolib::DefaultCarrierActivator>())
        return Kind::Default;
    return Kind::NoOp;
}

TEST(UdpCarrierProducerChoice, TheActivatorFollowsTheConnectionTheResultAndTheTypeAskedFor)
{
    rdtest::LogCapture log;
    struct Row {
        bool legacyConnection;
        bool legacyValue;
        CarrierType type;
        int result;
        bool flag;
        Kind expected;
    };
    const std::vector<Row> rows = {
        {true, true, CarrierType::UdpToPartner, 1, true, Kind::Legacy},
        {true, false, CarrierType::UdpToRouter, 0, false, Kind::Legacy},
        {false, false, CarrierType::UdpToRouter, 1, true, Kind::Supportive},
        {false, false, CarrierType::UdpToRouter, 0, false, Kind::Supportive},
        {false, false, CarrierType::UdpToPartner, 1, true, Kind::RequestSwitch},
        {false, false, CarrierType::UdpToPartner, 1, false, Kind::Default},
        {false, false, CarrierType::UdpToPartner, 2, true, Kind::Default},
        {false, false, CarrierType::Router, 1, true, Kind::NoOp},
    };
    for (const Row& row : rows) {
        bool legacyValue = !row.legacyValue;
        const CarrierActivator activator =
            UdpCarrierProducer::ChooseActivator(row.legacyConnection, row.legacyValue, row.type, row.result, row.flag, {});
        EXPECT_EQ(KindOf(activator, &legacyValue), row.expected) << int(row.type) << row.result << row.flag;
        if (row.expected == Kind::Legacy)
            EXPECT_EQ(legacyValue, row.legacyValue);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Requested Carrier is not UdpToPartner or UdpToRouter 1"), 1);
}

TEST(EmergingUdpConnectionTest, ThePartnerFlagsDecideLossControlAndWhetherTheConnectionIsLegacy)
{
    struct Row {
        uint32_t partnerFlags;
        uint32_t detachFlags;
        bool supportsSwitch;
        bool second;
        int lossControl;
        int detachValue;
    };
    const std::vector<Row> rows = {
        {0x800, 0, false, false, 1, 1},
        {0x200 | 0x800, 0, true, false, 1, 1},
        {0x200 | 0x400, 0, true, true, 0, 1},
        // The detach word: bit 15 makes it count, bit 1 is the detach value, bit 0 keeps the switch.
        {0x200, 0x8001, true, false, 0, 0},
        {0x200, 0x8003, true, false, 0, 1},
        {0x200, 0x8000, false, false, 0, 0},
        {0x200, 0x0002, true, false, 0, 1},
    };
    for (const Row& row : rows) {
        const auto setup = std::make_shared<FakeUdpConnectionSetup>();
        EmergingUdpConnection emerging(setup, nullptr);
        ASSERT_NE(setup->consideration, nullptr);
        emerging.ApplyPartnerFlags(row.partnerFlags);
        emerging.DetachPassiveCarrier(row.detachFlags);
        EXPECT_EQ(emerging.SupportsCarrierSwitch(), row.supportsSwitch) << std::hex << row.partnerFlags << row.detachFlags;
        EXPECT_EQ(emerging.HasSecondPartnerFlag(), row.second);
        EXPECT_EQ(setup->lossControlActivations, row.lossControl);
        EXPECT_EQ(emerging.GetDetachValue(), row.detachValue);
        EXPECT_EQ(emerging.TakeConnection(), setup);
        EXPECT_EQ(setup->legacy, !row.supportsSwitch);
    }

    const auto setup = std::make_shared<FakeUdpConnectionSetup>();
    EmergingUdpConnection emerging(setup, nullptr);
    for (const auto& [asked, given] : std::vector<std::pair<uint32_t, uint16_t>>{{100, 448}, {1500, 1008}, {600, 600}}) {
        emerging.SetMaxPayload(asked);
        EXPECT_EQ(setup->maxPayload, given) << asked;
    }
    EXPECT_EQ(emerging.GetConnectionId(), 0x23456789u);
}

// A producer whose carrier is a stand-in: the UDP carrier itself is another part's.
class StandInProducer : public UdpCarrierProducer {
public:
    using UdpCarrierProducer::UdpCarrierProducer;
    std::vector<bool> madeWith;

protected:
    std::shared_ptr<rdasiolib::Carrier> CreateCarrier(const std::shared_ptr<rdasiolib::IUdpConnectionSetup>&,
                                                      bool udpValue) override
    {
        madeWith.push_back(udpValue);
        return std::make_shared<FakeSwitchCarrier>(GetSession(), GetRequestedType());
    }
};

// A session with its Router carrier, whose producer container makes UDP carriers through test
// creators over fake connections.
class UdpCarrierProducerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) {
            return std::make_unique<rdtest::FakeCommandHandler>(made);
        };
        factories.carrierProducerContainer = [this](RemoteSession& made) {
            return std::make_shared<rdtest::TestUdpProducerContainer>(
                made,
                [this](CarrierType) {
                    creator = std::make_shared<TestUdpConnectionCreator>(setup, script);
                    return creator;
                },
                [this](const std::shared_ptr<rdasiolib::Carrier>&, uint16_t size, uint16_t overhead) {
                    estimators.emplace_back(size, overhead);
                    return std::unique_ptr<rdhelper::CBandwidthEstimator>();
                },
                [this](auto&&... arguments) {
                    auto made = std::make_shared<StandInProducer>(arguments...);
                    producers.push_back(made);
                    return made;
                });
        };
        session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        router = std::make_shared<FakeSwitchCarrier>(session, CarrierType::Router);
        session->AddCarrier(router);
    }
    void TearDown() override
    {
        session->GetCarrierContainer().CancelTimers();
        Settle();
    }
    void Settle()
    {
        for (int round = 0; round < 6; ++round) {
            rdtest::SettleStrand(setup->GetStrand());
            rdtest::SettleStrand(session->GetStrand());
        }
    }
    void Request(CarrierType type)
    {
        session->RequestCarrier(type, true);
        Settle();
    }

    rdtest::LogCapture log;
    std::shared_ptr<FakeUdpConnectionSetup> setup = std::make_shared<FakeUdpConnectionSetup>();
    TestUdpConnectionCreator::Script script;
    std::shared_ptr<TestUdpConnectionCreator> creator;
    std::vector<std::shared_ptr<StandInProducer>> producers;
    std::vector<std::pair<uint16_t, uint16_t>> estimators;
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<FakeSwitchCarrier> router;
};

TEST_F(UdpCarrierProducerTest, AWorkingPathToThePartnerBecomesACarrierThePartnerIsAskedToSwitchTo)
{
    Request(CarrierType::UdpToPartner);
    ASSERT_EQ(producers.size(), 1u);
    EXPECT_EQ(creator->starts, 1);
    EXPECT_TRUE(creator->startFlag);
    EXPECT_EQ(producers[0]->madeWith, std::vector<bool>{false});
    const auto udp = std::dynamic_pointer_cast<FakeSwitchCarrier>(session->GetCarrierByIndex(2));
    ASSERT_NE(udp, nullptr);
    EXPECT_FALSE(setup->legacy);
    EXPECT_EQ(setup->lossControlActivations, 1);
    EXPECT_EQ(router->Switches(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, rdasiolib::CarrierContainer::Request}}));
    EXPECT_EQ(udp->m_Activations, 0);
    EXPECT_EQ(estimators.size(), 1u);
    EXPECT_EQ(setup->closes, 0);
    EXPECT_EQ(session->GetActiveCarrierType(), int(CarrierType::Router));
    EXPECT_EQ(setup->adoptedIpv4, 0x7F000001u);
    EXPECT_EQ(setup->adoptedPort, 5938);
}

// A carrier on a connection that takes datagrams from anyone would let a stranger who finds the
// port inject commands: without the partner's endpoint no carrier is made.
TEST_F(UdpCarrierProducerTest, APathWithoutThePartnersEndpointMakesNoCarrier)
{
    script.partnerEndpoint.reset();
    Request(CarrierType::UdpToPartner);
    EXPECT_EQ(session->GetCarrierByIndex(2), nullptr);
    EXPECT_TRUE(producers.back()->madeWith.empty());
    EXPECT_EQ(setup->closes, 1);
    EXPECT_EQ(setup->adoptedPort, 0);
}

TEST_F(UdpCarrierProducerTest, APartnerWithoutCarrierSwitchGetsTheLegacySwitchToUdp)
{
    script.partnerFlags = EmergingUdpConnection::kFlagLossControl;
    script.legacyValue = true;
    Request(CarrierType::UdpToPartner);
    const auto udp = std::dynamic_pointer_cast<FakeSwitchCarrier>(session->GetCarrierByIndex(2));
    ASSERT_NE(udp, nullptr);
    EXPECT_TRUE(setup->legacy);
    EXPECT_EQ(setup->lossControlActivations, 1);
    EXPECT_EQ(udp->m_Activations, 1);
    EXPECT_EQ(session->GetActiveCarrierType(), int(CarrierType::UdpToPartner));
    EXPECT_TRUE(router->Switches().empty());
}

TEST_F(UdpCarrierProducerTest, NoPathMakesNoCarrierAndClosesTheConnection)
{
    for (const bool abort : {false, true}) {
        script.abort = abort;
        script.result = 0;
        setup->closes = 0;
        Request(CarrierType::UdpToRouter);
        EXPECT_EQ(session->GetCarrierByIndex(3), nullptr) << abort;
        EXPECT_TRUE(producers.back()->madeWith.empty());
        EXPECT_EQ(setup->closes, abort ? 0 : 1);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AddRequestedCarrier(): request carrier UdpToRouter failed!"), 2);
    EXPECT_TRUE(estimators.empty());
}

TEST_F(UdpCarrierProducerTest, ASessionHoldsOneUdpCarrierOfEachType)
{
    Request(CarrierType::UdpToRouter);
    const auto first = session->GetCarrierByIndex(3);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(setup->closes, 0);

    // A second path of the same type makes no carrier; its connection is closed.
    Request(CarrierType::UdpToRouter);
    ASSERT_EQ(producers.size(), 2u);
    EXPECT_TRUE(producers[1]->madeWith.empty());
    EXPECT_EQ(session->GetCarrierByIndex(3), first);
    EXPECT_EQ(setup->closes, 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "session already has a UdpToRouter carrier"), 1);

    // The other type is still made.
    Request(CarrierType::UdpToPartner);
    EXPECT_NE(session->GetCarrierByIndex(2), nullptr);
    EXPECT_EQ(producers[2]->madeWith.size(), 1u);
}

TEST_F(UdpCarrierProducerTest, ASwitchAskedForWhileAnotherIsPendingLeavesTheNewCarrierInactiveButMeasured)
{
    const auto toRouter = std::make_shared<FakeSwitchCarrier>(session, CarrierType::UdpToRouter);
    const auto toPartner = std::make_shared<FakeSwitchCarrier>(session, CarrierType::UdpToPartner);
    const rdasiolib::Carrier::EstimatorFactory factory = [this](const std::shared_ptr<rdasiolib::Carrier>&,
                                                                uint16_t size, uint16_t overhead) {
        estimators.emplace_back(size, overhead);
        return std::unique_ptr<rdhelper::CBandwidthEstimator>();
    };
    rdtest::RunOnStrand(session->GetStrand(), [&] {
        session->AddCarrier(toRouter);
        session->AddCarrier(toPartner);
        rdasiolib::CarrierContainer& container = session->GetCarrierContainer();
        rdasiolib::RequestSwitchCarrierActivator{factory}(toRouter, container);
        rdasiolib::RequestSwitchCarrierActivator{factory}(toPartner, container);
        rdasiolib::SupportiveCarrierActivator{factory}(toRouter, container);
    });
    Settle();
    EXPECT_EQ(router->Switches(), (std::vector<std::pair<uint32_t, uint32_t>>{{3, rdasiolib::CarrierContainer::Request}}));
    EXPECT_EQ(toPartner->m_Activations, 0);
    EXPECT_EQ(toRouter->m_Activations, 1);
    EXPECT_EQ(estimators.size(), 3u);
    EXPECT_EQ(session->GetActiveCarrierType(), int(CarrierType::Router));
}

TEST(UdpCarrierProducerOverAConnection, AWorkingPathBecomesTheSessionsUdpCarrierOnThatConnection)
{
    rdtest::LogCapture log;
    rdtest::LossyUdpSocket* socket = nullptr;
    const std::shared_ptr<rdasiolib::CUdpConnection> connection =
        rdasiolib::CUdpConnection::CreatePlc([&](rdasiolib::CUdpConnection&, rdhelper::CStrand& strand) {
            auto made = std::make_unique<rdtest::LossyUdpSocket>(strand.GetIOService());
            socket = made.get();
            return made;
        });
    using Endpoint = boost::asio::ip::udp::endpoint;
    boost::asio::ip::udp::socket partner(*rdhelper::CIOService::GetIOService(), Endpoint(boost::asio::ip::udp::v4(), 0));
    TestUdpConnectionCreator::Script script;
    script.partnerEndpoint = EmergingUdpConnection::PartnerEndpoint{0x7F000001, partner.local_endpoint().port()};
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [](RemoteSession& made) { return std::make_unique<rdtest::FakeCommandHandler>(made); };
    factories.carrierProducerContainer = [&](RemoteSession& made) {
        return std::make_shared<rdtest::TestUdpProducerContainer>(
            made,
            [&](CarrierType) {
                return std::make_shared<TestUdpConnectionCreator>(rdasiolib::MakeUdpConnectionSetup(connection),
                                                                  script);
            },
            rdasiolib::Carrier::EstimatorFactory());
    };
    const auto session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
    session->AddCarrier(std::make_shared<FakeSwitchCarrier>(session, CarrierType::Router));
    session->RequestCarrier(CarrierType::UdpToRouter, true);
    ASSERT_TRUE(rdtest::Eventually([&] { return session->GetCarrierByIndex(3) != nullptr; }));

    const auto carrier = std::dynamic_pointer_cast<rdasiolib::UdpCarrier>(session->GetCarrierByIndex(3));
    ASSERT_NE(carrier, nullptr);
    EXPECT_EQ(carrier->GetDeactivationValue(), 0u);
    EXPECT_TRUE(rdtest::Eventually([&] { return connection->GetCarrier() == carrier; }));
    EXPECT_FALSE(connection->IsLegacy());
    EXPECT_EQ(session->GetActiveCarrierType(), int(CarrierType::Router));

    // Pinned to the partner: a datagram from any other endpoint is dropped and counted.
    rdtest::RunOnStrand(connection->GetStrand(), [&] {
        EXPECT_EQ(connection->GetUdpSocket().GetRemoteEndpoint(),
                  Endpoint(boost::asio::ip::address_v4::loopback(), partner.local_endpoint().port()));
    });
    connection->StartReading();
    boost::asio::ip::udp::socket stranger(*rdhelper::CIOService::GetIOService(), Endpoint(boost::asio::ip::udp::v4(), 0));
    const uint8_t datagram[16] = {};
    stranger.send_to(boost::asio::buffer(datagram), Endpoint(boost::asio::ip::address_v4::loopback(), socket->GetLocalPort()));
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return connection->GetStatisticTotal(rdasiolib::UdpStatistics::kWrongAddressee) == 1; }));

    session->EndAllCarriers(true);
    connection->Close(false);
    rdtest::SettleStrand(connection->GetStrand());
    rdtest::SettleStrand(session->GetStrand());
}

} // namespace
