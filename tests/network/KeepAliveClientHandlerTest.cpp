#include "network/CProcessCommandHandlerKeepAliveClient.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CRCmdAck.h"
#include "core/ClientIdForServer.h"
#include "core/LittleEndian.h"
#include "core/RecurringTimer.h"
#include "core/RouterCmd.h"
#include "core/TextConversion.h"
#include "core/TextHelpers.h"
#include "crypto/BlockChecksum.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SessionKey.h"
#include "ipc/CIOService.h"
#include "network/AcceptRequestConnect.h"
#include "network/CProxyConfiguration.h"
#include "network/CTerminalServer.h"
#include "network/ISecureNetworkRouter.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/SecureNetwork.h"
#include "platform/MonotonicClock.h"
#include "session/ClientSettingsKeys.h"
#include "session/ProxyInfo.h"
#include "settings/Settings.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeRouter.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/CKeepAliveChannel.h"
#include "transport/CKeepAliveClient.h"
#include "transport/CHttpConnectionOutgoing.h"
#include "transport/Carrier.h"
#include "transport/CurlMultiShared.h"
#include "transport/ConnectionContainer.h"
#include "transport/IConnection.h"
#include "transport/KeepAliveSessionOutgoing.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdasiolib::ConnectionTables;
using rdasiolib::RemoteSession;
using rdhelper::BCommand;
using rdhelper::CCommand;
using rdnetwork::CProcessCommandHandlerKeepAliveClient;
using rdtest::Eventually;
using rdtest::FakeRouter;
using Handler = CProcessCommandHandlerKeepAliveClient;

constexpr uint32_t kHandlerOwnClientId = 123456789;
constexpr uint32_t kHandlerPartnerId = 987654321;
constexpr int64_t kConsoleUser = 501;
constexpr auto kRouter = rdhelper::CarrierType::Router;

CCommand WithTail(const CCommand& command, std::size_t length)
{
    std::vector<uint8_t> bytes(command.GetData(), command.GetData() + command.GetLength());
    bytes.resize(length, 0x5A);
    return CCommand(command.GetType(), bytes.data(), uint32_t(bytes.size()));
}

std::string PayloadText(const uint8_t* bytes, std::size_t length)
{
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// What the incoming-session set-up was handed.
struct Accepted {
    rdhelper::tRequestConnect request;
    uint32_t ownId = 0;
    uint32_t partnerId = 0;
    rdnetwork::AccountAccessData access;
    rdhelper::ByteArrayTuple connectData;
    rdhelper::ByteArrayTuple extraData;
    std::optional<uint32_t> presetValue;
    uint32_t actionId = 0;
};

class RecordingHandlerClient : public Rondelmark_ClientFunctions::CKeepAliveClient {
public:
    void WaitAndReconnect(int waitMs, bool forceNewMasterLogin) override
    {
        std::lock_guard held(m_Lock);
        m_Calls.emplace_back(waitMs, forceNewMasterLogin);
    }
    std::vector<std::pair<int, bool>> Calls()
    {
        std::lock_guard held(m_Lock);
        return m_Calls;
    }

protected:
    ConnectionProtocol GetConnectionProtocol() override { return ConnectionTables::Tcp; }
    std::shared_ptr<RemoteSession> CreateKeepAliveConnection(const std::string&, uint16_t, SessionHandler,
                                                             SessionHandler, SessionHandler, SessionHandler,
                                                             SessionHandler) override
    {
        return nullptr;
    }

private:
    std::mutex m_Lock;
    std::vector<std::pair<int, bool>> m_Calls;
};

class RecordingHandlerChannel : public rdasiolib::CKeepAliveChannel {
public:
    void SendCmds(const std::vector<CCommand>& commands, uint32_t) override
    {
        std::lock_guard held(m_Lock);
        m_Sent.insert(m_Sent.end(), commands.begin(), commands.end());
    }
    std::size_t Count()
    {
        std::lock_guard held(m_Lock);
        return m_Sent.size();
    }

private:
    std::mutex m_Lock;
    std::vector<CCommand> m_Sent;
};

// Answers nothing; the secure network's reset answers go back through the acknowledgement.
class SilentSecureNetworkRouter : public rdnetwork::ISecureNetworkRouter {
public:
    void SendRouterCommand(uint32_t, uint32_t, const BCommand&, ResponseCallback) override {}
    void RequestRouterTime(TimeCallback) override {}
    std::vector<uint32_t> GetAdditionalIDs() override { return {}; }
};

// The network side as the handler finds it: machine settings with this client's ID, the current
// ID, a terminal server whose console user is 501, a recording keep-alive client and a recording
// incoming-session set-up; and a keep-alive session (without carrier) with the handler under test.
class KeepAliveClientHandlerTest : public ::testing::Test {
protected:
    KeepAliveClientHandlerTest()
    {
        rdnetwork::MachineSettings::NetworkLinks links;
        links.lanAcceptServer = [this](bool) { ++lanUpdates; };
        settings->SetNetworkLinks(links);
        settings->SetProperty(L"ClientID", int32_t(kHandlerOwnClientId), false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdhelper::SetClientIdForServer(nullptr, int32_t(kHandlerOwnClientId), L"");
        rdnetwork::CTerminalServer::SetInstance(terminal);
        Rondelmark_ClientFunctions::CKeepAliveClient::SetInstance(keepAliveClient);
        rdnetwork::SetAcceptRequestConnect([this](const rdhelper::tRequestConnect& request, uint32_t own,
                                                  uint32_t partner, rdnetwork::AccountAccessData& access,
                                                  rdhelper::ByteArrayTuple& connectData,
                                                  rdhelper::ByteArrayTuple& extraData,
                                                  std::optional<uint32_t>& preset, uint32_t action) {
            std::lock_guard held(acceptedLock);
            accepted.push_back({request, own, partner, access, connectData, extraData, preset, action});
        });

        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [this](RemoteSession& made) {
            return Handler::Create(made, Note("connected"), Note("ended"), Note("connect failed"),
                                   Note("ping timed out"), Note("identified"));
        };
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        session->setSessionType(RemoteSession::SessionType_MainKeepAliveConnection);
        handler = static_cast<Handler*>(session->GetProcessCommandHandler());
    }
    ~KeepAliveClientHandlerTest() override
    {
        rdnetwork::SetAcceptRequestConnect(nullptr);
        Handler::SetSecureNetworkRouter(nullptr);
        Rondelmark_ClientFunctions::CKeepAliveClient::ResetInstance();
        rdasiolib::CKeepAliveChannel::SetInstance(nullptr);
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::ProxyConfigurationInstance.Reset();
        rdnetwork::SessionKeyInstance.Reset();
        rdnetwork::MachineSettingsInstance.Reset();
        rdhelper::SetClientIdForServer(nullptr, 0, L"");
        rdasiolib::SetTransportSettings(nullptr);
    }

    Handler::SessionCallback Note(const std::string& name)
    {
        return [this, name](const std::shared_ptr<RemoteSession>&) {
            std::lock_guard held(acceptedLock);
            callbacks.push_back(name);
        };
    }
    void Deliver(const CCommand& command)
    {
        rdtest::RunOnStrand(session->GetStrand(), [&] { handler->ProcessGatewayCommand(command, kRouter, nullptr); });
    }
    std::vector<Accepted> Accepts()
    {
        std::lock_guard held(acceptedLock);
        return accepted;
    }
    std::vector<std::string> Callbacks()
    {
        std::lock_guard held(acceptedLock);
        return callbacks;
    }
    std::string Prefix() const
    {
        return "CProcessCommandHandlerKeepAliveClient[" + std::to_string(session->GetInstanceID()) + "]::";
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }
    void AllowProtocols(int32_t mask)
    {
        settings->SetProperty(rdnetwork::MachineSettings::kAllowedConnectionProtocols, mask, false,
                              rdhelper::ChangedByLogic);
    }
    // A proxy configuration that connects directly: the network side is online.
    void GoOnline()
    {
        settings->SetProperty(rdhelper::Settings::kProxyType, int32_t(rdclientbase::ProxyType::NoProxy), false,
                              rdhelper::ChangedByLogic);
        settings->SetProperty(rdhelper::Settings::kProxyIP, std::wstring(), false, rdhelper::ChangedByLogic);
        rdnetwork::ProxyConfigurationInstance.Set(std::make_shared<rdnetwork::CProxyConfiguration>(settings));
    }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return kConsoleUser; });
    std::shared_ptr<RecordingHandlerClient> keepAliveClient = std::make_shared<RecordingHandlerClient>();
    int lanUpdates = 0;
    std::mutex acceptedLock;
    std::vector<Accepted> accepted;
    std::vector<std::string> callbacks;
    std::shared_ptr<RemoteSession> session;
    Handler* handler = nullptr;
};

TEST_F(KeepAliveClientHandlerTest, RouterPortsChooseTheProtocolAndPort80IsFastWhenAllowed)
{
    struct Case {
        uint16_t port;
        int32_t allowed;
        ConnectionTables::ConnectionProtocol protocol;
    };
    for (const Case& c : {Case{80, 15, ConnectionTables::HttpFast}, Case{80, 13, ConnectionTables::Http},
                          Case{80, 2, ConnectionTables::HttpFast}, Case{5938, 15, ConnectionTables::Tcp},
                          Case{5938, 0, ConnectionTables::Tcp}, Case{443, 15, ConnectionTables::Port443},
                          Case{443, 13, ConnectionTables::Port443}, Case{4711, 15, ConnectionTables::Unknown}}) {
        AllowProtocols(c.allowed);
        EXPECT_EQ(Handler::ProtocolForPort(c.port), c.protocol) << c.port << " with " << c.allowed;
    }
}

// An outgoing keep-alive session whose connections the handler's channel makes.
class ChannelOutgoingSession : public rdasiolib::KeepAliveSessionOutgoing {
public:
    ChannelOutgoingSession() : KeepAliveSessionOutgoing(L"127.0.0.1", 5938) {}
    int attempts = 0;

protected:
    std::shared_ptr<RemoteSession> CreateKeepAliveConnection(const std::string& address, uint16_t port,
                                                             SessionHandler connected, SessionHandler ended,
                                                             SessionHandler failure, SessionHandler reconnect,
                                                             SessionHandler initialized) override
    {
        ++attempts;
        return Handler::CreateKeepaliveChannel(address, port, connected, ended, failure, reconnect, initialized);
    }
};

TEST_F(KeepAliveClientHandlerTest, OfflineTheChannelIsNotMadeAndTheOutgoingSessionRetriesUntilStopped)
{
    auto outgoing = std::make_shared<ChannelOutgoingSession>();
    outgoing->PostStart();
    rdtest::SettleStrand(outgoing->GetStrand());
    EXPECT_EQ(outgoing->GetState(), rdasiolib::KeepAliveSessionState::WaitingForReconnect);
    EXPECT_EQ(Logged("!!!CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel: Rondelmark is offline"), 1);

    clock.Advance(3000);
    rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    rdtest::SettleStrand(outgoing->GetStrand());
    EXPECT_EQ(outgoing->attempts, 2);

    outgoing->PostStop();
    rdtest::SettleStrand(outgoing->GetStrand());
    clock.Advance(3000);
    rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    rdtest::SettleStrand(outgoing->GetStrand());
    EXPECT_EQ(outgoing->GetState(), rdasiolib::KeepAliveSessionState::Stopped);
    EXPECT_EQ(outgoing->attempts, 2);
}

TEST_F(KeepAliveClientHandlerTest, PortsWithoutAUsableProtocolMakeNoChannel)
{
    GoOnline();
    // 843 is refused by the connection factory with an exception, 4711 stands for no protocol.
    for (const uint16_t port : {uint16_t(843), uint16_t(4711)})
        EXPECT_EQ(Handler::CreateKeepaliveChannel("127.0.0.1", port, {}, {}, {}, {}, {}), nullptr) << port;
    EXPECT_EQ(Logged("!!!CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel: no remote session!"), 2);
}

TEST_F(KeepAliveClientHandlerTest, OnlineTheChannelConnectsWithThisHandlerAndReportsAFailedConnect)
{
    GoOnline();
    AllowProtocols(15);
    // Nothing of ours listens on port 80 of the loopback address in the tests. Made on the worker
    // thread, so that the failed connect cannot end the carrier before it is looked at; curl is
    // set up here first, as its per-thread state would outlive the worker.
    rdasiolib::CurlMultiShared::GlobalInit();
    std::shared_ptr<RemoteSession> channel;
    std::vector<std::shared_ptr<rdasiolib::IConnection>> connections;
    rdtest::RunOnStrand(session->GetStrand(), [&] {
        channel = Handler::CreateKeepaliveChannel("127.0.0.1", 80, Note("connected"), Note("ended"),
                                                  Note("connect failed"), {}, {});
        if (channel)
            connections = channel->GetCarrierByIndex(1)->GetConnectionContainerBase()->GetConnections();
    });
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetSessionType(), RemoteSession::SessionType_MainKeepAliveConnection);
    EXPECT_NE(dynamic_cast<Handler*>(channel->GetProcessCommandHandler()), nullptr);
    ASSERT_EQ(connections.size(), 1u);
    const auto* http = dynamic_cast<const rdasiolib::CHttpConnectionOutgoing*>(connections[0].get());
    ASSERT_NE(http, nullptr);
    EXPECT_TRUE(http->UsesHttpFast());
    EXPECT_EQ(Logged("CProcessCommandHandlerKeepAliveClient[" + std::to_string(channel->GetInstanceID()) +
                     "]::CreateKeepaliveChannel(): 127.0.0.1:80 Connection " +
                     std::to_string(connections[0]->GetConnectionId()) + " "),
              1);

    ASSERT_TRUE(Eventually([&] { return !Callbacks().empty(); }));
    rdtest::CloseAndEnd(*connections[0], *channel);
    EXPECT_EQ(Callbacks(), std::vector<std::string>{"connect failed"});
}

TEST_F(KeepAliveClientHandlerTest, AConnectionRequestForThisClientGoesToTheIncomingSessionSetUp)
{
    // Bytes beyond the 48 are ignored.
    const CCommand request =
        WithTail(FakeRouter::RequestConnectCommand(kHandlerOwnClientId, kHandlerPartnerId, "router7.test", 0x0A0B0C0D), 2000);
    Deliver(request);
    const std::vector<Accepted> seen = Accepts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(PayloadText(seen[0].request.bytes.data(), 48), PayloadText(request.GetData(), 48));
    EXPECT_EQ(seen[0].ownId, kHandlerOwnClientId);
    EXPECT_EQ(seen[0].partnerId, kHandlerPartnerId);
    EXPECT_EQ(seen[0].actionId, 0x0A0B0C0Du);
    EXPECT_EQ(seen[0].access.Access, 0u);
    EXPECT_TRUE(seen[0].access.Text.empty());
    EXPECT_TRUE(seen[0].connectData.empty());
    EXPECT_TRUE(seen[0].extraData.empty());
    EXPECT_FALSE(seen[0].presetValue);
}

TEST_F(KeepAliveClientHandlerTest, ConnectionRequestsThatAreRefused)
{
    const CCommand valid = FakeRouter::RequestConnectCommand(kHandlerOwnClientId, kHandlerPartnerId, "router7.test", 0);
    const CCommand shortOne(rdhelper::CMD_REQUESTCONNECT, valid.GetData(), 47);
    Deliver(shortOne);
    EXPECT_EQ(Logged("!!!" + Prefix() + "CmdRequestConnect(): CMD_REQUESTCONNECT invalid length = 47, Dump:"), 1);
    EXPECT_NE(log.Text().find(rdhelper::WStringToUtf8(rdhelper::HexDump(valid.GetData(), 47))), std::string::npos);

    struct Case {
        uint32_t source;
        std::string address;
    };
    // Another client's request and an empty address.
    for (const Case& c : {Case{111, "router7.test"}, Case{kHandlerOwnClientId, ""}})
        Deliver(WithTail(FakeRouter::RequestConnectCommand(c.source, kHandlerPartnerId, c.address, 0xFFFFFFFF), 2000));
    const std::string refused = "!! " + Prefix() + "CmdRequestConnect(): SourceClientID=";
    EXPECT_EQ(Logged(refused + "111 RemoteClientID=987654321"), 1);
    EXPECT_EQ(Logged(refused + "123456789 RemoteClientID=987654321"), 1);
    EXPECT_TRUE(Accepts().empty());
}

TEST_F(KeepAliveClientHandlerTest, AnAddressWithoutZeroByteIsCutAt35Characters)
{
    // The field's last byte is the caller's gateway kind, never part of the address.
    Deliver(FakeRouter::RequestConnectCommand(kHandlerOwnClientId, kHandlerPartnerId, std::string(36, 'r'), 0));
    ASSERT_EQ(Accepts().size(), 1u);
    EXPECT_EQ(Accepts()[0].request.RouterAddress(), std::string(35, 'r'));
    EXPECT_EQ(Accepts()[0].request.bytes[43], uint8_t('r')) << "the record goes on as received";
}

TEST_F(KeepAliveClientHandlerTest, WithoutAnIncomingSessionSetUpARequestIsLoggedAndDropped)
{
    rdnetwork::SetAcceptRequestConnect(nullptr);
    Deliver(FakeRouter::RequestConnectCommand(kHandlerOwnClientId, kHandlerPartnerId, "router7.test", 0));
    EXPECT_EQ(Logged("!! AcceptRequestConnect: no incoming session set-up, request of 987654321 for 123456789 "
                     "dropped"),
              1);
}

BCommand RouteRequest(uint32_t source, uint32_t remote, const std::wstring& address)
{
    BCommand request(7);
    request.SetParamU32(1, source);
    request.SetParamU32(2, remote);
    request.SetParamString(3, address);
    request.SetParamU32(4, 41);
    request.SetParamU32(5, 0x05060708);
    request.SetParamString(6, L"connection text");
    request.SetParamU32(7, 47);
    request.SetParam(8, "start", 5);
    request.SetParam(10, "kept", 4);
    request.SetParamU32(11, 11);
    return request;
}

TEST_F(KeepAliveClientHandlerTest, ARouteRequestBecomesARecordWithTheAddressCutTo34Bytes)
{
    const std::wstring address(40, L'a');
    Deliver(FakeRouter::RouteRequestCommand(RouteRequest(kHandlerOwnClientId, kHandlerPartnerId, address)));
    // With only the required parameters, the rest reads as empty.
    BCommand bare(7);
    bare.SetParamU32(1, kHandlerOwnClientId);
    bare.SetParamU32(2, kHandlerPartnerId);
    bare.SetParamString(3, L"r");
    Deliver(FakeRouter::RouteRequestCommand(bare));

    const std::vector<Accepted> seen = Accepts();
    ASSERT_EQ(seen.size(), 2u);
    const auto& bytes = seen[0].request.bytes;
    EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(bytes.data()), kHandlerOwnClientId);
    EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(bytes.data() + 4), kHandlerPartnerId);
    EXPECT_EQ(PayloadText(bytes.data() + 8, 36), std::string(34, 'a') + std::string(2, '\0'));
    EXPECT_EQ(rdhelper::ReadLittleEndian<uint32_t>(bytes.data() + 44), 0x05060708u);
    EXPECT_EQ(seen[0].ownId, kHandlerOwnClientId);
    EXPECT_EQ(seen[0].partnerId, kHandlerPartnerId);
    EXPECT_EQ(seen[0].actionId, 0x05060708u);
    EXPECT_EQ(seen[0].access.Access, 41u);
    EXPECT_EQ(seen[0].access.AccountID, 47u);
    EXPECT_EQ(seen[0].access.Text, L"connection text");
    EXPECT_EQ(PayloadText(seen[0].connectData.data.get(), seen[0].connectData.length), "start");
    EXPECT_EQ(PayloadText(seen[0].extraData.data.get(), seen[0].extraData.length), "kept");
    EXPECT_EQ(seen[0].presetValue, std::optional<uint32_t>(11));

    EXPECT_EQ(seen[1].actionId, 0u);
    EXPECT_EQ(seen[1].access.Access, 0u);
    EXPECT_TRUE(seen[1].connectData.empty());
    EXPECT_FALSE(seen[1].presetValue);
}

TEST_F(KeepAliveClientHandlerTest, RouteRequestsForAnotherIDOfThisMachineAreAcceptedUnderThatID)
{
    // The terminal server answers every non-zero ID with a session.
    Deliver(FakeRouter::RouteRequestCommand(RouteRequest(555, kHandlerPartnerId, L"router7.test")));
    ASSERT_EQ(Accepts().size(), 1u);
    EXPECT_EQ(Accepts()[0].ownId, 555u);
}

TEST_F(KeepAliveClientHandlerTest, UnusableRouteRequestsAreLoggedAndDropped)
{
    Deliver(FakeRouter::RouteRequestCommand(RouteRequest(0, kHandlerPartnerId, L"router7.test")));
    Deliver(FakeRouter::RouteRequestCommand(RouteRequest(kHandlerOwnClientId, 0, L"router7.test")));
    Deliver(FakeRouter::RouteRequestCommand(RouteRequest(kHandlerOwnClientId, kHandlerPartnerId, L"")));
    const uint8_t garbage[] = {7, 3, 1, 0xFF, 0xFF};
    Deliver(CCommand(rdhelper::CMD_REQUESTROUTE_BUDDY, garbage, sizeof garbage));
    const std::string typo = "!! C" + Prefix() + "CmdRequestRouteBuddy(): ";
    EXPECT_EQ(Logged(typo + "sourceClientID==0!"), 1);
    EXPECT_EQ(Logged(typo + "remoteClientID==0!"), 1);
    EXPECT_EQ(Logged(typo + "remoteAddress empty!"), 1);
    EXPECT_EQ(Logged("!! " + Prefix() + "CmdRequestRouteBuddy() bcmd.Deserialize() exception:"), 1);
    EXPECT_TRUE(Accepts().empty());
}

// The session-key form: checksum of the plain text, then the zero-padded plain text encrypted.
CCommand EncryptedRouteRequest(const BCommand& request, const rdhelper::SessionKey& key, uint32_t checksumError = 0)
{
    const rdhelper::ByteArrayTuple plain = request.Serialize();
    std::vector<uint8_t> bytes(4 + rdhelper::RoundUpToBlockSize(plain.length), 0);
    std::copy(plain.begin(), plain.end(), bytes.begin() + 4);
    const uint32_t length = uint32_t(bytes.size() - 4);
    rdhelper::WriteLittleEndian(bytes.data(), rdhelper::ComputeBlockChecksum(bytes.data() + 4, length) ^ checksumError);
    EXPECT_TRUE(rdhelper::EncryptWithSessionKey(bytes.data() + 4, length, key));
    return CCommand(rdhelper::CMD_REQUESTROUTE_ENCRYPTED, bytes.data(), uint32_t(bytes.size()));
}

TEST_F(KeepAliveClientHandlerTest, EncryptedRouteRequestsAreReadWithTheSessionKey)
{
    const auto key = std::make_shared<const rdhelper::SessionKey>(rdhelper::SessionKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                                                       11, 12, 13, 14, 15, 16});
    const BCommand request = RouteRequest(kHandlerOwnClientId, kHandlerPartnerId, L"router7.test");
    Deliver(EncryptedRouteRequest(request, *key));
    EXPECT_EQ(Logged("DeCryptBCommand failed!"), 1) << "no session key yet";

    rdnetwork::SessionKeyInstance.Set(key);
    Deliver(EncryptedRouteRequest(request, *key, 1));
    EXPECT_EQ(Logged("!! " + Prefix() + "CmdRequestRouteBuddy() DeCryptBCommand failed!"), 2);
    EXPECT_TRUE(Accepts().empty());

    Deliver(EncryptedRouteRequest(request, *key));
    ASSERT_EQ(Accepts().size(), 1u);
    EXPECT_EQ(Accepts()[0].request.RouterAddress(), "router7.test");
    EXPECT_EQ(Accepts()[0].access.Text, L"connection text");
}

CCommand NewMasterLogin(const std::vector<uint32_t>& words, std::size_t length)
{
    std::vector<uint8_t> bytes(std::max<std::size_t>(length, 4 * words.size()), 0);
    for (std::size_t i = 0; i < words.size(); ++i)
        rdhelper::WriteLittleEndian(bytes.data() + 4 * i, words[i]);
    bytes.resize(length);
    return CCommand(rdhelper::CMD_NEW_MASTERLOGIN, bytes.data(), uint32_t(bytes.size()));
}

TEST_F(KeepAliveClientHandlerTest, NewMasterLoginReconnectsAndForcesTheLoginOnlyWithFlags)
{
    Deliver(NewMasterLogin({5000, 4}, 3));
    EXPECT_EQ(Logged("!! " + Prefix() + "CmdNewMasterLogin(): cmd too short, length=3"), 1);
    EXPECT_TRUE(keepAliveClient->Calls().empty());

    Deliver(NewMasterLogin({5000, 4}, 4));
    EXPECT_EQ(Logged("   " + Prefix() + "CmdNewMasterLogin(): WaitTime 5000 ms"), 1);
    EXPECT_EQ(lanUpdates, 0);
    Deliver(NewMasterLogin({5000, 4}, 7));
    Deliver(NewMasterLogin({5000, 4}, 8));
    EXPECT_EQ(Logged("   " + Prefix() + "CmdNewMasterLogin(): WaitTime 5000 ms and Flags: 4"), 1);
    EXPECT_EQ(lanUpdates, 1);
    Deliver(NewMasterLogin({2500, 0}, 8));
    EXPECT_EQ(lanUpdates, 2);
    // A wait beyond the signed range waits as long as it can.
    Deliver(NewMasterLogin({0xFFFFFFFF}, 4));
    EXPECT_EQ(keepAliveClient->Calls(),
              (std::vector<std::pair<int, bool>>{
                  {5000, false}, {5000, false}, {5000, true}, {2500, false}, {INT_MAX, false}}));

    // While the network side stops, nobody is asked.
    Rondelmark_ClientFunctions::CKeepAliveClient::ResetInstance();
    Deliver(NewMasterLogin({5000, 4}, 8));
    EXPECT_EQ(keepAliveClient->Calls().size(), 5u);
}

// A router command's transport command with the target its header names; the acknowledgement's
// result is read once the last reference has gone.
rdrcmd::AckResult RouterCommandResult(Handler& handler, RemoteSession& session, const CCommand& command,
                                      uint32_t target)
{
    rdrcmd::AckResult result = rdrcmd::AckResult_Timeout;
    rdtest::RunOnStrand(session.GetStrand(), [&] {
        rdhelper::RouterCmdHeader header;
        header.senderId = FakeRouter::kRouterClientId;
        header.targetId = target;
        auto ack = rdhelper::CRCmdAck::Create([&](rdhelper::CRCmdAck::TContent& content) { result = content.result; });
        handler.ProcessRouterCmdCCmd(command, kRouter, header, ack);
    });
    return result;
}

TEST_F(KeepAliveClientHandlerTest, RouterCommandsForAnotherTargetAreAnsweredNoRouteAndNotProcessed)
{
    const CCommand login = NewMasterLogin({1000}, 4);
    EXPECT_EQ(RouterCommandResult(*handler, *session, login, 424242), rdrcmd::AckResult_NoRoute);
    EXPECT_EQ(Logged("!! CProcessCommandHandlerKeepAliveClient::ProcessRouterCmdCCmd: received command for unknown "
                     "client ID 424242"),
              1);
    EXPECT_TRUE(keepAliveClient->Calls().empty());

    EXPECT_EQ(RouterCommandResult(*handler, *session, login, kHandlerOwnClientId), rdrcmd::AckResult_Success);
    EXPECT_EQ(keepAliveClient->Calls(), (std::vector<std::pair<int, bool>>{{1000, false}}));
}

BCommand Pong()
{
    BCommand pong(Handler::kTypePingRouter, Handler::kClassAccount);
    pong.SetParamU32(Handler::PingRouterParam_Type, Handler::kPingRouterPong);
    return pong;
}

TEST_F(KeepAliveClientHandlerTest, TheFirstRouterPingAfterAReconnectLogsIn)
{
    namespace Keys = rdclientbase::ClientSettingsKeys;
    settings->SetProperty(Keys::kIs_Logged_In, false, false, rdhelper::ChangedByLogic);
    int changes = 0;
    const boost::signals2::scoped_connection watch =
        settings->ConnectChanged(Keys::kIs_Logged_In, [&](const std::wstring&, bool) { ++changes; });

    rdtest::RunOnStrand(session->GetStrand(), [&] { handler->CmdPingRouter(Pong()); });
    EXPECT_TRUE(settings->GetBool(Keys::kIs_Logged_In));
    rdtest::RunOnStrand(session->GetStrand(), [&] { handler->CmdPingRouter(Pong()); });
    EXPECT_TRUE(settings->GetBool(Keys::kIs_Logged_In));
    EXPECT_EQ(changes, 1);
}

TEST_F(KeepAliveClientHandlerTest, BuddyCommandsAndCommandsRoutedToThisClientGoToItsUsersSession)
{
    const auto processes = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    rdnetwork::InterProcessNetworkInstance.Set(processes);
    terminal->RecordSession(kConsoleUser, kHandlerOwnClientId);
    const rdhelper::ByteArrayTuple record = BCommand(2, BCommand::ClassAccount).Serialize();
    const CCommand buddy(rdhelper::CMD_BUDDY, record.data.get(), record.length);
    Deliver(buddy);
    rdtest::RunOnStrand(session->GetStrand(), [&] { handler->CmdRouteCmdToClientRelayCmd(buddy, kHandlerOwnClientId); });
    rdnetwork::InterProcessNetworkInstance.Reset();

    const auto sent = processes->SentCommands();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& each : sent) {
        EXPECT_EQ(each.command.GetType(), 2u);
        EXPECT_EQ(each.session, kConsoleUser);
    }
}

TEST_F(KeepAliveClientHandlerTest, RoutedCommandsForAnotherClientGetTheNoRouteAnswer)
{
    const auto channel = std::make_shared<RecordingHandlerChannel>();
    rdasiolib::CKeepAliveChannel::SetInstance(channel);
    rdtest::RunOnStrand(session->GetStrand(),
                        [&] { handler->CmdRouteCmdToClientRelayCmd(CCommand(rdhelper::CMD_BUDDY), 31337); });
    EXPECT_EQ(Logged("!! CProcessCommandHandlerKeepAliveClient::CmdRouteCmdToClientRelayCmd: received command for "
                     "unknown client ID 31337"),
              1);
    EXPECT_EQ(channel->Count(), 1u);
}

TEST_F(KeepAliveClientHandlerTest, SecureNetworkRecordsGoToTheFrontOnceItsRouterExists)
{
    BCommand packet(rdhelper::SecureNetworkCommands::SecurePacket, BCommand::ClassSecureNetwork);
    packet.SetParamU32(rdhelper::SecureNetworkCommands::SecurePacketParam::ConnectionNumber, 77);
    auto deliver = [&](rdhelper::CRCmdAck::TContent& answer) {
        rdtest::RunOnStrand(session->GetStrand(), [&] {
            rdasiolib::RouterCmdRecord record;
            record.senderId = 4711;
            record.targetId = kHandlerOwnClientId;
            record.command = packet;
            record.ack = rdhelper::CRCmdAck::Create([&](rdhelper::CRCmdAck::TContent& content) { answer = content; });
            handler->ProcessRouterCmdBCmd(record);
        });
    };

    rdhelper::CRCmdAck::TContent dropped;
    deliver(dropped);
    EXPECT_EQ(Logged("!! " + Prefix() + "RCmdSecureNetwork(): no secure network, command of 4711 dropped"), 1);
    EXPECT_EQ(dropped.result, rdrcmd::AckResult_NotHandled);

    // A state of the test's own: its timers go with the test.
    Handler::SetSecureNetworkRouter(std::make_shared<SilentSecureNetworkRouter>(),
                                    rdnetwork::SecureNetwork::CreateState());
    rdhelper::CRCmdAck::TContent reset;
    deliver(reset);
    EXPECT_EQ(Logged("Sending Resetpacket for unknown connection: SenderID: 4711, Connection: 77"), 1);
    EXPECT_NE(reset.payloadLength, 0u);
    Handler::SetSecureNetworkRouter(nullptr);
    rdhelper::RecurringTimer::StopAll();
}

TEST(TerminalServer, SessionForAHalvornID)
{
    int64_t console = -1;
    rdnetwork::CTerminalServer terminal([&] { return console; });
    EXPECT_EQ(terminal.GetSessionForHalvornID(0), -1);
    // Nothing known: the default session, 0 from then on.
    EXPECT_EQ(terminal.GetSessionForHalvornID(7), 0);

    console = 501;
    EXPECT_EQ(terminal.Start(), 501);
    terminal.RecordSession(502, 7);
    EXPECT_EQ(terminal.GetSessionForHalvornID(7), 501) << "only the console user's record counts";
    console = 502;
    EXPECT_EQ(terminal.GetConsoleSession(), 502);
    EXPECT_EQ(terminal.GetSessionForHalvornID(7), 502);
    EXPECT_EQ(terminal.GetSessionForHalvornID(8), 501);
}

// The handler on a keep-alive connection to the fake router over loopback TCP, made as the channel
// makes it: the router's pong logs in, its connection and route requests are accepted.
TEST_F(KeepAliveClientHandlerTest, TheRoutersConnectionRequestsOverARealChannelAreAccepted)
{
    namespace Keys = rdclientbase::ClientSettingsKeys;
    settings->SetProperty(Keys::kIs_Logged_In, false, false, rdhelper::ChangedByLogic);
    FakeRouter router;
    const std::shared_ptr<RemoteSession> channel = Handler::OpenKeepaliveChannel(
        "127.0.0.1", router.Port(), ConnectionTables::Tcp, std::nullopt, Note("connected"), Note("ended"),
        Note("connect failed"), Note("ping timed out"), Note("identified"));
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(router.WaitForClient(kHandlerOwnClientId));
    ASSERT_TRUE(Eventually([&] { return Callbacks().size() == 2; }));
    // The router's answer to the first ping.
    EXPECT_TRUE(Eventually([&] { return settings->GetBool(Keys::kIs_Logged_In); }));

    ASSERT_TRUE(router.SendToClient(kHandlerOwnClientId, FakeRouter::RequestConnectCommand(kHandlerOwnClientId, kHandlerPartnerId,
                                                                                    "router9.test", 3)));
    ASSERT_TRUE(router.SendToClient(kHandlerOwnClientId, FakeRouter::RouteRequestCommand(
                                                      RouteRequest(kHandlerOwnClientId, 24680, L"router8.test"))));
    ASSERT_TRUE(Eventually([&] { return Accepts().size() == 2; }));
    const std::vector<Accepted> seen = Accepts();
    EXPECT_EQ(seen[0].request.RouterAddress(), "router9.test");
    EXPECT_EQ(seen[0].partnerId, kHandlerPartnerId);
    EXPECT_EQ(seen[0].actionId, 3u);
    EXPECT_EQ(seen[1].request.RouterAddress(), "router8.test");
    EXPECT_EQ(seen[1].partnerId, 24680u);

    const std::shared_ptr<rdasiolib::Carrier> carrier = channel->GetCarrierByIndex(1);
    ASSERT_NE(carrier, nullptr);
    const auto connections = carrier->GetConnectionContainerBase()->GetConnections();
    ASSERT_EQ(connections.size(), 1u);
    rdtest::CloseAndEnd(*connections[0], *channel);
    EXPECT_TRUE(Eventually([&] { return Callbacks().size() == 3; }));
    EXPECT_EQ(Callbacks(), (std::vector<std::string>{"connected", "identified", "ended"}));
}

} // namespace
