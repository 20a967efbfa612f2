#include "core/RouterCmd.h"

#include "core/CException.h"
#include "core/LittleEndian.h"
#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::RouterCmd;
using rdhelper::RouterCmdHeader;
using RouterCmdBytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint16_t kFirst = RouterCmdHeader::Flag_FirstPiece;
constexpr uint16_t kLast = RouterCmdHeader::Flag_LastPiece;
constexpr uint16_t kWhole = kFirst | kLast;

RouterCmdBytes Pattern(size_t size, uint8_t seed = 0)
{
    RouterCmdBytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

struct PieceLayout {
    uint32_t sender = 1;
    uint32_t id = 100;
    uint16_t flags = kWhole;
    RouterCmdBytes content;
    uint16_t headerLength = 24;
    uint16_t offset = 0;
    uint32_t extra = 0;
};

CCommand Piece(const PieceLayout& layout)
{
    RouterCmdHeader header;
    header.headerLength = layout.headerLength;
    header.senderId = layout.sender;
    header.targetId = 2;
    header.commandId = layout.id;
    header.lengthOfData = static_cast<uint16_t>(layout.content.size());
    header.offsetToData = layout.offset;
    header.flags = layout.flags;
    RouterCmdBytes payload(std::max<size_t>(24, layout.headerLength) + layout.offset + layout.content.size() + layout.extra, 0xEE);
    header.Write(payload.data());
    std::copy(layout.content.begin(), layout.content.end(), payload.begin() + layout.headerLength + layout.offset);
    return CCommand(rdhelper::CMD_ROUTERCMD, payload.data(), static_cast<uint32_t>(payload.size()));
}

CCommand Piece(uint32_t sender, uint32_t id, uint16_t flags, RouterCmdBytes content)
{
    return Piece(PieceLayout{sender, id, flags, std::move(content)});
}

// The text of the exception AddCCommand throws, or "" when it returns.
std::string AddError(RouterCmd& receiver, const CCommand& piece)
{
    try {
        receiver.AddCCommand(piece);
        return "";
    } catch (const rdhelper::CException& e) {
        return e.what();
    }
}

// One transport-command record, payload scrambled as on the wire.
RouterCmdBytes RecordOf(uint16_t type, const RouterCmdBytes& payload)
{
    CCommand command(type, payload.data(), static_cast<uint32_t>(payload.size()));
    RouterCmdBytes record(6 + payload.size());
    rdhelper::WriteLittleEndian<uint16_t>(record.data(), type);
    rdhelper::WriteLittleEndian<uint32_t>(record.data() + 2, static_cast<uint32_t>(payload.size()));
    command.WritePayload(record.data() + 6);
    return record;
}

RouterCmdBytes PayloadOf(const CCommand& command) { return RouterCmdBytes(command.GetData(), command.GetData() + command.GetLength()); }

// Takes finished content that holds one record and returns that record's payload.
std::optional<RouterCmdBytes> Take(RouterCmd& receiver)
{
    std::vector<CCommand> records;
    if (!receiver.DeserializeCCmds(records) || records.size() != 1)
        return std::nullopt;
    return PayloadOf(records[0]);
}

RouterCmdBytes Concat(std::initializer_list<RouterCmdBytes> parts)
{
    RouterCmdBytes all;
    for (const RouterCmdBytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class RouterCmdTest : public testing::Test {
protected:
    void SetUp() override { rdhelper::RCmdAckMap::ClearAll(); }
    void TearDown() override { rdhelper::RCmdAckMap::ClearAll(); }
    RouterCmd receiver;
};

TEST_F(RouterCmdTest, ContentIsCutAtThePayloadLimitWithConsecutiveIds)
{
    struct Case {
        uint32_t length;
        bool handler;
        std::vector<uint16_t> flags;
        std::vector<uint32_t> payloads;
    };
    const Case cases[] = {
        {32744, false, {3}, {32768}},
        {32744, true, {15}, {32768}},
        {32745, false, {1, 2}, {32768, 25}},
        {32745, true, {1, 14}, {32768, 25}},
        {0, false, {3}, {24}},
        {3 * 32744, false, {1, 0, 2}, {32768, 32768, 32768}},
    };
    for (const Case& c : cases) {
        const RouterCmdBytes content = Pattern(c.length);
        bool called = false;
        auto handler = c.handler ? rdhelper::RCmdAckMap::AckHandler([&](auto...) { called = true; }) : nullptr;
        auto pieces = RouterCmd::MakeCCommands(content.data(), c.length, 2, 1, RouterCmdHeader::Content_CCommand,
                                               handler, 300s);
        ASSERT_EQ(pieces.size(), c.flags.size()) << c.length;
        const uint32_t first = RouterCmdHeader::Read(pieces[0].GetData()).commandId;
        RouterCmdBytes joined;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const RouterCmdHeader header = RouterCmdHeader::Read(pieces[i].GetData());
            EXPECT_EQ(pieces[i].GetType(), rdhelper::CMD_ROUTERCMD);
            EXPECT_EQ(pieces[i].GetLength(), c.payloads[i]);
            EXPECT_EQ(header.headerLength, 24);
            EXPECT_EQ(header.contentKind, 2);
            EXPECT_EQ(header.senderId, 1u);
            EXPECT_EQ(header.targetId, 2u);
            EXPECT_EQ(header.commandId, first + i);
            EXPECT_EQ(header.offsetToData, 0);
            EXPECT_EQ(header.flags, c.flags[i]) << c.length << " piece " << i;
            EXPECT_EQ(header.reserved, 0);
            joined.insert(joined.end(), pieces[i].GetData() + 24, pieces[i].GetData() + pieces[i].GetLength());
        }
        EXPECT_EQ(joined, content);
        if (c.handler) {
            const uint32_t lastId = first + uint32_t(pieces.size()) - 1;
            rdhelper::RCmdAckMap::RemoveAckHandler(lastId, 2, 2, rdrcmd::AckResult_Success, {});
            EXPECT_TRUE(called) << "registered under the last piece's ID";
        }
    }
}

TEST_F(RouterCmdTest, IdsWrapWithinOneRouterCommand)
{
    RouterCmd::SetNextCommandIdForTesting(0xFFFFFFFF);
    BCommand command(5);
    const RouterCmdBytes big = Pattern(70000);
    command.SetParam(1, big.data(), int32_t(big.size()));
    auto pieces = RouterCmd::MakeCCommandsFromBCommand(command, 2, 1, nullptr, 300s);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(RouterCmdHeader::Read(pieces[0].GetData()).commandId, 0xFFFFFFFFu);
    EXPECT_EQ(RouterCmdHeader::Read(pieces[2].GetData()).commandId, 1u);

    EXPECT_FALSE(receiver.AddCCommand(pieces[0]));
    EXPECT_TRUE(receiver.AddCCommands({pieces[1], pieces[2]}));
    BCommand received;
    ASSERT_TRUE(receiver.DeserializeBCmd(received));
    EXPECT_EQ(received.Serialize(), command.Serialize());
    EXPECT_FALSE(receiver.IsFinished());
}

TEST_F(RouterCmdTest, AnswerToARouterCommandReachesTheCallbackAsARecord)
{
    std::optional<int> code;
    uint8_t answerType = 0;
    auto pieces = rdrcmd::MakeRouterCommands(BCommand(9), 2, 1,
                                             [&](const boost::system::error_code& ec, const BCommand& answer) {
                                                 code = ec.value();
                                                 answerType = answer.GetType();
                                             },
                                             300s);
    ASSERT_EQ(pieces.size(), 1u);
    const RouterCmdHeader header = RouterCmdHeader::Read(pieces[0].GetData());
    EXPECT_TRUE(header.flags & RouterCmdHeader::Flag_AnswerRequested);
    rdhelper::RCmdAckMap::RemoveAckHandler(header.commandId, 2, 2, rdrcmd::AckResult_Success, BCommand(44).Serialize());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(answerType, 44);
}

// A whole piece with one 16-bit header field overwritten.
CCommand WithField(CCommand piece, uint32_t offset, uint16_t value)
{
    rdhelper::WriteLittleEndian<uint16_t>(piece.GetData() + offset, value);
    return piece;
}

TEST_F(RouterCmdTest, MalformedPiecesAreRefusedInOrder)
{
    const RouterCmdBytes shortPayload(23, 0);
    const CCommand good = Piece(1, 1, kWhole, Pattern(8));
    const std::pair<CCommand, std::string> cases[] = {
        {CCommand(rdhelper::CMD_ROUTERCMD, shortPayload.data(), 23), "Command too short"},
        {WithField(good, 0, 23), "Header too short"},
        {WithField(good, 0, 33), "Not enough data for header"},
        {WithField(good, 18, 1), "Not enough data for offsetToData and lengthOfData"},
        {WithField(good, 16, 9), "Not enough data for offsetToData and lengthOfData"},
        {WithField(WithField(good, 0, 28), 16, 4), ""},
    };
    for (const auto& [piece, error] : cases) {
        RouterCmd fresh;
        EXPECT_EQ(AddError(fresh, piece), error) << error;
        EXPECT_EQ(fresh.IsFinished(), error.empty());
    }
}

TEST_F(RouterCmdTest, ContentStartsAfterHeaderAndOffsetAndATailIsLogged)
{
    rdtest::LogCapture log;
    const RouterCmdBytes content = RecordOf(7, Pattern(20));
    PieceLayout layout{1, 100, kWhole, content};
    layout.headerLength = 28;
    layout.offset = 3;
    layout.extra = 10;
    EXPECT_TRUE(receiver.AddCCommand(Piece(layout)));
    EXPECT_EQ(Take(receiver), Pattern(20));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! RouterCmd::AddCCommand(): Data remaining (10 Bytes)"), 1);
}

TEST_F(RouterCmdTest, RepeatedPieceIsDroppedAndTheCommandStillCompletes)
{
    const RouterCmdBytes content = RecordOf(7, Pattern(300));
    const CCommand pieces[] = {
        Piece(1, 10, kFirst, RouterCmdBytes(content.begin(), content.begin() + 100)),
        Piece(1, 11, 0, RouterCmdBytes(content.begin() + 100, content.begin() + 200)),
        Piece(1, 12, kLast, RouterCmdBytes(content.begin() + 200, content.end())),
    };
    // The order in which the pieces arrive: each sequence repeats one piece before the last.
    const std::vector<int> orders[] = {{0, 1, 1, 2}, {0, 0, 1, 2}, {0, 1, 0, 2}};
    for (const auto& order : orders) {
        rdtest::LogCapture log;
        RouterCmd fresh;
        for (int index : order)
            EXPECT_EQ(AddError(fresh, pieces[index]), "") << index;
        ASSERT_TRUE(fresh.IsFinished());
        EXPECT_EQ(Take(fresh), Pattern(300));
        const auto lines = log.Lines();
        EXPECT_EQ(rdtest::CountContaining(lines, "!  RouterCmd::AddCCommand(): Received duplicate Command. Discard 100 Bytes."), 1);
        EXPECT_EQ(rdtest::CountContaining(lines, "Discard old data"), 0);
    }
}

TEST_F(RouterCmdTest, GapLosesTheSendersContentAndItsNextPieceNeedsAFirstOne)
{
    rdtest::LogCapture log;
    EXPECT_EQ(AddError(receiver, Piece(1, 10, kFirst, Pattern(50))), "");
    EXPECT_EQ(AddError(receiver, Piece(1, 12, 0, Pattern(50))), "Chunk is missing from big command");
    EXPECT_EQ(AddError(receiver, Piece(1, 13, kLast, Pattern(50))), "First chunk is missing from big command");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "because first chunk was not received."), 1);
    EXPECT_EQ(receiver.BufferedBytes(), 0u);

    // A new first piece starts afresh, and one while another is under way replaces it.
    const RouterCmdBytes content = RecordOf(7, Pattern(10));
    EXPECT_FALSE(receiver.AddCCommand(Piece(1, 20, kFirst, Pattern(30))));
    EXPECT_FALSE(receiver.AddCCommand(Piece(1, 30, kFirst, RouterCmdBytes(content.begin(), content.begin() + 5))));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Discard old data (30 Bytes)."), 1);
    EXPECT_TRUE(receiver.AddCCommand(Piece(1, 31, kLast, RouterCmdBytes(content.begin() + 5, content.end()))));
    EXPECT_EQ(Take(receiver), Pattern(10));
}

TEST_F(RouterCmdTest, SendersAreReassembledIndependently)
{
    const RouterCmdBytes a = RecordOf(7, Pattern(60, 1)), b = RecordOf(7, Pattern(60, 2));
    auto half = [](const RouterCmdBytes& bytes, bool second) {
        return second ? RouterCmdBytes(bytes.begin() + 30, bytes.end()) : RouterCmdBytes(bytes.begin(), bytes.begin() + 30);
    };
    EXPECT_FALSE(receiver.AddCCommand(Piece(1, 500, kFirst, half(a, false))));
    EXPECT_FALSE(receiver.AddCCommand(Piece(2, 900, kFirst, half(b, false))));
    EXPECT_TRUE(receiver.AddCCommand(Piece(2, 901, kLast, half(b, true))));
    EXPECT_EQ(Take(receiver), Pattern(60, 2));
    EXPECT_TRUE(receiver.AddCCommand(Piece(1, 501, kLast, half(a, true))));
    EXPECT_EQ(Take(receiver), Pattern(60, 1));
    EXPECT_EQ(receiver.SenderCount(), 2u) << "states are kept for the next command";
}

TEST_F(RouterCmdTest, FinishedContentMustBeTakenBeforeTheNextPiece)
{
    EXPECT_TRUE(receiver.AddCCommand(Piece(1, 1, kWhole, RecordOf(7, Pattern(5)))));
    EXPECT_EQ(AddError(receiver, Piece(1, 2, kWhole, Pattern(5))), "Command already finished");
    EXPECT_FALSE(receiver.IsFinished()) << "the waiting content is lost";

    EXPECT_TRUE(receiver.AddCCommand(Piece(1, 3, kWhole, Pattern(5))));
    EXPECT_FALSE(receiver.AddCCommand(Piece(2, 10, kFirst, Pattern(5))));
    EXPECT_EQ(AddError(receiver, Piece(2, 11, kLast, Pattern(5))), "Command already finished");
    EXPECT_EQ(AddError(receiver, Piece(2, 12, kFirst, Pattern(5))), "Command already finished")
        << "the sender's completed state is refused once";
    EXPECT_EQ(AddError(receiver, Piece(2, 13, kFirst, Pattern(5))), "");
}

TEST_F(RouterCmdTest, TakingWithoutAFinishedCommandFails)
{
    rdtest::LogCapture log;
    BCommand record;
    CCommand command;
    std::vector<CCommand> commands;
    EXPECT_FALSE(receiver.DeserializeBCmd(record));
    EXPECT_FALSE(receiver.DeserializeCCmd(command));
    EXPECT_FALSE(receiver.DeserializeCCmds(commands));
    const auto lines = log.Lines();
    for (const char* name : {"DeserializeBCmd", "DeserializeCCmd", "DeserializeCCmds"})
        EXPECT_EQ(rdtest::CountContaining(lines, std::string("!! RouterCmd::") + name + "(): command not finished"), 1);

    EXPECT_TRUE(receiver.AddCCommand(Piece(1, 1, kWhole, Pattern(9))));
    EXPECT_FALSE(receiver.DeserializeBCmd(record)) << "not a record";
    EXPECT_FALSE(receiver.IsFinished());
}

TEST_F(RouterCmdTest, TransportCommandRecords)
{
    ASSERT_TRUE(CCommand::IsScrambledType(rdhelper::CMD_BUDDY));
    const RouterCmdBytes first = RecordOf(rdhelper::CMD_BUDDY, Pattern(40)), second = RecordOf(rdhelper::CMD_DATA_ENCRYPTED, Pattern(3));
    ASSERT_TRUE(receiver.AddCCommand(Piece(1, 1, kWhole, Concat({first, second}))));
    CCommand one;
    one.SetMarks(CCommand::MarkSwitch);
    ASSERT_TRUE(receiver.DeserializeCCmd(one));
    EXPECT_EQ(one.GetType(), rdhelper::CMD_BUDDY);
    EXPECT_EQ(PayloadOf(one), Pattern(40)) << "unscrambled";
    EXPECT_EQ(one.GetMarks(), CCommand::MarkSwitch);
    EXPECT_FALSE(receiver.IsFinished()) << "the second record is discarded";

    ASSERT_TRUE(receiver.AddCCommand(Piece(1, 2, kWhole, Concat({first, second, RecordOf(9, {})}))));
    std::vector<CCommand> all;
    ASSERT_TRUE(receiver.DeserializeCCmds(all));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(PayloadOf(all[1]), Pattern(3));
    EXPECT_EQ(all[2].GetType(), 9);
    EXPECT_EQ(all[2].GetLength(), 0u);

    ASSERT_TRUE(receiver.AddCCommand(Piece(1, 3, kWhole, Concat({first, RouterCmdBytes{1, 0, 9, 0, 0, 0, 1}}))));
    all.clear();
    EXPECT_FALSE(receiver.DeserializeCCmds(all));
    EXPECT_EQ(all.size(), 1u) << "records before the bad one stay";
}

TEST_F(RouterCmdTest, ReadCCommandRecordBounds)
{
    const RouterCmdBytes empty = RecordOf(5, {});
    CCommand command;
    uint32_t position = 0;
    EXPECT_TRUE(RouterCmd::ReadCCommandRecord(empty.data(), position, 6, command));
    EXPECT_EQ(position, 6u);
    position = 0;
    EXPECT_FALSE(RouterCmd::ReadCCommandRecord(empty.data(), position, 5, command));
    const RouterCmdBytes truncated = RecordOf(5, Pattern(10));
    position = 0;
    EXPECT_FALSE(RouterCmd::ReadCCommandRecord(truncated.data(), position, 15, command));
}

TEST_F(RouterCmdTest, ContentOfOneSenderIsCapped)
{
    rdtest::LogCapture log;
    const RouterCmdBytes piece = Pattern(RouterCmd::kMaxPieceContent);
    uint32_t id = 0;
    EXPECT_FALSE(receiver.AddCCommand(Piece(1, id++, kFirst, piece)));
    std::string error;
    while (error.empty() && id < 1000)
        error = AddError(receiver, Piece(1, id++, 0, piece));
    EXPECT_EQ(error, "Big command exceeds the size limit");
    EXPECT_EQ(id - 1, RouterCmd::kMaxContentPerSender / RouterCmd::kMaxPieceContent) << "the first piece too many";
    EXPECT_EQ(receiver.BufferedBytes(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "of sender 1 because it exceeds 16777216 Bytes."), 1);
}

TEST_F(RouterCmdTest, SendersAreCappedAndIdleOnesEvicted)
{
    rdplatform::ScopedManualClock clock;
    for (uint32_t sender = 1; sender <= RouterCmd::kMaxSenders; ++sender) {
        EXPECT_FALSE(receiver.AddCCommand(Piece(sender, 1, kFirst, Pattern(10))));
        clock.Advance(1);
    }
    EXPECT_EQ(receiver.SenderCount(), RouterCmd::kMaxSenders);
    EXPECT_FALSE(receiver.AddCCommand(Piece(1000, 1, kFirst, Pattern(10))));
    EXPECT_EQ(receiver.SenderCount(), RouterCmd::kMaxSenders);
    EXPECT_EQ(AddError(receiver, Piece(2, 2, kLast, Pattern(10))), "");
    CCommand ignored;
    receiver.DeserializeCCmd(ignored);
    EXPECT_EQ(AddError(receiver, Piece(1, 2, kLast, Pattern(10))), "First chunk is missing from big command")
        << "the least recently active sender made room";

    clock.Advance(RouterCmd::kIdleSenderMs);
    EXPECT_FALSE(receiver.AddCCommand(Piece(2000, 1, kFirst, Pattern(10))));
    EXPECT_EQ(receiver.SenderCount(), 1u);
    EXPECT_EQ(receiver.BufferedBytes(), 10u);
}

TEST_F(RouterCmdTest, BytesHeldForAllSendersAreCapped)
{
    const RouterCmdBytes piece = Pattern(RouterCmd::kMaxPieceContent);
    const uint32_t perSender = RouterCmd::kMaxContentPerSender / RouterCmd::kMaxPieceContent;
    for (uint32_t sender = 1; sender <= 5; ++sender) {
        EXPECT_FALSE(receiver.AddCCommand(Piece(sender, 0, kFirst, piece)));
        for (uint32_t id = 1; id + 1 < perSender; ++id)
            ASSERT_FALSE(receiver.AddCCommand(Piece(sender, id, 0, piece)));
        EXPECT_LE(receiver.BufferedBytes(), RouterCmd::kMaxBufferedBytes);
    }
    EXPECT_EQ(AddError(receiver, Piece(5, perSender - 1, kLast, piece)), "");
    EXPECT_EQ(AddError(receiver, Piece(1, perSender - 1, 0, piece)), "First chunk is missing from big command")
        << "the oldest sender's content went first";
}

} // namespace
