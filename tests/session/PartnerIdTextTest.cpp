// The session length as the end of a session shows it: minutes and seconds, hours from one on.
#include "session/PartnerIdText.h"

#include <gtest/gtest.h>

namespace partneridtexttest {
namespace {

TEST(FormatSessionDuration, MinutesAndSecondsThenHours)
{
    EXPECT_EQ(rdclientbase::FormatSessionDuration(0), L"0:00");
    EXPECT_EQ(rdclientbase::FormatSessionDuration(61), L"1:01");
    EXPECT_EQ(rdclientbase::FormatSessionDuration(3599), L"59:59");
    EXPECT_EQ(rdclientbase::FormatSessionDuration(3600), L"1:00:00");
    EXPECT_EQ(rdclientbase::FormatSessionDuration(90061), L"25:01:01");
}

} // namespace
} // namespace partneridtexttest
