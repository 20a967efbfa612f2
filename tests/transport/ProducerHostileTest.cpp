// Producers and the session that asks them for carriers, driven out of turn: carriers delivered
// for a slot that is taken, after the session has ended or after the producer has finished, and
// requests that arrive once the session is over.
#include "transport/CarrierProducerContainer.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "transport/CarrierActivators.h"
#include "transport/CarrierContainer.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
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
using rdtest::FakeSwitchCarrier;

// Reports when the test says so; onStop runs inside DoStop, as a producer whose work ends there.
class ScriptedProducer : public CarrierProducer {
public:
    ScriptedProducer(std::shared_ptr<RemoteSession> session, CarrierType type, ProducedCallback produced,
                     FinishedCallback finished)
        : CarrierProducer(std::move(session), std::move(produced), std::move(finished)), type(type)
    {
    }
    void ProcessCommand(const rdhelper::CCommand&) override {}
    void Start() override {}
    void Deliver(std::shared_ptr<Carrier> carrier, CarrierActivator activator)
    {
        DeliverCarrier(type, std::move(carrier), std::move(activator));
    }
    void Finish() { NotifyFinished(type); }

    const CarrierType type;
    int stops = 0;
    std::function<void(ScriptedProducer&)> onStop;

protected:
    void DoStop() override
    {
        ++stops;
        if (onStop)
            onStop(*this);
    }
};

class ScriptedContainer : public CarrierProducerContainer {
public:
    using CarrierProducerContainer::CarrierProducerContainer;

    std::shared_ptr<CarrierProducer> CreateCarrierProducer(CarrierType type, bool) override
    {
        auto producer = std::make_shared<ScriptedProducer>(GetSession().shared_from_this(), type, ProducedCallback(),
                                                           FinishedCallback());
        producer->Start();
        made.push_back(producer);
        return producer;
    }
    // A partner's command, as the routed sessions' container: it wants a UdpToPartner producer.
    void ProcessCommand(const rdhelper::CCommand&) override { GetProducer(CarrierType::UdpToPartner); }

    std::vector<std::shared_ptr<ScriptedProducer>> made;
};

class ProducerHostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) {
            return std::make_unique<rdtest::FakeCommandHandler>(made);
        };
        factories.carrierProducerContainer = [this](RemoteSession& made) -> std::shared_ptr<CarrierProducerContainer> {
            auto scripted = std::make_shared<ScriptedContainer>(made);
            container = scripted.get();
            return scripted;
        };
        session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        router = std::make_shared<FakeSwitchCarrier>(session, CarrierType::Router);
        session->AddCarrier(router);
    }
    void TearDown() override
    {
        // Producers hold their session: finished and let go, it goes.
        for (const auto& producer : container->made)
            producer->Finish();
        Settle();
        container->made.clear();
        std::weak_ptr<RemoteSession> gone = session;
        router = nullptr;
        session = nullptr;
        EXPECT_TRUE(gone.expired()) << "the session outlived its last holder";
    }

    void Settle() { rdtest::SettleStrand(session->GetStrand()); }
    std::shared_ptr<ScriptedProducer> Request(CarrierType type)
    {
        const std::size_t before = container->made.size();
        session->RequestCarrier(type, true);
        Settle();
        return container->made.size() > before ? container->made.back() : nullptr;
    }
    std::shared_ptr<FakeSwitchCarrier> Udp(CarrierType type = CarrierType::UdpToPartner)
    {
        return std::make_shared<FakeSwitchCarrier>(session, type);
    }
    // Records every activation it is asked for.
    CarrierActivator Recording()
    {
        return [this](const std::shared_ptr<Carrier>& carrier, CarrierContainer&) { activated.push_back(carrier); };
    }

    rdtest::LogCapture log{rdhelper::LogLevel::All};
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<FakeSwitchCarrier> router;
    ScriptedContainer* container = nullptr;
    std::vector<std::shared_ptr<Carrier>> activated;
};

// The slot keeps its carrier, so the second one is never the session's: put to work it would run
// beside the first, and its end, which names only its type, would take the first one out.
TEST_F(ProducerHostileTest, ACarrierForATakenSlotIsEndedUnusedAndTheFiledOneStays)
{
    const auto first = Udp(), second = Udp();
    const auto producer = Request(CarrierType::UdpToPartner);
    ASSERT_TRUE(producer);
    producer->Deliver(first, Recording());
    producer->Finish();
    Settle();
    ASSERT_EQ(session->GetCarrierByIndex(2).get(), first.get());

    const auto again = Request(CarrierType::UdpToPartner);
    ASSERT_TRUE(again);
    again->Deliver(second, Recording());
    Settle();
    ASSERT_EQ(activated.size(), 1u) << "the refused carrier was put to work";
    EXPECT_EQ(activated[0], first);
    EXPECT_TRUE(second->IsEnding()) << "the refused carrier was left running";

    second->EndCarrier(false);
    Settle();
    EXPECT_EQ(session->GetCarrierByIndex(2).get(), first.get()) << "the refused carrier's end took the filed one out";
    EXPECT_FALSE(first->IsEnding());
    EXPECT_FALSE(session->IsEnded());

    // The filed carrier's own end still empties its slot.
    first->EndCarrier(false);
    Settle();
    EXPECT_EQ(session->GetCarrierByIndex(2), nullptr);
}

// The session's end stops its producers, but a stop can still bring a result: nothing would ever
// end a carrier filed in a session that is over.
TEST_F(ProducerHostileTest, ACarrierDeliveredOnTheSessionsEndIsEndedUnused)
{
    const auto late = Udp(CarrierType::UdpToRouter);
    const auto producer = Request(CarrierType::UdpToRouter);
    ASSERT_TRUE(producer);
    producer->onStop = [&](ScriptedProducer& stopped) { stopped.Deliver(late, Recording()); };
    session->EndAllCarriers(true);
    Settle();
    ASSERT_TRUE(session->IsEnded());
    EXPECT_EQ(producer->stops, 1);
    EXPECT_EQ(session->GetCarrierByIndex(3).get(), nullptr) << "a carrier joined the ended session";
    EXPECT_TRUE(activated.empty());
    EXPECT_TRUE(late->IsEnding());
}

// A request can still come in behind the end (a partner's command queued on the strand before it):
// a producer started then is never stopped, and it holds the session.
TEST_F(ProducerHostileTest, ARequestBehindTheSessionsEndStartsNoProducer)
{
    session->EndAllCarriers(true);
    Settle();
    ASSERT_TRUE(session->IsEnded());
    for (const CarrierType type : {CarrierType::UdpToPartner, CarrierType::UdpToRouter}) {
        SCOPED_TRACE(int(type));
        EXPECT_FALSE(Request(type));
    }
    session->PostDisconnectSwitchedToUdp();
    Settle();
    EXPECT_TRUE(container->made.empty()) << "a partner's command started a producer";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "]::AddRequestedCarrier(): request carrier UdpToPartner failed!"), 2);
}

// A result that comes after its producer's finish (the two reports from different threads) finds
// no requester: the carrier is ended rather than dropped with its connection still running.
TEST_F(ProducerHostileTest, ACarrierDeliveredAfterItsProducersFinishIsEnded)
{
    const auto late = Udp();
    const auto producer = Request(CarrierType::UdpToPartner);
    ASSERT_TRUE(producer);
    producer->Finish();
    Settle();
    ASSERT_FALSE(container->HasProducer(CarrierType::UdpToPartner));
    producer->Deliver(late, Recording());
    Settle();
    EXPECT_TRUE(late->IsEnding());
    EXPECT_TRUE(activated.empty());
    EXPECT_EQ(session->GetCarrierByIndex(2).get(), nullptr);
    EXPECT_FALSE(session->IsEnded());
}

} // namespace
