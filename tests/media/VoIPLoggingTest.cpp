/*
 * Checks how the log level and the user settings steer voice logging, and how version numbers and
 * participants become log text. The functions under test take no level or settings argument, so
 * the tests change that shared state through helper objects first and then ask.
 */
#include "media/voip/VoIPLogging.h"

#include "ScopedUserSettings.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

namespace K = rdshared::UserSettingsKeys;

TEST(VoIPLoggingTest, TheIntervalAndTheVerboseSwitchFollowTheLogLevel)
{
    struct Case {
        int level;
        uint32_t interval;
        bool verbose;
    };
    // Levels 70 and 71 lie on either side of the switch: at 70 verbose logging is on and the
    // interval is 60000, at 71 it is off and the interval is 600000.
    for (const Case& c : {Case{0, 10000, true}, Case{50, 60000, true}, Case{70, 60000, true}, Case{71, 600000, false},
                          Case{100, 600000, false}}) {
        rdtest::LogCapture log(c.level);
        EXPECT_EQ(rdmultimedia::GetVoIPStatisticsLogInterval(), c.interval) << c.level;
        EXPECT_EQ(rdmultimedia::IsVoIPVerboseLogging(), c.verbose) << c.level;
    }
}

TEST(VoIPLoggingTest, PrefixesSwitchesAndNames)
{
    EXPECT_STREQ(rdmultimedia::VoIPVersionLogPrefix(2), L"V3");
    EXPECT_STREQ(rdmultimedia::VoIPVersionLogPrefix(1), L"V1");
    EXPECT_STREQ(rdmultimedia::VoIPVersionLogPrefix(0), L"(Unknown)");
    EXPECT_STREQ(rdmultimedia::VoIPVersionLogPrefix(3), L"");

    rdtest::ScopedUserSettings settings;
    for (int32_t mode : {0, 1, 2, 3, 4, 5}) {
        settings.Set(K::MultiMedia_AudioJitterLoggingMode, mode);
        // Modes 0 and 4 mean off, but 5 means on again, so the check cannot be a plain range.
        EXPECT_EQ(rdmultimedia::IsJitterLoggingEnabled(), mode != 0 && mode != 4) << mode;
    }
    EXPECT_FALSE(rdmultimedia::IsJitterBufferBehaviourLoggingEnabled());
    settings.Set(K::MultiMedia_AudioJBBehaviourLogging, true);
    EXPECT_TRUE(rdmultimedia::IsJitterBufferBehaviourLoggingEnabled());

    const rdhelper::ParticipantIdentifier participant(7, 2);
    EXPECT_EQ(rdmultimedia::ParticipantIdentifierLogText(participant), L"7:2");
    // No session of that number: the identifier alone, without quotes.
    EXPECT_EQ(rdmultimedia::VoIPParticipantLogName(12345, participant), L"7:2");
}

} // namespace
