/*
 * Drives the command handler of a session from raw gateway commands down to the operation each one
 * ends in. Recording subclasses replace the operations to show where a command was dispatched,
 * while tests on the base handler look at its effects: session state, commands sent,
 * acknowledgement results and log lines. A command of the router type takes a longer path, as it
 * is checked, unwrapped and dispatched again by what it carries. Logging, the acknowledgement
 * table, the settings and the I/O service are shared by the process, so the fixtures clear or
 * restore what they touch.
 */
#include "transport/IProcessCommandHandler.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CRCmdAck.h"
#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "core/RCmdAckMap.h"
#include "core/RouterCmd.h"
#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/FakeCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "transport/CAsioStatistics.h"
#include "transport/AsioSettings.h"
#include "transport/CKeepAliveChannel.h"
#include "transport/CRouterCommandHandlerRelay.h"
#include "transport/CRouterCommandHandlerSend.h"
#include "transport/TransportSettings.h"
#include "transport/RemoteSession.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdasiolib::IdentifyRecord;
using rdasiolib::IProcessCommandHandler;
using rdasiolib::RemoteSession;
using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::CarrierType;
using HandlerBytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint32_t kPartnerId = 123456789;

// A carrier that records what the handler hands it.
class RecordingCarrier : public rdtest::FakeCarrier {
public:
    using FakeCarrier::FakeCarrier;

    // These overrides note the call in handed and do nothing else, so a test can compare which
    // calls arrived and in what order. The reconnect answer adds its payload length, giving for
    // example "reconnect answer 4".
    void ProcessDisconnect() override { handed.push_back("disconnect"); }
    void ProcessEndSession(const CCommand&) override { handed.push_back("end session"); }
    void ProcessKeepAliveBeep() override { handed.push_back("beep"); }
    void ProcessReconnectToSessionAnswer(const CCommand& command) override
    {
        handed.push_back("reconnect answer " + std::to_string(command.GetLength()));
    }

    std::vector<std::string> handed;
};

// One command as the session was asked to send it. The defaulted comparison covers type, payload
// and selector together, so a right command on the wrong carrier does not match.
struct Sent {
    uint16_t type;
    HandlerBytes payload;
    uint32_t selector;
    bool operator==(const Sent&) const = default;
};

// A session with carriers in the slots a test fills, a settable type, and a list of what it sent.
class TestSession : public rdtest::FakeRemoteSession {
public:
    // The type goes to the base class and is also kept here, because GetSessionType below answers
    // from this copy.
    TestSession(Direction direction, RemoteSessionType type) : FakeRemoteSession(direction, type), m_Type(type) {}

    RemoteSessionType GetSessionType() const override { return m_Type; }
    // A fixed number, so that the expected log lines can spell out [4711].
    uint64_t GetInstanceID() const override { return 4711; }
    // An index without an entry gives null. MakeSession fills index 1 and nothing else, which is
    // how the tests reach the branches for a carrier that does not exist.
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t index) const override
    {
        auto found = carriers.find(index);
        return found == carriers.end() ? nullptr : found->second;
    }
    // Copies the payload out of the command during the call and records it with the selector.
    // Neither handler is ever called, so code under test must not wait for a send to complete.
    void SendCmd(const CCommand& command, Handler, Handler, uint32_t selector) override
    {
        const HandlerBytes payload(command.GetData(), command.GetData() + command.GetLength());
        sent.push_back({command.GetType(), payload, selector});
    }

    RemoteSessionType m_Type;
    std::map<uint32_t, std::shared_ptr<RecordingCarrier>> carriers;
    std::vector<Sent> sent;
};

// Records the name of every operation the dispatch reaches.
class RecordingCommandHandler : public IProcessCommandHandler {
public:
    using IProcessCommandHandler::IProcessCommandHandler;

// Each use defines one override that records its own name as text. The acknowledgement is left
// untouched, so whatever a test finds in it was done by the dispatch and not by the operation.
#define RD_RECORD(name)                                                                                 \
    void name(const CCommand&, CarrierType, const Ack&) override { reached.push_back(#name); }
    RD_RECORD(ReceiveCmdIdentify)
    RD_RECORD(CmdRequestConnect)
    RD_RECORD(ReceiveCmdDisconnect)
    RD_RECORD(CmdRdConFailed)
    RD_RECORD(ReceivedCmdPing)
    RD_RECORD(ReceivedCmdPingOk)
    RD_RECORD(ReceivedMasterCommand)
    RD_RECORD(ReceivedMasterResponse)
    RD_RECORD(CmdConnectToWaitingthread)
    RD_RECORD(CmdSessionMode)
    RD_RECORD(CmdRequestRoutingSession)
    RD_RECORD(CmdTimeout)
    RD_RECORD(CmdKeepaliveRequest)
    RD_RECORD(CmdOk)
    RD_RECORD(CmdFailed)
    RD_RECORD(ReceiveCmdRequestKeepAlive)
    RD_RECORD(CmdDisconnectSwitchToUDP)
    RD_RECORD(CmdSendmodeUDP)
    RD_RECORD(CmdKeepAliveRequestAnswer)
    RD_RECORD(CmdRouteCmdToClient)
    RD_RECORD(CmdNewMasterLogin)
    RD_RECORD(ReceivedCmdBuddy)
    RD_RECORD(CmdRequestRouteBuddy)
    RD_RECORD(CmdRequestRouteEncrypted)
    RD_RECORD(CmdEndSession)
    RD_RECORD(CmdSessionID)
    RD_RECORD(CmdReconnectToSession)
    RD_RECORD(CmdReconnectToSessionAnswer)
    RD_RECORD(CmdMeetingControl)
    RD_RECORD(CmdCarrierSwitch)
    RD_RECORD(CmdMeetingAuthentication)
    RD_RECORD(CmdPartnerReconnect)
    RD_RECORD(CmdCongestionControl)
    RD_RECORD(CmdBandwidthTest)
    RD_RECORD(CmdRequestUdpToRouter)
#undef RD_RECORD
    void ReceiveKeepAliveBeep(CarrierType) override { reached.push_back("ReceiveKeepAliveBeep"); }

// The same macro name is defined again for operations that take an unwrapped router record; the
// #undef above makes that legal.
#define RD_RECORD(name)                                                                                 \
    void name(const rdasiolib::RouterCmdRecord&) override { reached.push_back(#name); }
    RD_RECORD(RCmdStartMeeting)
    RD_RECORD(RCmdUpdateCommand)
    RD_RECORD(RCmdCompleteRoutingMap)
    RD_RECORD(RCmdChangeRoutingMap)
    RD_RECORD(RCmdAcknowledgement)
    RD_RECORD(RCmdNoRoute)
    RD_RECORD(RCmdPingRouter)
    RD_RECORD(RCmdPingRouterResponse)
    RD_RECORD(RCmdPing)
    RD_RECORD(RCmdSecureNetwork)
    RD_RECORD(RCmdCompleteProviderRegistrationMap)
    RD_RECORD(RCmdChangeProviderRegistrationMap)
#undef RD_RECORD

    void ClientIdentified(const IdentifyRecord& record) override { identified.push_back(record); }

    // Names in the order of the calls. Tests that loop over several commands clear it each round.
    std::vector<std::string> reached;
    std::vector<IdentifyRecord> identified;
};

// The base handler, watching only where an identification ends.
class BaseHandler : public IProcessCommandHandler {
public:
    using IProcessCommandHandler::IProcessCommandHandler;
    // Replacing this last step alone leaves the parsing, the checks and the session updates of the
    // base handler running for real.
    void ClientIdentified(const IdentifyRecord& record) override { identified.push_back(record); }
    std::vector<IdentifyRecord> identified;
};

// An acknowledgement that records each result it sends.
struct AckProbe {
    // The list is shared with the callback below, so it stays valid for as long as the
    // acknowledgement lives, even after the probe has gone. It must be declared first because the
    // initialiser of ack captures it.
    std::shared_ptr<std::vector<uint32_t>> sent = std::make_shared<std::vector<uint32_t>>();
    std::shared_ptr<rdhelper::CRCmdAck> ack = rdhelper::CRCmdAck::Create(
        [results = sent](rdhelper::CRCmdAck::TContent& content) { results->push_back(content.result); });

    // Reads the result the acknowledgement holds now, sent or not. Together with sent this tells a
    // result that was merely left in place from one that went out.
    uint32_t Result() const { return ack->GetContent().result; }
};

class HandlerTest : public testing::Test {
protected:
    // Runs after each test. The carriers are dropped first to break the ownership cycle, then the
    // static acknowledgement table is emptied so that handlers of one test cannot be completed in
    // the next, and last the shared service is drained of queued work.
    void TearDown() override
    {
        // Session and carrier hold each other.
        for (const auto& session : m_Sessions)
            session->carriers.clear();
        rdhelper::RCmdAckMap::ClearAll();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    }

    // Builds a session with one carrier at index 1, the slot that CarrierType::Router reaches. The
    // fixture keeps a reference so that TearDown can take the pair apart.
    std::shared_ptr<TestSession> MakeSession(RemoteSession::Direction direction = RemoteSession::Dir_Incoming,
                                             RemoteSession::RemoteSessionType type =
                                                 RemoteSession::SessionType_MainKeepAliveConnection)
    {
        auto session = std::make_shared<TestSession>(direction, type);
        auto carrier = std::make_shared<RecordingCarrier>(session);
        session->carriers[1] = carrier;
        m_Sessions.push_back(session);
        return session;
    }
    // Uses at, so a session without that carrier throws instead of gaining a null entry.
    RecordingCarrier& RouterCarrier(TestSession& session) { return *session.carriers.at(1); }

    std::vector<std::shared_ptr<TestSession>> m_Sessions;
};

CCommand GatewayCommand(uint16_t type, const HandlerBytes& payload = {})
{
    return CCommand(type, payload.data(), static_cast<uint32_t>(payload.size()));
}

// ---- Dispatch by command type

struct Route {
    uint16_t type;
    const char* operation;
};

// The command numbers and the operation each must reach. Some operations serve two numbers: 18 and
// 29 are both master commands, 19 and 30 both master responses, 46 and 49 both buddy commands.
const Route kRoutes[] = {
    {10, "ReceiveCmdIdentify"},        {11, "CmdRequestConnect"},          {13, "ReceiveCmdDisconnect"},
    {15, "CmdRdConFailed"},            {16, "ReceivedCmdPing"},            {17, "ReceivedCmdPingOk"},
    {18, "ReceivedMasterCommand"},     {29, "ReceivedMasterCommand"},      {19, "ReceivedMasterResponse"},
    {30, "ReceivedMasterResponse"},    {22, "CmdConnectToWaitingthread"},  {23, "CmdSessionMode"},
    {24, "CmdRequestRoutingSession"},  {25, "CmdTimeout"},                 {27, "ReceiveKeepAliveBeep"},
    {35, "CmdKeepaliveRequest"},       {36, "CmdOk"},                      {37, "CmdFailed"},
    {40, "ReceiveCmdRequestKeepAlive"}, {41, "CmdDisconnectSwitchToUDP"},  {42, "CmdSendmodeUDP"},
    {43, "CmdKeepAliveRequestAnswer"}, {44, "CmdRouteCmdToClient"},        {45, "CmdNewMasterLogin"},
    {46, "ReceivedCmdBuddy"},          {49, "ReceivedCmdBuddy"},           {50, "CmdRequestRouteBuddy"},
    {52, "CmdRequestRouteEncrypted"},  {53, "CmdEndSession"},              {54, "CmdSessionID"},
    {55, "CmdReconnectToSession"},     {56, "CmdReconnectToSessionAnswer"}, {57, "CmdMeetingControl"},
    {58, "CmdCarrierSwitch"},          {59, "CmdMeetingAuthentication"},   {60, "CmdRouterCmd"},
    {61, "CmdPartnerReconnect"},       {62, "CmdCongestionControl"},       {64, "CmdBandwidthTest"},
    {72, "CmdRequestUdpToRouter"},
};

class RouterCmdRecorder : public RecordingCommandHandler {
public:
    using RecordingCommandHandler::RecordingCommandHandler;
    // The recording handler leaves CmdRouterCmd to the base, which would refuse the empty payload
    // the dispatch tests send. Recording it here lets type 60 be checked like the other types.
    void CmdRouterCmd(const CCommand&, CarrierType, const Ack&) override { reached.push_back("CmdRouterCmd"); }
};

// Comparing with a list of one name catches a command that reaches a second operation as well. The
// acknowledgement must still hold 1 and must not have been sent, since sending it is left to the
// operation.
TEST_F(HandlerTest, EveryListedTypeReachesItsOperationAndItsAcknowledgementKeepsResult1)
{
    auto session = MakeSession();
    RouterCmdRecorder handler(*session);
    for (const Route& route : kRoutes) {
        handler.reached.clear();
        AckProbe probe;
        handler.ProcessGatewayCommand(GatewayCommand(route.type), CarrierType::Router, probe.ack);
        EXPECT_EQ(handler.reached, std::vector<std::string>{route.operation}) << "type " << route.type;
        EXPECT_EQ(probe.Result(), 1u) << "type " << route.type;
        EXPECT_TRUE(probe.sent->empty()) << "type " << route.type;
    }
}

TEST_F(HandlerTest, DroppedTypesAreSilentAndUnknownOnesAreLoggedAndAnsweredWith6)
{
    rdtest::LogCapture log;
    auto session = MakeSession();
    session->setClientID(kPartnerId);
    RouterCmdRecorder handler(*session);

    // Known types that are dropped on purpose: no operation, no answer and, as checked after the
    // loop, no line from the handler in the log.
    for (uint16_t silent : {21, 33, 63}) {
        AckProbe probe;
        handler.ProcessGatewayCommand(GatewayCommand(silent), CarrierType::Router, probe.ack);
        EXPECT_EQ(probe.Result(), 1u) << silent;
        EXPECT_TRUE(probe.sent->empty()) << silent;
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "IProcessCommandHandler"), 0);

    // Twenty different numbers go to one handler. Each gets its answer of 6, but together they log
    // no more than kLinesPerWindow lines, so the limit counts the kind of line and not the command
    // number in it.
    for (uint16_t unknown : {1, 9, 12, 14, 20, 26, 28, 31, 32, 34, 38, 39, 47, 48, 51, 65, 70, 71, 90, 300}) {
        AckProbe probe;
        handler.ProcessGatewayCommand(GatewayCommand(unknown), CarrierType::Router, probe.ack);
        EXPECT_EQ(*probe.sent, std::vector<uint32_t>{6}) << unknown;
    }
    EXPECT_TRUE(handler.reached.empty());
    // One peer's repeats of the line: the first few are logged, the rest counted.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Receive Unknown Command"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    // A new handler on the same session starts with a fresh allowance of log lines, so these three
    // are written out. The null acknowledgement shows that an unknown command need not carry one.
    RouterCmdRecorder other(*session);
    for (uint16_t unknown : {31, 71, 300})
        other.ProcessGatewayCommand(GatewayCommand(unknown), CarrierType::UdpToPartner, nullptr);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!!!IProcessCommandHandler[4711]::ProcessGatewayCommand(): Receive "
                                             "Unknown Command: CMD_REQUESTRECONNECT, ClientID 123456789, ClientIP: "
                                             "0.0.0.0"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Receive Unknown Command: CMD_UDPPING, ClientID 123456789"), 1);
    // A number without a name is logged as the number itself.
    EXPECT_EQ(rdtest::CountContaining(lines, "Receive Unknown Command: 300, "), 1);
}

TEST_F(HandlerTest, OperationsTheBaseLeavesOpenOnlyLogThatTheyAreNotImplemented)
{
    rdtest::LogCapture log;
    auto session = MakeSession();
    IProcessCommandHandler handler(*session);
    // The first two commands go through the dispatch by type; the other two operations are called
    // directly. None of them may send anything on the session.
    handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_OK), CarrierType::Router, nullptr);
    handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_BUDDY_ENCRYPTED), CarrierType::Router, nullptr);
    handler.ProcessRoutedData(GatewayCommand(rdhelper::CMD_DATA), CarrierType::Router);
    handler.CmdDataStream(GatewayCommand(rdhelper::CMD_DATA_STREAM));

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!!!IProcessCommandHandler::CmdOk is not implemented"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!!!IProcessCommandHandler::ReceivedCmdBuddy is not implemented"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!!!IProcessCommandHandler::ProcessRoutedData() not implemented"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!!!IProcessCommandHandler::CmdDataStream is not implemented"), 1);
    EXPECT_TRUE(session->sent.empty());
}

// A partner that sends the same unhandled command again and again cannot push the log out: each
// line of a peer is logged a few times, and its further repeats are summarised when the peer goes.
TEST_F(HandlerTest, LinesAPartnerCausesPerCommandAreSummarisedBeyondTheFirstFew)
{
    rdtest::LogCapture log;
    auto session = MakeSession();
    // Held by pointer so that the test can destroy the handler while the log is still being
    // captured; the summaries are written at that moment.
    auto handler = std::make_unique<IProcessCommandHandler>(*session);
    // Four commands that each cause a different line: an operation left open, an identification of
    // 3 bytes, a router command of 5 bytes and an unknown number. Each line has to be limited on
    // its own, without using up the allowance of the others.
    const CCommand perCommand[] = {GatewayCommand(rdhelper::CMD_OK), GatewayCommand(rdhelper::CMD_IDENTIFY, HandlerBytes(3)),
                                   GatewayCommand(rdhelper::CMD_ROUTERCMD, HandlerBytes(5)), GatewayCommand(300)};
    for (int round = 0; round < 100; ++round)
        for (const CCommand& command : perCommand)
            handler->ProcessGatewayCommand(command, CarrierType::Router, nullptr);
    const int logged = int(rdhelper::LogRepeatLimiter::kLinesPerWindow);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "IProcessCommandHandler::CmdOk is not implemented"), logged);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CCommand has wrong size (3 Bytes)"), logged);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CmdRouterCmd(): cmd too short, 5 bytes"), logged);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Receive Unknown Command: 300"), logged);

    // Destroying the handler is what writes the summaries.
    handler.reset();
    const auto lines = log.Lines();
    // The summary counts what was held back. If five lines were allowed per window, 100 rounds
    // would give " repeated 95 more times". It names the kind of line without the details that
    // vary, such as the byte count.
    const std::string more = " repeated " + std::to_string(100 - logged) + " more times";
    EXPECT_EQ(rdtest::CountContaining(lines, "!!!IProcessCommandHandler[4711]: CmdOk is not implemented" + more), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! IProcessCommandHandler[4711]: ReceiveCmdIdentify(): CCommand has "
                                             "wrong size" + more),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "CmdRouterCmd(): cmd too short" + more), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "ProcessGatewayCommand(): Receive Unknown Command" + more), 1);
}

// ---- Identification

// A CMD_IDENTIFY payload: client ID, settings value 0x51, client kind 0x52, 2, version, flags,
// feature masks 0xF1 and 0xF2, cut to `length` bytes.
HandlerBytes Identify(uint32_t length, uint32_t version, uint32_t flags, uint32_t clientId = kPartnerId)
{
    HandlerBytes bytes(IdentifyRecord::kSize);
    // Eight little-endian words at offsets 0, 4, 8 and so on up to 28. The version is the fifth,
    // in bytes 16 to 19, so 20 bytes is the shortest payload that contains it.
    const uint32_t words[] = {clientId, 0x51, 0x52, 2, version, flags, 0xF1, 0xF2};
    for (uint32_t i = 0; i < 8; ++i)
        rdhelper::WriteLittleEndian(bytes.data() + 4 * i, words[i]);
    // A smaller length cuts fields off the end; a larger one, such as 40, adds zero bytes after
    // the record.
    bytes.resize(length);
    return bytes;
}

// Turns a refused parse into an empty optional, so that tests can compare acceptance and content
// in one expectation.
std::optional<IdentifyRecord> Parse(const HandlerBytes& bytes)
{
    IdentifyRecord record;
    if (!IdentifyRecord::Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), record))
        return std::nullopt;
    return record;
}

// Builds the expected record around the values Identify writes. The arguments are the fields that
// parsing may leave at zero.
IdentifyRecord Record(uint32_t version, uint32_t kind, uint32_t flags, uint32_t features, uint32_t extended)
{
    return {kPartnerId, 0x51, kind, 2, version, flags, features, extended};
}

// Nineteen bytes are refused, as the version would be incomplete. From 20 to 31 bytes the record
// is accepted but the client kind stays 0, even at 31 bytes where its word has arrived whole. A
// full record of 32 bytes yields the kind, and flags as well from version 41 on.
TEST(IdentifyRecordTest, ParseReadsFlagsOnlyFromFullRecordsOfVersion41AndTheMasksTheFlagsAnnounce)
{
    EXPECT_EQ(Parse(Identify(19, 41, 0x161D7)), std::nullopt);
    EXPECT_EQ(Parse(Identify(20, 41, 0x161D7)), Record(41, 0, 0, 0, 0));
    EXPECT_EQ(Parse(Identify(31, 41, 0x161D7)), Record(41, 0, 0, 0, 0));
    EXPECT_EQ(Parse(Identify(32, 36, 0x161D7)), Record(36, 0x52, 0, 0, 0));
    EXPECT_EQ(Parse(Identify(32, 38, 0x161D7)), Record(38, 0x52, 0, 0, 0));
    EXPECT_EQ(Parse(Identify(32, 40, 0x161D7)), Record(40, 0x52, 0, 0, 0));
    EXPECT_EQ(Parse(Identify(32, 41, 0x161D7)), Record(41, 0x52, 0x161D7, 0xF1, 0xF2));
    EXPECT_EQ(Parse(Identify(40, 42, 0x161D7)), Record(42, 0x52, 0x161D7, 0xF1, 0xF2));
    // Flag 0x100 announces the first mask and 0x4000 the second. 0x161D7 contains both, so the
    // rows above keep 0xF1 and 0xF2, while 0x10 alone leaves both masks at 0 although the payload
    // holds them.
    EXPECT_EQ(Parse(Identify(32, 41, 0x100)), Record(41, 0x52, 0x100, 0xF1, 0));
    EXPECT_EQ(Parse(Identify(32, 41, 0x4000)), Record(41, 0x52, 0x4000, 0, 0xF2));
    EXPECT_EQ(Parse(Identify(32, 41, 0x10)), Record(41, 0x52, 0x10, 0, 0));
}

TEST(IdentifyRecordTest, FillIsThisProgramsIdentificationAndParsesBackUnchanged)
{
    IdentifyRecord own;
    IdentifyRecord::Fill(own);
    EXPECT_EQ(own.constant, 2u);
    EXPECT_EQ(own.version, 41u);
    EXPECT_EQ(own.flags, 0x000161D7u);
    // The round trip depends on the record being full and on its version being 41: Parse would
    // drop the flags of a version 40 record, and the comparison would fail.
    const auto bytes = own.ToBytes();
    EXPECT_EQ(Parse(HandlerBytes(bytes.begin(), bytes.end())), own);
}

// Lays out a session ID payload: the total length 8 in two bytes, the random part in two, the
// number in four, each little-endian. Number 23456789 with random part 0xBEEF becomes 08 00 EF BE
// 15 EC 65 01.
HandlerBytes SessionIdBytes(const RemoteSession::SessionIdPair& id)
{
    HandlerBytes bytes(8);
    rdhelper::WriteLittleEndian<uint16_t>(bytes.data(), 8);
    rdhelper::WriteLittleEndian<uint16_t>(bytes.data() + 2, id.randomPart);
    rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 4, id.number);
    return bytes;
}

TEST_F(HandlerTest, IdentificationByVersionSetsFlagsAndSendsTheSessionIdOnTheCarrierItCameOn)
{
    struct Case {
        uint32_t version;
        uint32_t length;
        RemoteSession::Direction direction;
        uint32_t flagsAfter;  // the session's flags start as 0x55
        bool sendsSessionId;
    };
    // Version and length decide the flags, version and direction decide the answer. A short
    // version 41 record stores its parsed flags of 0, whereas versions 36 to 38 leave the
    // session's flags alone. An incoming session answers with its session ID at version 37 but not
    // at 36, and an outgoing one does not answer even at 41.
    const Case cases[] = {
        {41, 32, RemoteSession::Dir_Incoming, 0x161D7, true},
        {41, 20, RemoteSession::Dir_Incoming, 0, true},
        {38, 32, RemoteSession::Dir_Incoming, 0x55, true},
        {37, 32, RemoteSession::Dir_Incoming, 0x55, true},
        {36, 32, RemoteSession::Dir_Incoming, 0x55, false},
        {41, 32, RemoteSession::Dir_Outgoing, 0x161D7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " length " << c.length << " direction "
                                        << c.direction);
        auto session = MakeSession(c.direction);
        // A start value other than 0 is needed to tell flags that were left alone from flags that
        // were overwritten with 0.
        session->SetPartnerFlags(0x55);
        BaseHandler handler(*session);
        const HandlerBytes payload = Identify(c.length, c.version, 0x161D7);
        handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_IDENTIFY, payload), CarrierType::UdpToPartner, nullptr);

        EXPECT_EQ(session->GetClientID(), kPartnerId);
        EXPECT_EQ(session->GetPartnerFlags(), c.flagsAfter);
        EXPECT_EQ(session->GetPartnerIdentification(), *Parse(payload));
        ASSERT_EQ(handler.identified.size(), 1u);
        EXPECT_EQ(handler.identified[0], *Parse(payload));
        EXPECT_EQ(session->IsSessionIDExchanged(), c.sendsSessionId);
        if (c.sendsSessionId) {
            // The ID is made while the command is handled, so the test can check its range but not
            // predict it. It reads the ID back from the session to build the expected payload.
            const RemoteSession::SessionIdPair id = session->GetCurrentSessionIdPair();
            EXPECT_GE(id.number, RemoteSession::kFirstSessionID);
            EXPECT_LE(id.number, RemoteSession::kLastSessionID);
            // The selector 2 stands for UdpToPartner, the carrier the identification was handed in
            // on.
            EXPECT_EQ(session->sent, (std::vector<Sent>{{rdhelper::CMD_SESSIONID, SessionIdBytes(id), 2}}));
        } else {
            EXPECT_TRUE(session->sent.empty());
        }
    }
}

// The second identification replaces the flags of the first, 0x10 by 0x161D7, and is announced
// again. The session ID is created once and then reused, so both answers are equal.
TEST_F(HandlerTest, ARepeatedIdentificationIsTakenAgainAndSendsTheSameSessionId)
{
    auto session = MakeSession();
    BaseHandler handler(*session);
    handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_IDENTIFY, Identify(32, 41, 0x10)), CarrierType::Router,
                                  nullptr);
    handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_IDENTIFY, Identify(32, 41, 0x161D7)), CarrierType::Router,
                                  nullptr);
    EXPECT_EQ(handler.identified.size(), 2u);
    EXPECT_EQ(session->GetPartnerFlags(), 0x161D7u);
    ASSERT_EQ(session->sent.size(), 2u);
    EXPECT_EQ(session->sent[0], session->sent[1]);
}

TEST_F(HandlerTest, AnIdentificationOfAnotherClientIsRefusedAndOneWithoutIdKeepsTheSessionsId)
{
    rdtest::LogCapture log;
    auto session = MakeSession();
    session->setClientID(5);
    session->SetPartnerFlags(0x55);
    BaseHandler handler(*session);

    // Client 6 does not match the session's 5. The refusal must come before anything is stored:
    // flags, identification and ID stay as they were, and no session ID is sent.
    handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_IDENTIFY, Identify(32, 41, 0x161D7, 6)), CarrierType::Router,
                                  nullptr);
    EXPECT_TRUE(handler.identified.empty());
    EXPECT_EQ(session->GetClientID(), 5u);
    EXPECT_EQ(session->GetPartnerFlags(), 0x55u);
    EXPECT_EQ(session->GetPartnerIdentification(), IdentifyRecord{});
    EXPECT_TRUE(session->sent.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! IProcessCommandHandler[4711]::ReceiveCmdIdentify(): ClientID 6 "
                                                   "already set (5), IP 0.0.0.0"),
              1);

    // An ID of 0 names no client and so does not conflict. The session keeps 5, but the stored
    // identification holds the 0 as it was received.
    handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_IDENTIFY, Identify(32, 41, 0x161D7, 0)), CarrierType::Router,
                                  nullptr);
    EXPECT_EQ(handler.identified.size(), 1u);
    EXPECT_EQ(session->GetClientID(), 5u);
    EXPECT_EQ(session->GetPartnerIdentification().clientId, 0u);
    EXPECT_EQ(session->GetPartnerFlags(), 0x161D7u);
}

TEST_F(HandlerTest, ShortIdentificationAndSessionIdAreLoggedAndDropped)
{
    rdtest::LogCapture log;
    auto session = MakeSession();
    BaseHandler handler(*session);
    // Each payload is one byte short of the minimum: 19 of 20 for the identification and 7 of 8
    // for the session ID.
    handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_IDENTIFY, Identify(19, 41, 0)), CarrierType::Router, nullptr);
    handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_SESSIONID, HandlerBytes(7)), CarrierType::Router, nullptr);

    EXPECT_TRUE(handler.identified.empty());
    EXPECT_EQ(session->GetClientID(), 0u);
    EXPECT_FALSE(session->IsSessionIDExchanged());
    EXPECT_EQ(session->GetCurrentSessionIdPair(), RemoteSession::SessionIdPair{});
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! IProcessCommandHandler[4711]::ReceiveCmdIdentify(): CCommand has "
                                             "wrong size (19 Bytes), IP: 0.0.0.0"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! IProcessCommandHandler::CmdSessionID: sData too short"), 1);
}

TEST_F(HandlerTest, ReceivedSessionIdIsStored)
{
    auto session = MakeSession(RemoteSession::Dir_Outgoing);
    BaseHandler handler(*session);
    handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_SESSIONID, SessionIdBytes({23456789, 0xBEEF})),
                                  CarrierType::Router, nullptr);
    EXPECT_TRUE(session->IsSessionIDExchanged());
    EXPECT_EQ(session->GetCurrentSessionIdPair(), (RemoteSession::SessionIdPair{23456789, 0xBEEF}));
    // A received ID counts as the session's own from then on, so asking for one must return it and
    // not make a new one.
    EXPECT_EQ(session->GetOrCreateSessionID(), (RemoteSession::SessionIdPair{23456789, 0xBEEF}));
}

// ---- Commands for the carrier they came on

TEST_F(HandlerTest, CarrierCommandsReachTheCarrierTheyCameOnOrAreLoggedWithoutOne)
{
    rdtest::LogCapture log;
    auto session = MakeSession();
    session->setClientID(kPartnerId);
    IProcessCommandHandler handler(*session);
    // The session has a carrier for Router but none for UdpToRouter, so each command is tried once
    // with its carrier present and once without.
    for (CarrierType carrier : {CarrierType::Router, CarrierType::UdpToRouter}) {
        handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_DISCONNECT, HandlerBytes(4)), carrier, nullptr);
        handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_KEEPALIVEBEEP), carrier, nullptr);
        handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_ENDSESSION), carrier, nullptr);
        handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_RECONNECT_TO_SESSION_ANSWER, HandlerBytes(4)), carrier, nullptr);
        // A reconnect answer needs at least 4 bytes, and the length is checked before the carrier
        // is looked up. That is why the message about the short payload comes twice below, while
        // the one about the missing carrier comes once.
        handler.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_RECONNECT_TO_SESSION_ANSWER, HandlerBytes(3)), carrier, nullptr);
    }
    EXPECT_EQ(RouterCarrier(*session).handed,
              (std::vector<std::string>{"disconnect", "beep", "end session", "reconnect answer 4"}));

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "IProcessCommandHandler[4711]::ReceiveCmdDisconnect: received "
                                             "CMD_DISCONNECT for non-existing carrier UdpToRouter, ClientID 123456789"),
              1);
    // This line gives the carrier as its number, 3, where the others print the name UdpToRouter.
    EXPECT_EQ(rdtest::CountContaining(lines, "IProcessCommandHandler[4711]::ReceiveKeepAliveBeep(): received "
                                             "KeepAliveBeep for non-existing carrier 3, ClientID 123456789"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "IProcessCommandHandler[4711]::CmdEndSession(): received CmdEndSession "
                                             "for non-existing carrier UdpToRouter, ClientID: 123456789"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "IProcessCommandHandler[4711]::CmdReconnectToSessionAnswer(): received "
                                             "for non-existing carrier UdpToRouter, ClientID: 123456789"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! IProcessCommandHandler::CmdReconnectToSessionAnswer(). sData is too "
                                             "short"),
              2);
}

// ---- Router commands

rdasiolib::RouterCmdRecord RecordOf(BCommand command, uint32_t sender = kPartnerId,
                                    std::shared_ptr<rdhelper::CRCmdAck> ack = nullptr)
{
    // Builds the record that unwrapping a router command would give, so the second dispatch can be
    // tested without a header or its checks. The sender is the origin of the command and may
    // differ from the client at the other end of the session.
    rdasiolib::RouterCmdRecord record;
    record.senderId = sender;
    record.command = std::move(command);
    record.ack = std::move(ack);
    return record;
}

TEST_F(HandlerTest, CarriedRecordsAreDispatchedByClassAndType)
{
    struct RecordRoute {
        uint8_t commandClass;
        uint8_t type;
        const char* operation;
    };
    // Classes 7 and 11 are dispatched further by type. Class 15 goes to one operation whatever the
    // type, shown here with 0 and 200.
    const RecordRoute routes[] = {
        {7, 1, "RCmdStartMeeting"},      {7, 2, "RCmdUpdateCommand"},
        {7, 7, "RCmdCompleteRoutingMap"}, {7, 8, "RCmdChangeRoutingMap"},
        {7, 11, "RCmdPingRouter"},       {7, 12, "RCmdPingRouterResponse"},
        {7, 13, "RCmdPing"},             {7, 17, "RCmdCompleteProviderRegistrationMap"},
        {7, 18, "RCmdChangeProviderRegistrationMap"}, {11, 1, "RCmdAcknowledgement"},
        {11, 2, "RCmdNoRoute"},          {15, 0, "RCmdSecureNetwork"},
        {15, 200, "RCmdSecureNetwork"},
    };
    auto session = MakeSession();
    RecordingCommandHandler handler(*session);
    for (const RecordRoute& route : routes) {
        handler.reached.clear();
        AckProbe probe;
        // BCommand takes the type first and the class second, the reverse of the table and of the
        // CC and CT in the log.
        handler.ProcessRouterCmdBCmd(RecordOf(BCommand(route.type, route.commandClass), kPartnerId, probe.ack));
        EXPECT_EQ(handler.reached, std::vector<std::string>{route.operation})
            << int(route.commandClass) << "/" << int(route.type);
        EXPECT_TRUE(probe.sent->empty());
    }
}

TEST_F(HandlerTest, UnexpectedRecordsAreLoggedAndAnsweredWith6)
{
    rdtest::LogCapture log;
    auto session = MakeSession();
    session->setClientID(kPartnerId);
    RecordingCommandHandler handler(*session);
    // The first two have a known class with an unknown type, and each class has a log line of its
    // own. The other two have classes without a branch, 0 when none is given and 4, and share the
    // general line.
    const BCommand unexpected[] = {BCommand(3, 7), BCommand(3, 11), BCommand(1), BCommand(1, 4)};
    for (const BCommand& command : unexpected) {
        AckProbe probe;
        handler.ProcessRouterCmdBCmd(RecordOf(command, 42, probe.ack));
        EXPECT_EQ(*probe.sent, std::vector<uint32_t>{6}) << command.GetType();
    }
    EXPECT_TRUE(handler.reached.empty());

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!!!IProcessCommandHandler[4711]::ProcessRouterCmdBCmd(): Received "
                                             "unexpected RouterCommand from 42 via 123456789: CC=7 CT=3"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "::ProcessRouterCmdBCmd(): Received unexpected RouterControlCommand CC=11 "
                                             "CT=3"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "::ProcessRouterCmdBCmd(): Received unexpected BCommand from 42 via "
                                             "123456789: CC=0 CT=1"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Received unexpected BCommand from 42 via 123456789: CC=4 CT=1"), 1);
}

TEST_F(HandlerTest, BaseRecordOperationsLogTheirNameAndARouterPingIsAnsweredWith1)
{
    rdtest::LogCapture log;
    auto session = MakeSession();
    session->setClientID(kPartnerId);
    IProcessCommandHandler handler(*session);
    AckProbe meeting, ping;
    // An operation left open logs itself and leaves the acknowledgement unsent. The router ping
    // with type 13 is implemented in the base and answers 1.
    handler.ProcessRouterCmdBCmd(RecordOf(BCommand(1, 7), 42, meeting.ack));
    handler.ProcessRouterCmdBCmd(RecordOf(BCommand(13, 7), 42, ping.ack));
    EXPECT_TRUE(meeting.sent->empty());
    EXPECT_EQ(*ping.sent, std::vector<uint32_t>{1});

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!!!IProcessCommandHandler[4711]::RCmdStartMeeting(): Not implemented, "
                                             "ClientID: 123456789, SenderID: 42, Dump: CC=7 CT=1"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "IProcessCommandHandler[4711]::RCmdPing(): Received ping from 42"), 1);
}

// What a waiting handler was called with, kept by value so that it can be compared after the
// command has gone.
struct AckCall {
    uint32_t result;
    uint32_t sender;
    HandlerBytes payload;
    bool operator==(const AckCall&) const = default;
};

TEST_F(HandlerTest, RouterAcknowledgementsAndNoRouteNoticesCompleteTheWaitingHandler)
{
    auto calls = std::make_shared<std::vector<AckCall>>();
    auto record = [calls](rdrcmd::AckResult result, uint32_t sender, const rdhelper::ByteArrayTuple& payload) {
        calls->push_back({result, sender, HandlerBytes(payload.begin(), payload.end())});
    };
    // One handler for each of the three answers below. The timeout of 300 seconds is far longer
    // than the test, so a call can only come from an answer.
    rdhelper::RCmdAckMap::AddAckHandler(70, kPartnerId, record, 300s);
    rdhelper::RCmdAckMap::AddAckHandler(71, kPartnerId, record, 300s);
    rdhelper::RCmdAckMap::AddAckHandler(72, kPartnerId, record, 300s);
    auto* statistics = rdasiolib::CAsioStatistics::GetInstance();
    // The counters belong to a process-wide object and may already have been moved by other tests,
    // so the test compares growth and not totals.
    const uint64_t acksBefore = statistics->GetTotal(rdasiolib::CAsioStatistics::Total_RecvRCmdAck);
    const uint64_t noRoutesBefore = statistics->GetTotal(rdasiolib::CAsioStatistics::Total_RecvRCmdNoRoute);

    auto session = MakeSession();
    IProcessCommandHandler handler(*session);
    // The worker is held until the handler has returned, so that what it completed early would show.
    struct Gate {
        std::promise<void> open;
        // Opens the gate even if the test is left early; otherwise the posted wait would hold the
        // worker for good.
        ~Gate() { Open(); }
        void Open()
        {
            // Setting a promise a second time throws, and both the test and the destructor call
            // Open, so the flag lets just the first call through.
            if (!opened)
                open.set_value();
            opened = true;
        }
        bool opened = false;
    } gate;
    // Occupies the worker before the first answer is handed in. Posted any later, it would let
    // completions run before the check that nothing was called inside the handler.
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [held = gate.open.get_future().share()] { held.wait(); });
    // An acknowledgement carries the command ID in parameter 1, the client in 2, the result in 3
    // and optional bytes in 4. The second one below leaves out the bytes, and its handler must get
    // an empty payload.
    BCommand answer(1, 11);
    answer.SetParamU32(1, 70);
    answer.SetParamU32(2, kPartnerId);
    answer.SetParamU32(3, 1);
    const uint8_t payload[] = {9, 8, 7};
    answer.SetParam(4, payload, 3);
    handler.ProcessRouterCmdBCmd(RecordOf(answer));
    BCommand bare(1, 11);
    bare.SetParamU32(1, 71);
    bare.SetParamU32(2, kPartnerId);
    bare.SetParamU32(3, 5);
    handler.ProcessRouterCmdBCmd(RecordOf(bare));
    // A notice of no route has no result parameter. Its handler gets 3 as the result and the
    // record's sender, 1, instead of the client named in parameter 2.
    BCommand noRoute(2, 11);
    noRoute.SetParamU32(1, 72);
    noRoute.SetParamU32(2, kPartnerId);
    handler.ProcessRouterCmdBCmd(RecordOf(noRoute, 1));
    // The table is completed on the worker, never inside the handler.
    EXPECT_TRUE(calls->empty());
    // The gate has to open before the drain, which would otherwise wait behind the blocked worker.
    gate.Open();
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());

    EXPECT_EQ(*calls, (std::vector<AckCall>{{1, kPartnerId, {9, 8, 7}}, {5, kPartnerId, {}}, {3, 1, {}}}));
    EXPECT_EQ(statistics->GetTotal(rdasiolib::CAsioStatistics::Total_RecvRCmdAck), acksBefore + 2);
    EXPECT_EQ(statistics->GetTotal(rdasiolib::CAsioStatistics::Total_RecvRCmdNoRoute), noRoutesBefore + 1);
}

// A whole router command from `sender` to this process carrying `content`.
CCommand RouterCommand(uint16_t contentKind, const HandlerBytes& content, uint16_t extraFlags = 0, uint32_t sender = 42)
{
    // Fills a header that makes one command a complete message, with both the first and the last
    // piece flag set. The IDs 42, 7 and 900 come back in the expectations on the answer and on the
    // log. The length field has 16 bits, so content must stay below 65536 bytes.
    rdhelper::RouterCmdHeader header;
    header.contentKind = contentKind;
    header.senderId = sender;
    header.targetId = 7;
    header.commandId = 900;
    header.lengthOfData = static_cast<uint16_t>(content.size());
    header.flags = rdhelper::RouterCmdHeader::Flag_FirstPiece | rdhelper::RouterCmdHeader::Flag_LastPiece | extraFlags;
    // The content follows the header directly. With empty content the payload is just the header,
    // 24 bytes, which one test uses as the shortest length that is accepted.
    HandlerBytes payload(rdhelper::RouterCmdHeader::kSize + content.size());
    header.Write(payload.data());
    std::copy(content.begin(), content.end(), payload.begin() + rdhelper::RouterCmdHeader::kSize);
    return GatewayCommand(rdhelper::CMD_ROUTERCMD, payload);
}

HandlerBytes Serialized(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return HandlerBytes(bytes.begin(), bytes.end());
}

// A transport-command record without payload, as router commands carry them.
HandlerBytes EmptyRecord(uint16_t type)
{
    // Six bytes with the type in the first two; the other four stay zero. Two such records put one
    // after the other make 12 bytes.
    HandlerBytes bytes(6);
    rdhelper::WriteLittleEndian(bytes.data(), type);
    return bytes;
}

// This client as ID 7 behind its own router connection, answering through a recording keep-alive channel.
class RouterConnectionTest : public HandlerTest {
protected:
    class Channel : public rdasiolib::CKeepAliveChannel {
    public:
        // Collects the commands instead of sending them, so a test can take an answer apart. The
        // second argument is ignored.
        void SendCmds(const std::vector<CCommand>& commands, uint32_t) override
        {
            sent.insert(sent.end(), commands.begin(), commands.end());
        }
        std::vector<CCommand> sent;
    };

    RouterConnectionTest()
    {
        // Client ID 7 must be in the settings because answers name it as their sender. The members
        // declared below are already built when this body runs.
        settings->SetProperty(L"ClientID", int32_t(7), false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
        rdasiolib::CKeepAliveChannel::SetInstance(channel);
        rdasiolib::CRouterCommandHandlerSendFactory::Install();
    }
    ~RouterConnectionTest() override
    {
        // Undoes the setup in reverse order. TearDown has run by then and drained the service, so
        // no queued work still needs these process-wide objects.
        rdasiolib::CRouterCommandHandlerSendFactory::SetInstance(nullptr);
        rdasiolib::CKeepAliveChannel::SetInstance(nullptr);
        rdasiolib::SetTransportSettings(nullptr);
    }

    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
};

TEST_F(RouterConnectionTest, RouterCommandsOfServerSessionsAreUnwrappedToTheirCarriedCommands)
{
    auto session = MakeSession(RemoteSession::Dir_Outgoing);
    session->SetPartnerFlags(RemoteSession::kPartnerFlagRouterCommands);
    RecordingCommandHandler handler(*session);

    // Content kind 1 holds a serialised BCommand, here class 7 and type 7, which goes through the
    // dispatch by class and type. Kind 2 holds one transport record and kind 3 several in a row;
    // both go back through the dispatch by command number.
    handler.ProcessGatewayCommand(RouterCommand(1, Serialized(BCommand(7, 7))), CarrierType::Router, nullptr);
    handler.ProcessGatewayCommand(RouterCommand(2, EmptyRecord(rdhelper::CMD_OK)), CarrierType::Router, nullptr);
    // Two records back to back have to be dispatched separately and in the order they stand,
    // CMD_FAILED before CMD_PING.
    HandlerBytes two = EmptyRecord(rdhelper::CMD_FAILED);
    const HandlerBytes second = EmptyRecord(rdhelper::CMD_PING);
    two.insert(two.end(), second.begin(), second.end());
    handler.ProcessGatewayCommand(RouterCommand(3, two), CarrierType::Router, nullptr);
    EXPECT_EQ(handler.reached,
              (std::vector<std::string>{"RCmdCompleteRoutingMap", "CmdOk", "CmdFailed", "ReceivedCmdPing"}));
}

TEST_F(RouterConnectionTest, ARouterCommandThatAsksForAnAcknowledgementGetsOneBackToItsSender)
{
    auto session = MakeSession(RemoteSession::Dir_Outgoing);
    session->SetPartnerFlags(RemoteSession::kPartnerFlagRouterCommands);
    IProcessCommandHandler handler(*session);
    // Class 7 and type 13 is the router ping, which the base handler answers with 1. The extra
    // flag asks for that result to be sent back.
    handler.ProcessGatewayCommand(RouterCommand(1, Serialized(BCommand(13, 7)),
                                                rdhelper::RouterCmdHeader::Flag_AnswerRequested),
                                  CarrierType::Router, nullptr);

    // The answer leaves through the keep-alive channel, not on the session it came on.
    EXPECT_TRUE(session->sent.empty());
    ASSERT_EQ(channel->sent.size(), 1u);
    const CCommand& sent = channel->sent[0];
    EXPECT_EQ(sent.GetType(), rdhelper::CMD_ROUTERCMD);
    rdhelper::RouterCmd pieces;
    ASSERT_TRUE(pieces.AddCCommand(sent));
    // The answer turns the direction round: it comes from this client, 7, and goes to the sender
    // of the command, 42.
    const rdhelper::RouterCmdHeader header = rdhelper::RouterCmdHeader::Read(sent.GetData());
    EXPECT_EQ(header.senderId, 7u);
    EXPECT_EQ(header.targetId, 42u);
    BCommand ack;
    ASSERT_TRUE(pieces.DeserializeBCmd(ack));
    EXPECT_EQ(ack.ToString(), L"CC=11 CT=1");
    // Parameter 1 names the command being answered, 900 from its header; 2 is this client and 3
    // the result of the ping.
    EXPECT_EQ(ack.GetParamU32(1).value, 900u);
    EXPECT_EQ(ack.GetParamU32(2).value, 7u);
    EXPECT_EQ(ack.GetParamU32(3).value, 1u);
}

TEST_F(HandlerTest, RouterCommandsAreRefusedWhenShortWithoutThePartnerFlagOrOnAPartnerSession)
{
    rdtest::LogCapture log;
    // A routing session has the partner flag set here, so that the session type alone can be the
    // reason for its refusal.
    auto partner = MakeSession(RemoteSession::Dir_Incoming, RemoteSession::SessionType_RoutingSession);
    partner->SetPartnerFlags(RemoteSession::kPartnerFlagRouterCommands);
    partner->setClientID(kPartnerId);
    RecordingCommandHandler onPartner(*partner);
    auto server = MakeSession();
    RecordingCommandHandler withoutFlag(*server);

    const CCommand whole = RouterCommand(1, Serialized(BCommand(13, 7)));
    onPartner.ProcessGatewayCommand(whole, CarrierType::Router, nullptr);
    // The reverse case: the session type is accepted but the flag is missing. The client ID of
    // this session was never set, which is why its log line shows 0.
    withoutFlag.ProcessGatewayCommand(whole, CarrierType::Router, nullptr);
    // The flag is set before the 23-byte command, so that the length is the sole reason left to
    // refuse it.
    server->SetPartnerFlags(RemoteSession::kPartnerFlagRouterCommands);
    withoutFlag.ProcessGatewayCommand(GatewayCommand(rdhelper::CMD_ROUTERCMD, HandlerBytes(23, 0xAB)), CarrierType::Router, nullptr);
    EXPECT_TRUE(onPartner.reached.empty());
    EXPECT_TRUE(withoutFlag.reached.empty());

    // Exactly 24 bytes pass the length check.
    withoutFlag.ProcessGatewayCommand(RouterCommand(1, {}), CarrierType::Router, nullptr);

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! IProcessCommandHandler[4711]::CmdRouterCmd(): RCmd refused on session "
                                             "type 3, ClientID 123456789, SenderID: 42, TargetID: 7"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! IProcessCommandHandler[4711]::CmdRouterCmd(): RCmd not supported, "
                                             "ClientID 0, SenderID: 42, TargetID: 7"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! IProcessCommandHandler[4711]::CmdRouterCmd(): cmd too short, 23 "
                                             "bytes, Dump:"),
              1);
    // The length message must be absent for the header without content, which fixes the lower
    // bound at exactly 24.
    EXPECT_EQ(rdtest::CountContaining(lines, "cmd too short, 24 bytes"), 0);
}

TEST(RouterCommandTypesTest, OnlySessionsWithTheServersAcceptRouterCommands)
{
    using T = RemoteSession;
    // The unknown type and the number 7 at the end are refused alike: a session type has to be
    // listed as accepted, and a new one is not accepted by default.
    EXPECT_FALSE(IProcessCommandHandler::AcceptsRouterCommands(T::SessionType_Unknown));
    EXPECT_TRUE(IProcessCommandHandler::AcceptsRouterCommands(T::SessionType_MainKeepAliveConnection));
    EXPECT_TRUE(IProcessCommandHandler::AcceptsRouterCommands(T::SessionType_KeepAliveConnection));
    EXPECT_FALSE(IProcessCommandHandler::AcceptsRouterCommands(T::SessionType_RoutingSession));
    EXPECT_TRUE(IProcessCommandHandler::AcceptsRouterCommands(T::SessionType_MasterConnect));
    EXPECT_TRUE(IProcessCommandHandler::AcceptsRouterCommands(T::SessionType_Ping));
    EXPECT_TRUE(IProcessCommandHandler::AcceptsRouterCommands(T::SessionType_KeepAliveRequest));
    EXPECT_FALSE(IProcessCommandHandler::AcceptsRouterCommands(7));
}

} // namespace
