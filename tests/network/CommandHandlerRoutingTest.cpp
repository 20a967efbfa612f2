#include "network/CommandHandlerRouting.h"

#include "core/CCapacityTest.h"
#include "core/CCommand.h"
#include "core/CRoundTripTimeTest.h"
#include "core/LittleEndian.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"
#include "ipc/CIOService.h"
#include "network/AcceptRequestConnect.h"
#include "network/CCommandReceiver.h"
#include "network/CClientBandwidthEstimator.h"
#include "network/CMasterConnectorAsio.h"
#include "network/CarrierProducerContainerClient.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NegotiateEncryptionV1.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "network/UdpToRouterRecord.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Settings.h"
#include "support/DirectConnection.h"
#include "support/EndRecordingControl.h"
#include "support/Eventually.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterPeer.h"
#include "support/FakeSwitchCarrier.h"
#include "support/IOWorkerInNamespace.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MasterKeyPairs.h"
#include "support/RecordedDesktopStart.h"
#include "support/RecordingSessionStatistics.h"
#include "support/ScriptedPartner.h"
#include "support/StrandWork.h"
#include "transport/CarrierContainer.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using rdasiolib::RemoteSession;
using rdhelper::CCommand;
using rdnetwork::CommandHandlerRouting;
using rdnetwork::EncryptionNegotiation;
using rdnetwork::RDSessionInformation;

constexpr uint32_t kOwnId = 111222333;
constexpr uint32_t kPartnerId = 444555666;
constexpr uint32_t kActionId = 4711;
constexpr uint32_t kV2 = CommandHandlerRouting::kCapabilityNegotiationV2;

// Every negotiation the handler makes: its version and role, whether it was started, and its
// completion for the test to call.
struct RoutedNegotiations {
    struct Made {
        uint32_t version = 0;
        uint32_t role = 0;
        bool started = false;
        EncryptionNegotiation::Finished finished;
    };
    class Recording : public EncryptionNegotiation {
    public:
        Recording(RoutedNegotiations& all, std::size_t index) : m_All(all), m_Index(index) {}
        void RequestEncryption() override
        {
            std::lock_guard held(m_All.lock);
            m_All.made[m_Index].started = true;
        }

    private:
        RoutedNegotiations& m_All;
        const std::size_t m_Index;
    };

    RoutedNegotiations()
    {
        CommandHandlerRouting::SetNegotiationFactory(
            [this](uint32_t version, const std::shared_ptr<RDSessionInformation>&, uint32_t role,
                   EncryptionNegotiation::Finished finished) -> std::shared_ptr<EncryptionNegotiation> {
                std::lock_guard held(lock);
                made.push_back({version, role, false, std::move(finished)});
                return std::make_shared<Recording>(*this, made.size() - 1);
            });
    }
    ~RoutedNegotiations() { CommandHandlerRouting::SetNegotiationFactory(nullptr); }
    std::vector<Made> All()
    {
        std::lock_guard held(lock);
        return made;
    }

    std::mutex lock;
    std::vector<Made> made;
};

// A Router carrier that reports a transport kind of the test's choosing.
class RoutedKindCarrier : public rdtest::FakeSwitchCarrier {
public:
    RoutedKindCarrier(const std::shared_ptr<RemoteSession>& session, uint32_t kind)
        : FakeSwitchCarrier(session, rdhelper::CarrierType::Router), m_Kind(kind)
    {
    }
    uint32_t GetTransportKind() const override { return m_Kind; }

private:
    const uint32_t m_Kind;
};

// Gives the test the record and the side without a connection.
class AttachableRoutingHandler : public CommandHandlerRouting {
public:
    using CommandHandlerRouting::CommandHandlerRouting;
    void Attach(const std::shared_ptr<RDSessionInformation>& record, bool active)
    {
        m_SessionInformation = record;
        m_Active = active;
        record->RemoteSession = GetRemoteSession().shared_from_this();
        record->RemoteSessionID = GetRemoteSession().GetInstanceID();
    }
};

rdasiolib::IdentifyRecord RoutedPartnerIdentify(uint32_t capabilities)
{
    rdasiolib::IdentifyRecord record;
    record.clientId = kPartnerId;
    record.constant = rdasiolib::IdentifyRecord::kConstant;
    record.version = rdasiolib::IdentifyRecord::kOwnVersion;
    record.flags = capabilities;
    return record;
}

CCommand RoutedCommand(uint16_t type, std::vector<uint8_t> bytes)
{
    return CCommand(type, bytes.data(), uint32_t(bytes.size()));
}

// The network side as the handler finds it: machine settings with this client's ID, a registry,
// the recorded negotiations, and online (a proxy configuration that connects directly).
class RoutingTest : public ::testing::Test {
protected:
    RoutingTest()
    {
        settings->SetProperty(L"ClientID", int32_t(kOwnId), false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdtest::ConnectDirectly(settings);
    }
    ~RoutingTest() override
    {
        // The sessions' terminal server retries its look at the console on the I/O thread, where
        // it reads the environment that the next test's log folder sets: the retry ends here.
        rdnetwork::CTerminalServer::GetInstance()->Stop();
        rdnetwork::ProxyConfigurationInstance.Reset();
        rdnetwork::MachineSettingsInstance.Reset();
        rdasiolib::SetTransportSettings(nullptr);
    }

    std::shared_ptr<RDSessionInformation> Record()
    {
        auto record = registry.CreateSession(0);
        record->OwnID = kOwnId;
        return record;
    }
    void Set(const wchar_t* key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    rdnetwork::RDSessionInformationManager registry;
    RoutedNegotiations negotiations;
};

// One transport session with the handler under test, its Router carrier a fake that keeps what is
// sent on it, and a record attached.
class RoutingHandlerTest : public RoutingTest {
protected:
    ~RoutingHandlerTest() override { End(); }

    void Make(bool active, uint32_t routerKind = 0)
    {
        End();
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) { return std::make_unique<AttachableRoutingHandler>(made); };
        factories.carrierProducerContainer = &rdnetwork::CarrierProducerContainerClient::Create;
        session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        router = std::make_shared<RoutedKindCarrier>(session, routerKind);
        session->AddCarrier(router);
        handler = static_cast<AttachableRoutingHandler*>(session->GetProcessCommandHandler());
        record = Record();
        control = rdtest::RecordEnds(record).get();
        handler->Attach(record, active);
    }
    void End()
    {
        if (!session)
            return;
        session->EndAllCarriers(false);
        rdtest::SettleStrand(session->GetStrand());
        session = nullptr;
        router = nullptr;
        record = nullptr;
    }
    void Deliver(const CCommand& command, rdhelper::CarrierType carrier = rdhelper::CarrierType::Router)
    {
        rdtest::RunOnStrand(session->GetStrand(), [&] { handler->ProcessGatewayCommand(command, carrier, nullptr); });
        rdtest::SettleStrand(session->GetStrand());
    }
    void Identify(uint32_t capabilities, uint32_t clientId = kPartnerId,
                  uint32_t version = rdasiolib::IdentifyRecord::kOwnVersion)
    {
        rdasiolib::IdentifyRecord identify = RoutedPartnerIdentify(capabilities);
        identify.clientId = clientId;
        identify.version = version;
        const auto bytes = identify.ToBytes();
        Deliver(CCommand(rdhelper::CMD_IDENTIFY, bytes.data(), uint32_t(bytes.size())));
    }
    void Finish(std::size_t index, bool success)
    {
        const auto finished = negotiations.All().at(index).finished;
        finished(success);
        rdtest::SettleStrand(session->GetStrand());
    }

    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<RoutedKindCarrier> router;
    AttachableRoutingHandler* handler = nullptr;
    std::shared_ptr<RDSessionInformation> record;
    rdtest::EndRecordingControl* control = nullptr;
};

TEST_F(RoutingHandlerTest, ThePartnersCapabilitiesPickTheVersionAndOnlyTheActiveSideStarts)
{
    struct Case {
        bool active;
        uint32_t capabilities;
        uint32_t supportFlags;
        uint32_t version;
        uint32_t role;
        bool started;
    };
    for (const Case& c : {Case{true, kV2 | 0x1D7, 0, 2, 1, true}, Case{true, 0x1D7, 0, 1, 1, true},
                          Case{false, kV2, 0, 2, 2, false}, Case{false, 0, 0, 1, 2, false},
                          // The provider of an instant-support session answers, though it opened the session.
                          Case{true, kV2, rdnetwork::SessionSupportBlock::kProviderSide, 2, 2, false}}) {
        Make(c.active);
        negotiations.made.clear();
        record->SupportBlock.SupportSessionFlags = c.supportFlags;
        Identify(c.capabilities);
        EXPECT_EQ(record->PartnerID, kPartnerId);
        EXPECT_EQ(record->PartnerCapabilities, c.capabilities);
        EXPECT_EQ(record->PartnerProtocolVersion, rdasiolib::IdentifyRecord::kOwnVersion);
        const auto made = negotiations.All();
        ASSERT_EQ(made.size(), 1u) << c.capabilities;
        EXPECT_EQ(made[0].version, c.version) << c.capabilities;
        EXPECT_EQ(made[0].role, c.role) << c.active;
        EXPECT_EQ(made[0].started, c.started) << c.active;
        EXPECT_TRUE(handler->IsNegotiating());
    }
}

// The provider side tells the local processes of the session when the partner identifies; a
// partner that identifies again does not have it announced again.
TEST_F(RoutingHandlerTest, TheProviderSideAnnouncesItsSessionAtTheFirstIdentificationOnly)
{
    constexpr int kConsole = 1000;
    const auto terminal = std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(kConsole); });
    terminal->AddOSSession(kConsole);
    rdtest::RecordDesktopStarts(*terminal);
    rdnetwork::CTerminalServer::SetInstance(terminal);
    Make(true);
    const rdtest::RecordingSessionStatistics& statistics = rdtest::RecordSnapshots(*record);
    record->SupportBlock.SupportSessionFlags = rdnetwork::SessionSupportBlock::kProviderSide;
    record->TargetID = kOwnId;
    for (int i = 0; i < 3; ++i)
        Identify(0);
    EXPECT_EQ(record->OSSessionID, kConsole);
    EXPECT_EQ(statistics.snapshots, 1);
    EXPECT_TRUE(control->reasons.empty());
    rdnetwork::CTerminalServer::SetInstance(nullptr);
}

// The side that asks punches as the initiator: it opens with its handshake or, towards a partner
// without one, with its master pings; a responder waits for the partner first. It asks only once
// the negotiation has succeeded: the negotiation's steps are not resent on a punched carrier.
TEST_F(RoutingHandlerTest, OnlyTheActiveSideAsksForAUdpCarrierToThePartnerAndOnlyAsTheSettingsAllow)
{
    using rdnetwork::MachineSettings;
    struct Case {
        bool active;
        bool useUdp;
        bool customServer;
        uint32_t supportFlags;
        int requests;
    };
    const std::string asked = "Request new UdpToPartner carrier";
    const auto opened = [&] { return Logged("UDP: send handshake") + Logged("UDP: sending master pings"); };
    for (const Case& c : {Case{true, true, false, 0, 1}, Case{false, true, false, 0, 0}, Case{true, false, false, 0, 0},
                          Case{true, true, true, 0, 0},
                          Case{true, true, false, rdnetwork::SessionSupportBlock::kProviderSide, 0}}) {
        Make(c.active);
        Set(rdclientbase::ClientSettingsKeys::kUseUDP, c.useUdp);
        Set(MachineSettings::kUsesCustomServer, c.customServer);
        record->SupportBlock.SupportSessionFlags = c.supportFlags;
        const int before = Logged(asked);
        const int openedBefore = opened();
        Identify(0);
        EXPECT_EQ(Logged(asked) - before, 0) << "before the negotiation has succeeded";
        const std::size_t negotiation = negotiations.All().size() - 1;
        Finish(negotiation, true);
        // A second report of the negotiation, or a repeated identification, asks for nothing more.
        Finish(negotiation, true);
        Identify(0);
        EXPECT_EQ(Logged(asked) - before, c.requests) << c.active << c.useUdp << c.customServer << c.supportFlags;
        if (c.requests)
            EXPECT_TRUE(rdtest::Eventually([&] { return opened() - openedBefore == 1; })) << c.supportFlags;
        else
            EXPECT_EQ(opened() - openedBefore, 0) << c.active << c.useUdp << c.customServer << c.supportFlags;
    }
}

TEST_F(RoutingHandlerTest, AFailedNegotiationAsksForNoUdpCarrier)
{
    Make(true);
    Set(rdclientbase::ClientSettingsKeys::kUseUDP, true);
    Identify(0);
    Finish(0, false);
    EXPECT_EQ(Logged("Request new UdpToPartner carrier"), 0);
    EXPECT_EQ(control->reasons, std::vector<uint32_t>{rdnetwork::SessionControl::kReasonNegotiationFailed});
}

TEST_F(RoutingHandlerTest, ABandwidthTestGetsTheEstimatorOfItsCarrier)
{
    Make(true);
    const auto test = [&](rdhelper::CarrierType carrier) {
        rdtest::RunOnStrand(session->GetStrand(), [&] {
            handler->ProcessGatewayCommand(CCommand(rdhelper::CMD_BANDWIDTH_TEST), carrier, nullptr);
        });
        rdtest::SettleStrand(session->GetStrand());
    };
    test(rdhelper::CarrierType::UdpToRouter);
    EXPECT_EQ(Logged("CommandHandlerRouting[" + std::to_string(record->RemoteSessionID) +
                     "]::CmdBandwidthTest(): no carrier UdpToRouter"),
              1);
    test(rdhelper::CarrierType::Router);
    auto* estimator = dynamic_cast<rdnetwork::CClientBandwidthEstimator*>(router->GetBandwidthEstimator());
    ASSERT_NE(estimator, nullptr);
    // With both tests: the router's probes and the answers to ours find them.
    EXPECT_NO_THROW(estimator->FindTest(rdhelper::CCapacityTest::TestId));
    EXPECT_NO_THROW(estimator->FindTest(rdhelper::CRoundTripTimeTest::TestId));
}

TEST_F(RoutingHandlerTest, AFailedNegotiationEndsTheSessionWithReason24)
{
    Make(true);
    Identify(0);
    Finish(0, true);
    EXPECT_FALSE(handler->IsNegotiating());
    EXPECT_TRUE(control->reasons.empty());

    Make(true);
    Identify(0);
    Finish(1, false);
    EXPECT_EQ(control->reasons, std::vector<uint32_t>{rdnetwork::SessionControl::kReasonNegotiationFailed});

    // Once the Router carrier has gone, a late result changes nothing.
    Make(true);
    Identify(0);
    rdtest::RunOnStrand(session->GetStrand(), [&] { session->EndAllCarriers(false); });
    rdtest::SettleStrand(session->GetStrand());
    Finish(2, false);
    EXPECT_TRUE(control->reasons.empty());
}

// The partner's first identification starts the session's one negotiation. One after it, while
// that runs or once the key is in place, and even one without a client ID, leaves the status,
// the key and the partner's values as they are, and asks the master for nothing more.
TEST_F(RoutingHandlerTest, IdentificationsAfterTheFirstStartNoNegotiationAndLeaveThePartnerAlone)
{
    ASSERT_TRUE(rdhelper::CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey,
                                                      sizeof rdtest::TestExchangePrivateKey,
                                                      rdtest::TestSignaturePrivateKey,
                                                      sizeof rdtest::TestSignaturePrivateKey));
    std::vector<uint8_t> partnerKey(rdhelper::CEncryption::PublicKeyBlobSize);
    uint32_t keyLength = uint32_t(partnerKey.size());
    ASSERT_TRUE(rdhelper::CEncryption::ExportPublicKey(0, partnerKey.data(), keyLength));
    rdnetwork::GetPublicKeyResponse answer;
    answer.result = rdnetwork::GetPublicKeyResponse::kOK;
    answer.keyData = rdhelper::ByteArrayTuple::Allocate(keyLength);
    std::copy_n(partnerKey.begin(), keyLength, answer.keyData.data.get());
    std::atomic<int> asked{0};
    rdnetwork::NegotiateEncryptionV1::SetMasterKeySourceForTesting(
        {[&](uint32_t, std::function<void(const rdnetwork::GetPublicKeyResponse&)> done) {
             ++asked;
             done(answer);
         },
         {}});
    struct Restore {
        ~Restore() { rdnetwork::NegotiateEncryptionV1::SetMasterKeySourceForTesting({}); }
    } restore;
    CommandHandlerRouting::SetNegotiationFactory(nullptr);

    Make(true);
    Identify(0);
    ASSERT_EQ(asked.load(), 1);
    const std::shared_ptr<rdhelper::CAESEncryption> key = record->SessionKey;
    ASSERT_NE(key, nullptr);
    const auto expectUnchanged = [&](uint32_t status, const char* when) {
        EXPECT_EQ(asked.load(), 1) << when;
        EXPECT_EQ(record->EncryptionStatus.load(), status) << when;
        EXPECT_TRUE(record->SessionKey == key) << when;
        EXPECT_EQ(record->PartnerID, kPartnerId) << when;
        EXPECT_EQ(record->PartnerCapabilities, 0u) << when;
        EXPECT_EQ(record->PartnerProtocolVersion, rdasiolib::IdentifyRecord::kOwnVersion) << when;
        EXPECT_TRUE(control->reasons.empty()) << when;
    };
    const auto identifyAgain = [&](int times) {
        for (int i = 0; i < times; ++i)
            Identify(0, 0, rdasiolib::IdentifyRecord::kSessionIdVersion);
    };

    identifyAgain(1);
    expectUnchanged(EncryptionNegotiation::kStatusAwaitingConfirmation, "while the first negotiation runs");
    EXPECT_TRUE(handler->IsNegotiating());

    Deliver(CCommand(EncryptionNegotiation::kCmdConfirmEncryption));
    expectUnchanged(EncryptionNegotiation::kStatusKeyInPlace, "confirmed");
    EXPECT_FALSE(handler->IsNegotiating());

    identifyAgain(199);
    expectUnchanged(EncryptionNegotiation::kStatusKeyInPlace, "after 200 more identifications");
    EXPECT_FALSE(handler->IsNegotiating());
}

TEST_F(RoutingHandlerTest, ACarrierSwitchShorterThanItsRecordIsDropped)
{
    for (const std::size_t length : {std::size_t(11), std::size_t(12)}) {
        Make(true);
        const std::string line = "CommandHandlerRouting[" + std::to_string(record->RemoteSessionID) +
                                 "]::ProcessCarrierSwitch(): length < sizeof(tCarrierSwitch)";
        rdasiolib::tCarrierSwitch message;
        message.carrierType = 1;
        message.state = rdasiolib::CarrierContainer::Request;
        const auto bytes = message.Encode();
        std::vector<uint8_t> payload(bytes.begin(), bytes.end());
        payload.resize(length);
        Deliver(RoutedCommand(rdhelper::CMD_CARRIER_SWITCH, payload));
        if (length < 12) {
            EXPECT_EQ(Logged(line), 1);
            EXPECT_TRUE(router->Switches().empty());
        } else {
            EXPECT_EQ(Logged(line), 0);
            // A request for the carrier in use is answered at once.
            EXPECT_EQ(router->Switches(),
                      (std::vector<std::pair<uint32_t, uint32_t>>{{1, rdasiolib::CarrierContainer::Finished}}));
        }
    }
}

// The router's link records come from the router, over its carrier: what the partner sends on
// its own UDP carrier, or what arrives over the link itself, starts no link and steers none.
TEST_F(RoutingHandlerTest, RouterLinkRecordsAreTakenOnlyFromTheRoutersCarrier)
{
    using rdhelper::CarrierType;
    Make(true);
    Set(rdclientbase::ClientSettingsKeys::kUDPToRouter, true);
    const CCommand init = rdnetwork::UdpToRouterRecord(rdnetwork::UdpToRouterRecord::kInitByRouter).ToCommand();
    rdasiolib::CarrierProducerContainer& producers = *session->GetCarrierProducerContainer();
    const auto producing = [&] {
        bool any = false;
        rdtest::RunOnStrand(session->GetStrand(), [&] { any = producers.HasProducer(CarrierType::UdpToRouter); });
        return any;
    };
    for (const CarrierType carrier : {CarrierType::UdpToPartner, CarrierType::UdpToRouter, CarrierType::None}) {
        Deliver(init, carrier);
        EXPECT_FALSE(producing()) << int(carrier);
    }
    EXPECT_EQ(Logged("Request new UdpToRouter carrier"), 0);
    Deliver(init);
    EXPECT_TRUE(producing());
    EXPECT_EQ(Logged("Request new UdpToRouter carrier"), 1);
}

TEST_F(RoutingHandlerTest, TheCommandReceiverSeesAControlCommandFirst)
{
    Make(true);
    int taken = 0;
    record->CCommandReceiverMember->FilterSignal.connect([&taken](const CCommand& command) {
        taken += command.GetType() == rdhelper::CMD_CARRIER_SWITCH;
        return command.GetType() == rdhelper::CMD_CARRIER_SWITCH;
    });
    Deliver(RoutedCommand(rdhelper::CMD_CARRIER_SWITCH, std::vector<uint8_t>(11)));
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(Logged("ProcessCarrierSwitch(): length < sizeof(tCarrierSwitch)"), 0);
}

TEST_F(RoutingHandlerTest, HttpFastFallsBackToHttpOnlyWhereTheMaskAllowsIt)
{
    using rdnetwork::MachineSettings;
    struct Case {
        int32_t protocol;
        int32_t allowed;
        uint32_t kind;
        rdasiolib::ConnectResult result;
        int32_t after;
    };
    const auto ok = rdasiolib::ConnectResult_Connected;
    for (const Case& c : {Case{2, 1, 1, ok, 1}, Case{2, 15, 1, ok, 1}, Case{2, 14, 1, ok, 2}, Case{2, 15, 2, ok, 2},
                          Case{2, 15, 1, rdasiolib::ConnectResult_Failed, 2}, Case{8, 15, 1, ok, 8}}) {
        Make(true, c.kind);
        Set(MachineSettings::kAllowedConnectionProtocols, c.allowed);
        Set(MachineSettings::kConnectionProtocol, c.protocol);
        handler->HandleHttpFastResult(c.result);
        EXPECT_EQ(settings->GetInt(MachineSettings::kConnectionProtocol), c.after)
            << c.protocol << " " << c.allowed << " " << c.kind << " " << c.result;
    }
}

TEST_F(RoutingTest, OfflineNeitherSideMakesAConnection)
{
    rdnetwork::ProxyConfigurationInstance.Reset();
    const auto record = Record();
    EXPECT_EQ(CommandHandlerRouting::CreateActiveSession(L"127.0.0.1", rdasiolib::ConnectionTables::Tcp, record, {}),
              nullptr);
    EXPECT_EQ(CommandHandlerRouting::CreatePassiveSession(rdhelper::tRequestConnect{}, rdasiolib::ConnectionTables::Tcp,
                                                          record),
              nullptr);
    EXPECT_TRUE(record->RemoteSession.expired());
    EXPECT_EQ(Logged("CommandHandlerRouting::CreateActiveSession: Rondelmark is offline"), 1);
    EXPECT_EQ(Logged("CommandHandlerRouting::CreatePassiveSession: Rondelmark is offline"), 1);
}

// The router on 127.0.0.1 at the TCP router port, in a network namespace of the test's own.
class RoutedLoopbackTest : public RoutingTest {
protected:
    static constexpr uint16_t kRouterPort = 5938;

    void InNamespace(const std::function<void()>& body)
    {
        // The connections the worker makes there reach the router the test runs on the router port.
        const std::string skipped = rdtest::RunWithIOWorkerInNamespace([&] {
            rdtest::FakeRouter router("127.0.0.1", kRouterPort);
            this->router = &router;
            body();
            for (const auto& transport : transports) {
                transport->EndAllCarriers(true);
                rdtest::SettleStrand(transport->GetStrand());
            }
            transports.clear();
            this->router = nullptr;
        });
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
    }

    std::shared_ptr<RemoteSession> Keep(std::shared_ptr<RemoteSession> transport)
    {
        if (transport)
            transports.push_back(transport);
        return transport;
    }

    static rdhelper::tRequestConnect Request(const std::string& address)
    {
        rdhelper::tRequestConnect request;
        for (std::size_t i = 0; i < request.bytes.size(); ++i)
            request.bytes[i] = uint8_t(0xA0 + i);
        rdhelper::WriteLittleEndian(request.bytes.data(), kOwnId);
        rdhelper::WriteLittleEndian(request.bytes.data() + 4, kPartnerId);
        std::fill_n(request.bytes.begin() + rdhelper::tRequestConnect::kRouterAddressOffset,
                    rdhelper::tRequestConnect::kRouterAddressSize, 0);
        std::copy(address.begin(), address.end(), request.bytes.begin() + rdhelper::tRequestConnect::kRouterAddressOffset);
        rdhelper::WriteLittleEndian(request.bytes.data() + rdhelper::tRequestConnect::kActionIdOffset, kActionId);
        return request;
    }

    rdtest::FakeRouter* router = nullptr;
    std::vector<std::shared_ptr<RemoteSession>> transports;
};

TEST_F(RoutedLoopbackTest, TheActiveSideConnectsAtTheProtocolsPortWhateverTheAddressSays)
{
    InNamespace([&] {
        const auto record = Record();
        record->DialledPartnerID = kPartnerId;
        std::promise<rdasiolib::ConnectResult> connected;
        const auto transport = Keep(CommandHandlerRouting::CreateActiveSession(
            L"127.0.0.1:4711", rdasiolib::ConnectionTables::Tcp, record,
            [&](CommandHandlerRouting& handler, rdasiolib::ConnectResult result) {
                handler.SendIdentify();
                connected.set_value(result);
            }));
        ASSERT_TRUE(transport);
        EXPECT_EQ(record->RemoteSession.lock(), transport);
        EXPECT_EQ(record->RemoteSessionID, transport->GetInstanceID());
        auto result = connected.get_future();
        ASSERT_EQ(result.wait_for(rdtest::FakeRouter::kWaitLimit), std::future_status::ready);
        EXPECT_EQ(result.get(), rdasiolib::ConnectResult_Connected);
        ASSERT_TRUE(router->WaitForCommands(1, rdhelper::CMD_IDENTIFY));
        EXPECT_EQ(router->LinkClientId(0), kOwnId);
        EXPECT_EQ(Logged("CommandHandlerRouting[" + std::to_string(record->RemoteSessionID) +
                         "]::CreateActiveSession(): outgoing session to " + std::to_string(kPartnerId) +
                         " via 127.0.0.1:4711, protocol Tcp"),
                  1);
    });
}

TEST_F(RoutedLoopbackTest, ThePassiveSideIdentifiesAndHandsTheRequestBackUnchanged)
{
    InNamespace([&] {
        const auto record = Record();
        const rdhelper::tRequestConnect request = Request("127.0.0.1");
        ASSERT_TRUE(Keep(CommandHandlerRouting::CreatePassiveSession(request, rdasiolib::ConnectionTables::Tcp, record)));
        ASSERT_TRUE(router->WaitForCommands(2));
        const auto commands = router->Commands();
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0].type, rdhelper::CMD_IDENTIFY);
        EXPECT_EQ(router->LinkClientId(0), kOwnId);
        EXPECT_EQ(commands[1].type, rdhelper::CMD_CONNECTTOWAITINGTHREAD);
        EXPECT_EQ(commands[1].payload, std::string(request.bytes.begin(), request.bytes.end()));
    });
}

TEST_F(RoutedLoopbackTest, APassiveSideWhoseConnectFailsSendsNothing)
{
    InNamespace([&] {
        const auto record = Record();
        // Nothing listens on the router port of that address.
        ASSERT_TRUE(Keep(
            CommandHandlerRouting::CreatePassiveSession(Request("127.0.0.3"), rdasiolib::ConnectionTables::Tcp, record)));
        const std::string line =
            "CommandHandlerRouting[" + std::to_string(record->RemoteSessionID) + "]::HandleConnectPassive(): connect failed!";
        EXPECT_TRUE(rdtest::Eventually([&] { return Logged(line) == 1; }));
        EXPECT_TRUE(router->Commands().empty());
        EXPECT_EQ(Logged("CMD_IDENTIFY"), 0);
    });
}

TEST_F(RoutedLoopbackTest, TheRouterSplicesTheScriptedPartnerWithThePassiveSide)
{
    InNamespace([&] {
        router->ServeSessions();
        rdtest::FakeRouterPeer keepAlive(kRouterPort, kOwnId);
        ASSERT_TRUE(router->WaitForClient(kOwnId));
        rdtest::ScriptedPartner partner(kRouterPort, kPartnerId,
                                        rdtest::ScriptedPartner::kDefaultCapabilities & ~kV2);
        partner.RequestConnect(kOwnId, kActionId, "elsewhere:80");

        const std::optional<CCommand> delivered = keepAlive.Next(rdhelper::CMD_REQUESTCONNECT);
        ASSERT_TRUE(delivered);
        ASSERT_EQ(delivered->GetLength(), rdhelper::tRequestConnect::kSize);
        rdhelper::tRequestConnect request;
        std::copy_n(delivered->GetData(), request.bytes.size(), request.bytes.begin());
        EXPECT_EQ(request.SourceClientID(), kOwnId);
        EXPECT_EQ(request.RemoteClientID(), kPartnerId);
        EXPECT_EQ(request.RouterAddress(), "127.0.0.1");
        EXPECT_EQ(request.ActionID(), kActionId);

        const auto record = Record();
        ASSERT_TRUE(Keep(CommandHandlerRouting::CreatePassiveSession(request, rdasiolib::ConnectionTables::Tcp, record)));
        ASSERT_TRUE(router->WaitForSplices(1));
        const std::optional<CCommand> identify = partner.Next(rdhelper::CMD_IDENTIFY);
        ASSERT_TRUE(identify);
        rdasiolib::IdentifyRecord own;
        ASSERT_TRUE(rdasiolib::IdentifyRecord::Parse(identify->GetData(), identify->GetLength(), own));
        EXPECT_EQ(own.clientId, kOwnId);

        // The partner's identification reached the passive side, which waits for the partner to begin.
        ASSERT_TRUE(rdtest::Eventually([&] { return negotiations.All().size() == 1; }));
        EXPECT_EQ(record->PartnerID, kPartnerId);
        EXPECT_EQ(negotiations.All()[0].version, 1u);
        EXPECT_EQ(negotiations.All()[0].role, CommandHandlerRouting::kRoleResponder);
        EXPECT_FALSE(negotiations.All()[0].started);

        // Relayed unchanged: a short carrier switch arrives short and is dropped there.
        partner.Send(RoutedCommand(rdhelper::CMD_CARRIER_SWITCH, std::vector<uint8_t>(11)));
        EXPECT_TRUE(rdtest::Eventually([&] {
            return Logged("CommandHandlerRouting[" + std::to_string(record->RemoteSessionID) +
                          "]::ProcessCarrierSwitch(): length < sizeof(tCarrierSwitch)") == 1;
        }));
    });
}

} // namespace
