#include "transport/HolePunchFlow.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/Logging.h"
#include "support/LogCapture.h"
#include "support/StrandWork.h"
#include "transport/CUdpConnection.h"
#include "transport/CommandStreamParser.h"
#include "transport/EmergingUdpConnection.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/UdpPingPacket.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using rdasiolib::HandleFlow;
using rdasiolib::IHolePunchFlowTarget;
using rdasiolib::UdpFlowMessage;
using Event = IHolePunchFlowTarget::Event;

// The machine's side of the flows: active states set by the test, everything asked of it recorded.
class FlowTarget : public IHolePunchFlowTarget {
public:
    explicit FlowTarget(bool initiator) : initiator(initiator)
    {
        connection = rdasiolib::CUdpConnection::CreateLegacy();
        emerging = std::make_shared<rdasiolib::EmergingUdpConnection>(
            rdasiolib::MakeUdpConnectionSetup(connection),
            [this](const rdhelper::CCommand& command) { sent.push_back(*UdpFlowMessage::FromCommand(command)); });
    }
    ~FlowTarget() override
    {
        connection->Close(false);
        rdtest::SettleStrand(connection->GetStrand());
    }

    rdasiolib::EmergingUdpConnection& GetConnection() override { return *emerging; }
    bool IsInitiator() const override { return initiator; }
    void SetSwitchPrepared() override { switchPrepared = true; }
    void SetPartnerSwitched() override { partnerSwitched = true; }
    bool IsPunching() const override { return punching; }
    bool IsSendPossible() const override { return sendPossible; }
    bool IsReceivePossible() const override { return receivePossible; }
    void Fire(Event event) override { fired.push_back(event); }
    void StartSending(const std::shared_ptr<rdasiolib::rdudpsm::SendQueue>& queue) override { queues.push_back(queue); }
    void SendUDPPunches(const UdpFlowMessage& message) override { punchedFor.push_back(message.GetKind()); }
    void SendConnectivityFlow(uint8_t kind) override { connectivityFlows.push_back(kind); }
    void SetPartnerConnectionNumber(uint32_t identifier) override { partnerConnectionNumbers.push_back(identifier); }
    void SetPartnerConnectivityByte2(uint8_t value) override { partnerByte2 = value; }
    bool AdmitInputLine() override { return ++inputLines <= kInputLines; }
    void DropInput(const std::wstring& line, int level) override
    {
        ++dropped;
        if (AdmitInputLine())
            RD_LOG(level, line);
    }
    bool TakeAnswer(uint8_t kind) override { return answers[kind]++ < kAnswers; }
    uint32_t GetFeatureFlags() const override { return 0xE00; }
    int32_t GetPingVersionSetting() const override { return pingVersionSetting; }
    uint32_t GetClientId() const override { return 987654321; }

    std::vector<uint8_t> SentKinds() const
    {
        std::vector<uint8_t> kinds;
        for (const UdpFlowMessage& message : sent)
            kinds.push_back(message.GetKind());
        return kinds;
    }

    // The machine's bounds, small.
    static constexpr int kInputLines = 3;
    static constexpr int kAnswers = 2;

    const bool initiator;
    std::shared_ptr<rdasiolib::CUdpConnection> connection;
    std::shared_ptr<rdasiolib::EmergingUdpConnection> emerging;
    bool punching = false;
    bool sendPossible = false;
    bool receivePossible = false;
    int32_t pingVersionSetting = 2;
    bool switchPrepared = false;
    bool partnerSwitched = false;
    int partnerByte2 = -1;
    std::vector<UdpFlowMessage> sent;
    std::vector<Event> fired;
    std::vector<std::shared_ptr<rdasiolib::rdudpsm::SendQueue>> queues;
    std::vector<uint8_t> punchedFor;
    std::vector<uint8_t> connectivityFlows;
    std::vector<uint32_t> partnerConnectionNumbers;
    int inputLines = 0;
    int dropped = 0;
    std::map<uint8_t, int> answers;
};

UdpFlowMessage Handshake(uint8_t kind, uint32_t flags, uint16_t number, uint8_t version)
{
    UdpFlowMessage message(kind);
    message.SetWord(flags);
    message.SetLocalConnectionNumber(number);
    message.SetByteA(version);
    return message;
}

TEST(HolePunchFlowTest, TheResponderAnswersAHandshakeWithTheLowerVersion)
{
    FlowTarget responder(false);
    HandleFlow(Handshake(UdpFlowMessage::UDPFLOW_HANDSHAKE, 0x200 | 0x400, 0x4242, 5), responder);

    EXPECT_EQ(responder.emerging->GetProtocolVersion(), 2);
    EXPECT_TRUE(responder.emerging->SupportsCarrierSwitch());
    EXPECT_TRUE(responder.emerging->HasSecondPartnerFlag());
    EXPECT_EQ(responder.connection->GetPartnerTag(), 0x4242);
    ASSERT_EQ(responder.sent.size(), 1u);
    const UdpFlowMessage& answer = responder.sent[0];
    EXPECT_EQ(answer.GetKind(), UdpFlowMessage::UDPFLOW_HANDSHAKE2);
    EXPECT_EQ(answer.GetWord(), 0xE00u);
    EXPECT_EQ(answer.GetLocalConnectionNumber(), responder.connection->GetLocalTag());
    EXPECT_EQ(answer.GetZeroWord(), 0u);
    EXPECT_EQ(answer.GetByteA(), 2);
    EXPECT_EQ(responder.fired, std::vector<Event>{Event::FirstHandshakeHandled});

    FlowTarget older(false);
    HandleFlow(Handshake(UdpFlowMessage::UDPFLOW_HANDSHAKE, 0, 1, 1), older);
    EXPECT_EQ(older.sent.at(0).GetByteA(), 1);
    EXPECT_FALSE(older.emerging->SupportsCarrierSwitch());
}

TEST(HolePunchFlowTest, TheInitiatorDropsToVersionZeroWhenTheAnswerExceedsItsSetting)
{
    struct Case {
        uint8_t answered;
        uint8_t kept;
    };
    for (const Case c : {Case{3, 0}, Case{2, 2}, Case{1, 1}, Case{0, 0}}) {
        FlowTarget initiator(true);
        HandleFlow(Handshake(UdpFlowMessage::UDPFLOW_HANDSHAKE2, 0x200, 0x77, c.answered), initiator);
        EXPECT_EQ(initiator.emerging->GetProtocolVersion(), c.kept) << "answered " << int(c.answered);
        EXPECT_EQ(initiator.fired, std::vector<Event>{Event::SecondHandshakeHandled});
        EXPECT_TRUE(initiator.sent.empty());
        EXPECT_EQ(initiator.connection->GetPartnerTag(), 0x77);
    }
}

TEST(HolePunchFlowTest, AnMtuTestReportRaisesTheDatagramSizeAndAnswersByRole)
{
    struct Case {
        bool initiator;
        uint16_t reported;
        bool punching, sendPossible, receivePossible;
        uint16_t size;
        std::vector<uint8_t> sent;
        std::vector<Event> fired;
        bool earlyLine;
    };
    const Case cases[] = {
        {false, 448, false, false, false, 528, {7}, {}, false},
        {false, 1008, false, false, false, 1008, {7}, {}, false},
        {false, 100, false, false, false, 448, {7}, {}, false},
        {true, 448, false, false, true, 528, {8}, {Event::PartnerCanReceive}, false},
        {true, 448, false, true, true, 528, {}, {Event::PartnerCanReceive}, false},
        {true, 448, true, false, false, 528, {}, {Event::PartnerCanReceive}, true},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        FlowTarget target(c.initiator);
        target.punching = c.punching;
        target.sendPossible = c.sendPossible;
        target.receivePossible = c.receivePossible;
        UdpFlowMessage report(UdpFlowMessage::UDPFLOW_MTUTESTRECEIVED);
        report.SetValue(c.reported);
        HandleFlow(report, target);
        const std::string context = (c.initiator ? "initiator " : "responder ") + std::to_string(c.reported);
        EXPECT_EQ(target.connection->GetMaxPayload(), c.size) << context;
        EXPECT_EQ(target.SentKinds(), c.sent) << context;
        EXPECT_EQ(target.fired, c.fired) << context;
        EXPECT_EQ(log.Text().find("Got mtu test response before punch.") != std::string::npos, c.earlyLine) << context;
    }
    FlowTarget larger(true);
    larger.connection->RaiseMaxPayload(1008);
    UdpFlowMessage report(UdpFlowMessage::UDPFLOW_MTUTESTRECEIVED);
    report.SetValue(448);
    HandleFlow(report, larger);
    EXPECT_EQ(larger.connection->GetMaxPayload(), 1008) << "the size never shrinks";
}

TEST(HolePunchFlowTest, SendPossibleAnnouncesTheSwitchOnlyWhenThisSideCanSendButNotReceive)
{
    struct Case {
        bool sendPossible, receivePossible;
        std::vector<uint8_t> sent;
    };
    for (const Case& c : {Case{true, false, {8}}, Case{false, false, {}}, Case{true, true, {}}, Case{false, true, {}}}) {
        FlowTarget initiator(true);
        initiator.sendPossible = c.sendPossible;
        initiator.receivePossible = c.receivePossible;
        HandleFlow(UdpFlowMessage(UdpFlowMessage::UDPFLOW_UDPSENDPOSSIBLE), initiator);
        EXPECT_EQ(initiator.SentKinds(), c.sent);
        EXPECT_EQ(initiator.fired, std::vector<Event>{Event::PartnerCanSend});
    }
}

TEST(HolePunchFlowTest, PrepareSwitchAndSwitchedBothSucceedAndMarkWhatThePartnerDid)
{
    FlowTarget prepared(true);
    HandleFlow(UdpFlowMessage(UdpFlowMessage::UDPFLOW_UDP_PREPARE_SWITCHTOUDP), prepared);
    EXPECT_TRUE(prepared.switchPrepared);
    EXPECT_FALSE(prepared.partnerSwitched);
    EXPECT_EQ(prepared.fired, std::vector<Event>{Event::Succeeded});

    FlowTarget switched(false);
    HandleFlow(UdpFlowMessage(UdpFlowMessage::UDPFLOW_DISCONNECT_SWITCHEDTOUDP), switched);
    EXPECT_FALSE(switched.switchPrepared);
    EXPECT_TRUE(switched.partnerSwitched);
    EXPECT_EQ(switched.fired, std::vector<Event>{Event::Succeeded});

    FlowTarget requested(false);
    HandleFlow(UdpFlowMessage(UdpFlowMessage::UDPFLOW_REQUESTUDP), requested);
    EXPECT_EQ(requested.fired, std::vector<Event>{Event::ReceivedRequestUdp});
}

TEST(HolePunchFlowTest, PunchInitsStoreThePartnerAndPunch)
{
    UdpFlowMessage init(UdpFlowMessage::UDPFLOW_PUNCHINIT);
    init.SetWord(0x01020304);
    init.SetByteB(0x5C);
    FlowTarget initiator(true);
    HandleFlow(init, initiator);
    EXPECT_EQ(initiator.emerging->GetPeerValue(), 0x01020304);
    EXPECT_EQ(initiator.partnerConnectionNumbers, std::vector<uint32_t>{0x01020304});
    EXPECT_EQ(initiator.partnerByte2, 0x5C);
    EXPECT_EQ(initiator.punchedFor, std::vector<uint8_t>{2});
    EXPECT_EQ(initiator.connectivityFlows, std::vector<uint8_t>{3});

    for (const bool punching : {true, false}) {
        UdpFlowMessage answer(UdpFlowMessage::UDPFLOW_PUNCHINIT_ANSWER);
        answer.SetWord(0x0A0B0C0D);
        FlowTarget responder(false);
        responder.punching = punching;
        HandleFlow(answer, responder);
        EXPECT_EQ(responder.emerging->GetPeerValue(), 0x0A0B0C0D);
        EXPECT_EQ(responder.punchedFor, std::vector<uint8_t>{3});
        EXPECT_EQ(responder.connectivityFlows, punching ? std::vector<uint8_t>{4} : std::vector<uint8_t>{});
        EXPECT_EQ(responder.partnerByte2, -1);
    }

    FlowTarget again(false);
    HandleFlow(UdpFlowMessage(UdpFlowMessage::UDPFLOW_PUNCHAGAIN), again);
    EXPECT_EQ(again.punchedFor, std::vector<uint8_t>{4});
    EXPECT_TRUE(again.connectivityFlows.empty());
}

TEST(HolePunchFlowTest, APunchReportAimsTheConnectionAndQueuesBothMtuTests)
{
    FlowTarget target(true);
    UdpFlowMessage report(UdpFlowMessage::UDPFLOW_PUNCHRECEIVED);
    ASSERT_TRUE(report.SetAddressText("198.18.0.20"));
    report.SetFirstPort(40123);
    HandleFlow(report, target);

    const rdasiolib::IUdpSocket::Endpoint expected(boost::asio::ip::make_address_v4("198.18.0.20"), 40123);
    EXPECT_EQ(target.connection->GetUdpSocket().GetRemoteEndpoint(), expected);
    ASSERT_EQ(target.queues.size(), 1u);
    const rdasiolib::rdudpsm::SendQueue& queue = *target.queues[0];
    ASSERT_EQ(queue.size(), 2u);
    const uint16_t lengths[] = {448, 1008};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(queue[i].destination, expected);
        EXPECT_EQ(queue[i].socketOption, 0u);
        // Read back as the partner's parser reads the datagram.
        const rdasiolib::IUdpCmdBuffer& packet = *queue[i].packet;
        rdasiolib::CommandStreamParser parser;
        parser.Append(packet.Data(), packet.GetConstStreamBuffer().Size());
        rdhelper::CCommand command;
        rdhelper::CCommandHeader header;
        ASSERT_FALSE(parser.Parse(command, header));
        EXPECT_EQ(command.GetType(), rdhelper::CMD_UDPPING);
        EXPECT_EQ(command.GetLength(), lengths[i]);
        const auto test = rdasiolib::UdpPingPacket::FromCommand(command);
        ASSERT_TRUE(test);
        EXPECT_EQ(test->GetKind(), rdasiolib::UdpPingPacket::kMtuTest);
        EXPECT_EQ(test->GetSenderId(), 987654321u);
        EXPECT_EQ(test->GetConnectionIdentifier(), target.emerging->GetConnectionId());
        EXPECT_EQ(test->GetLength(), lengths[i]);
    }
}

TEST(HolePunchFlowTest, APunchReportWithoutAnIpv4AddressIsSkippedWithALine)
{
    struct Case {
        const char* address;
        const char* line;
    };
    const Case cases[] = {
        {"fe80::1%lo", "UHP.HandlePunchReceived: skipping address fe80::1%lo, only IPv4 is punched"},
        {"2001:db8::7", "only IPv4 is punched"},
        {"not-an-ip", "UHP.HandlePunchReceived: invalid address 'not-an-ip'"},
        {"", "UHP.HandlePunchReceived: invalid address ''"},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        FlowTarget target(true);
        const auto before = target.connection->GetUdpSocket().GetRemoteEndpoint();
        UdpFlowMessage report(UdpFlowMessage::UDPFLOW_PUNCHRECEIVED);
        ASSERT_TRUE(report.SetAddressText(c.address));
        report.SetFirstPort(5000);
        HandleFlow(report, target);
        EXPECT_EQ(target.connection->GetUdpSocket().GetRemoteEndpoint(), before) << c.address;
        EXPECT_TRUE(target.queues.empty()) << c.address;
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.address;
    }
}

// The report's address text is the partner's: the lines that name it hold it cleaned.
TEST(HolePunchFlowTest, APunchReportsAddressTextReachesTheLogOnlyCleaned)
{
    const std::string forged = "FORGED-LINE";
    for (const std::string& text : {"1\n" + forged, "1\x1b[2J\xc2\x9b" + forged, std::string(100 * 1024, 'A')}) {
        rdtest::LogCapture log;
        {
            FlowTarget target(true);
            UdpFlowMessage report(UdpFlowMessage::UDPFLOW_PUNCHRECEIVED);
            ASSERT_TRUE(report.SetAddressText(text.substr(0, UdpFlowMessage::kMaxAddressLength)));
            HandleFlow(report, target);
        }
        const std::string written = log.Text();
        EXPECT_NE(written.find("UHP.HandlePunchReceived: invalid address '"), std::string::npos);
        EXPECT_EQ(written.find('\x1b'), std::string::npos);
        EXPECT_EQ(written.find("\xc2\x9b"), std::string::npos);
        EXPECT_EQ(written.find(std::string(200, 'A')), std::string::npos);
        for (const std::string& line : log.Lines())
            EXPECT_NE(line.rfind(forged, 0), 0u) << line;
    }
}

// Whatever a partner repeats goes through the machine's bounds: its lines about input and its
// answers of each kind.
TEST(HolePunchFlowTest, RepeatedFlowsAreLoggedAndAnsweredWithinTheMachinesBounds)
{
    struct Case {
        const char* name;
        bool initiator;
        bool punching;
        uint8_t kind;
        const char* line;
        std::size_t lines;
        std::size_t answers;
    };
    const Case cases[] = {
        {"unknown kind", true, false, 10, "UHP.HandleFlow unhandled flow 10!", FlowTarget::kInputLines, 0},
        {"MTU test report to the responder", false, false, UdpFlowMessage::UDPFLOW_MTUTESTRECEIVED,
         "send UDPFLOW_UDPSENDPOSSIBLE", FlowTarget::kAnswers, FlowTarget::kAnswers},
        {"MTU test report while punching", true, true, UdpFlowMessage::UDPFLOW_MTUTESTRECEIVED,
         "Got mtu test response before punch.", FlowTarget::kInputLines, 0},
        {"punch invitation", true, false, UdpFlowMessage::UDPFLOW_PUNCHINIT, nullptr, 0, FlowTarget::kAnswers},
        {"invitation answer while punching", false, true, UdpFlowMessage::UDPFLOW_PUNCHINIT_ANSWER, nullptr, 0,
         FlowTarget::kAnswers},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        FlowTarget target(c.initiator);
        target.punching = c.punching;
        for (int i = 0; i < 20; ++i)
            HandleFlow(UdpFlowMessage(c.kind), target);
        EXPECT_EQ(target.sent.size() + target.connectivityFlows.size(), c.answers) << c.name;
        if (c.line) {
            std::size_t lines = 0;
            for (const std::string& line : log.Lines())
                lines += line.find(c.line) != std::string::npos;
            EXPECT_EQ(lines, c.lines) << c.name;
        }
    }
}

TEST(HolePunchFlowTest, UnknownKindsAreLoggedAndChangeNothing)
{
    for (const uint8_t kind : {0, 10, 13, 255}) {
        rdtest::LogCapture log;
        FlowTarget target(true);
        HandleFlow(UdpFlowMessage(kind), target);
        EXPECT_NE(log.Text().find("UHP.HandleFlow unhandled flow " + std::to_string(kind) + "!"), std::string::npos);
        EXPECT_TRUE(target.sent.empty());
        EXPECT_TRUE(target.fired.empty());
        EXPECT_TRUE(target.punchedFor.empty());
    }
}

} // namespace
