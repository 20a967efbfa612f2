#include "media/stats/AudioVideoQoSInfo.h"

#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

namespace {

using rdmultimedia::AudioVideoQoSInfo;

const rdhelper::ParticipantIdentifier kPartner(77, 5);

TEST(AudioVideoQoSInfoTest, StartsAsTheServiceExpects)
{
    AudioVideoQoSInfo info(kPartner);
    EXPECT_TRUE(info.IsConnectionValid());
    EXPECT_TRUE(info.active);
    EXPECT_FALSE(info.IsAcknowledged());
    EXPECT_EQ(info.GetFirstVideoSize().width, 640);
    EXPECT_EQ(info.GetSecondVideoSize().height, 480);
    EXPECT_EQ(info.frameHistory.GetWindow().GetCapacity(), 250);
    EXPECT_EQ(info.frameHistory.GetHistogram().GetUnit(), L"frames");
}

TEST(AudioVideoQoSInfoTest, TheWatchLogsOnceAnOutageBeginsAndOnceItEnds)
{
    rdtest::LogCapture log(0);
    rdplatform::ScopedManualClock clock(4294960000u); // the 32-bit milliseconds wrap during the test
    AudioVideoQoSInfo info(kPartner);
    info.OnAcknowledgement(7);
    clock.Advance(10000);
    info.CheckTimeout(8);
    EXPECT_TRUE(info.IsConnectionValid()) << "exactly 10 s is still valid";
    clock.Advance(1);
    info.CheckTimeout(9);
    info.CheckTimeout(10);
    EXPECT_FALSE(info.IsConnectionValid());
    EXPECT_EQ(info.GetSinceLastAckMs(), 10001u);

    info.OnAcknowledgement(5); // old: ignored, the connection stays invalid
    EXPECT_FALSE(info.IsConnectionValid());
    EXPECT_EQ(info.GetLastAckSequence(), 7u);
    info.OnAcknowledgement(11);
    info.OnAcknowledgement(12);
    EXPECT_TRUE(info.IsConnectionValid());

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "QoS: Invalid connection to [5,77] due to timeout, last ack 10001 ms"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "QoS: connection to [5,77] is back"), 1);
}

TEST(AudioVideoQoSInfoTest, NoTimeoutWithoutAnAcknowledgementOrWhileTheyAreSuspended)
{
    rdplatform::ScopedManualClock clock;
    AudioVideoQoSInfo never(kPartner);
    clock.Advance(60000);
    never.CheckTimeout(1);
    EXPECT_TRUE(never.IsConnectionValid());

    AudioVideoQoSInfo suspended(kPartner);
    suspended.OnAcknowledgement(1);
    suspended.SetAcksSuspended(true);
    clock.Advance(60000);
    suspended.CheckTimeout(2);
    EXPECT_TRUE(suspended.IsConnectionValid());
    // The next acknowledgement resumes the watch.
    suspended.SetAcksSuspended(false);
    suspended.OnAcknowledgement(3);
    clock.Advance(10001);
    suspended.CheckTimeout(4);
    EXPECT_FALSE(suspended.IsConnectionValid());
    suspended.RestartWatch();
    EXPECT_TRUE(suspended.IsConnectionValid());
    EXPECT_FALSE(suspended.IsAcknowledged());
}

} // namespace
