// The inactivity time from the user setting, held in its bounds and written back, and the
// count-down of every time: the step at or above it, none outside the table.
#include "gui/client/InactiveTimeLimits.h"

#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

namespace inactivetimelimitstest {
namespace {

namespace K = rdshared::UserSettingsKeys;

TEST(InactiveTimeLimits, TheSettingIsHeldBetweenThirtyAndFourHundredEightyMinutesAndStoredBack)
{
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    struct Case {
        int32_t stored;
        int returned;
    };
    for (const Case c : {Case{10, 30}, Case{1, 30}, Case{600, 480}, Case{481, 480}, Case{0, 0}, Case{30, 30},
                         Case{45, 45}, Case{480, 480}, Case{-5, -5}}) {
        settings->SetValue(K::InactiveTime, c.stored, true, rdhelper::ChangedByLogic);
        EXPECT_EQ(rdgui::GetInactiveTime(), c.returned) << c.stored;
        EXPECT_EQ(settings->GetInt(K::InactiveTime), c.returned) << c.stored;
    }
    rdshared::UserSettingsInstance.Reset();
    EXPECT_EQ(rdgui::GetInactiveTime(), 0) << "no settings: no time-out";
}

TEST(InactiveTimeLimits, EveryTimeGetsTheCountDownOfTheStepAtOrAboveIt)
{
    struct Case {
        int minutes;
        std::size_t index;
        int seconds;
    };
    for (const Case c : {Case{0, 0, 0}, Case{1, 1, 60}, Case{30, 1, 60}, Case{31, 2, 120}, Case{45, 2, 120},
                         Case{60, 2, 120}, Case{61, 3, 240}, Case{180, 4, 360}, Case{421, 9, 960},
                         Case{480, 9, 960}, Case{481, rdgui::kInactiveTimeSteps, 0},
                         Case{-1, rdgui::kInactiveTimeSteps, 0}}) {
        EXPECT_EQ(rdgui::FindInactiveTimeIndex(c.minutes), c.index) << c.minutes;
        EXPECT_EQ(rdgui::GetInactiveTimeWarning(c.minutes), c.seconds) << c.minutes;
    }
}

} // namespace
} // namespace inactivetimelimitstest
