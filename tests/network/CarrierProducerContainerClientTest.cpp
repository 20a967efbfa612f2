#include "network/CarrierProducerContainerClient.h"

#include "core/CCommand.h"
#include "network/CDirectStreamReader.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

using rdasiolib::RemoteSession;
using rdhelper::CarrierType;
using rdhelper::CCommand;
using rdnetwork::CarrierProducerContainerClient;
namespace Keys = rdclientbase::ClientSettingsKeys;

// Keeps the commands it is handed.
class KeepingUdpProducer : public rdasiolib::CarrierProducer {
public:
    KeepingUdpProducer(std::shared_ptr<RemoteSession> session, CarrierType type, ProducedCallback produced,
                       FinishedCallback finished)
        : CarrierProducer(std::move(session), std::move(produced), std::move(finished)), type(type)
    {
    }
    void ProcessCommand(const CCommand& command) override { commands.push_back(command.GetType()); }
    void Start() override {}
    void Finish() { NotifyFinished(type); }

    const CarrierType type;
    std::vector<uint16_t> commands;

protected:
    void DoStop() override {}
};

// The container under test with producers that the test can see in place of the UDP ones.
class ProducingClient : public CarrierProducerContainerClient {
public:
    using CarrierProducerContainerClient::CarrierProducerContainerClient;
    std::shared_ptr<rdasiolib::CarrierProducer> CreateCarrierProducer(CarrierType type, bool initiate) override
    {
        if (type != CarrierType::UdpToPartner && type != CarrierType::UdpToRouter)
            return CarrierProducerContainerClient::CreateCarrierProducer(type, initiate);
        made.push_back(std::make_shared<KeepingUdpProducer>(GetSession().shared_from_this(), type, ProducedCallback(),
                                                            FinishedCallback()));
        return made.back();
    }
    std::vector<std::shared_ptr<KeepingUdpProducer>> made;
};

class CarrierProducerContainerClientTest : public ::testing::Test {
protected:
    CarrierProducerContainerClientTest() { rdnetwork::MachineSettingsInstance.Set(settings); }
    ~CarrierProducerContainerClientTest() override
    {
        End();
        rdnetwork::MachineSettingsInstance.Reset();
    }

    void Make(bool useUdp, bool udpToRouter, std::optional<CarrierType> live)
    {
        End();
        settings->SetProperty(Keys::kUseUDP, useUdp, false, rdhelper::ChangedByLogic);
        settings->SetProperty(Keys::kUDPToRouter, udpToRouter, false, rdhelper::ChangedByLogic);
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) { return std::make_unique<rdtest::FakeCommandHandler>(made); };
        factories.carrierProducerContainer = [this](RemoteSession& made) {
            auto client = std::make_shared<ProducingClient>(made);
            container = client.get();
            return client;
        };
        session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        session->AddCarrier(std::make_shared<rdtest::FakeSwitchCarrier>(session, CarrierType::Router));
        if (live)
            session->AddCarrier(std::make_shared<rdtest::FakeSwitchCarrier>(session, *live));
    }
    // The producers hold the session: finished, they let it go.
    void End()
    {
        if (!session)
            return;
        for (const auto& producer : container->made)
            producer->Finish();
        rdtest::SettleStrand(session->GetStrand());
        container->made.clear();
        session->EndAllCarriers(false);
        rdtest::SettleStrand(session->GetStrand());
        session = nullptr;
    }
    // What the producers got: {carrier type, command types} per producer made.
    std::vector<std::pair<CarrierType, std::vector<uint16_t>>> Handed(const std::vector<uint16_t>& types)
    {
        for (const uint16_t type : types)
            session->PostProducerCommand(CCommand(type));
        rdtest::SettleStrand(session->GetStrand());
        std::vector<std::pair<CarrierType, std::vector<uint16_t>>> handed;
        for (const auto& producer : container->made)
            handed.emplace_back(producer->type, producer->commands);
        return handed;
    }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<RemoteSession> session;
    ProducingClient* container = nullptr;
};

using HandedList = std::vector<std::pair<CarrierType, std::vector<uint16_t>>>;

TEST_F(CarrierProducerContainerClientTest, EachUdpCommandReachesItsProducerOnlyAsItsSettingAndTheCarriersAllow)
{
    constexpr uint16_t kFlow = rdhelper::CMD_UDPFLOWCONTROL;
    constexpr uint16_t kSwitched = rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP;
    constexpr uint16_t kToRouter = rdhelper::CMD_REQUEST_UDP_TO_ROUTER;
    const auto toPartner = CarrierType::UdpToPartner;
    const auto toRouter = CarrierType::UdpToRouter;
    struct Case {
        bool useUdp;
        bool udpToRouter;
        std::optional<CarrierType> live;
        std::vector<uint16_t> sent;
        HandedList handed;
    };
    const Case cases[] = {
        {false, true, {}, {kFlow, kSwitched}, {}},
        // Made on first use, then used again.
        {true, false, {}, {kFlow, kSwitched, kFlow}, {{toPartner, {kFlow, kSwitched, kFlow}}}},
        {false, true, {}, {kToRouter}, {{toRouter, {kToRouter}}}},
        {true, false, {}, {kToRouter}, {}},
        // A carrier of the type is already open.
        {true, true, toPartner, {kFlow, kToRouter}, {{toRouter, {kToRouter}}}},
        {true, true, toRouter, {kToRouter, kFlow}, {{toPartner, {kFlow}}}},
        {true, true, {}, {rdhelper::CMD_CARRIER_SWITCH, rdhelper::CMD_UDP_FLUSHSENDBUFFER}, {}},
    };
    for (const Case& c : cases) {
        Make(c.useUdp, c.udpToRouter, c.live);
        EXPECT_EQ(Handed(c.sent), c.handed) << c.useUdp << c.udpToRouter << c.sent.size();
    }
}

TEST_F(CarrierProducerContainerClientTest, NoCarrierCanBeProducedInThisBuild)
{
    Make(true, true, {});
    CarrierProducerContainerClient client(*session);
    for (const CarrierType type : {CarrierType::Router, CarrierType::UdpToPartner, CarrierType::UdpToRouter})
        EXPECT_EQ(client.CreateCarrierProducer(type, true), nullptr);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "CarrierProducerContainerClient::CreateCarrierProducer: carrier 1 cannot be requested"),
              1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CarrierProducerContainerClient::CreateCarrierProducer: no producer "
                                                   "for carrier UdpToPartner"),
              1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CarrierProducerContainerClient::CreateCarrierProducer: no producer "
                                                   "for carrier UdpToRouter"),
              1);
}

TEST(DirectStream, ReadersAndWritersDoNothingAndAReaderReleasesItsCallable)
{
    auto held = std::make_shared<int>(0);
    rdnetwork::CDirectStreamReaderFactory readers;
    rdnetwork::CDirectStreamWriterFactory writers;
    std::shared_ptr<rdasiolib::IStreamReader> reader =
        readers.CreateReader([held](const uint8_t*, uint32_t) { ++*held; }, 3, 4);
    std::shared_ptr<rdasiolib::IStreamWriter> writer = writers.CreateWriter();
    ASSERT_TRUE(reader && writer);
    EXPECT_NE(writers.CreateWriter(), writer);
    reader->Read();
    const uint8_t bytes[] = {1, 2, 3};
    writer->Write(bytes, sizeof bytes);
    writer->Flush();
    EXPECT_EQ(*held, 0);
    EXPECT_EQ(held.use_count(), 2);
    reader.reset();
    EXPECT_EQ(held.use_count(), 1);
}

} // namespace
