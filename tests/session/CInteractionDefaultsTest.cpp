#include "session/CInteractionDefaults.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/TextConversion.h"
#include "support/CommandRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace cinteractiondefaultstest {
namespace {

using rdclientbase::CInteractionDefaults;
using rdhelper::BCommand;
using Fields8 = std::array<int32_t, 8>;

constexpr uint8_t kParam = 40;

// Type, then chat, video, audio, whiteboard, see all participants, marker, share files.
Fields8 Fields(const CInteractionDefaults& r)
{
    return {r.type, r.ChatAccess, r.VideoAccess, r.AudioAccess, r.WhiteboardAccess, r.SeeAllParticipantsAccess,
            r.MarkerAccess, r.ShareFilesAccess};
}

TEST(CInteractionDefaultsTest, PresetsAndCustomSetters)
{
    EXPECT_EQ(Fields(CInteractionDefaults(0)), (Fields8{0, 2, 0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(Fields(CInteractionDefaults(5)), (Fields8{5, 1, 1, 1, 1, 1, 1, 1}));

    for (int32_t type : {0, 1, 2}) {
        CInteractionDefaults record(type);
        const auto before = Fields(record);
        record.setChatAccess(0);
        record.setVideoAccess(2);
        record.setAudioAccess(0);
        record.setWhiteboardAccess(0);
        record.setSeeAllParticipantsAccess(0);
        record.setMarkerAccess(0);
        record.setShareFilesAccess(0);
        if (type == 2)
            EXPECT_EQ(Fields(record), (Fields8{2, 0, 2, 0, 0, 0, 0, 0}));
        else
            EXPECT_EQ(Fields(record), before) << type;
    }
}

TEST(CInteractionDefaultsTest, OptionCommandRoundTrips)
{
    CInteractionDefaults written(CInteractionDefaults::TypeCustom);
    written.setChatAccess(0);
    written.setVideoAccess(2);
    written.setShareFilesAccess(0);
    auto outer = std::make_shared<BCommand>(9);
    written.WriteAsOptionCommand(kParam, *outer);

    const BCommand inner = BCommand::FromBuffer(outer->GetParam(kParam));
    EXPECT_EQ(rdtest::Describe(inner), (rdtest::CommandRecord{11,
                                                               {{100, "ef"},
                                                                {101, "03 00 00 00"},
                                                                {191, "02 00 00 00"},
                                                                {192, "00 00 00 00"},
                                                                {193, "02 00 00 00"},
                                                                {194, "01 00 00 00"},
                                                                {195, "01 00 00 00"},
                                                                {196, "01 00 00 00"},
                                                                {197, "01 00 00 00"},
                                                                {198, "00 00 00 00"},
                                                                {254, "06"}}}));
    EXPECT_EQ(Fields(CInteractionDefaults(kParam, outer)), Fields(written));
    EXPECT_EQ(Fields(CInteractionDefaults(inner)), Fields(written));
}

TEST(CInteractionDefaultsTest, ReadingStartsFromTypeZeroWithAllValuesOne)
{
    const Fields8 start = {0, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(Fields(CInteractionDefaults(BCommand(11))), start);
    EXPECT_NE(Fields(CInteractionDefaults(0)), start);
    EXPECT_EQ(Fields(CInteractionDefaults(kParam, BCommand(9))), start);
    EXPECT_EQ(Fields(CInteractionDefaults(kParam, std::shared_ptr<BCommand>())), start);

    // Only four-byte values count.
    BCommand partial(11);
    partial.SetParamInt32(191, 2);
    partial.SetParamU8(192, 0);
    partial.SetParamInt32(197, 0);
    partial.SetParamInt64(198, 0);
    CInteractionDefaults record(5);
    record.ReadFromBCommand(partial);
    EXPECT_EQ(Fields(record), (Fields8{2, 1, 1, 1, 1, 1, 0, 1}));
}

TEST(CInteractionDefaultsTest, ReadingFromAParameterLeavesTheRecordWithoutItAndThrowsOnAMalformedOne)
{
    CInteractionDefaults record(CInteractionDefaults::TypeDefault);
    record.ReadFromParameter(kParam, BCommand(9));
    EXPECT_EQ(Fields(record), Fields(CInteractionDefaults(0)));

    BCommand malformed(9);
    const uint8_t truncated[] = {11, 1, 191, 4, 0};
    malformed.SetParam(kParam, truncated, sizeof(truncated));
    EXPECT_THROW(record.ReadFromParameter(kParam, malformed), rdhelper::CException);
    EXPECT_THROW(CInteractionDefaults(kParam, malformed), rdhelper::CException);
}

TEST(CInteractionDefaultsTest, TextListsTheTypeThenTheValuesByName)
{
    EXPECT_EQ(rdhelper::WStringToUtf8(CInteractionDefaults(0).ToString()),
              "CInteractionDefaults = (0) [ 0,2,0,0,2,0,0]");
    CInteractionDefaults custom(CInteractionDefaults::TypeCustom);
    custom.setAudioAccess(0);
    custom.setWhiteboardAccess(2);
    // Audio, chat, marker, see all participants, share files, video, whiteboard.
    EXPECT_EQ(rdhelper::WStringToUtf8(custom.ToString()), "CInteractionDefaults = (2) [ 0,1,1,1,1,1,2]");
}

} // namespace
} // namespace cinteractiondefaultstest
