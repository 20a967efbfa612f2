#include "ui/account/SystemState.h"

#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace systemstatetest {
namespace {

TEST(SystemState, IdleIsStrictlyLongerThanTheSetSecondsAndUnknownIdleTimeIsNotIdle)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    std::optional<double> seconds;
    rdgui::SystemStateWrapper wrapper(std::make_shared<rdgui::SystemStateLinux>([&] { return seconds; }));

    struct Case {
        std::optional<int32_t> setting; // none: the default of 300
        std::optional<double> seconds;
        bool idle;
    };
    for (const Case& c : {Case{{}, 299.9, false}, Case{{}, 300.0, false}, Case{{}, 300.001, true},
                          Case{60, 61.0, true}, Case{60, 60.0, false}, Case{{}, std::nullopt, false}}) {
        if (c.setting)
            settings->SetProperty(rdshared::UserSettingsKeys::BuddyTimeUntilIdle, rdhelper::PropertyValue(*c.setting),
                                  false, rdhelper::ChangedByUser);
        seconds = c.seconds;
        EXPECT_EQ(wrapper.isSystemIdle(), c.idle) << c.setting.value_or(300) << " " << c.seconds.value_or(-1);
    }

    bool idle = true;
    EXPECT_FALSE(rdgui::SystemState().IsSystemIdle(0, idle)) << "the base knows nothing";
    EXPECT_TRUE(idle) << "and leaves the answer alone";
    wrapper.setSystemState(std::make_shared<rdgui::SystemState>());
    seconds = 1e9;
    EXPECT_FALSE(wrapper.isSystemIdle());
    wrapper.setSystemState(nullptr);
    EXPECT_FALSE(wrapper.isSystemIdle());
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace systemstatetest
