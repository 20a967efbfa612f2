// Sessions without a router: the handler of either side on a fake carrier, and a caller that
// connects over loopback TCP to the registry's LAN accept server in the same process.
#include "network/CommandHandlerRoutingLan.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "crypto/CAESEncryption.h"
#include "network/AcceptRequestConnect.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/CInterProcessNetwork.h"
#include "network/CProxyConfiguration.h"
#include "network/CTerminalServer.h"
#include "network/IPCHandler.h"
#include "network/CarrierProducerContainerClient.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/PacketQueue.h"
#include "network/RDSessionInformation.h"
#include "network/RDCommandReceiver.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionStatistics.h"
#include "network/UdpToRouterRecord.h"
#include "platform/MonotonicClock.h"
#include "session/ClientSettingsKeys.h"
#include "session/ProxyInfo.h"
#include "settings/Settings.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RawLoopback.h"
#include "support/RecordedDesktopStart.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/StrandWork.h"
#include "transport/CAcceptServer.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"
#include "transport/UdpFlowMessage.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lanconnectiontest {
namespace {

using rdasiolib::RemoteSession;
using rdhelper::CCommand;
using rdnetwork::CommandHandlerRoutingLan;
using rdnetwork::RDSessionInformation;
using rdnetwork::RDSessionInformationManager;

constexpr uint32_t kCallerId = 123456789;
constexpr uint32_t kActionId = 4711;
constexpr int kConsoleSession = 1000;
constexpr uint32_t kLan = CommandHandlerRoutingLan::kLanPlaceholderID;

using Bytes = std::vector<uint8_t>;

uint16_t UnusedPort()
{
    rdtest::RawSocket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

Bytes Identify(uint32_t clientId, uint32_t version)
{
    rdasiolib::IdentifyRecord record;
    record.clientId = clientId;
    record.constant = rdasiolib::IdentifyRecord::kConstant;
    record.version = version;
    const auto bytes = record.ToBytes();
    return Bytes(bytes.begin(), bytes.end());
}

// A request as a caller writes it, with every byte the LAN side does not read set to noise, cut
// or padded to the length.
Bytes Request(uint32_t remoteClientId, std::size_t length)
{
    rdhelper::tRequestConnect request =
        rdhelper::tRequestConnect::Outgoing(kCallerId, remoteClientId, 0xC5, kActionId);
    std::fill_n(request.bytes.begin() + rdhelper::tRequestConnect::kRouterAddressOffset,
                rdhelper::tRequestConnect::kRouterAddressMaxLength, uint8_t('r'));
    Bytes bytes(length, 0xEE);
    std::copy_n(request.bytes.begin(), std::min(length, request.bytes.size()), bytes.begin());
    return bytes;
}

std::vector<uint8_t> KeyUnit(const rdhelper::CAESEncryption& key, bool second)
{
    std::vector<uint8_t> unit(rdhelper::CAESEncryption::KeyMaterialSize);
    uint32_t length = uint32_t(unit.size());
    EXPECT_TRUE(second ? key.GetKey2(unit.data(), length) : key.GetKey(unit.data(), length));
    unit.resize(length);
    return unit;
}

// What one side encrypts the other decrypts, from the start of the key stream and at a position.
void ExpectSameKeys(rdhelper::CAESEncryption& from, rdhelper::CAESEncryption& to)
{
    const std::string plain = "legacy data over the LAN";
    for (const uint64_t position : {uint64_t(0), uint64_t(9) << 32}) {
        Bytes bytes(plain.begin(), plain.end());
        ASSERT_TRUE(from.Crypt(bytes.data(), uint32_t(bytes.size()), position));
        EXPECT_NE(std::string(bytes.begin(), bytes.end()), plain);
        ASSERT_TRUE(to.Crypt2(bytes.data(), uint32_t(bytes.size()), position));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain) << position;
    }
}

class EndRecordingControl : public rdnetwork::SessionControl {
public:
    using SessionControl::SessionControl;
    void EndSession(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

// One computer's network side: online, its console user in OS session 1000, the processes'
// IPC recorded, the registry made and the LAN port moved to a free one.
class LanTest : public ::testing::Test {
protected:
    LanTest()
    {
        settings->SetProperty(rdnetwork::MachineSettings::kLanAcceptServerPort, int32_t(port), false,
                              rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
        rdnetwork::MachineSettingsInstance.Set(settings);
        settings->SetProperty(rdhelper::Settings::kProxyType, int32_t(rdclientbase::ProxyType::NoProxy), false,
                              rdhelper::ChangedByLogic);
        settings->SetProperty(rdhelper::Settings::kProxyIP, std::wstring(), false, rdhelper::ChangedByLogic);
        rdnetwork::ProxyConfigurationInstance.Set(std::make_shared<rdnetwork::CProxyConfiguration>(settings));
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        terminal->AddOSSession(kConsoleSession);
        rdtest::RecordDesktopStarts(*terminal);
        RDSessionInformationManager::CreateInstance();
    }
    ~LanTest() override
    {
        rdasiolib::CAcceptServer::StopAllAcceptServers();
        rdasiolib::CAcceptServer::RemoveAllAcceptServers();
        Registry().Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::ProxyConfigurationInstance.Reset();
        rdnetwork::MachineSettingsInstance.Reset();
        rdasiolib::SetTransportSettings(nullptr);
    }

    static RDSessionInformationManager& Registry() { return *RDSessionInformationManager::GetInstance(); }
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }
    // The incoming-session announcements the processes were sent.
    std::size_t Announced() const
    {
        const auto sent = ipc->SentCommands();
        return std::count_if(sent.begin(), sent.end(), [](const rdtest::RecordingInterProcessNetwork::Sent& one) {
            return one.command.GetType() == rdnetwork::SessionControl::kTypeIncomingSession &&
                   one.command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == 2;
        });
    }

    // The desktop process's notice that the login of the record's session succeeded, as the
    // process of that type sends it.
    static void LoginNotice(RDSessionInformation& of, uint32_t senderProcessType)
    {
        rdhelper::BCommand notice(rdnetwork::IPCHandler::kTypeAuthenticated, rdhelper::BCommand::ClassSessionControl);
        notice.SetParamU32(252, of.RDSessionID);
        of.IPCHandlerMember->HandleSessionControlCommand(notice, senderProcessType);
    }

    rdtest::LogCapture log{0};
    uint16_t port = UnusedPort();
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> ipc =
        std::make_shared<rdtest::RecordingInterProcessNetwork>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(kConsoleSession); });
};

// The calling side's handler with its record given as CreateOutgoing gives it, without a connection.
class CallingLanHandler : public CommandHandlerRoutingLan {
public:
    explicit CallingLanHandler(RemoteSession& session) : CommandHandlerRoutingLan(session, true) {}
    void Attach(const std::shared_ptr<RDSessionInformation>& record) { m_SessionInformation = record; }
};

// One side's handler over a fake Router carrier that keeps what the handler sends; the accepting
// side is made by the accept server's factory, with its record.
class LanHandlerTest : public LanTest {
protected:
    ~LanHandlerTest() override { End(); }

    void Make(bool accepting)
    {
        End();
        rdasiolib::RemoteSessionHandlerFactories factories;
        if (accepting)
            factories.processCommandHandler = &CommandHandlerRoutingLan::CreateIncomingHandler;
        else
            factories.processCommandHandler = [](RemoteSession& made) {
                return std::make_unique<CallingLanHandler>(made);
            };
        factories.carrierProducerContainer = &rdnetwork::CarrierProducerContainerClient::Create;
        session = std::make_shared<RemoteSession>(
            accepting ? RemoteSession::Dir_Incoming : RemoteSession::Dir_Outgoing, factories);
        carrier = std::make_shared<rdtest::FakeSwitchCarrier>(session, rdhelper::CarrierType::Router);
        carrier->m_OnQueued = [this](const CCommand& command) { sent.push_back(command); };
        session->AddCarrier(carrier);
        handler = dynamic_cast<CommandHandlerRoutingLan*>(session->GetProcessCommandHandler());
        ASSERT_NE(handler, nullptr);
        if (!accepting) {
            record = Registry().CreateSession(0);
            record->OwnID = kCallerId;
            record->RemoteSession = session;
            record->RemoteSessionID = session->GetInstanceID();
            static_cast<CallingLanHandler*>(handler)->Attach(record);
        }
        sent.clear();
    }

    void End()
    {
        if (!session)
            return;
        session->EndAllCarriers(false);
        rdtest::SettleStrand(session->GetStrand());
        handler = nullptr;
        session = nullptr;
        carrier = nullptr;
        record = nullptr;
    }
    // The caller's identification; the accepting side has its record from then on.
    void Identified(uint32_t clientId, uint32_t version)
    {
        Deliver(rdhelper::CMD_IDENTIFY, Identify(clientId, version));
        record = handler->GetSessionInformation();
        ASSERT_NE(record, nullptr);
    }
    void Deliver(uint16_t type, const Bytes& bytes)
    {
        const CCommand command(type, bytes.data(), uint32_t(bytes.size()));
        rdtest::RunOnStrand(session->GetStrand(),
                            [&] { handler->ProcessGatewayCommand(command, rdhelper::CarrierType::Router, nullptr); });
        rdtest::SettleStrand(session->GetStrand());
    }
    std::vector<uint16_t> SentTypes() const
    {
        std::vector<uint16_t> types;
        for (const CCommand& command : sent)
            types.push_back(command.GetType());
        return types;
    }
    std::string Line(const std::string& text) const
    {
        return "CommandHandlerRoutingLan[" + std::to_string(record->RemoteSessionID) + "]::" + text;
    }
    EndRecordingControl& RecordEnds()
    {
        auto control = std::make_unique<EndRecordingControl>(*record);
        EndRecordingControl& made = *control;
        record->SessionControlMember = std::move(control);
        return made;
    }

    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<rdtest::FakeSwitchCarrier> carrier;
    CommandHandlerRoutingLan* handler = nullptr;
    std::shared_ptr<RDSessionInformation> record;
    std::vector<CCommand> sent;
};

TEST_F(LanHandlerTest, TheAcceptingSideIdentifiesFirstAsClientZeroAndInstallsTheKeyBlock)
{
    Make(true);
    EXPECT_FALSE(handler->IsActive());
    EXPECT_EQ(handler->GetSessionInformation(), nullptr) << "no session before the caller identifies";
    EXPECT_TRUE(Registry().GetSessions(-1).empty());

    Identified(kCallerId, rdasiolib::IdentifyRecord::kOwnVersion);
    EXPECT_TRUE(record->IsLanSession);
    EXPECT_EQ(Registry().GetSessions(-1), std::vector<std::shared_ptr<RDSessionInformation>>{record});
    EXPECT_EQ(record->RemoteSession.lock(), session);
    EXPECT_EQ(record->RemoteSessionID, session->GetInstanceID());
    // Its own identification went out before the caller's was processed, which answers with the
    // session ID.
    ASSERT_EQ(SentTypes(), (std::vector<uint16_t>{rdhelper::CMD_IDENTIFY, rdhelper::CMD_SESSIONID}));
    rdasiolib::IdentifyRecord own;
    ASSERT_TRUE(rdasiolib::IdentifyRecord::Parse(sent[0].GetData(), sent[0].GetLength(), own));
    EXPECT_EQ(own.clientId, 0u);
    EXPECT_EQ(record->PartnerID, kCallerId);

    EXPECT_EQ(record->EncryptionStatus.load(), 1u);
    ASSERT_NE(record->SessionKey, nullptr);
    const Bytes block(CommandHandlerRoutingLan::kDefaultLanKeyBlock.begin(),
                      CommandHandlerRoutingLan::kDefaultLanKeyBlock.end());
    EXPECT_EQ(KeyUnit(*record->SessionKey, false), block);
    EXPECT_EQ(KeyUnit(*record->SessionKey, true), block);
    EXPECT_FALSE(handler->IsNegotiating());
    EXPECT_EQ(Logged(Line("EncryptLANConnection(): Encryption started")), 1);
}

TEST_F(LanHandlerTest, TheCallingSideTakesTheIdentificationWithoutAnswering)
{
    Make(false);
    Deliver(rdhelper::CMD_IDENTIFY, Identify(0, rdasiolib::IdentifyRecord::kOwnVersion));
    EXPECT_EQ(SentTypes(), std::vector<uint16_t>{});
    EXPECT_EQ(record->PartnerID, 0u);
    EXPECT_EQ(record->EncryptionStatus.load(), 1u);
}

TEST_F(LanHandlerTest, APartnerBelowVersion33OrAnUnusableKeyBlockEndsTheSessionWithReason24)
{
    struct Case {
        uint32_t version;
        std::size_t keyBlockSize;
        bool encrypted;
        const char* line;
    };
    const std::string tooLow = "EncryptLANConnection(): EncryptLANConnection: remote version too low";
    const std::string badBlock = "EncryptLANConnection(): the setting LanSessionKeyBlock does not hold 48 bytes";
    for (const Case& c : {Case{32, 48, false, tooLow.c_str()}, Case{0xFFFFFFFF, 48, false, tooLow.c_str()},
                          Case{33, 48, true, "EncryptLANConnection(): Encryption started"},
                          Case{33, 47, false, badBlock.c_str()}, Case{41, 49, false, badBlock.c_str()}}) {
        Bytes block(c.keyBlockSize);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t(i * 5 + 1);
        rdhelper::ByteArrayTuple value = rdhelper::ByteArrayTuple::Allocate(uint32_t(block.size()));
        std::copy(block.begin(), block.end(), value.data.get());
        settings->SetProperty(CommandHandlerRoutingLan::kLanKeyBlockSetting, value, false, rdhelper::ChangedByLogic);

        Make(false);
        EndRecordingControl& control = RecordEnds();
        Deliver(rdhelper::CMD_IDENTIFY, Identify(0, c.version));
        EXPECT_EQ(Logged(Line(c.line)), 1) << c.version << " " << c.keyBlockSize;
        EXPECT_EQ(record->EncryptionStatus.load(), c.encrypted ? 1u : 0u) << c.version;
        if (c.encrypted) {
            EXPECT_EQ(KeyUnit(*record->SessionKey, false), block) << "the setting's key block";
            EXPECT_TRUE(control.reasons.empty());
        } else {
            EXPECT_EQ(record->SessionKey, nullptr);
            EXPECT_EQ(control.reasons, std::vector<uint32_t>{rdnetwork::SessionControl::kReasonNegotiationFailed});
        }
    }
}

TEST_F(LanHandlerTest, OnlyAFullRequestForThePlaceholderStartsTheIncomingSession)
{
    struct Case {
        bool accepting;
        uint32_t remoteClientId;
        std::size_t length;
        bool started;
        const char* line;
    };
    const std::string invalid = "CmdRequestConnect(): CMD_REQUESTCONNECT invalid length";
    const std::string calling = "CmdRequestConnect(): CMD_REQUESTCONNECT on the calling side";
    const std::string unexpected =
        "CmdRequestConnect(): unexpected SourceClientID=" + std::to_string(kCallerId) + " RemoteClientID=";
    for (const Case& c : {Case{true, kLan, 48, true, nullptr}, Case{true, kLan, 60, true, nullptr},
                          Case{true, kLan, 47, false, invalid.c_str()}, Case{true, 0, 48, false, unexpected.c_str()},
                          Case{true, 78, 48, false, unexpected.c_str()},
                          Case{false, kLan, 48, false, calling.c_str()}}) {
        Make(c.accepting);
        const std::size_t before = Announced();
        Identified(c.accepting ? kCallerId : 0, rdasiolib::IdentifyRecord::kOwnVersion);
        Deliver(rdhelper::CMD_REQUESTCONNECT, Request(c.remoteClientId, c.length));
        const std::string context = std::to_string(c.remoteClientId) + " " + std::to_string(c.length);
        EXPECT_EQ(Announced() - before, c.started ? 1u : 0u) << context;
        if (c.line) {
            EXPECT_EQ(Logged(Line(c.line)), 1) << context;
        }
        if (!c.accepting)
            continue;
        if (c.started) {
            EXPECT_EQ(record->PartnerID, kCallerId);
            EXPECT_EQ(record->DialledPartnerID, kCallerId);
            EXPECT_EQ(record->TargetID, kLan);
            EXPECT_EQ(record->SessionMode.ActionID, kActionId);
            EXPECT_EQ(record->OSSessionID, kConsoleSession);
        } else {
            EXPECT_EQ(record->TargetID, 0u) << context;
            EXPECT_EQ(record->DialledPartnerID, 0u) << context;
            EXPECT_EQ(record->SessionMode.ActionID, 0u) << context;
        }
    }
}

// A caller that identifies again and again is answered with one identification of ours, and
// the key block goes in once, with one line in the log.
TEST_F(LanHandlerTest, ARepeatedIdentificationIsAnsweredAndKeyedOnce)
{
    Make(true);
    Identified(kCallerId, rdasiolib::IdentifyRecord::kOwnVersion);
    const auto key = record->SessionKey;
    for (int repeat = 0; repeat < 30; ++repeat)
        Deliver(rdhelper::CMD_IDENTIFY, Identify(kCallerId, rdasiolib::IdentifyRecord::kOwnVersion));
    const auto types = SentTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), rdhelper::CMD_IDENTIFY), 1);
    EXPECT_EQ(record->SessionKey, key);
    EXPECT_EQ(record->EncryptionStatus.load(), 1u);
    EXPECT_EQ(Logged(Line("EncryptLANConnection(): Encryption started")), 1);
}

// A caller whose identification the key block was refused for has its session ended already: a
// request behind it, in the same read, must not announce that session to the local processes.
TEST_F(LanHandlerTest, ARequestWithoutTheKeyInPlaceStartsNothing)
{
    Make(true);
    Identified(kCallerId, CommandHandlerRoutingLan::kMinPartnerProtocolVersion - 1);
    ASSERT_TRUE(record->SessionControlMember->IsEndReported());
    Deliver(rdhelper::CMD_REQUESTCONNECT, Request(kLan, 48));
    EXPECT_EQ(Announced(), 0u);
    EXPECT_EQ(record->TargetID, 0u);
    EXPECT_EQ(Logged(Line("CmdRequestConnect(): CMD_REQUESTCONNECT without the key ignored")), 1);
}

// A caller that repeats its request, with another ID and action, is announced once, as the first
// request named it.
TEST_F(LanHandlerTest, ARepeatedRequestStartsTheIncomingSessionOnce)
{
    Make(true);
    Identified(kCallerId, rdasiolib::IdentifyRecord::kOwnVersion);
    Deliver(rdhelper::CMD_REQUESTCONNECT, Request(kLan, 48));
    rdhelper::tRequestConnect other = rdhelper::tRequestConnect::Outgoing(kCallerId + 1, kLan, 0, kActionId + 1);
    for (int repeat = 0; repeat < 20; ++repeat)
        Deliver(rdhelper::CMD_REQUESTCONNECT, Bytes(other.bytes.begin(), other.bytes.end()));
    EXPECT_EQ(Announced(), 1u);
    EXPECT_EQ(record->PartnerID, kCallerId);
    EXPECT_EQ(record->SessionMode.ActionID, kActionId);
    EXPECT_LE(Logged(Line("CmdRequestConnect(): repeated CMD_REQUESTCONNECT ignored")),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

// An announced caller keeps its place until the login of its session succeeded; only the GUI or
// desktop process can say so, and the partner's partial commands are held small until then.
TEST_F(LanHandlerTest, TheLoginNoticeOfTheSessionsOwnProcessesFreesThePlace)
{
    Make(true);
    const uint32_t before = CommandHandlerRoutingLan::UnclaimedRecordCount();
    Identified(kCallerId, rdasiolib::IdentifyRecord::kOwnVersion);
    Deliver(rdhelper::CMD_REQUESTCONNECT, Request(kLan, 48));
    ASSERT_EQ(Announced(), 1u);
    EXPECT_TRUE(record->LoginPending.load());
    EXPECT_EQ(CommandHandlerRoutingLan::UnclaimedRecordCount(), before + 1);
    for (const uint32_t sender : {0u, 1u, 6u, 8u, 0xFFFu}) {
        LoginNotice(*record, sender);
        rdtest::SettleStrand(session->GetStrand());
        EXPECT_TRUE(record->LoginPending.load()) << sender;
        EXPECT_EQ(CommandHandlerRoutingLan::UnclaimedRecordCount(), before + 1) << sender;
    }
    LoginNotice(*record, rdnetwork::IPCHandler::kGuiProcess);
    rdtest::SettleStrand(session->GetStrand());
    EXPECT_FALSE(record->LoginPending.load());
    EXPECT_EQ(CommandHandlerRoutingLan::UnclaimedRecordCount(), before);
}

// Until its request is accepted a caller's record belongs to no OS session: what it would send
// to the local processes, a partner command or the statistics snapshot, reaches none of them,
// where the IPC server would take the missing OS session for all of them.
TEST_F(LanHandlerTest, AnUnclaimedRecordsPartnerCommandsAndSnapshotsReachNoProcess)
{
    Make(true);
    Identified(kCallerId, rdasiolib::IdentifyRecord::kOwnVersion);
    ASSERT_EQ(record->OSSessionID, -1);
    const auto toProcesses = [&] {
        rdhelper::BCommand partner(6, rdhelper::BCommand::ClassSession);
        record->RDCommandReceiverMember->ProcessBCommand(partner);
        record->SessionStatisticsMember->SendSnapshot(record);
    };
    toProcesses();
    EXPECT_TRUE(ipc->SentCommands().empty());

    Deliver(rdhelper::CMD_REQUESTCONNECT, Request(kLan, 48));
    ASSERT_EQ(Announced(), 1u);
    toProcesses();
    std::vector<uint8_t> types;
    for (const auto& one : ipc->SentCommands()) {
        EXPECT_EQ(one.session, kConsoleSession);
        types.push_back(one.command.GetType());
    }
    EXPECT_NE(std::find(types.begin(), types.end(), 6), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), rdnetwork::SessionStatistics::kTypeSnapshot), types.end());
}

// Session commands and data of a caller whose session was not announced reach no member of its
// record, so that nothing it sends is kept for a session that may never come; once announced,
// the same commands are taken.
TEST_F(LanHandlerTest, NoCommandOfTheCallerIsTakenBeforeItsSessionIsAnnounced)
{
    Make(true);
    Identified(kCallerId, rdasiolib::IdentifyRecord::kOwnVersion);
    int taken = 0;
    record->CCommandReceiverMember->NotifySignal.connect([&](const CCommand&) { ++taken; });
    Bytes big(1 << 20, 0x5A);
    rdhelper::WriteLittleEndian(big.data(), uint32_t(1));
    const auto sendAll = [&] {
        for (const uint16_t type : {rdhelper::CMD_SESSIONMODE, rdhelper::CMD_DATA4, rdhelper::CMD_DATA3,
                                    rdhelper::CMD_DATA_STREAM, rdhelper::CMD_DATA_DIRECTED}) {
            const CCommand command(type, big.data(), uint32_t(big.size()));
            rdtest::RunOnStrand(session->GetStrand(),
                                [&] { session->ProcessCommand(command, rdhelper::CarrierType::Router); });
        }
        rdtest::SettleStrand(session->GetStrand());
    };
    sendAll();
    EXPECT_EQ(taken, 0);
    EXPECT_TRUE(record->LegacyDataCmdReceiverMember->GetReorderQueue().Empty());

    Deliver(rdhelper::CMD_REQUESTCONNECT, Request(kLan, 48));
    ASSERT_EQ(Announced(), 1u);
    sendAll();
    EXPECT_EQ(taken, 5);
}

// A caller that identifies and asks for no session is ended after a short time of the test
// clock; one that asked in time is not.
TEST_F(LanHandlerTest, ACallerWithoutARequestIsEndedAfterTheRequestTimeout)
{
    rdplatform::ScopedManualClock clock;
    const auto advance = [&](std::chrono::milliseconds step) {
        clock.Advance(uint64_t(step.count()));
        rdtest::RunDueTimers(session->GetStrand().GetIOService());
        rdtest::SettleStrand(session->GetStrand());
    };
    for (const bool requests : {false, true}) {
        Make(true);
        Identified(kCallerId, rdasiolib::IdentifyRecord::kOwnVersion);
        EndRecordingControl& control = RecordEnds();
        if (requests)
            Deliver(rdhelper::CMD_REQUESTCONNECT, Request(kLan, 48));
        advance(CommandHandlerRoutingLan::kRequestTimeout - std::chrono::milliseconds(1));
        EXPECT_TRUE(control.reasons.empty()) << requests;
        advance(std::chrono::milliseconds(1));
        EXPECT_EQ(control.reasons, requests ? std::vector<uint32_t>{}
                                            : std::vector<uint32_t>{CommandHandlerRoutingLan::kReasonNoRequest})
            << requests;
        advance(CommandHandlerRoutingLan::kRequestTimeout);
        EXPECT_LE(control.reasons.size(), 1u);
    }
}

// A caller's transport session on the accepting side, at an address, and its handler.
struct AcceptingCaller {
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<rdtest::FakeSwitchCarrier> carrier;
    CommandHandlerRoutingLan* handler = nullptr;

    static AcceptingCaller Accept(uint32_t address)
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = &CommandHandlerRoutingLan::CreateIncomingHandler;
        factories.carrierProducerContainer = &rdnetwork::CarrierProducerContainerClient::Create;
        AcceptingCaller made;
        made.session = std::make_shared<RemoteSession>(RemoteSession::Dir_Incoming, factories);
        made.carrier = std::make_shared<rdtest::FakeSwitchCarrier>(made.session, rdhelper::CarrierType::Router);
        made.session->AddCarrier(made.carrier);
        made.carrier->UpdatePeerAddress(address);
        rdtest::SettleStrand(made.session->GetStrand());
        made.handler = dynamic_cast<CommandHandlerRoutingLan*>(made.session->GetProcessCommandHandler());
        return made;
    }
    void Deliver(uint16_t type, const Bytes& bytes)
    {
        const CCommand command(type, bytes.data(), uint32_t(bytes.size()));
        rdtest::RunOnStrand(session->GetStrand(),
                            [&] { handler->ProcessGatewayCommand(command, rdhelper::CarrierType::Router, nullptr); });
        rdtest::SettleStrand(session->GetStrand());
    }
    void End()
    {
        session->EndAllCarriers(false);
        rdtest::SettleStrand(session->GetStrand());
        *this = AcceptingCaller();
    }
};

// Many callers that identify and wait: only so many records exist at a time; a further caller is
// refused and ended without a record until one of the waiting callers got its session or went.
TEST_F(LanHandlerTest, RecordsThatNoSessionClaimedAreCapped)
{
    // Each caller at an address of its own: one address holds only a few places.
    uint32_t nextAddress = 0x0A000100;
    const auto accept = [&nextAddress] { return AcceptingCaller::Accept(nextAddress++); };
    const Bytes identify = Identify(kCallerId, rdasiolib::IdentifyRecord::kOwnVersion);

    // The refusal line passes a limiter that this process's other tests share: on a clock a day
    // away from theirs its window starts afresh.
    rdplatform::ScopedManualClock clock(rdplatform::MonotonicClock::SystemMilliseconds() + 24 * 3600 * 1000);
    // Callers of other tests that this process still holds count as well.
    const uint32_t before = CommandHandlerRoutingLan::UnclaimedRecordCount();
    const std::size_t records = Registry().GetSessions(-1).size();
    std::vector<AcceptingCaller> waiting;
    for (uint32_t i = before; i < CommandHandlerRoutingLan::kMaxUnclaimedRecords; ++i) {
        waiting.push_back(accept());
        waiting.back().Deliver(rdhelper::CMD_IDENTIFY, identify);
        ASSERT_NE(waiting.back().handler->GetSessionInformation(), nullptr) << i;
    }
    EXPECT_EQ(CommandHandlerRoutingLan::UnclaimedRecordCount(), CommandHandlerRoutingLan::kMaxUnclaimedRecords);

    AcceptingCaller refused = accept();
    refused.Deliver(rdhelper::CMD_IDENTIFY, identify);
    EXPECT_EQ(refused.handler->GetSessionInformation(), nullptr);
    EXPECT_TRUE(refused.session->IsRouterCarrierGone());
    EXPECT_EQ(refused.carrier->Types(), std::vector<uint16_t>{}) << "not answered";
    EXPECT_EQ(Registry().GetSessions(-1).size(), records + waiting.size());
    EXPECT_EQ(Logged("ReceiveCmdIdentify(): " + std::to_string(CommandHandlerRoutingLan::kMaxUnclaimedRecords) +
                     " callers (or " +
                     std::to_string(CommandHandlerRoutingLan::kMaxUnclaimedRecordsPerAddress) +
                     " of its address) wait for their session already, caller refused"),
              1);
    refused.End();

    // Announcing proves nothing; a login that succeeded and an ended caller each leave a place.
    waiting[0].Deliver(rdhelper::CMD_REQUESTCONNECT, Request(kLan, 48));
    ASSERT_EQ(Announced(), 1u);
    EXPECT_EQ(CommandHandlerRoutingLan::UnclaimedRecordCount(), CommandHandlerRoutingLan::kMaxUnclaimedRecords);
    LoginNotice(*waiting[0].handler->GetSessionInformation(), rdnetwork::IPCHandler::kDesktopProcess);
    rdtest::SettleStrand(waiting[0].session->GetStrand());
    waiting[1].End();
    EXPECT_EQ(CommandHandlerRoutingLan::UnclaimedRecordCount(), CommandHandlerRoutingLan::kMaxUnclaimedRecords - 2);
    for (int i = 0; i < 2; ++i) {
        AcceptingCaller next = accept();
        next.Deliver(rdhelper::CMD_IDENTIFY, identify);
        EXPECT_NE(next.handler->GetSessionInformation(), nullptr) << i;
        waiting.push_back(std::move(next));
    }
    AcceptingCaller over = accept();
    over.Deliver(rdhelper::CMD_IDENTIFY, identify);
    EXPECT_EQ(over.handler->GetSessionInformation(), nullptr);
    over.End();

    for (AcceptingCaller& one : waiting)
        if (one.session)
            one.End();
    EXPECT_EQ(CommandHandlerRoutingLan::UnclaimedRecordCount(), before);
}

// One caller's address fills every place with callers that identify, reconnecting before the
// request time-out ends them: a caller at another address must still get a record.
TEST_F(LanHandlerTest, OneAddressDoesNotTakeEveryUnclaimedPlace)
{
    const auto accept = [](uint32_t address) { return AcceptingCaller::Accept(address); };
    const Bytes identify = Identify(kCallerId, rdasiolib::IdentifyRecord::kOwnVersion);
    constexpr uint32_t kHostile = 0x0A000063;
    constexpr uint32_t kHonest = 0x0A000064;
    std::vector<AcceptingCaller> waiting;
    for (uint32_t i = CommandHandlerRoutingLan::UnclaimedRecordCount();
         i < CommandHandlerRoutingLan::kMaxUnclaimedRecords; ++i) {
        waiting.push_back(accept(kHostile));
        waiting.back().Deliver(rdhelper::CMD_IDENTIFY, identify);
    }
    ASSERT_EQ(waiting.front().carrier->GetPeerAddress(), kHostile);
    AcceptingCaller honest = accept(kHonest);
    honest.Deliver(rdhelper::CMD_IDENTIFY, identify);
    EXPECT_NE(honest.handler->GetSessionInformation(), nullptr) << "one address holds every place";
    honest.End();
    for (AcceptingCaller& one : waiting)
        one.End();
}

// The request proves nothing: callers that each identify and ask at once must not be announced
// without end, each announced record taking the caller's data while no login has verified anyone.
TEST_F(LanHandlerTest, CallersThatAskAtOnceAreNotHeldWithoutBound)
{
    const auto accept = [] { return AcceptingCaller::Accept(0); };
    const Bytes identify = Identify(kCallerId, rdasiolib::IdentifyRecord::kOwnVersion);
    const std::size_t before = Registry().GetSessions(kConsoleSession).size();
    constexpr uint32_t kCallers = 3 * CommandHandlerRoutingLan::kMaxUnclaimedRecords;
    std::vector<AcceptingCaller> callers;
    for (uint32_t i = 0; i < kCallers; ++i) {
        callers.push_back(accept());
        callers.back().Deliver(rdhelper::CMD_IDENTIFY, identify);
        callers.back().Deliver(rdhelper::CMD_REQUESTCONNECT, Request(kLan, 48));
    }
    const std::size_t held = Registry().GetSessions(kConsoleSession).size() - before;
    EXPECT_LE(held, std::size_t{CommandHandlerRoutingLan::kMaxUnclaimedRecords})
        << Announced() << " announced LAN sessions held for callers nobody verified";
    for (AcceptingCaller& one : callers) {
        one.session->EndAllCarriers(false);
        rdtest::SettleStrand(one.session->GetStrand());
    }
}

TEST(LanRequestLayout, ACreatorsRequestCarriesNoRouterAddress)
{
    const auto request = rdhelper::tRequestConnect::Outgoing(0x01020304, kLan, 4, 0xA0B0C0D0);
    Bytes expected(48, 0);
    rdhelper::WriteLittleEndian(expected.data(), uint32_t(0x01020304));
    rdhelper::WriteLittleEndian(expected.data() + 4, kLan);
    expected[43] = 4;
    rdhelper::WriteLittleEndian(expected.data() + 44, uint32_t(0xA0B0C0D0));
    EXPECT_EQ(Bytes(request.bytes.begin(), request.bytes.end()), expected);
    EXPECT_EQ(request.GatewayKind(), 4u);
    EXPECT_EQ(request.RouterAddress(), "");
    EXPECT_FALSE(rdhelper::tRequestConnect::FromBytes(expected.data(), 47));
    expected.push_back(9);
    ASSERT_TRUE(rdhelper::tRequestConnect::FromBytes(expected.data(), expected.size()));
    EXPECT_EQ(rdhelper::tRequestConnect::FromBytes(expected.data(), expected.size())->bytes, request.bytes);
}

TEST_F(LanTest, TheKeyBlockIsAnEncryptedMachineSettingWithOurDefault)
{
    EXPECT_EQ(CommandHandlerRoutingLan::GetLanKeyBlock(), CommandHandlerRoutingLan::kDefaultLanKeyBlock);
    const rdhelper::ByteArrayTuple stored = settings->GetByteArray(CommandHandlerRoutingLan::kLanKeyBlockSetting);
    const auto& block = CommandHandlerRoutingLan::kDefaultLanKeyBlock;
    EXPECT_EQ(Bytes(stored.begin(), stored.end()), Bytes(block.begin(), block.end()));
    EXPECT_NE(settings->GetPropertyFlags(CommandHandlerRoutingLan::kLanKeyBlockSetting).type &
                  rdhelper::PropertyType::StorageMarker256,
              0u);
}

TEST_F(LanTest, OfflineTheCallerGetsNoSession)
{
    rdnetwork::ProxyConfigurationInstance.Reset();
    const auto record = Registry().CreateSession(0);
    bool called = false;
    const auto completion = [&](rdnetwork::CommandHandlerRouting&, rdasiolib::ConnectResult) { called = true; };
    EXPECT_EQ(CommandHandlerRoutingLan::CreateOutgoing(L"127.0.0.1", record, completion), nullptr);
    EXPECT_TRUE(record->RemoteSession.expired());
    EXPECT_FALSE(called);
    EXPECT_EQ(Logged("CommandHandlerRoutingLan::CreateOutgoing: Rondelmark is offline"), 1);
}

// A caller in this process connects to this process's LAN accept server and does what the classic
// creator does once connected.
class LanLoopbackTest : public LanTest {
protected:
    ~LanLoopbackTest() override
    {
        for (const auto& transport : transports) {
            transport->EndAllCarriers(true);
            rdtest::SettleStrand(transport->GetStrand());
        }
    }

    // The record of the classic creator's LAN path.
    std::shared_ptr<RDSessionInformation> Caller()
    {
        auto record = Registry().CreateSession(0);
        record->OwnID = kCallerId;
        record->IsOutgoing = true;
        record->Direction = 2;
        record->IsLanSession = true;
        record->PartnerID = record->DialledPartnerID = kLan;
        record->SessionMode.ActionID = kActionId;
        return record;
    }
    static void AfterConnect(rdnetwork::CommandHandlerRouting& handler, RDSessionInformation& record)
    {
        handler.SendIdentify();
        const auto request =
            rdhelper::tRequestConnect::Outgoing(record.OwnID, record.PartnerID, 0, record.SessionMode.ActionID);
        const auto mode = record.SessionMode.ToBytes();
        for (const CCommand& command :
             {CCommand(rdhelper::CMD_REQUESTCONNECT, request.bytes.data(), uint32_t(request.bytes.size())),
              CCommand(rdhelper::CMD_SESSIONMODE, mode.data(), uint32_t(mode.size()))})
            record.CCommandSenderMember->Send(command, {}, {}, rdnetwork::CCommandSender::kSelectorActive);
        if (const auto carrier = handler.GetRemoteSession().GetCarrier(RemoteSession::kActiveCarrierSelector))
            carrier->StartReading();
    }
    // The record the accept server made.
    std::shared_ptr<RDSessionInformation> Accepted(const std::shared_ptr<RDSessionInformation>& caller) const
    {
        for (auto& record : Registry().GetSessions(-1))
            if (record != caller && record->IsLanSession)
                return record;
        return nullptr;
    }

    std::vector<std::shared_ptr<RemoteSession>> transports;
};

TEST_F(LanLoopbackTest, ACallerReachesTheAcceptServerAndBothHoldTheSameKeys)
{
    Registry().CreateLanAcceptServer();
    ASSERT_NE(Registry().GetLanAcceptServer(), nullptr);
    EXPECT_TRUE(Registry().GetSessions(-1).empty()) << "a listening server holds no session";
    const auto caller = Caller();
    // Shared with the filter: the I/O thread may still run it once the test body has returned.
    struct Received {
        std::mutex lock;
        std::vector<uint16_t> types;
    };
    const auto received = std::make_shared<Received>();
    caller->CCommandReceiverMember->FilterSignal.connect([received](const CCommand& command) {
        std::lock_guard held(received->lock);
        received->types.push_back(command.GetType());
        return false;
    });
    std::promise<rdasiolib::ConnectResult> connected;
    const auto transport = CommandHandlerRoutingLan::CreateOutgoing(
        L"127.0.0.1", caller, [&](rdnetwork::CommandHandlerRouting& handler, rdasiolib::ConnectResult result) {
            if (result == rdasiolib::ConnectResult_Connected)
                AfterConnect(handler, *caller);
            connected.set_value(result);
        });
    ASSERT_NE(transport, nullptr);
    transports.push_back(transport);
    EXPECT_EQ(caller->RemoteSession.lock(), transport);
    auto result = connected.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(result.get(), rdasiolib::ConnectResult_Connected);

    ASSERT_TRUE(rdtest::Eventually([&] { return Announced() == 1; }));
    const auto accepted = Accepted(caller);
    ASSERT_NE(accepted, nullptr);
    ASSERT_TRUE(rdtest::Eventually([&] { return caller->EncryptionStatus.load() == 1; }));
    if (const auto other = accepted->RemoteSession.lock())
        transports.push_back(other);
    EXPECT_EQ(Registry().GetSessions(-1).size(), 2u);

    EXPECT_EQ(accepted->PartnerID, kCallerId);
    EXPECT_EQ(accepted->DialledPartnerID, kCallerId);
    EXPECT_EQ(accepted->TargetID, kLan);
    EXPECT_EQ(accepted->SessionMode.ActionID, kActionId);
    EXPECT_EQ(accepted->PartnerProtocolVersion, rdasiolib::IdentifyRecord::kOwnVersion);
    EXPECT_EQ(accepted->EncryptionStatus.load(), 1u);
    EXPECT_EQ(caller->PartnerID, 0u) << "the accepting side identifies as client 0";
    {
        std::lock_guard held(received->lock);
        ASSERT_FALSE(received->types.empty());
        EXPECT_EQ(received->types.front(), rdhelper::CMD_IDENTIFY);
    }
    ASSERT_TRUE(caller->SessionKey && accepted->SessionKey);
    ExpectSameKeys(*caller->SessionKey, *accepted->SessionKey);
    ExpectSameKeys(*accepted->SessionKey, *caller->SessionKey);
    EXPECT_EQ(Logged("CommandHandlerRoutingLan[" + std::to_string(accepted->RemoteSessionID) +
                     "]::EncryptLANConnection(): Encryption started"),
              1);
}

TEST_F(LanLoopbackTest, ACallerFindingNoAcceptServerIsToldTheConnectFailed)
{
    const auto caller = Caller();
    std::promise<rdasiolib::ConnectResult> connected;
    const auto transport = CommandHandlerRoutingLan::CreateOutgoing(
        L"127.0.0.1", caller,
        [&](rdnetwork::CommandHandlerRouting&, rdasiolib::ConnectResult result) { connected.set_value(result); });
    ASSERT_NE(transport, nullptr);
    transports.push_back(transport);
    auto result = connected.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(result.get(), rdasiolib::ConnectResult_Connected);
    EXPECT_EQ(Announced(), 0u);
}

// A LAN session runs straight to the partner: there is no router to link to, and its partner's
// link records or flows must not make this side open UDP sockets or send where they say.
TEST_F(LanLoopbackTest, TheCallersSessionProducesNoUdpCarrierWhateverThePartnerSends)
{
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kUDPToRouter, true, false, rdhelper::ChangedByLogic);
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kUseUDP, true, false, rdhelper::ChangedByLogic);
    const auto transport = CommandHandlerRoutingLan::CreateOutgoing(
        L"127.0.0.1", Caller(), [](rdnetwork::CommandHandlerRouting&, rdasiolib::ConnectResult) {});
    ASSERT_NE(transport, nullptr);
    transports.push_back(transport);
    rdasiolib::CarrierProducerContainer* producers = transport->GetCarrierProducerContainer();
    ASSERT_NE(producers, nullptr);
    const CCommand init = rdnetwork::UdpToRouterRecord(rdnetwork::UdpToRouterRecord::kInitByRouter).ToCommand();
    const CCommand flow = rdasiolib::UdpFlowMessage(rdasiolib::UdpFlowMessage::UDPFLOW_REQUESTUDP).ToCommand();
    for (const CCommand& command : {init, flow})
        transport->PostProducerCommand(command);
    transport->RequestCarrier(rdhelper::CarrierType::UdpToRouter, true);
    rdtest::SettleStrand(transport->GetStrand());
    rdtest::RunOnStrand(transport->GetStrand(), [&] {
        EXPECT_FALSE(producers->HasProducer(rdhelper::CarrierType::UdpToRouter));
        EXPECT_FALSE(producers->HasProducer(rdhelper::CarrierType::UdpToPartner));
    });
    EXPECT_EQ(Logged("Request new Udp"), 0);
}

} // namespace
} // namespace lanconnectiontest
