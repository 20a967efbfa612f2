#include "media/RecordListParam.h"

#include "settings/CountryPhoneData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdmultimedia::ReadRecordList;
using rdmultimedia::RecordListStatus;
using rdmultimedia::WriteRecordList;

ByteArrayTuple Bytes(const std::vector<uint8_t>& bytes)
{
    auto tuple = ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    if (!bytes.empty())
        std::memcpy(tuple.data.get(), bytes.data(), bytes.size());
    return tuple;
}

std::vector<uint8_t> Raw(const ByteArrayTuple& tuple)
{
    return std::vector<uint8_t>(tuple.begin(), tuple.end());
}

TEST(RecordListParamTest, RecordsAreWrittenAsLengthAndBytesWithoutACount)
{
    const std::vector<std::vector<uint8_t>> records{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0xaa, 0xbb, 0xcc}};
    BCommand command(48, 4);
    WriteRecordList<std::vector<uint8_t>>(command, 3, records, Bytes);
    const auto param = command.GetParam(3);
    std::vector<uint8_t> expected{10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 3, 0, 0, 0, 0xaa, 0xbb, 0xcc};
    EXPECT_EQ(Raw(param), expected);

    const auto read = ReadRecordList<std::vector<uint8_t>>(command, 3, Raw, 10);
    EXPECT_EQ(read.status, RecordListStatus::Read);
    EXPECT_EQ(read.records, records);

    BCommand empty(48, 4);
    WriteRecordList<std::vector<uint8_t>>(empty, 3, {}, Bytes);
    EXPECT_FALSE(empty.HasParam(3)) << "an empty list is an absent parameter";
    EXPECT_EQ((ReadRecordList<std::vector<uint8_t>>(empty, 3, Raw, 10).status), RecordListStatus::Absent);
}

TEST(RecordListParamTest, PrefixesThatRunPastTheParameterGiveNoRecords)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"second prefix one byte too long", {1, 0, 0, 0, 9, 2, 0, 0, 0, 7}},
        {"a huge prefix", {0xff, 0xff, 0xff, 0xff, 1}},
        {"a cut prefix after a whole record", {1, 0, 0, 0, 9, 1, 0}},
        {"only part of a prefix", {5}},
    };
    for (const Case& c : cases) {
        BCommand command(48, 4);
        command.SetParam(3, c.bytes.data(), int32_t(c.bytes.size()));
        const auto read = ReadRecordList<std::vector<uint8_t>>(command, 3, Raw, 10);
        EXPECT_EQ(read.status, RecordListStatus::Malformed) << c.what;
        EXPECT_TRUE(read.records.empty()) << c.what;
    }
}

TEST(RecordListParamTest, AListOfMoreRecordsThanTheLimitIsRefusedWhole)
{
    std::vector<rdhelper::CountryPhoneData> table(4);
    for (int i = 0; i < 4; ++i)
        table[i].firstNumber = i + 1;
    BCommand command(48, 4);
    WriteRecordList<rdhelper::CountryPhoneData>(command, 3, table, rdhelper::SerializeCountryPhoneData);
    EXPECT_EQ((ReadRecordList<rdhelper::CountryPhoneData>(command, 3, rdhelper::DeserializeCountryPhoneData, 4).records),
              table);
    const auto refused = ReadRecordList<rdhelper::CountryPhoneData>(command, 3, rdhelper::DeserializeCountryPhoneData, 3);
    EXPECT_EQ(refused.status, RecordListStatus::TooMany);
    EXPECT_TRUE(refused.records.empty());
}

} // namespace
