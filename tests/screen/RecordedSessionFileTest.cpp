#include "screen/RecordedSessionFile.h"
#include "screen/RecordedSessionReader.h"
#include "screen/RecordedSessionWriter.h"

#include "core/BCommand.h"
#include "crypto/StoredBytesAES.h"
#include "ipc/Base64.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace recordedsessionfiletest {
namespace {

using rdgui::RecordedSessionHeader;
using rdgui::RecordedSessionReader;
using rdgui::RecordedSessionWriter;
using rdgui::RecordingMetadata;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

RecordedSessionHeader SampleHeader()
{
    RecordedSessionHeader header;
    header.rdVersion = L"15.3.1";
    header.date = L"2014-05-03 09.07";
    header.rdServer = L"gateway.example";
    header.clientId = -5;
    header.serverId = L"Zoë";
    header.localParticipantId = -4294967296LL;
    header.guid = L"0f8fad5b-d9cb-469f-a165-70867728950e";
    return header;
}

std::string Bytes(const BCommand& command)
{
    const auto serialized = command.Serialize();
    return std::string(reinterpret_cast<const char*>(serialized.data.get()), serialized.length);
}

// Records of a block as the recorder appends them.
struct BlockBuilder {
    std::string data;

    BlockBuilder& Add(uint32_t time, const std::string& command)
    {
        const auto header = rdgui::RecordHeader(time);
        data.append(reinterpret_cast<const char*>(header.data()), header.size());
        data += command;
        return *this;
    }
};

std::vector<std::pair<uint32_t, std::string>> RecordsOf(const RecordedSessionReader::Block& block)
{
    std::vector<std::pair<uint32_t, std::string>> records;
    for (const auto& record : block.records)
        records.emplace_back(record.time,
                             std::string(reinterpret_cast<const char*>(block.Command(record)), record.length));
    return records;
}

RecordingMetadata TwoParticipants()
{
    RecordingMetadata metadata;
    metadata.marker = 1;
    metadata.participants[ParticipantIdentifier(7, 2)] = {L"Anna", 1, 0};
    metadata.participants[ParticipantIdentifier(7, -1)] = {L"Bért", 0, 1};
    return metadata;
}

std::string Block(const std::string& records)
{
    std::ostringstream out;
    std::vector<uint8_t> scratch;
    RecordedSessionWriter::WriteCompressedBlock(out, reinterpret_cast<const uint8_t*>(records.data()),
                                                uint32_t(records.size()), scratch);
    return out.str();
}

// A block header with the given lengths in front of the given bytes.
std::string RawBlock(uint32_t compressed, uint32_t size, const std::string& bytes)
{
    std::string block = "KEY";
    for (const uint32_t value : {compressed, size})
        for (int i = 0; i < 4; ++i)
            block += char(value >> (8 * i));
    return block + bytes;
}

std::string Compressed(const std::string& bytes)
{
    uLongf length = compressBound(bytes.size());
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
              bytes.size(), Z_DEFAULT_COMPRESSION);
    out.resize(length);
    return out;
}

const std::string kHeader = "RDS\r\nVersion\t5\r\nMetadataPosition\t0000000000000000\r\nBEGIN\r\n";

// How far a reader gets through a file: header, blocks read, end marker, failure.
std::string ReadThrough(const std::string& file)
{
    std::istringstream in(file);
    RecordedSessionReader reader(in);
    if (!reader.ReadHeader())
        return "bad header";
    RecordedSessionReader::Block block;
    int blocks = 0;
    while (reader.ReadBlock(block))
        ++blocks;
    return std::to_string(blocks) + (reader.AtEnd() ? " end" : " failed");
}

} // namespace
} // namespace recordedsessionfiletest

using namespace recordedsessionfiletest;

TEST(RecordedSessionFile, HeaderLinesInOrderWithTheOptionalOnesOnlyWhenSet)
{
    RecordedSessionHeader header = SampleHeader();
    EXPECT_EQ(rdgui::BuildHeaderText(header),
              "RDS\r\nVersion\t5\r\nRDVersion\t15.3.1\r\nDate\t2014-05-03 09.07\r\nRDServer\tgateway.example\r\n"
              "ClientID\t-5\r\nServerID\tZo\xC3\xAB\r\nLocalParticipantID\t-4294967296\r\n"
              "GUID\t0f8fad5b-d9cb-469f-a165-70867728950e\r\n");
    header.hasStreamTypes = true;
    header.screenFeatures = 9;
    EXPECT_TRUE(rdgui::BuildHeaderText(header).ends_with("\r\nStreamTypes\t2\r\nScreenFeatures\t9\r\n"));

    std::tm time{};
    time.tm_year = 114, time.tm_mon = 4, time.tm_mday = 3, time.tm_hour = 9, time.tm_min = 7;
    EXPECT_EQ(rdgui::FormatRecordingDate(time), L"2014-05-03 09.07");
}

TEST(RecordedSessionFile, AHeaderValueCannotEndItsLineOrTheHeader)
{
    // The partner names itself; its name must not add header lines or end the header early.
    RecordedSessionHeader header = SampleHeader();
    header.serverId = L"Evil\r\nBEGIN\r\nDate\t1999\nx\ty\x01";
    std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
    RecordedSessionWriter writer(file);
    ASSERT_TRUE(writer.WriteHeader(header));
    const std::string records = BlockBuilder().Add(0, Bytes(BCommand(rdgui::rds::kTypeKeyframe, rdgui::rds::kCommandClass))).data;
    ASSERT_TRUE(writer.WriteCompressedBlock(reinterpret_cast<const uint8_t*>(records.data()), uint32_t(records.size())));
    ASSERT_TRUE(writer.Finish(TwoParticipants()));
    EXPECT_EQ(ReadThrough(file.str()), "1 end");
    file.seekg(0);
    RecordedSessionReader reader(file);
    ASSERT_TRUE(reader.ReadHeader());
    EXPECT_EQ(reader.HeaderValues().at("Date"), L"2014-05-03 09.07");
    EXPECT_EQ(reader.HeaderValues().at("ServerID"), L"Evil__BEGIN__Date_1999_x_y_");
}

TEST(RecordedSessionFile, BlocksAndMetadataWrittenAreReadBack)
{
    BCommand keyframe(rdgui::rds::kTypeKeyframe, rdgui::rds::kCommandClass);
    keyframe.SetParamU8(0, 5);
    keyframe.SetParamByteString(5, std::string(5000, 'x'));
    BCommand display(1, rdgui::rds::kCommandClass);
    display.SetParamU32(14, 3);
    BCommand update(2, rdgui::rds::kCommandClass);
    update.SetParamByteString(5, "pixels");
    const std::string finalRecord(2, '\0');
    const std::string first = BlockBuilder().Add(0, Bytes(display)).Add(0, Bytes(keyframe)).Add(40, Bytes(update)).data;
    const std::string second =
        BlockBuilder().Add(10040, Bytes(display)).Add(10040, Bytes(keyframe)).Add(10300, finalRecord).data;

    // A real file, as the recorder writes it: the offset is patched in place by a seek.
    rdtest::ScratchFolder folder;
    const std::filesystem::path path = folder.Path() / "session.rds";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        RecordedSessionWriter writer(file);
        ASSERT_TRUE(writer.WriteHeader(SampleHeader()));
        for (const std::string* records : {&first, &second})
            ASSERT_TRUE(writer.WriteCompressedBlock(reinterpret_cast<const uint8_t*>(records->data()),
                                                    uint32_t(records->size())));
        ASSERT_TRUE(writer.Finish(TwoParticipants()));
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.seekg(0);
    const size_t endMarker = bytes.rfind("\r\nEND\r\n");
    ASSERT_NE(endMarker, std::string::npos);
    // The trailer runs to the end of the file, without a line end.
    EXPECT_EQ(bytes.substr(endMarker + 7), rdgui::BuildRecordingMetadata(TwoParticipants()));
    RecordedSessionReader reader(in);
    ASSERT_TRUE(reader.ReadHeader());
    EXPECT_EQ(reader.MetadataPosition(), endMarker + 7);
    EXPECT_EQ(reader.HeaderValues().at("ServerID"), L"Zoë");
    EXPECT_EQ(reader.HeaderValues().at("LocalParticipantID"), L"-4294967296");
    EXPECT_EQ(reader.HeaderValues().count("StreamTypes"), 0u);

    RecordedSessionReader::Block block;
    ASSERT_TRUE(reader.ReadBlock(block));
    EXPECT_EQ(RecordsOf(block), (std::vector<std::pair<uint32_t, std::string>>{
                                    {0, Bytes(display)}, {0, Bytes(keyframe)}, {40, Bytes(update)}}));
    ASSERT_TRUE(reader.ReadBlock(block));
    EXPECT_EQ(RecordsOf(block), (std::vector<std::pair<uint32_t, std::string>>{
                                    {10040, Bytes(display)}, {10040, Bytes(keyframe)}, {10300, finalRecord}}));
    EXPECT_FALSE(reader.ReadBlock(block));
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.ReadMetadata(), TwoParticipants());
}

TEST(RecordedSessionFile, FixedBytesOfTheFileAndItsBlock)
{
    std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
    RecordedSessionWriter writer(file);
    ASSERT_TRUE(writer.WriteHeader(SampleHeader()));
    const std::string header = file.str();
    EXPECT_TRUE(header.starts_with("RDS\r\nVersion\t5\r\n"));
    // The offset line is 35 bytes: key, TAB, sixteen zeros, CR LF; then BEGIN.
    EXPECT_TRUE(header.ends_with("GUID\t0f8fad5b-d9cb-469f-a165-70867728950e\r\n"
                                 "MetadataPosition\t0000000000000000\r\nBEGIN\r\n"));

    const std::string records = BlockBuilder().Add(0x01020304, std::string(2, '\0')).data;
    EXPECT_EQ(records, std::string("\r\n\x04\x03\x02\x01\r\n\0\0", 10));
    const std::string compressed = Compressed(records);
    EXPECT_EQ(Block(records), RawBlock(uint32_t(compressed.size()), uint32_t(records.size()), compressed));
    EXPECT_EQ(Block(""), "");
}

TEST(RecordedSessionFile, MetadataDecryptsUnderItsKeyOnly)
{
    RecordingMetadata empty;
    const std::string text = rdgui::BuildRecordingMetadata(empty);
    // Under the key, the command: type 1, class 4, an empty text, marker 0, no participant list.
    const std::string cipher = rdhelper::Base64Decode(text);
    const auto plain = rdhelper::DecryptStoredBytes(reinterpret_cast<const uint8_t*>(cipher.data()),
                                                    uint32_t(cipher.size()), 0);
    BCommand command;
    ASSERT_GT(command.TryDeserialize(plain.get(), int32_t(cipher.size())), 0);
    EXPECT_EQ(command.GetType(), 1);
    EXPECT_EQ(command.GetParamU8(254).value, 4);
    EXPECT_EQ(command.GetParamString(1).length, 0u);
    EXPECT_TRUE(command.HasParam(1));
    EXPECT_FALSE(command.HasParam(2));
    EXPECT_EQ(command.GetParamU8(3).value, 0);
    EXPECT_EQ(rdgui::ReadRecordingMetadata(text), empty);

    rdhelper::StoredBytesKey other;
    const auto key = rdhelper::ByteArrayTuple::Allocate(16), iv = rdhelper::ByteArrayTuple::Allocate(16);
    ASSERT_TRUE(other.SetKeyAndIv(key, iv));
    EXPECT_EQ(rdgui::ReadRecordingMetadata(rdgui::BuildRecordingMetadata(TwoParticipants(), other), other),
              TwoParticipants());
    EXPECT_EQ(rdgui::ReadRecordingMetadata(text, other), std::nullopt);
    for (const std::string& broken : {std::string(), std::string("AAAA"), text.substr(0, text.size() - 24)})
        EXPECT_EQ(rdgui::ReadRecordingMetadata(broken), std::nullopt) << broken;
}

TEST(RecordedSessionFile, AFileWithoutHeaderOrWithAFailedStreamIsNotFinished)
{
    const std::string records = BlockBuilder().Add(0, std::string(2, '\0')).data;
    {
        // No header: end marker and trailer, but the writer reports the file as broken.
        std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
        RecordedSessionWriter writer(file);
        EXPECT_FALSE(writer.Finish(RecordingMetadata()));
        EXPECT_TRUE(file.str().starts_with("\r\nEND\r\n"));
    }
    {
        std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
        RecordedSessionWriter writer(file);
        ASSERT_TRUE(writer.WriteHeader(SampleHeader()));
        file.setstate(std::ios::badbit);
        EXPECT_FALSE(writer.WriteCompressedBlock(reinterpret_cast<const uint8_t*>(records.data()),
                                                 uint32_t(records.size())));
        EXPECT_FALSE(writer.Finish(RecordingMetadata()));
    }
    // A file that was never finished keeps sixteen zeros: no metadata, though its blocks read.
    std::istringstream in(kHeader + Block(records) + "\r\nEND\r\n" + rdgui::BuildRecordingMetadata({}));
    RecordedSessionReader reader(in);
    ASSERT_TRUE(reader.ReadHeader());
    EXPECT_EQ(reader.MetadataPosition(), 0u);
    RecordedSessionReader::Block block;
    EXPECT_TRUE(reader.ReadBlock(block));
    EXPECT_EQ(reader.ReadMetadata(), std::nullopt);
}

TEST(RecordedSessionFile, TheReaderRefusesMalformedFiles)
{
    const std::string records = BlockBuilder().Add(5, std::string(2, '\0')).data;
    const std::string good = Block(records);
    const std::string compressed = Compressed(records);
    const uint32_t c = uint32_t(compressed.size()), u = uint32_t(records.size());
    const std::string end = "\r\nEND\r\n";
    const std::string noHeader = "RDS\r\nVersion\t5\r\nMetadataPosition\t0000000000000000\r\n";

    EXPECT_EQ(ReadThrough(kHeader + good + good + end), "2 end");
    EXPECT_EQ(ReadThrough(kHeader + end), "0 end");
    EXPECT_EQ(ReadThrough("RDS\r\nVersion\t5\r\nUnknown\tkey\r\nMetadataPosition\t00000000000000ab\r\nBEGIN\r\n" +
                          end),
              "0 end");
    const std::string badHeaders[] = {
        "",
        "RDX\r\nVersion\t5\r\nMetadataPosition\t0000000000000000\r\nBEGIN\r\n",
        "RDS\r\nVersion\t4\r\nMetadataPosition\t0000000000000000\r\nBEGIN\r\n",
        "RDS\r\nMetadataPosition\t0000000000000000\r\nBEGIN\r\n",
        "RDS\r\nVersion\t5\r\nBEGIN\r\n",
        "RDS\r\nVersion\t5\r\nMetadataPosition\t000000000000000G\r\nBEGIN\r\n",
        "RDS\r\nVersion\t5\r\nMetadataPosition\t00\r\nBEGIN\r\n",
        "RDS\r\nVersion\t5\r\nno separator\r\nMetadataPosition\t0000000000000000\r\nBEGIN\r\n",
        noHeader,
        // A header longer than the ceiling is not read to its end.
        "RDS\r\nVersion\t5\r\nX\t" + std::string(RecordedSessionReader::kMaxHeaderSize, 'x') + "\r\n" +
            "MetadataPosition\t0000000000000000\r\nBEGIN\r\n",
    };
    for (const std::string& file : badHeaders)
        EXPECT_EQ(ReadThrough(file + end), "bad header") << file.substr(0, 80);

    const std::string badBlocks[] = {
        RawBlock(c, u + 1, compressed),            // fewer bytes than stated
        RawBlock(c, u - 1, compressed),            // more bytes than stated
        RawBlock(c + 1, u, compressed + "z"),      // bytes behind the zlib stream
        RawBlock(c, u, compressed.substr(0, c - 1)), // cut short
        RawBlock(c, u, std::string(c, 'z')),       // no zlib stream
        RawBlock(0, 0, ""),
        Block(records.substr(0, records.size() - 1)),           // record cut inside its command
        Block("\r\n\0\0\0\0\n\n" + std::string(2, '\0')),        // record header without CR LF
        Block(records + "\r\n"),                                 // a record header cut short
        Block("\r\n\0\0\0\0\r\n" + std::string("\x02\x01\x05\xff\xff\xff\xff", 7)), // parameter past the end
        "KEX",
        "\r\nEND\r",
    };
    for (const std::string& block : badBlocks)
        EXPECT_EQ(ReadThrough(kHeader + good + block + end), "1 failed") << block.size();
}

TEST(RecordedSessionFile, AClaimedBlockSizeHoldsNoMemoryUntilDataFillsIt)
{
    // A few bytes that claim the largest size the reader takes: refused once the stream ends
    // short, without the claimed size ever being allocated.
    const std::string records = BlockBuilder().Add(0, std::string(2, '\0')).data;
    const std::string compressed = Compressed(records);
    std::istringstream in(kHeader +
                          RawBlock(uint32_t(compressed.size()), RecordedSessionReader::kMaxBlockSize, compressed));
    RecordedSessionReader reader(in);
    ASSERT_TRUE(reader.ReadHeader());
    RecordedSessionReader::Block block;
    EXPECT_FALSE(reader.ReadBlock(block));
    EXPECT_TRUE(reader.Failed());
    EXPECT_LE(block.data.capacity(), 64u * 1024);

    std::istringstream tooLarge(kHeader + RawBlock(uint32_t(compressed.size()),
                                                   RecordedSessionReader::kMaxBlockSize + 1, compressed));
    RecordedSessionReader refused(tooLarge);
    ASSERT_TRUE(refused.ReadHeader());
    EXPECT_FALSE(refused.ReadBlock(block));
    EXPECT_TRUE(refused.Failed());
}
