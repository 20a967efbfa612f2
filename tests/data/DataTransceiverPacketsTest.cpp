#include "data/DataTransceiverPackets.h"

#include "core/CException.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace datatransceiverpacketstest {
namespace {

namespace dt = rddatatransceiver;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using Kind = dt::SinkPacket::Kind;
using SourceKind = dt::SourcePacket::Kind;

const dt::PrivateStreamHeader kHeader{9, 5, 1, 3};

std::string Bytes(const BCommand& command)
{
    const ByteArrayTuple serialized = command.Serialize();
    return std::string(serialized.begin(), serialized.end());
}

ByteArrayTuple Text(const std::string& text)
{
    auto tuple = ByteArrayTuple::Allocate(uint32_t(text.size()));
    std::copy(text.begin(), text.end(), tuple.data.get());
    return tuple;
}

void ExpectParseFails(const std::string& bytes)
{
    try {
        dt::ExtendedData::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ADD_FAILURE() << "parsed " << bytes.size() << " bytes";
    } catch (const rdhelper::CException& e) {
        EXPECT_STREQ(e.what(), "not enough data available to parse ExtendedData");
    }
}

TEST(ExtendedData, SerialisesAndParsesAtItsEdges)
{
    const dt::ExtendedData item(13, 2, Text("abc"));
    const ByteArrayTuple bytes = item.Serialize();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), rdtest::FromHex("0d000000 02000000 03000000 616263"));
    EXPECT_EQ(dt::ExtendedData::Parse(bytes.data.get(), bytes.length), item);
    // The parsed item owns a copy of its data.
    EXPECT_NE(dt::ExtendedData::Parse(bytes.data.get(), bytes.length).GetData().data, bytes.data);

    const auto empty = dt::ExtendedData::Parse(
        reinterpret_cast<const uint8_t*>(rdtest::FromHex("01000000 02000000 00000000").data()), 12);
    EXPECT_EQ(empty.GetFormat(), 1u);
    EXPECT_EQ(empty.GetIndex(), 2u);
    EXPECT_EQ(empty.GetLength(), 0u);

    ExpectParseFails(rdtest::FromHex("01000000 02000000 000000"));     // 11 bytes
    ExpectParseFails(rdtest::FromHex("01000000 02000000 04000000 616263")); // one past the rest
    ExpectParseFails(rdtest::FromHex("01000000 02000000 ffffffff 616263"));
    ExpectParseFails("");
}

TEST(ExtendedData, AppendedItemsRoundTripInParameterNine)
{
    const std::vector<dt::ExtendedData> items = {{1, 0, Text("first")}, {1, 1, {}}, {7, 2, Text("x")}};
    const BCommand package = dt::MakeDataPackage(kHeader, {}, items);
    EXPECT_FALSE(package.HasParam(dt::chunkparam::Data));
    EXPECT_EQ(package.GetParam(dt::chunkparam::AppendedItems).length, 3 * 16u + 5 + 1);
    const auto read = dt::ReadAppendedItems(package, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, items);
    // No parameter 9 is an empty run, not a malformed one.
    EXPECT_EQ(dt::ReadAppendedItems(BCommand(63), nullptr), std::vector<dt::ExtendedData>{});
}

TEST(PrivateStreamPackets, WritersPutTheHeaderAndTheirKindsParameters)
{
    EXPECT_EQ(Bytes(dt::MakeAcknowledgement(kHeader, 4, 13)),
              rdtest::FromHex("3f 08"
                              "02 04000000 05000000"
                              "03 04000000 04000000"
                              "05 01000000 00"
                              "08 04000000 0d000000"
                              "64 01000000 01"
                              "65 01000000 03"
                              "f6 04000000 09000000"
                              "fe 01000000 04"));
    const struct {
        BCommand command;
        std::vector<uint8_t> further; // parameter ids besides 2, 100, 101, 246, 254
    } cases[] = {
        {dt::MakeDataPackage(kHeader, Text("data")), {4}},
        {dt::MakeDataPackage(kHeader, {}), {}},
        {dt::MakeDataPackage(kHeader, Text("data"), {{1, 1, Text("i")}}), {4, 9}},
        {dt::MakeFinRequest(kHeader, dt::FinRequest::NoData), {6}},
        {dt::MakeFinSession(kHeader, dt::FinSession::Aborted), {7}},
        {dt::MakeDataRequest(kHeader, 1, 2), {3, 8}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> ids = c.further;
        ids.insert(ids.end(), {2, 100, 101, 246, 254});
        for (int id = 0; id < 256; ++id) {
            const bool expected = std::find(ids.begin(), ids.end(), id) != ids.end();
            EXPECT_EQ(c.command.HasParam(uint8_t(id)), expected) << Bytes(c.command).size() << " id " << id;
        }
        EXPECT_FALSE(c.command.HasParam(BCommand::ParamStreamSelector));
    }
    // The package's data is shared with the command, not copied.
    const ByteArrayTuple data = Text("shared");
    EXPECT_EQ(dt::MakeDataPackage(kHeader, data).GetParam(dt::chunkparam::Data).data, data.data);
}

TEST(PrivateStreamPackets, TheSinkReadsPackagesThenEndCodes)
{
    const struct {
        BCommand command;
        Kind kind;
        dt::CompletionCode code;
    } cases[] = {
        {dt::MakeFinRequest(kHeader, dt::FinRequest::DataComplete), Kind::Finished, dt::CompletionCode::Complete},
        {dt::MakeFinRequest(kHeader, dt::FinRequest::ReadError), Kind::Finished, dt::CompletionCode::SourceReadError},
        {dt::MakeFinRequest(kHeader, dt::FinRequest::NoData), Kind::Finished, dt::CompletionCode::Aborted},
        {dt::MakeFinSession(kHeader, dt::FinSession::Aborted), Kind::Aborted, dt::CompletionCode::Aborted},
        {dt::MakeDataPackage(kHeader, {}), Kind::Ignored, dt::CompletionCode::Aborted},
        // A request or an acknowledgement means nothing to the sink.
        {dt::MakeAcknowledgement(kHeader, 1, 2), Kind::Ignored, dt::CompletionCode::Aborted},
    };
    for (const auto& c : cases) {
        const auto packet = dt::ReadSinkPacket(c.command, nullptr);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->kind, c.kind);
        EXPECT_EQ(packet->code, c.code);
        EXPECT_EQ(packet->transmission, 5u);
    }

    // Data wins over an end code in the same packet; items alone make a package of no data.
    BCommand both = dt::MakeDataPackage(kHeader, Text("abc"));
    both.SetParamU8(dt::chunkparam::FinRequest, 1);
    const auto package = dt::ReadSinkPacket(both, nullptr);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->kind, Kind::Package);
    EXPECT_EQ(package->data, Text("abc"));
    BCommand itemsOnly = dt::MakeDataPackage(kHeader, {}, {{4, 0, Text("i")}});
    itemsOnly.SetEmptyParam(dt::chunkparam::Data);
    const auto items = dt::ReadSinkPacket(itemsOnly, nullptr);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->kind, Kind::Package);
    EXPECT_EQ(items->data.length, 0u);
    EXPECT_EQ(items->items, (std::vector<dt::ExtendedData>{{4, 0, Text("i")}}));

    // A transmission parameter of 1 to 3 bytes names transmission 0.
    BCommand shortId = dt::MakeFinRequest(kHeader, dt::FinRequest::DataComplete);
    shortId.SetParam(dt::chunkparam::TransmissionId, "\x05\x00\x00", 3);
    ASSERT_TRUE(dt::ReadSinkPacket(shortId, nullptr));
    EXPECT_EQ(dt::ReadSinkPacket(shortId, nullptr)->transmission, 0u);
}

TEST(PrivateStreamPackets, TheSourceReadsEndsAcknowledgementsAndRequests)
{
    // A request without a format asks for any.
    BCommand requestWithoutFormat(63);
    requestWithoutFormat.SetParamU32(dt::chunkparam::TransmissionId, 5);
    requestWithoutFormat.SetParamU32(dt::chunkparam::Index, 3);
    const struct {
        BCommand command;
        SourceKind kind;
        dt::CompletionCode code;
        uint32_t index;
        uint32_t format;
    } cases[] = {
        {dt::MakeFinSession(kHeader, dt::FinSession::Finished), SourceKind::Finished, dt::CompletionCode::Complete, 0,
         dt::SourcePacket::kAnyFormat},
        {dt::MakeFinSession(kHeader, dt::FinSession::Aborted), SourceKind::Finished, dt::CompletionCode::Aborted, 0,
         dt::SourcePacket::kAnyFormat},
        {dt::MakeAcknowledgement(kHeader, 0xffffffff, 0), SourceKind::Acknowledgement, dt::CompletionCode::Aborted,
         0xffffffff, 0},
        {dt::MakeDataRequest(kHeader, 3, 13), SourceKind::DataRequest, dt::CompletionCode::Aborted, 3, 13},
        {requestWithoutFormat, SourceKind::DataRequest, dt::CompletionCode::Aborted, 3, 0xffffffff},
        {dt::MakeDataPackage(kHeader, Text("data")), SourceKind::Ignored, dt::CompletionCode::Aborted, 0,
         dt::SourcePacket::kAnyFormat},
    };
    for (const auto& c : cases) {
        const auto packet = dt::ReadSourcePacket(c.command, nullptr);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->kind, c.kind);
        EXPECT_EQ(packet->code, c.code);
        EXPECT_EQ(packet->index, c.index);
        EXPECT_EQ(packet->format, c.format);
    }
}

TEST(FileStreamPackets, WrittenAndReadByKind)
{
    using FileKind = dt::FileStreamPacket::Kind;
    const ByteArrayTuple data = Text("file bytes");
    EXPECT_EQ(Bytes(dt::MakeFileFin(7, 0x1234, dt::FileStreamFin::FileComplete)),
              rdtest::FromHex("3f 05"
                              "01 04000000 34120000"
                              "02 04000000 07000000"
                              "06 01000000 01"
                              "f6 04000000 07000000"
                              "fe 01000000 04"));
    const struct {
        BCommand command;
        FileKind kind;
    } cases[] = {
        {dt::MakeFileData(7, 0x1234, data), FileKind::Data},
        {dt::MakeFileFin(7, 0x1234, dt::FileStreamFin::FileComplete), FileKind::FileComplete},
        {dt::MakeFileFin(7, 0x1234, dt::FileStreamFin::FileAccessFailed), FileKind::FileAccessFailed},
        {dt::MakeFileReceptionEnd(7, 0x1234, 1), FileKind::ReceptionEnd},
        {dt::MakeFileReceptionEnd(7, 0x1234, 2), FileKind::ReceptionEnd},
    };
    for (const auto& c : cases) {
        const auto packet = dt::ReadFileStreamPacket(c.command, nullptr);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->kind, c.kind);
        EXPECT_EQ(packet->transmission, 7u);
        EXPECT_EQ(dt::RouteChunks(c.command)->transceiverId, 0x1234u);
    }
    EXPECT_EQ(dt::ReadFileStreamPacket(dt::MakeFileData(7, 0x1234, data), nullptr)->data.data, data.data);
    // An empty data packet is no data packet.
    EXPECT_FALSE(dt::ReadFileStreamPacket(dt::MakeFileData(7, 0x1234, {}), nullptr));
}

} // namespace
} // namespace datatransceiverpacketstest
