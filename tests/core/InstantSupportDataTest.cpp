#include "core/BCommand.h"
#include "core/InstantSupportData.h"
#include "core/TextConversion.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

using namespace rdhelper;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

TEST(InstantSupportData, AnEmptyCommandGivesAFreshRecord)
{
    const auto data = InstantSupportData::FromBCommand(BCommand(1));
    EXPECT_EQ(*data, InstantSupportData());
    EXPECT_EQ(data->GetNumber(), 0);
    EXPECT_EQ(data->GetKind(), L's');
    EXPECT_TRUE(data->expiryTime.is_not_a_date_time());
    EXPECT_FALSE(data->IsExpired());
}

TEST(InstantSupportData, ReadsEveryField)
{
    BCommand command(1);
    command.SetParamU32(200, 1234567);
    command.SetParam(230, "\x01\x02\x03", 3);
    for (uint8_t id : {202, 218, 219, 220, 228, 229, 233, 234, 236})
        command.SetParamU32(id, id * 10);
    for (uint8_t id : {203, 204, 205, 206, 207, 232, 235})
        command.SetParamString(id, L"t" + std::to_wstring(id));
    for (uint8_t id = 208; id <= 217; ++id)
        command.SetParamString(id, L"t" + std::to_wstring(id));
    command.SetParamU8(223, 1);
    command.SetParamString(224, L"20150603T120000");
    command.SetParamString(225, L"20150603T120000");
    command.SetParamString(226, L"20300101T000000,5");
    command.SetParamString(227, L"20150603T1200");
    command.SetParamByteString(231, "20150603T120001");

    const auto data = InstantSupportData::FromBCommand(command);
    EXPECT_EQ(data->GetNumber(), 1234567);
    EXPECT_EQ(data->ToString(), L"s01-234-567");
    EXPECT_EQ(data->bytes230.length, 3u);
    EXPECT_EQ(data->bytes230.data[2], 3);
    const std::pair<uint32_t, uint32_t> numbers[] = {
        {data->number202, 2020}, {data->number218, 2180}, {data->number219, 2190}, {data->number220, 2200},
        {data->number228, 2280}, {data->number229, 2290}, {data->number233, 2330}, {data->number234, 2340},
        {data->number236, 2360}};
    for (const auto& [value, expected] : numbers)
        EXPECT_EQ(value, expected);
    const std::pair<std::wstring, std::wstring> texts[] = {
        {data->text203, L"t203"}, {data->text204, L"t204"}, {data->text205, L"t205"}, {data->text206, L"t206"},
        {data->text207, L"t207"}, {data->text232, L"t232"}, {data->text235, L"t235"},
        {data->texts208To217[0], L"t208"}, {data->texts208To217[9], L"t217"}};
    for (const auto& [value, expected] : texts)
        EXPECT_EQ(value, expected);
    EXPECT_EQ(data->state, InstantSupportData::StateOpen);
    EXPECT_EQ(data->time224, time_from_string("2015-06-03 12:00:00"));
    EXPECT_EQ(data->expiryTime, time_from_string("2015-06-03 12:00:00"));
    EXPECT_EQ(data->time226, time_from_string("2030-01-01 00:00:00.5"));
    EXPECT_EQ(data->time227, time_from_string("2015-06-03 12:00:00"));
    EXPECT_EQ(data->time231, time_from_string("2015-06-03 12:00:01"));
    EXPECT_TRUE(data->IsExpired());
}

TEST(InstantSupportData, MalformedValuesKeepTheInitialOnes)
{
    BCommand command(1);
    command.SetParam(200, "\x05\x00", 2);
    command.SetParam(223, "\x01\x01", 2);
    command.SetParam(202, "\x01\x02\x03\x04\x05", 5);
    command.SetParam(203, "A\0B", 3); // no terminator
    command.SetParamString(224, L"");
    command.SetParamString(225, L"2015-06-03");
    command.SetParamString(226, L"20151340T000000");
    command.SetParamString(227, L"20150603");
    command.SetParam(231, "20150603T120000", 15);
    command.SetParamString(232, L"after the bad ones");

    const auto data = InstantSupportData::FromBCommand(command);
    EXPECT_EQ(data->GetNumber(), 0);
    EXPECT_EQ(data->state, 0);
    EXPECT_EQ(data->number202, 0u);
    EXPECT_EQ(data->text203, L"");
    for (const ptime& t : {data->time224, data->expiryTime, data->time226, data->time227})
        EXPECT_TRUE(t.is_not_a_date_time()) << t;
    EXPECT_FALSE(data->IsExpired());
    EXPECT_EQ(data->time231, time_from_string("2015-06-03 12:00:00"));
    EXPECT_EQ(data->text232, L"after the bad ones");
}

// The ISO reader also takes the names of its special values; none of them is a time of the record.
TEST(InstantSupportData, SpecialValueNamesAreNotATime)
{
    for (const wchar_t* name : {L"+infinity", L"-infinity", L"not-a-date-time"}) {
        BCommand command(1);
        for (uint8_t id : {224, 225, 226, 227})
            command.SetParamString(id, name);
        command.SetParamByteString(231, WStringToUtf8(name));
        const auto data = InstantSupportData::FromBCommand(command);
        for (const ptime& t : {data->time224, data->expiryTime, data->time226, data->time227, data->time231})
            EXPECT_TRUE(t.is_not_a_date_time()) << name << ": " << t;
        EXPECT_FALSE(data->IsExpired()) << name;
    }
}

TEST(InstantSupportData, AFutureExpiryIsNotExpired)
{
    BCommand command(1);
    const ptime tomorrow = boost::posix_time::second_clock::universal_time() + boost::posix_time::hours(24);
    command.SetParamString(225, Utf8ToWString(boost::posix_time::to_iso_string(tomorrow)));
    EXPECT_FALSE(InstantSupportData::FromBCommand(command)->IsExpired());
}
