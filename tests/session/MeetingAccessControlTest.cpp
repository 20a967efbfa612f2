#include "session/MeetingAccessControl.h"

#include "core/BCommand.h"
#include "support/CommandRecord.h"
#include "support/LogCapture.h"
#include "support/SavedSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace meetingaccesscontroltest {
namespace {

using rdhelper::BCommand;
using Values = std::array<uint8_t, 8>;

constexpr uint8_t kParam = 30;

TEST(MeetingAccessControlTest, PresetsAndSetValue)
{
    EXPECT_EQ(MeetingAccessControl(0).values, (Values{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(MeetingAccessControl(1).values, (Values{0, 0, 1, 1, 1, 1, 1, 0}));
    MeetingAccessControl other(7);
    EXPECT_EQ(other.type, 7);
    EXPECT_EQ(other.values, (Values{1, 1, 1, 1, 1, 1, 1, 1}));

    MeetingAccessControl full(0);
    full.SetValue(4, 1);
    EXPECT_EQ(full.type, 0);
    EXPECT_EQ(full.GetValue(4), 1);
}

TEST(MeetingAccessControlTest, AnIndexOutOfRangeIsLoggedAndRefused)
{
    rdtest::LogCapture log;
    MeetingAccessControl full(MeetingAccessControl::MeetingFullAccess);
    full.SetValue(8, 1);
    EXPECT_EQ(full.values, MeetingAccessControl(0).values);
    EXPECT_EQ(full.GetValue(200), 1);
    const std::string text = log.Text();
    EXPECT_NE(text.find("MeetingAccessControl::SetValue: index 8 out of range"), std::string::npos);
    EXPECT_NE(text.find("MeetingAccessControl::GetValue: index 200 out of range"), std::string::npos);
}

TEST(MeetingAccessControlTest, NestedCommandCarriesTheEightValuesForNoParticipant)
{
    MeetingAccessControl record(MeetingAccessControl::MeetingHostAndJoin);
    BCommand outer(9);
    outer.SetParamU8(kParam, 5); // replaced
    record.WriteToBCommand(kParam, outer);

    const BCommand inner = BCommand::FromBuffer(outer.GetParam(kParam));
    EXPECT_EQ(rdtest::Describe(inner), (rdtest::CommandRecord{16,
                                                               {{100, "00"},
                                                                {101, "00"},
                                                                {102, "01"},
                                                                {103, "01"},
                                                                {104, "01"},
                                                                {105, "01"},
                                                                {106, "01"},
                                                                {107, "00"},
                                                                {245, "01 00 00 00"},
                                                                {247, "ff ff ff ff ff ff ff ff"},
                                                                {254, "04"}}}));
}

TEST(MeetingAccessControlTest, ReadingBackGivesTheValuesAndThePresetTheyMatch)
{
    MeetingAccessControl custom(MeetingAccessControl::MeetingFullAccess);
    custom.SetValue(4, 1);
    custom.SetValue(7, 1);
    struct Case {
        MeetingAccessControl written;
        uint8_t type;
    };
    const Case cases[] = {
        {MeetingAccessControl(MeetingAccessControl::MeetingFullAccess), MeetingAccessControl::MeetingFullAccess},
        {MeetingAccessControl(MeetingAccessControl::MeetingHostAndJoin), MeetingAccessControl::MeetingHostAndJoin},
        {MeetingAccessControl(MeetingAccessControl::MeetingDenyAll), MeetingAccessControl::MeetingCustom},
        {custom, MeetingAccessControl::MeetingCustom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.written.type));
        auto outer = std::make_shared<BCommand>(9);
        c.written.WriteToBCommand(kParam, *outer);
        const MeetingAccessControl read(kParam, outer);
        EXPECT_EQ(read.type, c.type);
        EXPECT_EQ(read.values, c.written.values);
    }
}

TEST(MeetingAccessControlTest, ReadingAnIncompleteOrMalformedNestedCommandRefuses)
{
    const auto nested = [](const std::function<void(BCommand&)>& fill) {
        BCommand inner(16);
        fill(inner);
        BCommand outer(9);
        outer.SetParamBuffer(kParam, inner.Serialize());
        return outer;
    };
    BCommand malformed(9);
    const uint8_t truncated[] = {16, 2, 100, 1, 0, 0, 0};
    malformed.SetParam(kParam, truncated, sizeof(truncated));
    BCommand empty(9);
    empty.SetEmptyParam(kParam);

    struct Case {
        const char* name;
        BCommand outer;
        Values values;
    };
    const Case cases[] = {
        {"no parameter", BCommand(9), {1, 1, 1, 1, 1, 1, 1, 1}},
        {"empty parameter", empty, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"only join allowed", nested([](BCommand& c) { c.SetParamU8(101, 0); }), {1, 0, 1, 1, 1, 1, 1, 1}},
        {"four-byte values", nested([](BCommand& c) {
             for (uint8_t id = 100; id < 108; ++id)
                 c.SetParamU32(id, 0);
             c.SetParamU8(103, 0);
         }),
         {1, 1, 1, 0, 1, 1, 1, 1}},
        {"malformed", malformed, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::LogCapture log;
        MeetingAccessControl record(MeetingAccessControl::MeetingFullAccess);
        record.ReadFromBCommand(kParam, c.outer);
        EXPECT_EQ(record.type, MeetingAccessControl::MeetingCustom);
        EXPECT_EQ(record.values, c.values);
        EXPECT_EQ(log.Text().find("MeetingAccessControl.ReadFromBCommand") != std::string::npos,
                  std::string(c.name) == "malformed");
    }
    EXPECT_EQ(MeetingAccessControl(kParam, std::shared_ptr<BCommand>()).values, (Values{1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(MeetingAccessControlTest, SavesTypeAndSevenValuesUnderTheirKeys)
{
    MeetingAccessControl record(MeetingAccessControl::MeetingHostAndJoin);
    record.SetValue(0, 1);
    EXPECT_EQ(rdtest::SavedSettings(record), (rdtest::SavedSettingsList{
        {L"AccessControl\\Meeting_AC_AccessControlType", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_HostAMeetingAccess", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_JoinAMeetingAccess", int32_t(0)},
        {L"AccessControl\\Meeting_AC_Custom_ControlRemoteComputersAccess", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_ControlThisComputersAccess", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_ShareMyFilesAccess", int32_t(1)},
        {L"AccessControl\\Meeting_AC_Custom_ShareFilesWithMeAccess", int32_t(1)},
    }));
}

} // namespace
} // namespace meetingaccesscontroltest
