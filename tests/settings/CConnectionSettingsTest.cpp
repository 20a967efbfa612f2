#include "settings/CConnectionSettings.h"

#include "core/ModuleType.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

namespace {

namespace K = rdshared::UserSettingsKeys;
using rdshared::CConnectionSettings;

struct Taken {
    int32_t windowMode;
    int32_t scalingMode;
    int32_t scalingPercent;
    bool operator==(const Taken&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Taken& t)
{
    return out << t.windowMode << "/" << t.scalingMode << "/" << t.scalingPercent;
}

class CConnectionSettingsTest : public testing::Test {
protected:
    void SetUp() override { rdhelper::SetModuleType(1); }
    void TearDown() override { rdshared::UserSettingsInstance.Reset(); }

    // The three fields taken from user settings that hold these values.
    static Taken From(int32_t windowMode, int32_t scalingMode, int32_t scalingPercent)
    {
        auto settings = std::make_shared<rdtest::TestUserSettings>();
        settings->SetValue(K::ClientWindow_Mode, windowMode, false, rdhelper::ChangedByUser);
        settings->SetValue(K::ClientScaling_Mode, scalingMode, false, rdhelper::ChangedByUser);
        settings->SetValue(K::ClientScaling_Percent, scalingPercent, false, rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
        const CConnectionSettings connection;
        return {connection.GetWindowMode(), connection.GetScalingMode(), connection.ScalingPercent};
    }
};

TEST_F(CConnectionSettingsTest, TakesOnlyAcceptedValuesFromTheUserSettings)
{
    EXPECT_EQ(From(1, 0, 0), (Taken{0, 0, 100}));
    EXPECT_EQ(From(2, 0, 0), (Taken{2, 0, 100}));
    EXPECT_EQ(From(-1, 0, 0), (Taken{0, 0, 100}));
    EXPECT_EQ(From(0, 5, 150), (Taken{0, 0, 100}));
    EXPECT_EQ(From(0, -1, 150), (Taken{0, 0, 100}));
    EXPECT_EQ(From(0, 1, 150), (Taken{0, 1, 100}));
    EXPECT_EQ(From(0, 2, 150), (Taken{0, 2, 100}));
    EXPECT_EQ(From(0, 3, 0), (Taken{0, 3, 100}));
    EXPECT_EQ(From(0, 3, -20), (Taken{0, 3, 100}));
    EXPECT_EQ(From(2, 3, 150), (Taken{2, 3, 150}));
}

TEST_F(CConnectionSettingsTest, DefaultsWithoutUserSettingsAndFreshDefaultsOfTheUserSettings)
{
    const CConnectionSettings none;
    EXPECT_EQ((Taken{none.GetWindowMode(), none.GetScalingMode(), none.ScalingPercent}), (Taken{0, 0, 100}));
    EXPECT_EQ(none.QualityPreset, 5);
    EXPECT_EQ(none.GetMonitor(), 0);
    EXPECT_EQ(none.ResolutionMode, 1);
    EXPECT_EQ(none.ResolutionWidth, 0);
    EXPECT_EQ(none.ResolutionHeight, 0);
    EXPECT_EQ(none.LoginOption, 0);
    EXPECT_EQ(none.BlackScreenMode, 0);

    // The user settings' own defaults (-1, -1, 0) are all refused.
    rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
    const CConnectionSettings fresh;
    EXPECT_EQ((Taken{fresh.GetWindowMode(), fresh.GetScalingMode(), fresh.ScalingPercent}), (Taken{0, 0, 100}));
}

TEST_F(CConnectionSettingsTest, QualityPresetMapsToTheSessionQualityMode)
{
    CConnectionSettings connection;
    const std::pair<int32_t, int32_t> cases[] = {{1, 0}, {2, 2}, {3, 1}, {4, 3}, {0, 4}, {5, 4}, {-1, 4}};
    for (const auto& [preset, mode] : cases) {
        connection.QualityPreset = preset;
        EXPECT_EQ(connection.GetQualityMode(), mode) << preset;
    }
}

} // namespace
