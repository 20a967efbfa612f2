/*
 * Builds the commands that open a transfer and list its files, and checks them byte for byte as
 * well as through the functions that read and route them. One small file block from the scripted
 * partner serves the list, group and block checks, so what a builder writes is also what the
 * readers are given. The last tests set parameters by hand to pin how short, empty and missing
 * values read, and which parameter decides the receiving instance.
 */
#include "data/DataTransceiverCommands.h"

#include "support/HexBytes.h"
#include "support/ScriptedDataTransceiverPartner.h"

#include <gtest/gtest.h>

namespace datatransceivercommandstest {
namespace {

namespace dt = rddatatransceiver;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;

// Built from the iterator range, so the zero bytes inside a command stay part of the string and
// its size.
std::string Bytes(const BCommand& command)
{
    const ByteArrayTuple serialized = command.Serialize();
    return std::string(serialized.begin(), serialized.end());
}

ByteArrayTuple Tuple(const std::vector<uint8_t>& bytes)
{
    auto tuple = ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

TEST(DataTransceiverCommands, InitIsFortyFiveBytesAndTheReannounceAddsTheStreamFlag)
{
    const std::string init = Bytes(dt::MakeInit(0x1234, dt::TransceiverFeature::SendFile, false));
    // Two leading bytes, then each parameter as one id byte, a four-byte little-endian length and
    // the value: 2 + 9 + 6 + 13 + 9 + 6 = 45.
    EXPECT_EQ(init.size(), 45u);
    EXPECT_EQ(init, rdtest::FromHex("3d 05"
                                    "01 04000000 34120000"
                                    "02 01000000 02"
                                    "03 08000000 32002e0030000000"
                                    "f5 04000000 02000000"
                                    "fe 01000000 04"));
    // The flag adds a seven-byte parameter, f4, between 03 and f5, and the second byte counts it:
    // 6 instead of 5. The feature value changes from 2 to 1.
    EXPECT_EQ(Bytes(dt::MakeInit(0x1234, dt::TransceiverFeature::FileBox, true)),
              rdtest::FromHex("3d 06"
                              "01 04000000 34120000"
                              "02 01000000 01"
                              "03 08000000 32002e0030000000"
                              "f4 02000000 0100"
                              "f5 04000000 02000000"
                              "fe 01000000 04"));
}

TEST(DataTransceiverCommands, InfosFormsAsTheReceiverReadsThem)
{
    const std::vector<uint8_t> block = rdtest::ScriptedDataTransceiverPartner::GroupBlock(3, 0);
    const std::string list = Bytes(dt::MakeInfosFileList(0x1234, Tuple(block)));
    // The first 11 bytes are the two leading ones and the nine of parameter 1. Of the four
    // parameters counted, the end below accounts for two, which leaves one for the block.
    EXPECT_EQ(list.substr(0, 11), rdtest::FromHex("3e 04 01 04000000 34120000"));
    EXPECT_EQ(list.substr(list.size() - 15), rdtest::FromHex("f5 04000000 02000000 fe 01000000 04"));

    const auto restarted = dt::MakeInfosGroup(0x1234, 7, 99, true, Tuple(block));
    // The restart argument alone decides the marker: 4 with it, 1 without it, as the second call
    // shows.
    EXPECT_EQ(restarted.GetParamU16(BCommand::ParamStreamMarker).value, 4);
    EXPECT_EQ(restarted.GetParamU32(BCommand::ParamStreamId).value, 7u);
    EXPECT_FALSE(restarted.HasParam(BCommand::ParamStreamSelector));
    EXPECT_EQ(dt::MakeInfosGroup(0x1234, 7, 99, false, Tuple(block)).GetParamU16(BCommand::ParamStreamMarker).value, 1);

    // Read back with the identifier it was built with. A list fills only fileList and a group only
    // group, so a caller can tell the two forms apart by which one is set.
    const auto readList = dt::ReadInfos(dt::MakeInfosFileList(0x1234, Tuple(block)), 0x1234, nullptr);
    ASSERT_TRUE(readList && readList->fileList);
    EXPECT_FALSE(readList->group);
    EXPECT_EQ(readList->fileList->At(0).GetName(), L"a.txt");

    const auto readGroup = dt::ReadInfos(restarted, 0x1234, nullptr);
    ASSERT_TRUE(readGroup && readGroup->group);
    EXPECT_FALSE(readGroup->fileList);
    EXPECT_EQ(readGroup->transmission, 99u);
    EXPECT_EQ(dt::RouteInfos(restarted), 0x1234u);
}

TEST(DataTransceiverCommands, GroupBlocksNeedTheirLengthAndVersion)
{
    // Each refused row breaks one condition only: a length one too high or too low with a good
    // version, or version 1 or 4 with the right length.
    const struct {
        uint32_t version;
        int32_t lengthDelta;
        bool accepted;
    } cases[] = {{3, 0, true}, {2, 0, true}, {3, 1, false},
                 {3, -1, false}, {4, 0, false}, {1, 0, false}};
    for (const auto& c : cases) {
        const auto block = rdtest::ScriptedDataTransceiverPartner::GroupBlock(c.version, c.lengthDelta);
        EXPECT_EQ(dt::ReadGroupBlock(Tuple(block), nullptr).has_value(), c.accepted)
            << c.version << " " << c.lengthDelta;
    }
    // A block of exactly its 8 header bytes, and none at all.
    EXPECT_FALSE(dt::ReadGroupBlock(Tuple({8, 0, 0, 0, 3, 0, 0, 0}), nullptr));
    EXPECT_FALSE(dt::ReadGroupBlock({}, nullptr));
}

TEST(DataTransceiverCommands, ParametersReadByTheSharedRules)
{
    BCommand command;
    // The explicit length is needed because the literal contains zero bytes. The fifth byte lies
    // beyond a 32-bit value and is ignored, so this reads as 7.
    command.SetParam(1, "\x07\x00\x00\x00\xff", 5);
    command.SetParam(2, "\x07\x00", 2);
    command.SetEmptyParam(3);
    command.SetParam(4, "\x09\x01", 2);
    EXPECT_EQ(dt::ReadU32(command, 1), 7u);
    // A value too short for 32 bits reads as 0, although its first byte is 7, while an empty or
    // absent one gives no value at all.
    EXPECT_EQ(dt::ReadU32(command, 2), 0u);
    EXPECT_EQ(dt::ReadU32(command, 3), std::nullopt);
    EXPECT_EQ(dt::ReadU32(command, 5), std::nullopt);
    // Only the first byte counts: 09 01 gives 9, not 265.
    EXPECT_EQ(dt::ReadU8(command, 4), 9);
    EXPECT_EQ(dt::ReadU8(command, 3), std::nullopt);
}

TEST(DataTransceiverCommands, TheManagerRoutesByIdentifierAndFeature)
{
    const auto route = dt::RouteInit(dt::MakeInit(0x1234, dt::TransceiverFeature::FileBox, false));
    ASSERT_TRUE(route);
    EXPECT_EQ(route->transceiverId, 0x1234u);
    EXPECT_EQ(route->feature, dt::TransceiverFeature::FileBox);
    EXPECT_EQ(dt::ReadSendFileInit(dt::MakeInit(0x1234, dt::TransceiverFeature::SendFile, true), nullptr), 0x1234u);

    BCommand chunks(rdhelper::RDCmdDataTransceiverChunks::kType, BCommand::ClassSession);
    chunks.SetParamU32(1, 77);
    chunks.SetParamU8(101, 3);
    // With both parameters present the identifier wins and the kind stays unset.
    const auto byInstance = dt::RouteChunks(chunks);
    ASSERT_TRUE(byInstance);
    EXPECT_EQ(byInstance->transceiverId, 77u);
    EXPECT_FALSE(byInstance->optionsKind);
    // A fresh command, since the kind is used only when parameter 1 is absent.
    chunks = BCommand(rdhelper::RDCmdDataTransceiverChunks::kType, BCommand::ClassSession);
    chunks.SetParamU8(101, 3);
    const auto byKind = dt::RouteChunks(chunks);
    ASSERT_TRUE(byKind);
    EXPECT_FALSE(byKind->transceiverId);
    EXPECT_EQ(byKind->optionsKind, 3);
}

} // namespace
} // namespace datatransceivercommandstest
