#include "transport/CarrierProducerContainer.h"

#include "core/CBandwidthEstimator.h"
#include "core/CCommand.h"
#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "transport/CarrierActivators.h"
#include "transport/CarrierContainer.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using rdasiolib::Carrier;
using rdasiolib::CarrierActivator;
using rdasiolib::CarrierContainer;
using rdasiolib::CarrierProducer;
using rdasiolib::CarrierProducerContainer;
using rdasiolib::RemoteSession;
using rdhelper::CarrierType;
using rdhelper::CCommand;
using rdtest::FakeSwitchCarrier;

// A producer the test drives: it reports when told to and counts its stops and commands.
class TestProducer : public CarrierProducer {
public:
    TestProducer(std::shared_ptr<RemoteSession> session, CarrierType type, bool initiate, ProducedCallback produced,
                 FinishedCallback finished)
        : CarrierProducer(std::move(session), std::move(produced), std::move(finished)), type(type), initiate(initiate)
    {
    }
    void ProcessCommand(const CCommand& command) override { commands.push_back(command.GetType()); }
    void Start() override { ++starts; }
    void Deliver(std::shared_ptr<Carrier> carrier, CarrierActivator activator)
    {
        DeliverCarrier(type, std::move(carrier), std::move(activator));
    }
    void Finish() { NotifyFinished(type); }

    const CarrierType type;
    const bool initiate;
    int starts = 0;
    std::atomic<int> stops{0};
    std::vector<uint16_t> commands;
    // When set, a stop reports the finish at once, as a producer whose work ends on its stop.
    bool finishOnStop = false;

protected:
    void DoStop() override
    {
        ++stops;
        if (finishOnStop)
            Finish();
    }
};

// Makes producers for UdpToPartner and UdpToRouter and keeps every one it made.
class TestContainer : public CarrierProducerContainer {
public:
    using CarrierProducerContainer::CarrierProducerContainer;

    std::shared_ptr<CarrierProducer> CreateCarrierProducer(CarrierType type, bool initiate) override
    {
        if (type != CarrierType::UdpToPartner && type != CarrierType::UdpToRouter)
            return CarrierProducerContainer::CreateCarrierProducer(type, initiate);
        auto producer = std::make_shared<TestProducer>(GetSession().shared_from_this(), type, initiate,
                                                       ProducedCallback(), FinishedCallback());
        producer->Start();
        made.push_back(producer);
        return producer;
    }
    // Hands partner commands to the producer of UdpToPartner, making one when there is none.
    void ProcessCommand(const CCommand& command) override
    {
        if (const auto producer = std::static_pointer_cast<TestProducer>(GetProducer(CarrierType::UdpToPartner).producer))
            producer->ProcessCommand(command);
    }

    std::vector<std::shared_ptr<TestProducer>> made;
};

class CarrierProducerContainerTest : public ::testing::Test {
protected:
    void SetUp() override { session = Make(true); }
    void TearDown() override { Drop(); }

    // The producers the container keeps hold the session: finished and let go, it can go.
    void Drop()
    {
        if (container) {
            for (const auto& producer : container->made)
                producer->Finish();
            Settle();
            container->made.clear();
        }
        container = nullptr;
        session = nullptr;
    }

    std::shared_ptr<RemoteSession> Make(bool producing)
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) {
            return std::make_unique<rdtest::FakeCommandHandler>(made);
        };
        factories.carrierProducerContainer = [this, producing](RemoteSession& made) -> std::shared_ptr<CarrierProducerContainer> {
            if (!producing)
                return rdasiolib::CreateDefaultCarrierProducerContainer(made);
            auto test = std::make_shared<TestContainer>(made);
            container = test.get();
            return test;
        };
        auto made = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        router = std::make_shared<FakeSwitchCarrier>(made, CarrierType::Router);
        made->AddCarrier(router);
        return made;
    }
    void Settle()
    {
        if (session)
            for (int round = 0; round < 4; ++round)
                rdtest::SettleStrand(session->GetStrand());
    }
    void On(const std::function<void()>& work) { rdtest::RunOnStrand(session->GetStrand(), work); }
    std::shared_ptr<TestProducer> Producer(std::size_t index = 0) const
    {
        return index < container->made.size() ? container->made[index] : nullptr;
    }
    std::shared_ptr<FakeSwitchCarrier> Udp(CarrierType type = CarrierType::UdpToPartner)
    {
        return std::make_shared<FakeSwitchCarrier>(session, type);
    }
    // An estimator factory that records the probe sizes it was asked for and makes none.
    Carrier::EstimatorFactory Estimators()
    {
        return [this](const std::shared_ptr<Carrier>&, uint16_t size, uint16_t count) {
            estimators.emplace_back(size, count);
            return std::unique_ptr<rdhelper::CBandwidthEstimator>();
        };
    }
    int LogCount(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{rdhelper::LogLevel::All};
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<FakeSwitchCarrier> router;
    TestContainer* container = nullptr;
    std::vector<std::pair<uint16_t, uint16_t>> estimators;
};

TEST_F(CarrierProducerContainerTest, APlainContainerRefusesAtOnceAndTheSessionLogsTheFailure)
{
    Drop();
    session = Make(false);
    session->RequestCarrier(CarrierType::UdpToPartner, true);
    Settle();
    EXPECT_EQ(LogCount("CarrierContainer::CreateCarrierProducer: carrier 2 cannot be requested"), 1);
    EXPECT_EQ(LogCount("RemoteSession[" + std::to_string(session->GetInstanceID()) +
                       "]::AddRequestedCarrier(): request carrier UdpToPartner failed!"),
              1);
    EXPECT_EQ(session->GetCarrierByIndex(2), nullptr);
}

TEST_F(CarrierProducerContainerTest, OneProducerPerTypeUntilItFinishes)
{
    session->RequestCarrier(CarrierType::UdpToPartner, true);
    session->RequestCarrier(CarrierType::UdpToPartner, false);
    Settle();
    ASSERT_EQ(container->made.size(), 1u);
    EXPECT_EQ(Producer()->starts, 1);
    EXPECT_TRUE(Producer()->initiate);
    EXPECT_EQ(LogCount("CarrierProducerContainer[" + std::to_string(session->GetInstanceID()) +
                       "]: Request new UdpToPartner carrier"),
              1);
    EXPECT_EQ(LogCount("CarrierContainer::RequestNewCarrier: duplicate request for carrier 2"), 1);

    // The first request's callback is the one that hears of the carrier; a second delivery is not seen.
    const auto first = Udp(), second = Udp();
    Producer()->Deliver(first, rdasiolib::NoOpCarrierActivator());
    Producer()->Deliver(second, rdasiolib::NoOpCarrierActivator());
    Settle();
    EXPECT_EQ(session->GetCarrierByIndex(2), first);
    EXPECT_TRUE(container->HasProducer(CarrierType::UdpToPartner)) << "the entry stays taken until the finish";

    Producer()->Finish();
    Producer()->Finish();
    Settle();
    EXPECT_FALSE(container->HasProducer(CarrierType::UdpToPartner));
    EXPECT_EQ(Producer()->stops, 1) << "the finish stops the producer once";
    session->RequestCarrier(CarrierType::UdpToPartner, true);
    Settle();
    EXPECT_EQ(container->made.size(), 2u) << "a request after the finish is taken";
    EXPECT_EQ(LogCount("duplicate request"), 1);
}

TEST_F(CarrierProducerContainerTest, AFailedProductionRunsNoActivator)
{
    session->RequestCarrier(CarrierType::UdpToRouter, true);
    Settle();
    bool ran = false;
    Producer()->Deliver(nullptr, [&](const std::shared_ptr<Carrier>&, CarrierContainer&) { ran = true; });
    Settle();
    EXPECT_FALSE(ran);
    EXPECT_EQ(LogCount("]::AddRequestedCarrier(): request carrier UdpToRouter failed!"), 1);
    EXPECT_EQ(session->GetCarrierByIndex(3), nullptr);
}

TEST_F(CarrierProducerContainerTest, ReportsFromOtherThreadsReachTheRequesterOnTheStrand)
{
    session->RequestCarrier(CarrierType::UdpToPartner, true);
    Settle();
    const auto udp = Udp();
    std::atomic<bool> onStrand{false}, inContainer{false};
    std::thread worker([&] {
        Producer()->Deliver(udp, [&](const std::shared_ptr<Carrier>& carrier, CarrierContainer& carriers) {
            onStrand = session->GetStrand().RunningInThisThread();
            inContainer = carriers.GetCarrierByIndex(2) == carrier;
        });
        Producer()->Finish();
    });
    worker.join();
    Settle();
    EXPECT_TRUE(onStrand);
    EXPECT_TRUE(inContainer) << "the activator runs once the carrier is in the container";
    EXPECT_FALSE(container->HasProducer(CarrierType::UdpToPartner));
}

TEST_F(CarrierProducerContainerTest, PartnerCommandsReachTheProducerThroughTheStrandAndAskForOne)
{
    session->PostDisconnectSwitchedToUdp();
    session->PostProducerCommand(CCommand(rdhelper::CMD_UDPFLOWCONTROL));
    Settle();
    ASSERT_EQ(container->made.size(), 1u) << "the first command asked for a producer";
    EXPECT_FALSE(Producer()->initiate) << "the partner's command made it";
    EXPECT_EQ(Producer()->commands,
              (std::vector<uint16_t>{rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP, rdhelper::CMD_UDPFLOWCONTROL}));
}

TEST_F(CarrierProducerContainerTest, TheSessionsEndStopsEveryProducerOnce)
{
    session->RequestCarrier(CarrierType::UdpToPartner, true);
    session->RequestCarrier(CarrierType::UdpToRouter, true);
    Settle();
    ASSERT_EQ(container->made.size(), 2u);
    Producer(0)->finishOnStop = true;
    session->EndAllCarriers(true);
    Settle();
    EXPECT_TRUE(session->IsEnded());
    for (const auto& producer : container->made)
        EXPECT_EQ(producer->stops, 1);
    EXPECT_FALSE(container->HasProducer(CarrierType::UdpToPartner)) << "its finish freed the entry";
    EXPECT_TRUE(container->HasProducer(CarrierType::UdpToRouter)) << "stopped, but not finished yet";
    On([&] { container->StopAllProducers(); });
    Producer(1)->Finish();
    Settle();
    for (const auto& producer : container->made)
        EXPECT_EQ(producer->stops, 1);
}

TEST_F(CarrierProducerContainerTest, ActivatorsTakeTheProtocolStepThenStartTheEstimator)
{
    // Activate, then the estimator.
    session->RequestCarrier(CarrierType::UdpToRouter, true);
    Settle();
    const auto toRouter = Udp(CarrierType::UdpToRouter);
    Producer()->Deliver(toRouter, rdasiolib::SupportiveCarrierActivator(Estimators()));
    Settle();
    EXPECT_EQ(toRouter->m_Activations, 1);
    EXPECT_EQ(estimators, (std::vector<std::pair<uint16_t, uint16_t>>{{Carrier::kEstimatorPacketSize,
                                                                        Carrier::kEstimatorPacketCount}}));

    // A switch to the new carrier's type is asked of the partner on the Router carrier.
    session->RequestCarrier(CarrierType::UdpToPartner, true);
    Settle();
    const auto toPartner = Udp();
    container->made.back()->Deliver(toPartner, rdasiolib::RequestSwitchCarrierActivator(Estimators()));
    Settle();
    EXPECT_EQ(router->Switches(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, CarrierContainer::Request}}));
    EXPECT_EQ(estimators.size(), 2u);
    EXPECT_EQ(toPartner->m_Activations, 0);
}

TEST_F(CarrierProducerContainerTest, TheLegacyActivatorSwitchesToUdpWithItsValue)
{
    for (const bool value : {false, true}) {
        SCOPED_TRACE(value);
        Drop();
        session = Make(true);
        session->RequestCarrier(CarrierType::UdpToPartner, true);
        Settle();
        const auto udp = Udp();
        Producer()->Deliver(udp, rdasiolib::LegacyClientUdpCarrierActivator(value, Estimators()));
        Settle();
        EXPECT_EQ(udp->m_Activations, 1);
        EXPECT_EQ(session->GetActiveCarrierType(), int(CarrierType::UdpToPartner));
        // Without the disconnect the Router carrier is given up in order at once; with it, it ends
        // through the disconnect exchange.
        EXPECT_EQ(router->IsShutdownGracefully(), !value);
        EXPECT_EQ(router->IsShutdownStarted(), value);
        Producer()->Finish();
        Settle();
    }
    EXPECT_EQ(estimators.size(), 2u);
}

TEST_F(CarrierProducerContainerTest, ANoOpActivatorLeavesTheCarrierAsItIs)
{
    session->RequestCarrier(CarrierType::UdpToPartner, true);
    Settle();
    const auto udp = Udp();
    Producer()->Deliver(udp, rdasiolib::NoOpCarrierActivator());
    Settle();
    EXPECT_EQ(session->GetCarrierByIndex(2), udp);
    EXPECT_EQ(udp->m_Activations, 0);
    EXPECT_TRUE(estimators.empty());
    EXPECT_TRUE(router->Switches().empty());
    EXPECT_EQ(session->GetActiveCarrierType(), int(CarrierType::Router));
}

} // namespace
