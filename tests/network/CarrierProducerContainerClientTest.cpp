/*
 * Runs a RemoteSession with the client's producer container and checks which commands and requests
 * make a UDP carrier producer, which are refused and how many attempts a session allows. Make
 * builds the session from two settings, either with recording producers that a test can inspect or
 * with the real ones. Commands enter through the session and are handled on its strand, so tests
 * settle the strand before they look at producers or the log. One test drives a
 * UdpCarrierProducerClient directly with a scripted connection creator, another the direct stream
 * readers and writers. End has to take a session down before the next one replaces it.
 */
#include "network/CarrierProducerContainerClient.h"

#include "core/CCommand.h"
#include "network/CDirectStreamReader.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/UdpCarrierProducerClient.h"
#include "network/UdpToRouterRecord.h"
#include "session/ClientSettingsKeys.h"
#include "support/FakeRemoteSession.h"
#include "support/Eventually.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LossyUdpSocket.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "support/TestUdpCarrierProduction.h"
#include "transport/CUdpConnection.h"
#include "transport/ConnectionManager.h"
#include "transport/EmergingUdpConnection.h"
#include "transport/RemoteSession.h"
#include "transport/UdpCarrier.h"
#include "transport/UdpStatistics.h"
#include "transport/UdpFlowMessage.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/streambuf.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
    // Keeps the type and drops the payload, so the tests compare which commands arrived and in
    // what order, not what they carried.
    void ProcessCommand(const CCommand& command) override { commands.push_back(command.GetType()); }
    // Does nothing, so a producer stays in use until the test calls Finish.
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
    // Replaces the two UDP kinds without looking at any setting. When a test finds no producer
    // made for a command whose setting is off, the container has therefore refused it before it
    // came to this call.
    std::shared_ptr<rdasiolib::CarrierProducer> CreateCarrierProducer(CarrierType type, bool initiate) override
    {
        if (type != CarrierType::UdpToPartner && type != CarrierType::UdpToRouter)
            return CarrierProducerContainerClient::CreateCarrierProducer(type, initiate);
        // The producer gets the container's own callbacks, so its Finish is reported back to this
        // container like that of a real producer.
        made.push_back(std::make_shared<KeepingUdpProducer>(GetSession().shared_from_this(), type, ProducedCallback(),
                                                            FinishedCallback()));
        return made.back();
    }
    // Hands out the same callbacks a producer would get, so that a test can keep them longer than
    // the container lives.
    std::pair<rdasiolib::CarrierProducer::ProducedCallback, rdasiolib::CarrierProducer::FinishedCallback> Callbacks()
    {
        return {ProducedCallback(), FinishedCallback()};
    }
    // Finished producers stay in this list, so an index gives the order of making: made[1] is the
    // second producer even after made[0] has finished. Because the producers hold the session, and
    // the session the container, the list must be cleared before the session can go.
    std::vector<std::shared_ptr<KeepingUdpProducer>> made;
};

class CarrierProducerContainerClientTest : public ::testing::Test {
protected:
    CarrierProducerContainerClientTest() { rdnetwork::MachineSettingsInstance.Set(settings); }
    ~CarrierProducerContainerClientTest() override
    {
        // The session is taken down while its settings are still installed; the instance is reset
        // after that.
        End();
        rdnetwork::MachineSettingsInstance.Reset();
    }

    // With real producers the container is the client itself, its puncher on a UDP socket.
    void Make(bool useUdp, bool udpToRouter, std::optional<CarrierType> live, bool realProducers = false)
    {
        // A test may call Make several times. Replacing the session without ending it first would
        // leave the old one held by its producers.
        End();
        settings->SetProperty(Keys::kUseUDP, useUdp, false, rdhelper::ChangedByLogic);
        settings->SetProperty(Keys::kUDPToRouter, udpToRouter, false, rdhelper::ChangedByLogic);
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) { return std::make_unique<rdtest::FakeCommandHandler>(made); };
        factories.carrierProducerContainer =
            [this, realProducers](RemoteSession& made) -> std::shared_ptr<rdasiolib::CarrierProducerContainer> {
            // Stays null with real producers, which is how End knows that there is no list to
            // finish and clear.
            container = nullptr;
            if (realProducers)
                return CarrierProducerContainerClient::Create(made);
            auto client = std::make_shared<ProducingClient>(made);
            // The session owns the container; this plain pointer is valid only as long as that
            // session lives.
            container = client.get();
            return client;
        };
        session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        session->AddCarrier(std::make_shared<rdtest::FakeSwitchCarrier>(session, CarrierType::Router));
        // An open carrier of a UDP kind, which should keep commands from producing another of the
        // same kind.
        if (live)
            session->AddCarrier(std::make_shared<rdtest::FakeSwitchCarrier>(session, *live));
    }
    // The producers hold the session: finished, they let it go. Real ones stop at the session's end.
    void End()
    {
        // A test may call End itself before the destructor does. The second call must stop here,
        // because the container pointer is not reset when the session goes.
        if (!session)
            return;
        if (container) {
            for (const auto& producer : container->made)
                producer->Finish();
            // Lets the container deal with the finished reports on the strand before the test
            // drops its own references to the producers.
            rdtest::SettleStrand(session->GetStrand());
            container->made.clear();
        }
        session->EndAllCarriers(false);
        rdtest::SettleStrand(session->GetStrand());
        session = nullptr;
    }
    // What the producers got: {carrier type, command types} per producer made.
    std::vector<std::pair<CarrierType, std::vector<uint16_t>>> Handed(const std::vector<uint16_t>& types)
    {
        // The router's records as its init, the only one that may start a link.
        for (const uint16_t type : types)
            session->PostProducerCommand(type == rdhelper::CMD_REQUEST_UDP_TO_ROUTER
                                             ? rdnetwork::UdpToRouterRecord(rdnetwork::UdpToRouterRecord::kInitByRouter)
                                                   .ToCommand()
                                             : CCommand(type));
        // The commands are only queued by then; the lists of producers and commands are complete
        // once the strand has worked them off.
        rdtest::SettleStrand(session->GetStrand());
        std::vector<std::pair<CarrierType, std::vector<uint16_t>>> handed;
        for (const auto& producer : container->made)
            handed.emplace_back(producer->type, producer->commands);
        return handed;
    }

    // Make does not empty the capture, so counts of log lines run over every session of a test,
    // not just the latest.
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
    // The flow and switched commands go to the partner's producer and depend on useUdp; the router
    // command goes to the router's producer and depends on udpToRouter. The settings are
    // independent: the third row makes a router producer with useUdp off. An open carrier blocks
    // its own kind alone, so with toPartner live the flow is dropped and the router command still
    // gets through.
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

// A producer's machine may still report once the session and its container have gone (its stop
// runs on the strand afterwards): the news reaches nothing.
TEST_F(CarrierProducerContainerClientTest, ANewsAfterTheSessionHasGoneReachesNothing)
{
    Make(true, true, std::nullopt);
    ASSERT_NE(container, nullptr);
    // Taken while the container lives, as a producer would have them, and called after it has
    // gone.
    const auto [produced, finished] = container->Callbacks();
    const std::weak_ptr<RemoteSession> gone = session;
    End();
    // Also shows that the callbacks kept above do not hold the session; if they did, it could not
    // have expired here.
    ASSERT_TRUE(gone.expired());
    produced({CarrierType::UdpToRouter, nullptr});
    finished(CarrierType::UdpToRouter);
}

TEST_F(CarrierProducerContainerClientTest, TheFirstHolePunchingCommandMakesTheRespondersPuncherAndASecondRequestIsRefused)
{
    Make(true, false, {}, true);
    // With real producers the fixture's container pointer is null, so the container is reached
    // through the session.
    rdasiolib::CarrierProducerContainer& producers = *session->GetCarrierProducerContainer();
    const auto logged = [&](const std::string& text) { return rdtest::CountContaining(log.Lines(), text); };
    const auto post = [&](const CCommand& command) {
        session->PostProducerCommand(command);
        rdtest::SettleStrand(session->GetStrand());
    };

    // A flow too short for the puncher still asks for the producer; the puncher drops it.
    const CCommand flow = rdasiolib::UdpFlowMessage(rdasiolib::UdpFlowMessage::UDPFLOW_REQUESTUDP).ToCommand();
    // One byte short of a full message. The producer is made on the command type alone, and the
    // check for 0 master pings further down shows that the cut message did not count as the
    // partner's request.
    post(CCommand(rdhelper::CMD_UDPFLOWCONTROL, flow.GetData(), flow.GetLength() - 1));
    ASSERT_TRUE(producers.HasProducer(CarrierType::UdpToPartner));
    std::shared_ptr<rdasiolib::CarrierProducer> made;
    // The producer is fetched on the session's strand, where the container handles its commands.
    rdtest::RunOnStrand(session->GetStrand(), [&] { made = producers.GetProducer(CarrierType::UdpToPartner).producer; });
    const auto* client = dynamic_cast<rdnetwork::UdpCarrierProducerClient*>(made.get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetRequestedType(), CarrierType::UdpToPartner);
    EXPECT_EQ(logged("Request new UdpToPartner carrier"), 1);

    session->RequestCarrier(CarrierType::UdpToPartner, true);
    rdtest::SettleStrand(session->GetStrand());
    EXPECT_EQ(logged("CarrierContainer::RequestNewCarrier: duplicate request for carrier 2"), 1);
    // Still 1 from the first command: the refused request has made no second producer.
    EXPECT_EQ(logged("Request new UdpToPartner carrier"), 1);

    // The responder waits for the partner's request before its master pings; an initiator would
    // have sent them at its start.
    EXPECT_EQ(logged("sending master pings ..."), 0);
    post(flow);
    // The pings are not tied to the session's strand having settled, so the line is waited for.
    EXPECT_TRUE(rdtest::Eventually([&] { return logged("sending master pings ...") == 1; }));
    made = nullptr;
}

TEST_F(CarrierProducerContainerClientTest, TheRoutersUdpLinkIsProducedOnlyUnderItsSettingAndOtherKindsCannotBeRequested)
{
    const std::string prefix = "CarrierProducerContainerClient::CreateCarrierProducer: ";
    for (const bool udpToRouter : {false, true}) {
        Make(true, udpToRouter, {});
        // A second container beside the session's own, because the ProducingClient in the session
        // would answer for the UDP kinds itself and never reach the check of the setting.
        CarrierProducerContainerClient client(*session);
        std::shared_ptr<rdasiolib::CarrierProducer> made = client.CreateCarrierProducer(CarrierType::UdpToRouter, true);
        const auto* producer = dynamic_cast<rdnetwork::UdpCarrierProducerClient*>(made.get());
        EXPECT_EQ(producer != nullptr, udpToRouter);
        if (producer) {
            EXPECT_EQ(producer->GetRequestedType(), CarrierType::UdpToRouter);
            // The session's container does not know this producer, so End would not stop it.
            made->Stop();
        }
        // Expects 1 in both rounds: the first, with the setting off, logs the line, and the second
        // must not add another to the same capture.
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UDPToRouter is off, no UdpToRouter carrier"), 1);
    }
    // Uses the session of the last round, which has both settings on, so the refusals below come
    // from the carrier type and not from a setting.
    CarrierProducerContainerClient client(*session);
    for (const auto& [type, line] : {std::pair{CarrierType::None, prefix + "carrier 0 cannot be requested"},
                                     std::pair{CarrierType::Router, prefix + "carrier 1 cannot be requested"},
                                     std::pair{CarrierType(7), prefix + "carrier 7 cannot be requested"}}) {
        EXPECT_EQ(client.CreateCarrierProducer(type, true), nullptr) << line;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 1) << line;
    }
}

// A router record other than the init belongs to a link under way: with none it starts nothing,
// where it would hold a socket until its time-out, use one of the session's attempts and turn the
// session's own request for the link away as a duplicate.
TEST_F(CarrierProducerContainerClientTest, OnlyTheRoutersInitStartsALinkAndOtherRecordsGoToOneUnderWay)
{
    using Record = rdnetwork::UdpToRouterRecord;
    Make(false, true, {});
    const auto post = [&](const CCommand& command) {
        session->PostProducerCommand(command);
        rdtest::SettleStrand(session->GetStrand());
    };
    // The last two have the right command type but no whole init: one is empty, the other carries
    // the first 31 bytes of an init record. The type alone must not start a link.
    const std::vector<CCommand> strays = {
        Record(Record::kRouterResponse).ToCommand(), Record(Record::kRouterAck).ToCommand(),
        Record(Record::kClientAck).ToCommand(), Record(9).ToCommand(),
        CCommand(rdhelper::CMD_REQUEST_UDP_TO_ROUTER),
        CCommand(rdhelper::CMD_REQUEST_UDP_TO_ROUTER, Record(Record::kInitByRouter).Bytes().data(), 31)};
    for (const CCommand& stray : strays)
        post(stray);
    EXPECT_TRUE(container->made.empty());

    // The session's own request must still find the place free. Had a stray started a link, this
    // would be turned away as a duplicate and the list would not hold exactly one producer.
    session->RequestCarrier(CarrierType::UdpToRouter, true);
    rdtest::SettleStrand(session->GetStrand());
    ASSERT_EQ(container->made.size(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "duplicate request"), 0);
    for (const CCommand& stray : strays)
        post(stray);
    // With a link under way all six strays are handed on, even the empty and the cut one; judging
    // their content is left to the producer.
    EXPECT_EQ(container->made[0]->commands.size(), strays.size());

    container->made[0]->Finish();
    rdtest::SettleStrand(session->GetStrand());
    // The init both makes the second producer and is handed to it as its first command.
    post(Record(Record::kInitByRouter).ToCommand());
    ASSERT_EQ(container->made.size(), 2u);
    EXPECT_EQ(container->made[1]->commands, std::vector<uint16_t>{rdhelper::CMD_REQUEST_UDP_TO_ROUTER});
}

// The router's init makes a responder's link; each stopped link gives way to a new one, but only
// so often in a session.
TEST_F(CarrierProducerContainerClientTest, TheRoutersInitsStartResponderLinksOnlyBoundedlyOftenInASession)
{
    Make(false, true, {}, true);
    rdasiolib::CarrierProducerContainer& producers = *session->GetCarrierProducerContainer();
    const auto producing = [&] {
        bool any = false;
        rdtest::RunOnStrand(session->GetStrand(), [&] { any = producers.HasProducer(CarrierType::UdpToRouter); });
        return any;
    };
    const CCommand init = rdnetwork::UdpToRouterRecord(rdnetwork::UdpToRouterRecord::kInitByRouter).ToCommand();
    // Twelve inits against a limit of eight: rounds 0 to 7 make a link and the last four are
    // refused.
    for (int i = 0; i < 12; ++i) {
        session->PostProducerCommand(init);
        rdtest::SettleStrand(session->GetStrand());
        rdtest::RunOnStrand(session->GetStrand(), [&] { producers.StopAllProducers(); });
        // A stopped producer may leave the container a little later. Without this wait the next
        // init could go to the old link instead of asking for a new one, and the count of 8 would
        // not be reached.
        ASSERT_TRUE(rdtest::Eventually([&] { return !producing(); })) << i;
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Request new UdpToRouter carrier"), 8);
    // Four inits are refused but the line is expected once, so the refusal is not repeated in the
    // log for each of them.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "8 UdpToRouter attempts made, no more in this session"), 1);
    // Each answered the router's init through the session before it was stopped.
    const auto router =
        std::dynamic_pointer_cast<rdtest::FakeSwitchCarrier>(session->GetCarrierByIndex(uint32_t(CarrierType::Router)));
    ASSERT_TRUE(router);
    std::vector<uint16_t> sent;
    // The fake carrier's record is read on the session's strand, so the read does not run beside
    // work that is queued there.
    rdtest::RunOnStrand(session->GetStrand(), [&] { sent = router->Types(); });
    // The parentheses matter: they give eight equal elements, where braces would give a list of
    // two, 8 and the command type.
    EXPECT_EQ(sent, std::vector<uint16_t>(8, rdhelper::CMD_REQUEST_UDP_TO_ROUTER));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "create udp connection was not successful"), 8);
    // Every link's socket went with it.
    EXPECT_TRUE(rdtest::Eventually([] {
        // The list is not the session's own: a UDP connection left open elsewhere in the process
        // would make this wait fail as well.
        const auto open = rdasiolib::ConnectionManager::GetConnections();
        return std::none_of(open.begin(), open.end(), [](const auto& connection) {
            return connection->GetConnectionType() == rdasiolib::IConnection::Type_Udp;
        });
    }));
}

// A path the puncher finds becomes the session's UDP carrier to the partner on that connection,
// with the activator the partner and the outcome call for, named in the log. A failed attempt
// makes none and closes its connection.
TEST_F(CarrierProducerContainerClientTest, AFoundPathBecomesTheUdpCarrierWithItsActivatorAndAFailedOneIsClosed)
{
    Make(true, false, {});
    using Emerging = rdasiolib::EmergingUdpConnection;
    struct Row {
        uint32_t partnerFlags;
        int result;
        bool flag;
        const char* activator; // none: no carrier
    };
    // Result 1 gives a carrier and 2 gives none. With a partner that can switch carriers, the flag
    // decides between RequestSwitch and Default. Without kFlagCarrierSwitch the third row gets
    // LegacyClientUdp although its flag is true, as in the first row.
    const std::vector<Row> rows = {
        {Emerging::kFlagCarrierSwitch | Emerging::kFlagLossControl, 1, true, "RequestSwitch"},
        {Emerging::kFlagCarrierSwitch | Emerging::kFlagLossControl, 1, false, "Default"},
        // A partner that cannot switch carriers takes the legacy switch to UDP.
        {Emerging::kFlagLossControl, 1, true, "LegacyClientUdp"},
        {Emerging::kFlagCarrierSwitch | Emerging::kFlagLossControl, 2, true, nullptr},
    };
    for (const Row& row : rows) {
        const std::string what = std::to_string(row.partnerFlags) + "/" + std::to_string(row.result) + "/" +
                                 std::to_string(row.flag);
        // Used as the setup in the failing row, where its count of closes is checked; the other
        // rows replace it with a real connection.
        auto fake = std::make_shared<rdtest::FakeUdpConnectionSetup>();
        std::shared_ptr<rdasiolib::CUdpConnection> connection;
        rdtest::LossyUdpSocket* socket = nullptr;
        std::shared_ptr<rdasiolib::IUdpConnectionSetup> setup = fake;
        if (row.activator) {
            connection =
                rdasiolib::CUdpConnection::CreatePlc([&](rdasiolib::CUdpConnection&, rdhelper::CStrand& strand) {
                    auto made = std::make_unique<rdtest::LossyUdpSocket>(strand.GetIOService());
                    // The connection takes over the socket; this borrowed pointer is needed later
                    // to learn the local port and is valid while the connection keeps the socket.
                    socket = made.get();
                    return made;
                });
            setup = rdasiolib::MakeUdpConnectionSetup(connection);
        }
        rdtest::TestUdpConnectionCreator::Script script;
        script.partnerFlags = row.partnerFlags;
        script.result = row.result;
        script.flag = row.flag;
        auto creator = std::make_shared<rdtest::TestUdpConnectionCreator>(setup, script);
        // The callbacks can run on another thread than the test, hence the lock around the results
        // and the atomic counter. They also refer to locals of this loop, so a round must not end
        // before the producer has finished.
        std::mutex mutex;
        std::vector<rdasiolib::CarrierProducer::ProductionResult> produced;
        std::atomic<int> finished{0};
        auto producer = std::make_shared<rdnetwork::UdpCarrierProducerClient>(
            session, false,
            [&](const rdasiolib::CarrierProducer::ProductionResult& made) {
                const std::lock_guard<std::mutex> lock(mutex);
                produced.push_back(made);
            },
            [&](CarrierType type) { finished += type == CarrierType::UdpToPartner; }, creator,
            CarrierType::UdpToPartner);
        producer->Start();
        // Once finished has reached 1 for the UdpToPartner kind, the result has to be there too;
        // the checks below rely on that.
        EXPECT_TRUE(rdtest::SettledOnceTrue(setup->GetStrand(), [&] { return finished == 1; })) << what;
        EXPECT_FALSE(creator->startFlag);
        const std::lock_guard<std::mutex> lock(mutex);
        // A failed attempt also reports exactly one result, with a null carrier, rather than
        // staying silent.
        ASSERT_EQ(produced.size(), 1u) << what;
        const std::shared_ptr<rdasiolib::Carrier> carrier = produced[0].carrier;
        if (!row.activator) {
            EXPECT_EQ(carrier, nullptr) << what;
            EXPECT_EQ(fake->closes.load(), 1) << what;
            continue;
        }
        ASSERT_NE(carrier, nullptr) << what;
        EXPECT_EQ(carrier->GetCarrierKind(), CarrierType::UdpToPartner) << what;
        EXPECT_EQ(connection->GetCarrier(), carrier) << what;
        // Legacy exactly when the partner lacks kFlagCarrierSwitch, which is the third row.
        EXPECT_EQ(connection->IsLegacy(), !(row.partnerFlags & Emerging::kFlagCarrierSwitch)) << what;
        EXPECT_STREQ(rdnetwork::UdpCarrierProducerClient::ActivatorName(produced[0].activator), row.activator) << what;
        // The capture spans all rows, so the count of 1 holds because no two rows expect the same
        // activator. A new row that repeats one would have to expect 2.
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UdpToPartner carrier made, activator " +
                                                           std::string(row.activator)),
                  1)
            << what;
        // The connection reads by itself: a stranger's datagram is seen and dropped.
        using Endpoint = boost::asio::ip::udp::endpoint;
        // Port 0 lets the system choose a free port, so the sender's address is one the connection
        // has never been told about.
        boost::asio::ip::udp::socket stranger(*rdhelper::CIOService::GetIOService(),
                                              Endpoint(boost::asio::ip::udp::v4(), 0));
        const uint8_t datagram[16] = {};
        stranger.send_to(boost::asio::buffer(datagram),
                         Endpoint(boost::asio::ip::address_v4::loopback(), socket->GetLocalPort()));
        EXPECT_TRUE(rdtest::Eventually(
            [&] { return connection->GetStatisticTotal(rdasiolib::UdpStatistics::kWrongAddressee) == 1; }))
            << what;
        carrier->EndCarrier(false);
    }
}

TEST(DirectStream, ReadersAndWritersKeepNothingAndAReaderReleasesItsCallable)
{
    // Serves two counts: the number inside would rise with each call of the reader's callable, and
    // use_count tells how many hold it.
    auto held = std::make_shared<int>(0);
    rdnetwork::CDirectStreamReaderFactory readers;
    rdnetwork::CDirectStreamWriterFactory writers;
    std::shared_ptr<rdasiolib::IStreamReader> reader =
        readers.CreateReader([held](boost::asio::streambuf&) { ++*held; }, 3, 4);
    std::shared_ptr<rdasiolib::IStreamWriter> writer = writers.CreateWriter(3, 4);
    ASSERT_TRUE(reader && writer);
    // The first writer is still alive here, so a different address proves that a new one was made
    // and not an old one handed out again.
    EXPECT_NE(writers.CreateWriter(3, 4), writer);
    auto* direct = dynamic_cast<rdnetwork::CDirectStreamReader*>(reader.get());
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->GetSessionNumber(), 3u);
    EXPECT_EQ(direct->GetStreamId(), 4u);
    reader->ReadNext();
    const uint8_t bytes[] = {1, 2, 3};
    // The writer refuses the command by returning false, and neither this nor ReadNext may lead to
    // a call of the reader's function.
    EXPECT_FALSE(writer->Append(rdhelper::CCommand(107, bytes, sizeof bytes)));
    writer->Restart();
    EXPECT_EQ(*held, 0);
    // One holder is the local variable and the other the callable inside the reader; resetting the
    // reader must bring the count down to 1.
    EXPECT_EQ(held.use_count(), 2);
    reader.reset();
    EXPECT_EQ(held.use_count(), 1);
}

} // namespace

// Each command after an attempt ended asks for a new responder's puncher with a socket of its own.
TEST_F(CarrierProducerContainerClientTest, EndedAttemptsGiveWayToNewOnesOnlyBoundedlyOftenInASession)
{
    Make(true, false, {}, true);
    rdasiolib::CarrierProducerContainer& producers = *session->GetCarrierProducerContainer();
    const auto logged = [&](const std::string& text) { return rdtest::CountContaining(log.Lines(), text); };
    const auto producing = [&] {
        bool any = false;
        rdtest::RunOnStrand(session->GetStrand(), [&] { any = producers.HasProducer(CarrierType::UdpToPartner); });
        return any;
    };
    const CCommand prepared =
        rdasiolib::UdpFlowMessage(rdasiolib::UdpFlowMessage::UDPFLOW_UDP_PREPARE_SWITCHTOUDP).ToCommand();
    // Even rounds send the switched command and odd rounds the prepare message. Either one makes
    // an attempt when none is under way and then ends it, so a round leaves no producer behind.
    for (int i = 0; i < 40; ++i) {
        // The router's switch-over reaches an attempt that still waits for the partner's request.
        session->PostProducerCommand(i % 2 ? prepared : CCommand(rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP));
        rdtest::SettleStrand(session->GetStrand());
        // Without this wait the next command could reach the attempt that is just ending instead
        // of asking for a new one.
        ASSERT_TRUE(rdtest::Eventually([&] { return !producing(); })) << i;
    }
    const int made = logged("Request new UdpToPartner carrier");
    // At least 2 shows that an ended attempt is replaced; fewer than 20 in 40 rounds shows that
    // the replacing stops. The exact limit is left open here.
    EXPECT_GE(made, 2);
    EXPECT_LT(made, 20);
    // Never having learnt where the partner is, no attempt found a path.
    EXPECT_EQ(logged("completing the connection failed: no remote endpoint was learnt"), made);
    EXPECT_EQ(logged("UDP path for carrier UdpToPartner found"), 0);
}
