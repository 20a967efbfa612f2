/*
 * Covers the observable quality settings object and the transformers between colour depths and
 * list positions. Setting one field or the whole record must signal the properties whose value
 * really changes, including the mode tests derived from the mode, and nothing else. The tests
 * count signals by property name and compare the whole map, so a surplus signal fails just as a
 * missing one does. Equality, copying and the default record are checked separately.
 */
#include "ui/qt/remote/BitsPerPixelTransformer.h"
#include "ui/qt/remote/DisplayQualitySettings.h"
#include "ui/qt/kit/PropertyObserver.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QMetaProperty>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace displayqualitysettingstest {
namespace {

using rdgui::DisplayQualitySettings;
using rdgui::PropertyObserver;

// How often each observed property's change signal came, by name.
struct Notifications {
    // Observes without an initial call (the false argument), so the counts start empty and hold
    // only real changes. The counters capture this, so the object must not be copied or moved
    // while it observes.
    Notifications(DisplayQualitySettings& settings, const std::vector<const char*>& names)
    {
        for (const char* name : names) {
            const auto counter = [this, name](const QVariant&) { ++count[name]; };
            EXPECT_NE(PropertyObserver::observe(&settings, name, counter, false), nullptr) << name;
        }
    }
    // A property that never signalled has no entry. Reading with [] adds one with zero, so
    // whole-map comparisons come before such reads.
    std::map<std::string, int> count;
};

// Stored fields, the four mode tests and the record as a whole; leaving a name out would hide its
// surplus signals.
const std::vector<const char*> kAllKeys{"mode",      "bitsPerPixel", "quality",   "wallpaperRemoved",
                                        "hooksUsed", "aeroUsed",     "animationsDisabled", "videoCodecUsed",
                                        "customMode", "qualityMode", "autoMode",  "speedMode",
                                        "qualitySettings"};

class DisplayQualitySettingsTest : public testing::Test {
protected:
    DisplayQualitySettingsTest() { rdtest::EnsureApplication(); }
};

TEST_F(DisplayQualitySettingsTest, ANewObjectHoldsTheDefaultRecord)
{
    DisplayQualitySettings s;
    EXPECT_EQ(s.mode(), 0);
    EXPECT_TRUE(s.isAutoMode());
    // Mode 0 is the automatic one, and only its own test may be true.
    EXPECT_FALSE(s.isCustomMode() || s.isQualityMode() || s.isSpeedMode());
    EXPECT_EQ(s.bitsPerPixel(), 8u);
    EXPECT_EQ(s.quality(), 80u);
    EXPECT_TRUE(s.isWallpaperRemoved());
    EXPECT_TRUE(s.isHooksUsed());
    EXPECT_FALSE(s.isAeroUsed());
    EXPECT_FALSE(s.isAnimationsDisabled());
    EXPECT_TRUE(s.isVideoCodecUsed());
    EXPECT_EQ(s.qualitySettings(), rdshared::TQualitySettingsStruct{});
}

TEST_F(DisplayQualitySettingsTest, EqualityComparesEveryFieldAndACopySharesNothing)
{
    DisplayQualitySettings a;
    DisplayQualitySettings b;
    EXPECT_TRUE(a.isEqualToDisplayQualitySettings(&b));
    // Any non-zero number sets a switch, as a binding would.
    ASSERT_TRUE(b.setProperty("wallpaperRemoved", 2));
    EXPECT_TRUE(b.isWallpaperRemoved());
    EXPECT_TRUE(a.isEqualToDisplayQualitySettings(&b));

    // Every value differs from the default, such as quality 50 against 80 or mode 3 against 0.
    // Fields are changed one at a time, so a field left out of the comparison shows up by its
    // name.
    const std::vector<std::pair<const char*, QVariant>> changes{
        {"mode", 3},          {"bitsPerPixel", 16u},         {"quality", 50u},
        {"wallpaperRemoved", false}, {"hooksUsed", false},   {"aeroUsed", true},
        {"animationsDisabled", true}, {"videoCodecUsed", false}};
    for (const auto& [key, value] : changes) {
        // A fresh copy in each round keeps an earlier change from hiding that the current field is
        // not compared.
        std::unique_ptr<DisplayQualitySettings> copy = a.copy();
        ASSERT_TRUE(copy->isEqualToDisplayQualitySettings(&a));
        ASSERT_TRUE(copy->setProperty(key, value)) << key;
        EXPECT_FALSE(copy->isEqualToDisplayQualitySettings(&a)) << key;
        // Asked from both sides, since each object runs its own comparison.
        EXPECT_FALSE(a.isEqualToDisplayQualitySettings(copy.get())) << key;
        EXPECT_TRUE(a.isEqualToDisplayQualitySettings(&b)) << key << ": the copied object changed";
    }

    // Nothing to compare with counts as the all-zero record.
    EXPECT_FALSE(a.isEqualToDisplayQualitySettings(nullptr));
    // A default record is not all zero: depth, quality and three switches have to be cleared by
    // hand. The mode, Aero and animation fields start at zero or false already.
    rdshared::TQualitySettingsStruct zero;
    zero.BppSelected = zero.TrueColorQuality = 0;
    zero.RemoveWallpaper = zero.UseHooks = zero.UseVideoCodec = false;
    EXPECT_TRUE(DisplayQualitySettings(zero).isEqualToDisplayQualitySettings(nullptr));
}

TEST_F(DisplayQualitySettingsTest, SettingTheModeSignalsTheModeTestsThatChange)
{
    DisplayQualitySettings s;
    std::vector<bool> speed;
    // The last argument asks for a call with the current value at once, which gives the first
    // false in the list.
    PropertyObserver::observe(&s, "speedMode", [&](const QVariant& v) { speed.push_back(v.toBool()); }, true);
    EXPECT_EQ(speed, std::vector<bool>{false});
    Notifications seen(s, kAllKeys);

    s.setMode(DisplayQualitySettings::kModeSpeed);
    EXPECT_EQ(speed, (std::vector<bool>{false, true}));
    // Going from automatic to speed flips just these two mode tests. The custom and quality tests
    // stay false and so must not appear.
    EXPECT_EQ(seen.count, (std::map<std::string, int>{{"mode", 1}, {"autoMode", 1}, {"speedMode", 1},
                                                       {"qualitySettings", 1}}));
    // The same value again changes nothing and says nothing.
    s.setMode(DisplayQualitySettings::kModeSpeed);
    EXPECT_EQ(seen.count["mode"], 1);
}

TEST_F(DisplayQualitySettingsTest, SettingTheRecordSignalsEveryFieldThatChanged)
{
    DisplayQualitySettings s;
    Notifications seen(s, kAllKeys);
    rdshared::TQualitySettingsStruct next;
    // Mode 3 is the custom mode, so customMode turns on and autoMode turns off.
    next.QualityMode = 3;
    next.BppSelected = 32;
    // Quality 80 and the removed wallpaper equal the defaults, so neither may appear among the
    // signals below.
    next.TrueColorQuality = 80;
    next.RemoveWallpaper = true;
    next.UseHooks = false;
    next.UseAeroGlass = true;
    next.disableGuiAnimations = true;
    next.UseVideoCodec = false;
    s.setQualitySettings(next);
    EXPECT_EQ(s.qualitySettings(), next);
    // Six stored fields change, yet the record as a whole signals once, not once for each field.
    EXPECT_EQ(seen.count, (std::map<std::string, int>{{"mode", 1},
                                                       {"customMode", 1},
                                                       {"autoMode", 1},
                                                       {"bitsPerPixel", 1},
                                                       {"hooksUsed", 1},
                                                       {"aeroUsed", 1},
                                                       {"animationsDisabled", 1},
                                                       {"videoCodecUsed", 1},
                                                       {"qualitySettings", 1}}));
}

TEST(BitsPerPixelTransformerTest, MapsTheFourDepthsAndPassesEverythingElse)
{
    using rdgui::BitsPerPixelEnableQualityTransformer;
    using rdgui::BitsPerPixelTransformer;
    // Pairs of depth and list index, checked in both directions.
    const std::vector<std::pair<unsigned, unsigned>> table{{4, 0}, {8, 1}, {16, 2}, {32, 3}};
    for (const auto& [depth, index] : table) {
        EXPECT_EQ(BitsPerPixelTransformer::transformedValue(QVariant(depth)).toUInt(), index);
        EXPECT_EQ(BitsPerPixelTransformer::reverseTransformedValue(QVariant(index)).toUInt(), depth);
        // For a known depth the result is a bool: false for 4 and 8, true for 16 and 32.
        EXPECT_EQ(BitsPerPixelEnableQualityTransformer::transformedValue(QVariant(depth)), QVariant(depth >= 16));
    }
    // An int from a control maps as well.
    EXPECT_EQ(BitsPerPixelTransformer::reverseTransformedValue(QVariant(3)).toUInt(), 32u);
    // Unknown depths and other types come back as they are. The text "16" is not parsed and 16.5
    // is not cut to 16, and the second transformer returns the input itself here, not a bool.
    for (const QVariant& unchanged : {QVariant(24u), QVariant(2u), QVariant(QStringLiteral("16")), QVariant(16.5)}) {
        EXPECT_EQ(BitsPerPixelTransformer::transformedValue(unchanged), unchanged);
        EXPECT_EQ(BitsPerPixelEnableQualityTransformer::transformedValue(unchanged), unchanged);
    }
    // The valid indexes are 0 to 3, so 7 is returned unchanged and not clamped.
    EXPECT_EQ(BitsPerPixelTransformer::reverseTransformedValue(QVariant(7)), QVariant(7));
}

} // namespace
} // namespace displayqualitysettingstest
