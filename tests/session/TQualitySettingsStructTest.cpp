// The quality record's equality and its two command mappings: the partner's display parameters
// (with depth and quality always taken and the animations switch inverted) and the session
// information command, which must survive a write and read back.
#include "session/TQualitySettingsStruct.h"

#include "core/BCommand.h"

#include <gtest/gtest.h>

namespace tqualitysettingsstructtest {
namespace {

using rdhelper::BCommand;

TEST(TQualitySettingsStruct, EachSwitchBreaksEquality)
{
    const TQualitySettingsStruct defaults;
    EXPECT_EQ(defaults, TQualitySettingsStruct{});
    for (bool TQualitySettingsStruct::*field :
         {&TQualitySettingsStruct::flag0, &TQualitySettingsStruct::useHooks, &TQualitySettingsStruct::useAero,
          &TQualitySettingsStruct::disableGUIAnimations, &TQualitySettingsStruct::useVideoCodec}) {
        TQualitySettingsStruct changed;
        changed.*field = !(changed.*field);
        EXPECT_NE(defaults, changed);
    }
}

TEST(TQualitySettingsStruct, DisplayParamsInvertAnimationsAndAlwaysTakeDepthAndQuality)
{
    struct Case {
        int animations; // -1 absent
        bool expected;
    };
    for (const Case c : {Case{1, false}, Case{0, true}, Case{-1, true}}) {
        BCommand command(1);
        if (c.animations >= 0)
            command.SetParamBool(21, c.animations != 0);
        TQualitySettingsStruct settings;
        settings.disableGUIAnimations = true;
        settings.ReadFromDisplayParams(command);
        EXPECT_EQ(settings.disableGUIAnimations, c.expected) << c.animations;
        EXPECT_EQ(settings.colorDepth, 0);
        EXPECT_EQ(settings.quality, 0);
        // Everything else was absent and stays.
        EXPECT_EQ(settings.qualityMode, 0);
        EXPECT_TRUE(settings.flag0);
        EXPECT_TRUE(settings.useVideoCodec);
    }
}

TEST(TQualitySettingsStruct, DisplayParamsTakeEveryField)
{
    BCommand command(1);
    command.SetParamU32(16, 3);
    command.SetParamU32(2, 24);
    command.SetParamU32(6, 55);
    command.SetParamBool(17, false);
    command.SetParamBool(18, false);
    command.SetParamBool(19, true);
    command.SetParamBool(22, false);
    TQualitySettingsStruct settings;
    settings.ReadFromDisplayParams(command);
    EXPECT_EQ(settings.qualityMode, 3);
    EXPECT_EQ(settings.colorDepth, 24);
    EXPECT_EQ(settings.quality, 55);
    EXPECT_FALSE(settings.flag0);
    EXPECT_FALSE(settings.useHooks);
    EXPECT_TRUE(settings.useAero);
    EXPECT_FALSE(settings.useVideoCodec);
}

TEST(TQualitySettingsStruct, InfoRoundTripsAndAbsentParamsLeaveFields)
{
    TQualitySettingsStruct written;
    written.qualityMode = 2;
    written.colorDepth = 32;
    written.quality = 41;
    written.flag0 = false;
    written.useHooks = false;
    written.useAero = true;
    written.disableGUIAnimations = true;
    written.useVideoCodec = false;
    BCommand info(7, 4);
    written.WriteToInfo(info);
    for (uint8_t id : {10, 2, 4, 3, 11, 12, 49, 67})
        EXPECT_TRUE(info.HasParam(id)) << int(id);

    TQualitySettingsStruct read;
    read.ReadFromInfo(info);
    EXPECT_EQ(read, written);

    TQualitySettingsStruct untouched = written;
    untouched.ReadFromInfo(BCommand(7, 4));
    EXPECT_EQ(untouched, written);
}

} // namespace
} // namespace tqualitysettingsstructtest
