// The quality record's equality and its two command mappings: the partner's display parameters
// (with depth and quality always taken and the animations switch inverted) and the session
// information command, which must survive a write and read back.
#include "session/TQualitySettingsStruct.h"

#include "core/BCommand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

namespace tqualitysettingsstructtest {
namespace {

using rdhelper::BCommand;
using rdshared::TQualitySettingsStruct;

TEST(TQualitySettingsStruct, EachSwitchBreaksEquality)
{
    const TQualitySettingsStruct defaults;
    EXPECT_EQ(std::tie(defaults.QualityMode, defaults.BppSelected, defaults.TrueColorQuality, defaults.RemoveWallpaper,
                       defaults.UseHooks, defaults.UseAeroGlass, defaults.disableGuiAnimations, defaults.UseVideoCodec),
              std::make_tuple(0, 8u, 80u, true, true, false, false, true));
    EXPECT_EQ(defaults, TQualitySettingsStruct{});
    for (bool TQualitySettingsStruct::*field :
         {&TQualitySettingsStruct::RemoveWallpaper, &TQualitySettingsStruct::UseHooks, &TQualitySettingsStruct::UseAeroGlass,
          &TQualitySettingsStruct::disableGuiAnimations, &TQualitySettingsStruct::UseVideoCodec}) {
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
        settings.disableGuiAnimations = true;
        settings.ReadFromDisplayParams(command);
        EXPECT_EQ(settings.disableGuiAnimations, c.expected) << c.animations;
        EXPECT_EQ(settings.BppSelected, 0u);
        EXPECT_EQ(settings.TrueColorQuality, 0u);
        // Everything else was absent and stays.
        EXPECT_EQ(settings.QualityMode, 0);
        EXPECT_TRUE(settings.RemoveWallpaper);
        EXPECT_TRUE(settings.UseVideoCodec);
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
    EXPECT_EQ(settings.QualityMode, 3);
    EXPECT_EQ(settings.BppSelected, 24u);
    EXPECT_EQ(settings.TrueColorQuality, 55u);
    EXPECT_FALSE(settings.RemoveWallpaper);
    EXPECT_FALSE(settings.UseHooks);
    EXPECT_TRUE(settings.UseAeroGlass);
    EXPECT_FALSE(settings.UseVideoCodec);
}

TEST(TQualitySettingsStruct, InfoRoundTripsAndAbsentParamsLeaveFields)
{
    TQualitySettingsStruct written;
    written.QualityMode = 2;
    written.BppSelected = 32;
    written.TrueColorQuality = 41;
    written.RemoveWallpaper = false;
    written.UseHooks = false;
    written.UseAeroGlass = true;
    written.disableGuiAnimations = true;
    written.UseVideoCodec = false;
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
