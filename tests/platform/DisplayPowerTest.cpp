#include "platform/DisplayPower.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

// Without a display there is nothing to wake: both steps say so and nothing else happens.
TEST(DisplayPower, WithoutADisplayNothingIsReached)
{
    const char* display = std::getenv("DISPLAY");
    const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
    setenv("DISPLAY", ":4711", 1);
    rdplatform::DisplayPower& power = rdplatform::DisplayPower::Current();
    EXPECT_FALSE(power.ReportUserActivity());
    EXPECT_FALSE(power.SwitchDisplayOn());
    saved ? setenv("DISPLAY", saved->c_str(), 1) : unsetenv("DISPLAY");
}
