#include "platform/LocalTimeZone.h"

#include "support/ScratchFolder.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using rdplatform::TimeZoneAt;
using rdplatform::TimeZoneIdentifier;

TEST(LocalTimeZoneTest, IdentifierFromTheZoneVariable)
{
    rdtest::ScratchFolder zones;
    std::filesystem::create_directories(zones.Path() / "Area");
    std::ofstream(zones.Path() / "Area" / "City") << "not read";

    const std::pair<std::string, std::string> cases[] = {
        {"Area/City", "Area/City"},
        {":Area/City", "Area/City"},
        {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
        {":/opt/zones/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"/etc/somewhere", ""},
        {"Area/Nowhere", ""},
        {"CET-1CEST,M3.5.0,M10.5.0/3", ""},
        {"", "UTC"},
    };
    for (const auto& [tz, identifier] : cases) {
        rdtest::ScopedTimeZone zone(tz, zones.Path().string());
        EXPECT_EQ(TimeZoneIdentifier(), identifier) << tz;
    }
}

TEST(LocalTimeZoneTest, AbbreviationAndDaylightSavingAtAMoment)
{
    rdtest::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2021-01-15 12:00 and 2021-07-15 12:00 UTC.
    const rdplatform::LocalTimeZoneState winter = TimeZoneAt(1610712000);
    const rdplatform::LocalTimeZoneState summer = TimeZoneAt(1626350400);
    EXPECT_EQ(winter.abbreviation, "CET");
    EXPECT_FALSE(winter.daylightSaving);
    EXPECT_EQ(summer.abbreviation, "CEST");
    EXPECT_TRUE(summer.daylightSaving);
}
