/*
 * Feeds router command chunks to a command handler and checks what its relay delivers, answers,
 * passes on or drops; further tests cover the sender and the routing step by themselves. A chunk
 * enters through ProcessGatewayCommand(), the relay puts the pieces together and calls back into
 * the handler, and answers leave through the keep-alive channel. Tests therefore read
 * Handler::reached for what was delivered and the recording channel for what was sent. Settings,
 * factories, channel, client registry and totals are shared by the process: the fixture installs
 * what the handler needs before building it and removes it afterwards, and totals are compared
 * with an earlier reading.
 */
#include "transport/CRouterCommandHandlerRelay.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "core/RouterCmd.h"
#include "network/RouterCommandHandlerRelayClient.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RouterCommandChunks.h"
#include "support/RoutingMapTestPeer.h"
#include "support/StrandWork.h"
#include "transport/AsioSettings.h"
#include "transport/CAsioStatistics.h"
#include "transport/CKeepAliveChannel.h"
#include "transport/CRouterCommandHandlerSend.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdasiolib::CAsioStatistics;
using rdasiolib::CRouterCommandHandlerRelay;
using rdasiolib::CRouterCommandHandlerSend;
using rdasiolib::CRouterCommandHandlerSendFactory;
using rdasiolib::IProcessCommandHandler;
using rdasiolib::RemoteSession;
using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::CarrierType;
using rdhelper::RouterCmdHeader;
using RelayBytes = std::vector<uint8_t>;

// The client ID the fixture puts in the settings. Chunks with this target are handled here; other
// targets are relayed.
constexpr uint32_t kRelayOwnId = 1001;
constexpr uint32_t kPeerId = 2002;
// The client ID of the partner on every RelaySession, so a chunk with this sender comes from the
// other end of the session itself.
constexpr uint32_t kRouterId = 900000001;
constexpr uint16_t kFirstLast = RouterCmdHeader::Flag_FirstPiece | RouterCmdHeader::Flag_LastPiece;
// The flags have the values 4 and 8. Together with first and last piece, 1 and 2, a whole command
// that wants both kinds of answer carries 15.
constexpr uint16_t kAnswers = RouterCmdHeader::Flag_AnswerRequested | RouterCmdHeader::Flag_NoRouteAnswerRequested;

// What the relay hands the keep-alive channel.
class RecordingRelayChannel : public rdasiolib::CKeepAliveChannel {
public:
    // The flag is 1 for a chunk the channel is to keep for a resend and 0 for the others.
    struct Handed {
        CCommand command;
        uint32_t flag;
    };
    void SendCmds(const std::vector<CCommand>& commands, uint32_t flag) override
    {
        std::lock_guard held(m_Lock);
        for (const CCommand& command : commands)
            m_Sent.push_back({command, flag});
    }
    // Returns a copy taken under the lock, so a test can walk through it while further commands
    // come in.
    std::vector<Handed> Sent()
    {
        std::lock_guard held(m_Lock);
        return m_Sent;
    }

private:
    std::mutex m_Lock;
    std::vector<Handed> m_Sent;
};

// A session to the router (or of another kind) whose partner takes router commands.
class RelaySession : public rdtest::FakeRemoteSession {
public:
    RelaySession(Direction direction, RemoteSessionType type) : FakeRemoteSession(direction, type)
    {
        SetPartnerFlags(kPartnerFlagRouterCommands);
        setClientID(kRouterId);
    }
    // A fixed ID makes the log prefix "[4711]" predictable. It also is the session ID that
    // registry entries must name for their client to count as reachable through this session.
    uint64_t GetInstanceID() const override { return 4711; }
};

// Records which transport commands and records reach it.
class Handler : public IProcessCommandHandler {
public:
    using IProcessCommandHandler::IProcessCommandHandler;
    void CmdOk(const CCommand&, CarrierType, const Ack&) override { reached.push_back("CmdOk"); }
    void CmdFailed(const CCommand&, CarrierType, const Ack&) override { reached.push_back("CmdFailed"); }
    void CmdRequestConnect(const CCommand&, CarrierType, const Ack&) override { reached.push_back("CmdRequestConnect"); }
    // Notes the call and then lets the base handle the record as usual, so the relay gets the
    // result of the real handling.
    void RCmdPing(const rdasiolib::RouterCmdRecord& record) override
    {
        reached.push_back("RCmdPing");
        IProcessCommandHandler::RCmdPing(record);
    }
    std::vector<std::string> reached;
};

RelayBytes RelaySerialized(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return RelayBytes(bytes.begin(), bytes.end());
}

// A transport-command record without payload, as router commands carry them.
RelayBytes Record(uint16_t type)
{
    // Bytes 0 and 1 hold the type and bytes 2 to 5 the payload length. The vector starts out
    // zeroed, so the length says that nothing follows.
    RelayBytes bytes(6);
    rdhelper::WriteLittleEndian(bytes.data(), type);
    return bytes;
}

// By default a chunk comes from the peer and is addressed to this client. The command ID counts
// chunks: the pieces of one command have to carry consecutive IDs.
CCommand Chunk(uint16_t kind, const RelayBytes& content, uint16_t flags, uint32_t commandId = 900,
               uint32_t sender = kPeerId, uint32_t target = kRelayOwnId)
{
    return rdtest::RouterCommandChunk(kind, content, flags, commandId, sender, target);
}

// An answer record the relay sent, with the header of its (only) chunk.
struct RelayAnswer {
    RouterCmdHeader header;
    BCommand record;
};

// Takes the chunk as a complete record of its own and gives nullopt if it is not one, as for a
// chunk that carries transport commands. The header is read before any check, so the chunk must at
// least hold one.
std::optional<RelayAnswer> Read(const CCommand& chunk)
{
    rdhelper::RouterCmd pieces;
    RelayAnswer answer;
    answer.header = RouterCmdHeader::Read(chunk.GetData());
    if (!pieces.AddCCommand(chunk) || !pieces.DeserializeBCmd(answer.record))
        return std::nullopt;
    return answer;
}

// Totals keep growing across the tests of one process, so only the difference between two readings
// says anything.
uint64_t Total(uint32_t which) { return CAsioStatistics::GetInstance()->GetTotal(which); }

class RelayTest : public ::testing::Test {
protected:
    // Before the handler is made: it asks the installed factory for its relay.
    bool Install()
    {
        settings->SetProperty(L"ClientID", int32_t(kRelayOwnId), false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
        rdasiolib::CKeepAliveChannel::SetInstance(channel);
        CRouterCommandHandlerSendFactory::Install();
        rdnetwork::RouterCommandHandlerRelayFactoryClient::Install();
        // The result has no meaning of its own: returning a value lets the call serve as the
        // initialiser of a member, and so run between the making of the session and that of the
        // handler.
        return true;
    }
    // The body of a destructor runs before the members are destroyed, so the global pointers are
    // cleared while the objects behind them still exist.
    ~RelayTest() override
    {
        rdasiolib::CRouterCommandHandlerRelayFactory::SetInstance(nullptr);
        CRouterCommandHandlerSendFactory::SetInstance(nullptr);
        rdasiolib::CKeepAliveChannel::SetInstance(nullptr);
        rdasiolib::SetTransportSettings(nullptr);
    }

    void Receive(const CCommand& chunk) { handler.ProcessGatewayCommand(chunk, CarrierType::Router, nullptr); }
    // Decodes the recorded chunks in order and skips those that are not a complete record, so
    // passed-on transport commands are not counted as answers.
    std::vector<RelayAnswer> Answers()
    {
        std::vector<RelayAnswer> answers;
        for (const RecordingRelayChannel::Handed& sent : channel->Sent())
            if (std::optional<RelayAnswer> answer = Read(sent.command))
                answers.push_back(*answer);
        return answers;
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    std::shared_ptr<RecordingRelayChannel> channel = std::make_shared<RecordingRelayChannel>();
    std::shared_ptr<RelaySession> session =
        std::make_shared<RelaySession>(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_MainKeepAliveConnection);
    // Members are built in the order they are declared. This one must stay below settings, channel
    // and session and above handler: moved below the handler, the relay factory would be installed
    // after the handler had asked for it.
    const bool installed = Install();
    Handler handler{*session};
};

TEST_F(RelayTest, AcknowledgementCarriesTheResultTheHandlingSet)
{
    struct Case {
        const char* what;
        uint16_t kind;
        RelayBytes content;
        uint32_t result;
        std::vector<std::string> reached;
    };
    // Result 1 stands for a command that was handled and 6 for one that was not. Kind 1 is a
    // record, kind 2 a transport command and kind 3 several of them in a row, which still get one
    // acknowledgement together. The unreadable transport command has type 1 and announces 9 bytes
    // of payload, of which none follow.
    const std::vector<Case> cases = {
        {"dispatched transport command", 2, Record(rdhelper::CMD_OK), 1, {"CmdOk"}},
        {"two transport commands", 3, [] { RelayBytes b = Record(rdhelper::CMD_OK); RelayBytes f = Record(rdhelper::CMD_FAILED);
                                           b.insert(b.end(), f.begin(), f.end()); return b; }(),
         1, {"CmdOk", "CmdFailed"}},
        {"record the handler answers", 1, RelaySerialized(BCommand(13, 7)), 1, {"RCmdPing"}},
        {"record nobody expects", 1, RelaySerialized(BCommand(99, 7)), 6, {}},
        {"unreadable transport command", 2, RelayBytes{1, 0, 9, 0, 0, 0}, 6, {}},
        {"unreadable record", 1, RelayBytes{0xFF}, 6, {}},
        {"unknown content kind", 9, RelayBytes{1, 2, 3}, 6, {}},
    };
    uint32_t commandId = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handler.reached.clear();
        // The channel keeps the answers of earlier cases, so each case checks that exactly one was
        // added.
        const size_t before = Answers().size();
        Receive(Chunk(c.kind, c.content, kFirstLast | kAnswers, ++commandId));
        EXPECT_EQ(handler.reached, c.reached);
        const std::vector<RelayAnswer> answers = Answers();
        ASSERT_EQ(answers.size(), before + 1);
        const RelayAnswer& ack = answers.back();
        EXPECT_EQ(ack.record.ToString(), L"CC=11 CT=1");
        EXPECT_EQ(ack.header.senderId, kRelayOwnId);
        EXPECT_EQ(ack.header.targetId, kPeerId);
        // The acknowledgement is a single chunk and asks for no answer itself; otherwise the two
        // sides would acknowledge each other without end.
        EXPECT_EQ(ack.header.flags, kFirstLast);
        // Parameter 1 names the command being answered, 2 the client that handled it and 3 the
        // result. There is no fourth parameter.
        EXPECT_EQ(ack.record.GetParamU32(1).value, commandId);
        EXPECT_EQ(ack.record.GetParamU32(2).value, kRelayOwnId);
        EXPECT_EQ(ack.record.GetParamU32(3).value, c.result);
        EXPECT_FALSE(ack.record.GetParam(4).length);
    }
    // Without flag 4 the same commands are handled and nothing goes back.
    handler.reached.clear();
    Receive(Chunk(2, Record(rdhelper::CMD_OK), kFirstLast));
    Receive(Chunk(1, RelaySerialized(BCommand(99, 7)), kFirstLast));
    EXPECT_EQ(handler.reached, std::vector<std::string>{"CmdOk"});
    EXPECT_EQ(Answers().size(), cases.size());
    EXPECT_EQ(Logged("CRouterCommandHandlerRelay[4711]::ProcessRouterCmd(): Deserialize CCommand failed, ClientID: "
                     "900000001, SenderID: 2002"),
              1);
    EXPECT_EQ(Logged("CRouterCommandHandlerRelay[4711]::ProcessRouterCmd(): Deserialize BCommand failed"), 1);
    EXPECT_EQ(Logged("CRouterCommandHandlerRelay[4711]::ProcessRouterCmd(): Unknown Type 9, ClientID: 900000001, "
                     "SenderID: 2002"),
              1);
}

TEST_F(RelayTest, ChunkedCommandCompletesOnceDespiteARepeatAndAGapLosesItWithoutAnswer)
{
    // 70000 bytes of OK payload: three chunks.
    CCommand big(rdhelper::CMD_OK);
    big.AllocateData(70000);
    // The stream is one 6-byte record head plus 70000 bytes, 70006 in all. At 32744 bytes a piece
    // that makes two full pieces and a last one of 4518.
    RelayBytes content = Record(rdhelper::CMD_OK);
    rdhelper::WriteLittleEndian(content.data() + 2, uint32_t{70000});
    content.resize(6 + 70000, 0x5A);
    const uint32_t piece = rdhelper::RouterCmd::kMaxPieceContent;
    // The end of a piece is clipped to the content, as the third one would otherwise reach past
    // it.
    auto part = [&](int i) { return RelayBytes(content.begin() + i * piece, content.begin() + std::min<size_t>(content.size(), (i + 1) * piece)); };

    Receive(Chunk(2, part(0), RouterCmdHeader::Flag_FirstPiece, 500));
    Receive(Chunk(2, part(1), 0, 501));
    // The repeat has the same command ID as the chunk before it. It is dropped with a log line,
    // and the pieces collected so far stay valid.
    Receive(Chunk(2, part(1), 0, 501));
    // The answer flags are on the last chunk, so the acknowledgement names 502 and not the 500 the
    // command began with.
    Receive(Chunk(2, part(2), RouterCmdHeader::Flag_LastPiece | kAnswers, 502));
    EXPECT_EQ(handler.reached, std::vector<std::string>{"CmdOk"});
    EXPECT_EQ(Logged("RouterCmd::AddCCommand(): Received duplicate Command. Discard 32744 Bytes."), 1);
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].record.GetParamU32(1).value, 502u);
    EXPECT_EQ(Answers()[0].record.GetParamU32(3).value, 1u);

    // The middle chunk lost: the last one fails, nothing is delivered or answered.
    Receive(Chunk(2, part(0), RouterCmdHeader::Flag_FirstPiece, 600));
    Receive(Chunk(2, part(2), RouterCmdHeader::Flag_LastPiece | kAnswers, 602));
    EXPECT_EQ(handler.reached.size(), 1u);
    EXPECT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Logged("!! CRouterCommandHandlerRelay[4711]::ProcessRouterCmd(): Exception while parsing RouterCmd: "
                     "Chunk is missing from big command, ClientID: 900000001, SenderID: 2002"),
              1);
}

TEST_F(RelayTest, AGarbageChunkDoesNotCostTheNextValidCommand)
{
    CCommand shortHeader = Chunk(2, Record(rdhelper::CMD_OK), kFirstLast);
    // Overwrites the first two bytes of the header with 10, a header length the parser rejects as
    // too short. The command after it must not suffer from whatever state this leaves behind.
    rdhelper::WriteLittleEndian(shortHeader.GetData(), uint16_t{10});
    Receive(shortHeader);
    Receive(Chunk(2, Record(rdhelper::CMD_OK), kFirstLast | kAnswers, 700));
    // A stray later chunk of an unknown command, then a fresh whole command.
    Receive(Chunk(2, RelayBytes(8, 1), RouterCmdHeader::Flag_LastPiece, 800));
    // 801 would be the next ID after the stray 800, but the first-piece flag starts a new command,
    // so the failed one has no hold on it.
    Receive(Chunk(2, Record(rdhelper::CMD_FAILED), kFirstLast, 801));
    EXPECT_EQ(handler.reached, (std::vector<std::string>{"CmdOk", "CmdFailed"}));
    EXPECT_EQ(Logged("Exception while parsing RouterCmd: Header too short"), 1);
    EXPECT_EQ(Logged("Exception while parsing RouterCmd: First chunk is missing from big command"), 1);
    // The chunk with ID 700 is the only one here that asks for an answer and is delivered.
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].record.GetParamU32(1).value, 700u);
}

TEST_F(RelayTest, ForeignTargetGetsANoRouteAnswerOnlyWithFlag8AndReservedTargetsGoToTheChannel)
{
    const uint64_t failedBefore = Total(CAsioStatistics::Total_RelayRouterCommandFailed);
    // Both chunks go to the unknown client 3003. The first has flags 4 and 8 and gets a no-route
    // answer; the second has only flag 4, which asks for the acknowledgement of a handled command,
    // and gets nothing.
    Receive(Chunk(2, Record(rdhelper::CMD_OK), kFirstLast | kAnswers, 40, kPeerId, 3003));
    Receive(Chunk(2, Record(rdhelper::CMD_OK), kFirstLast | RouterCmdHeader::Flag_AnswerRequested, 41, kPeerId, 3003));
    // 5 and 8 are ordinary IDs here.
    Receive(Chunk(1, RelaySerialized(BCommand(13, 7)), kFirstLast, 42, kPeerId, 5));
    Receive(Chunk(1, RelaySerialized(BCommand(13, 7)), kFirstLast, 43, kPeerId, 8));
    EXPECT_TRUE(handler.reached.empty());
    std::vector<RecordingRelayChannel::Handed> sent = channel->Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::optional<RelayAnswer> noRoute = Read(sent[0].command);
    ASSERT_TRUE(noRoute);
    EXPECT_EQ(noRoute->record.ToString(), L"CC=11 CT=2");
    EXPECT_EQ(noRoute->header.targetId, kPeerId);
    EXPECT_EQ(noRoute->header.senderId, kRelayOwnId);
    // A no-route answer names the command in parameter 1 and the target that was not found in
    // parameter 2, here 40 and 3003. Unlike an acknowledgement it has no result.
    EXPECT_EQ(noRoute->record.GetParamU32(1).value, 40u);
    EXPECT_EQ(noRoute->record.GetParamU32(2).value, 3003u);
    EXPECT_FALSE(noRoute->record.GetParam(3).length);
    EXPECT_EQ(sent[0].flag, 0u);
    // Each of the four chunks counts as a failed relay, whether or not it asked for an answer. The
    // log line is expected twice because the other two name targets 5 and 8.
    EXPECT_EQ(Total(CAsioStatistics::Total_RelayRouterCommandFailed), failedBefore + 4);
    EXPECT_EQ(Logged("CRouterCommandHandlerRelay[4711]::HandleRelayRCmdNoRoutesSendNoRoute(): TargetID 3003 not "
                     "found, SenderID: 2002"),
              2);

    // Reserved IDs: the chunk goes on unchanged, kept for a resend when it carries transport commands.
    for (const uint32_t reserved : {4u, 12u}) {
        for (const uint16_t kind : {uint16_t{1}, uint16_t{2}}) {
            const CCommand chunk = Chunk(kind, Record(rdhelper::CMD_OK), kFirstLast | kAnswers, 50, kPeerId, reserved);
            Receive(chunk);
            sent = channel->Sent();
            // Compares the bytes as a whole: the header, with its sender, flags and command ID,
            // must reach the channel as it came in.
            EXPECT_EQ(RelayBytes(sent.back().command.GetData(), sent.back().command.GetData() + sent.back().command.GetLength()),
                      RelayBytes(chunk.GetData(), chunk.GetData() + chunk.GetLength()));
            EXPECT_EQ(sent.back().flag, kind == 2 ? 1u : 0u);
        }
    }
    // One no-route answer from above plus four forwarded chunks, two kinds for each of the two
    // reserved IDs.
    EXPECT_EQ(channel->Sent().size(), 5u);
    EXPECT_TRUE(handler.reached.empty());
}

// The client's relay handles only what is addressed to its own ID: ID 5 from the router at the
// other end of its session, which the base relay would take, is passed on.
TEST_F(RelayTest, TheClientRelayHandlesItsOwnIdFromAnySenderAndPassesIdFiveFromItsPeerOn)
{
    const uint64_t failedBefore = Total(CAsioStatistics::Total_RelayRouterCommandFailed);
    Receive(Chunk(1, RelaySerialized(BCommand(13, 7)), kFirstLast, 60, kRouterId, 5));
    EXPECT_TRUE(handler.reached.empty());
    EXPECT_EQ(Total(CAsioStatistics::Total_RelayRouterCommandFailed), failedBefore + 1) << "relayed, to no route";
    uint32_t commandId = 60;
    // For a command addressed to this client the sender makes no difference on the router
    // connection: the router, a peer and an unknown client are all accepted.
    for (const uint32_t sender : {kRouterId, kPeerId, 3003u}) {
        handler.reached.clear();
        Receive(Chunk(1, RelaySerialized(BCommand(13, 7)), kFirstLast, ++commandId, sender, kRelayOwnId));
        EXPECT_EQ(handler.reached, std::vector<std::string>{"RCmdPing"}) << sender;
    }
}

TEST_F(RelayTest, RouterCommandsFromOtherSessionsAreDroppedWithALineEveryTenth)
{
    // Sessions that reach the relay but are not this client's own router connection.
    auto incoming =
        std::make_shared<RelaySession>(RemoteSession::Dir_Incoming, RemoteSession::SessionType_MainKeepAliveConnection);
    auto master = std::make_shared<RelaySession>(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_MasterConnect);
    Handler onIncoming(*incoming);
    Handler onMaster(*master);
    const uint64_t droppedBefore = Total(CAsioStatistics::Total_ReceivedCmdByOfflineClient);
    // The 30 bytes are the 24 of the chunk header and the 6 of the record without payload.
    const std::string line = "!! CRouterCommandHandlerRelay[4711]::ReceivedRouterCmd(): Received Cmd from Offline-Client "
                             "2002 via RemoteSession 4711 (ClientID 900000001), Discard 30 Bytes";
    // The two sessions take turns, master first, which shows that they share one count of drops
    // and do not each keep their own.
    for (int i = 0; i < 9; ++i)
        (i % 2 ? onIncoming : onMaster)
            .ProcessGatewayCommand(Chunk(2, Record(rdhelper::CMD_OK), kFirstLast | kAnswers), CarrierType::Router,
                                   nullptr);
    // Where the shared count stood before the test is not known, so the line may or may not have
    // come up within the first nine drops. That is why it is checked for at most one.
    const int afterNine = Logged(line);
    onMaster.ProcessGatewayCommand(Chunk(2, Record(rdhelper::CMD_OK), kFirstLast | kAnswers), CarrierType::Router,
                                   nullptr);
    // Ten drops in a row make exactly one line, wherever the process-wide count stood.
    EXPECT_EQ(Logged(line), 1);
    EXPECT_LE(afterNine, 1);
    EXPECT_EQ(Total(CAsioStatistics::Total_ReceivedCmdByOfflineClient), droppedBefore + 10);
    EXPECT_TRUE(onIncoming.reached.empty());
    EXPECT_TRUE(onMaster.reached.empty());
    // The chunks asked for both kinds of answer, yet a dropped command is not answered at all.
    EXPECT_TRUE(channel->Sent().empty());
}

// Another session than the router connection may bring router commands from the clients the
// registry lists as reachable through it; routes are still asked of the registry, which gives none.
TEST_F(RelayTest, TheRegistryDecidesWhichSendersOtherSessionsMayBringAndGivesNoRoutes)
{
    // The registry outlives a single test, so this one starts by clearing it; leftover entries
    // could let a sender through.
    const rdasiolib::RoutingMapCleared cleared;
    auto incoming =
        std::make_shared<RelaySession>(RemoteSession::Dir_Incoming, RemoteSession::SessionType_KeepAliveConnection);
    Handler onIncoming(*incoming);
    auto receive = [&](uint32_t sender, uint32_t commandId) {
        onIncoming.ProcessGatewayCommand(Chunk(2, Record(rdhelper::CMD_OK), kFirstLast, commandId, sender),
                                         CarrierType::Router, nullptr);
    };
    const uint64_t droppedBefore = Total(CAsioStatistics::Total_ReceivedCmdByOfflineClient);
    // Registered on another session, for another client, and for a client of the same stripe.
    rdasiolib::RoutingMapTestPeer::Add(int32_t(kPeerId), 4712);
    // 64 apart from the peer's ID puts this entry in the same stripe. The lookup must compare the
    // client ID itself and not stop at having found the stripe.
    rdasiolib::RoutingMapTestPeer::Add(int32_t(kPeerId) + 64, 4711);
    rdasiolib::RoutingMapTestPeer::Add(3003, 4711);
    // The peer is listed, but through session 4712 while the chunk came in over 4711, so it is
    // dropped.
    receive(kPeerId, 1);
    EXPECT_TRUE(onIncoming.reached.empty());
    EXPECT_EQ(Total(CAsioStatistics::Total_ReceivedCmdByOfflineClient), droppedBefore + 1);

    // Now the peer is listed on both sessions, and one entry for the receiving session is enough.
    rdasiolib::RoutingMapTestPeer::Add(int32_t(kPeerId), 4711);
    receive(kPeerId, 2);
    receive(3003, 3);
    // This is the client ID of the session's own partner. On a session that is not the router
    // connection it gets no special treatment and, not being listed, is dropped as the second one.
    receive(kRouterId, 4);
    EXPECT_EQ(onIncoming.reached, (std::vector<std::string>{"CmdOk", "CmdOk"}));
    EXPECT_EQ(Total(CAsioStatistics::Total_ReceivedCmdByOfflineClient), droppedBefore + 2);

    // A command relayed to a registered client finds no route there, and neither does the
    // no-route answer: the relay and the sender each asked the registry once.
    const uint64_t readsBefore = Total(CAsioStatistics::Total_RMReadClient);
    // This goes through the fixture's handler, on the router connection, so the sender passes
    // without the registry and the two reads counted below come from the search for routes.
    Receive(Chunk(2, Record(rdhelper::CMD_OK), kFirstLast | kAnswers, 70, kPeerId, 3003));
    EXPECT_EQ(Total(CAsioStatistics::Total_RMReadClient), readsBefore + 2);
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].record.ToString(), L"CC=11 CT=2");
    EXPECT_EQ(Answers()[0].header.targetId, kPeerId);
}

// CMD_REQUESTCONNECT is accepted from the router at the other end of the session and from server
// ID 4, but not from another client. The refusal is logged and, if asked for, acknowledged with
// result 6, like any command that was not handled.
TEST_F(RelayTest, ConnectionSteeringCommandsAreDispatchedOnlyFromTheServers)
{
    const RelayBytes request = Record(rdhelper::CMD_REQUESTCONNECT);
    Receive(Chunk(2, request, kFirstLast | kAnswers, 60, kPeerId));
    EXPECT_TRUE(handler.reached.empty());
    EXPECT_EQ(Logged("CRouterCommandHandlerRelay[4711]::ProcessRouterCmd(): CMD_REQUESTCONNECT from client 2002 "
                     "refused"),
              1);
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].record.GetParamU32(3).value, 6u);

    // From the router itself or a server ID it is dispatched like the router's own command.
    Receive(Chunk(2, request, kFirstLast, 61, kRouterId));
    Receive(Chunk(2, request, kFirstLast, 62, 4));
    EXPECT_EQ(handler.reached, (std::vector<std::string>{"CmdRequestConnect", "CmdRequestConnect"}));
}

TEST_F(RelayTest, SenderCutsRecordsAtTheChunkLimitAndSetsTheAnswerFlagsOnTheLastChunk)
{
    // A record of exactly `size` serialised bytes.
    auto recordOf = [](uint32_t size) {
        // Any record would do; it is only there to carry the filler.
        BCommand command(13, 7);
        const uint32_t bare = static_cast<uint32_t>(RelaySerialized(command).size());
        command.SetParam(1, RelayBytes(1, 0).data(), 1);
        const uint32_t perParam = static_cast<uint32_t>(RelaySerialized(command).size()) - bare - 1;
        const RelayBytes filler(size - bare - perParam, 0x33);
        command.SetParam(1, filler.data(), static_cast<int32_t>(filler.size()));
        return command;
    };
    struct Case {
        uint32_t size;
        bool callback;
        std::vector<uint16_t> flags;
    };
    // 32744 bytes just fit into one chunk, flagged 3 for first and last. One byte more makes two,
    // flagged 1 and 2. A callback adds 12, the two answer flags, to the last chunk only: 3 becomes
    // 15, and 2 becomes 14 while the first chunk stays at 1.
    for (const Case& c : std::vector<Case>{{32744, false, {3}}, {32744, true, {15}}, {32745, false, {1, 2}},
                                           {32745, true, {1, 14}}}) {
        SCOPED_TRACE(std::to_string(c.size) + (c.callback ? " with callback" : ""));
        const BCommand record = recordOf(c.size);
        ASSERT_EQ(RelaySerialized(record).size(), c.size);
        const size_t before = channel->Sent().size();
        rdhelper::RCmdAckMap::AckHandler callback;
        if (c.callback)
            callback = [](rdrcmd::AckResult, uint32_t, const rdhelper::ByteArrayTuple&) {};
        // The sender is made without a command handler, so nothing here depends on a session.
        CRouterCommandHandlerSendFactory::Get()->Create(nullptr)->Send(kPeerId, record, callback,
                                                                       std::chrono::seconds(12));
        const std::vector<RecordingRelayChannel::Handed> all = channel->Sent();
        const std::vector<RecordingRelayChannel::Handed> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_EQ(sent.size(), c.flags.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            const RouterCmdHeader header = RouterCmdHeader::Read(sent[i].command.GetData());
            EXPECT_EQ(header.flags, c.flags[i]);
            EXPECT_EQ(header.senderId, kRelayOwnId);
            EXPECT_EQ(header.targetId, kPeerId);
            EXPECT_EQ(header.contentKind, 1);
            EXPECT_EQ(sent[i].flag, 0u);
            if (i) {
                // The IDs have to rise by one from chunk to chunk, since the receiving side takes
                // a jump for a lost piece.
                EXPECT_EQ(header.commandId, RouterCmdHeader::Read(sent[i - 1].command.GetData()).commandId + 1);
            }
        }
    }
    // The sends with a callback registered it to wait for an answer that will not come. The map is
    // shared, so the entries are cleared before the next test.
    rdhelper::RCmdAckMap::ClearAll();
}

// Builds both relays by hand on one handler and asks them directly, so no relay factory has to be
// installed.
TEST(RelayLocalTargetTest, TheClientRelayTakesOnlyItsOwnIdTheBaseAlsoIdFiveFromItsPeer)
{
    auto settings = std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    settings->SetProperty(L"ClientID", int32_t(kRelayOwnId), false, rdhelper::ChangedByLogic);
    rdasiolib::SetTransportSettings(settings);
    auto session =
        std::make_shared<RelaySession>(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_MainKeepAliveConnection);
    IProcessCommandHandler handler(*session);
    CRouterCommandHandlerRelay base(handler);
    rdnetwork::RouterCommandHandlerRelayClient client(handler);
    struct Case {
        uint32_t target, sender;
        bool base, client;
    };
    // Target 5 is local to the base relay when the sender is the client at the other end of the
    // session, 900000001 here, and not when it is 2002. The last row swaps the two IDs: being the
    // sender does not make the own ID the target.
    for (const Case& c : std::vector<Case>{{kRelayOwnId, kPeerId, true, true},
                                           {5, kRouterId, true, false},
                                           {5, kPeerId, false, false},
                                           {kPeerId, kRelayOwnId, false, false}}) {
        SCOPED_TRACE(std::to_string(c.target) + " from " + std::to_string(c.sender));
        EXPECT_EQ(base.IsLocalTarget(c.target, c.sender), c.base);
        EXPECT_EQ(client.IsLocalTarget(c.target, c.sender), c.client);
    }
    rdasiolib::SetTransportSettings(nullptr);
}

} // namespace

namespace {

// A session a route leads through; it records what it is handed.
class HopSession : public RelaySession {
public:
    HopSession() : RelaySession(Dir_Incoming, SessionType_KeepAliveConnection) {}
    // Keeps the command and the selector and drops both handlers without calling them, so a test
    // must not wait for a completion from this session.
    void SendCmd(const CCommand& command, Handler, Handler, uint32_t selector) override
    {
        std::lock_guard held(m_Lock);
        m_Sent.push_back({command, selector});
    }
    std::vector<std::pair<CCommand, uint32_t>> Sent()
    {
        std::lock_guard held(m_Lock);
        return m_Sent;
    }

private:
    std::mutex m_Lock;
    std::vector<std::pair<CCommand, uint32_t>> m_Sent;
};

// The routing step with a route table of the test's making.
class RoutedHandler : public rdasiolib::CRouterCommandHandlerBase {
public:
    Routes GetRoutes(uint32_t targetId) override
    {
        // Sorts a copy, so the table stays as the test wrote it and can be used for several sends.
        Routes copy = routes;
        SortRoutes(targetId, copy);
        return copy;
    }
    // Stands in for the no-route answer: the count shows that the routing step found nothing to
    // send over.
    void HandleNoRoutes(const RouterCmdHeader&, const Chunks&, const SendHelper&) override { ++noRoutes; }
    void HandleRCmdResult(const RouterCmdHeader&, uint32_t result, const SendHelper&) override
    {
        results.push_back(result);
    }
    Routes routes;
    int noRoutes = 0;
    std::vector<uint32_t> results;
};

TEST(RoutingStepTest, RoutesTakingRouterCommandsGetItWholeDirectHopsGetItUnwrapped)
{
    rdtest::LogCapture log{0};
    auto capable = std::make_shared<HopSession>();
    auto direct = std::make_shared<HopSession>();
    auto indirect = std::make_shared<HopSession>();
    const uint32_t kFlag = rdasiolib::RouterCmdRoute::kHopFlagRouterCommands;
    const CCommand chunk = Chunk(2, Record(rdhelper::CMD_OK), kFirstLast | kAnswers, 5, kPeerId, 3003);
    // The routing step hands commands to a hop on that session's own strand, so all three have to
    // be settled before Sent() is read.
    auto settle = [&] {
        for (const auto& hop : {capable, direct, indirect})
            rdtest::SettleStrand(hop->GetStrand());
    };

    RoutedHandler handler;
    // The table is still empty, so the send ends in HandleNoRoutes() and adds no result.
    handler.SendRCmd(3003, {chunk}, nullptr);
    EXPECT_EQ(handler.noRoutes, 1);

    // A direct hop gets the carried command itself and the result says so; the same session twice counts once.
    handler.routes = {{3003, 2, 3003, 0, direct}, {3003, 2, 3003, 0, direct}};
    handler.SendRCmd(3003, {chunk}, nullptr);
    settle();
    ASSERT_EQ(direct->Sent().size(), 1u);
    // The direct hop does not take router commands, so the chunk is opened and the CMD_OK inside
    // it is what goes out.
    EXPECT_EQ(direct->Sent()[0].first.GetType(), rdhelper::CMD_OK);
    EXPECT_EQ(direct->Sent()[0].second, 1003u);
    EXPECT_EQ(handler.results, std::vector<uint32_t>{7});

    // With a hop that takes router commands the chunk goes on unchanged and no result is made here.
    handler.routes = {{3003, 1, 77, kFlag, capable}, {3003, 2, 3003, 0, direct}};
    handler.SendRCmd(3003, {chunk}, nullptr);
    settle();
    ASSERT_EQ(capable->Sent().size(), 1u);
    EXPECT_EQ(capable->Sent()[0].first.GetType(), rdhelper::CMD_ROUTERCMD);
    EXPECT_EQ(direct->Sent().size(), 2u);
    EXPECT_EQ(handler.results, std::vector<uint32_t>{7});

    // Only a hop that neither takes router commands nor is the destination: logged, not handled.
    handler.routes = {{3003, 3, 88, 0, indirect}};
    handler.SendRCmd(3003, {chunk}, nullptr);
    settle();
    EXPECT_TRUE(indirect->Sent().empty());
    EXPECT_EQ(handler.results, (std::vector<uint32_t>{7, 6}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CRouterCommandHandlerBase::SendRCmd(): route to client 3003 has a "
                                                   "hop (88), which does not support router commands"),
              1);
}

} // namespace
