#include "media/CAudioVideoQoS.h"

#include "media/CameraHost.h"
#include "media/MultiMediaChannels.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CServerClientBase.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace caudiovideoqostest {
namespace {

using rdhelper::ParticipantIdentifier;
using rdmultimedia::CAudioVideoQoS;
using Quality = CAudioVideoQoS::MediaQuality;

const ParticipantIdentifier kAnn(11, 7);
const ParticipantIdentifier kBen(12, 7);

class Session : public rdshared::CServerClientBase {
public:
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }

    // A session whose side switched media on (the requested mask), all of it allowed.
    static std::shared_ptr<Session> Make(uint32_t requested = 3)
    {
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->MultiMediaChannels = std::make_shared<rdmultimedia::MultiMediaChannels>();
        params->MultiMediaChannels->SetRequestedChannels(requested, {});
        params->MultiMediaChannels->SetAllowedChannels(3);
        return std::make_shared<Session>(params);
    }
    rdmultimedia::MultiMediaChannels& Channels() { return *GetConnectParam()->MultiMediaChannels; }
};

Quality Receiving(bool enabled)
{
    Quality q;
    q.video = enabled;
    return q;
}

class CAudioVideoQoSTest : public ::testing::Test {
protected:
    // A receiver of the camera in the session: subscribed, enabled, and with frame 0 acknowledged
    // (which arms its time-out check).
    void Receiver(const ParticipantIdentifier& who)
    {
        SendUpTo(0);
        qos.SetReceiverSubscribed(session, who, true);
        qos.UpdateReceiver(session, who, Receiving(true));
        Acknowledge(who, 0);
    }
    bool Acknowledge(const ParticipantIdentifier& who, uint32_t frame, uint32_t divisor = 1)
    {
        return qos.ReportAcknowledgement(session, who, frame, divisor, bandwidth, frameSize);
    }
    void SendUpTo(uint32_t last, uint32_t size = 1000)
    {
        for (; sent <= last; ++sent)
            qos.ReportFrameSent(sent, clock.Now() * 1000, size);
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<Session> session = Session::Make();
    CAudioVideoQoS qos;
    uint32_t sent = 0;
    uint32_t bandwidth = 0, frameSize = 0;
};

TEST_F(CAudioVideoQoSTest, FacadesShareOneImplementationWhileAnyLives)
{
    {
        CAudioVideoQoS other;
        other.SetReceiverSubscribed(session, kAnn, true);
        EXPECT_EQ(qos.GetReceiverCount(), 1u);
    }
    EXPECT_EQ(qos.GetReceiverCount(), 1u);
    EXPECT_TRUE(CAudioVideoQoS::HasImplementation());
}

TEST(CAudioVideoQoSLifetimeTest, TheNextFacadeAfterTheLastStartsEmpty)
{
    // Sessions' channel maps hold facades too; none lives here.
    {
        CAudioVideoQoS first;
        first.SetReceiverSubscribed({}, kAnn, true);
    }
    EXPECT_FALSE(CAudioVideoQoS::HasImplementation());
    CAudioVideoQoS fresh;
    EXPECT_EQ(fresh.GetReceiverCount(), 0u);
    EXPECT_FALSE(fresh.MustDropFrames());
    EXPECT_EQ(fresh.GetMaxFrameRate(), 26u);
    uint32_t w = 0, h = 0;
    fresh.GetRequestedSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(640u, 480u));
    fresh.GetSizeLimit(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(640u, 480u));
}

TEST_F(CAudioVideoQoSTest, TheSlowestReceiversLagSetsTheFrameRate)
{
    Receiver(kAnn);
    Receiver(kBen);
    const std::vector<std::pair<uint32_t, uint32_t>> lags{{0, 26}, {4, 26}, {5, 12}, {6, 12}, {7, 6}, {10, 6}, {11, 2}, {40, 2}};
    for (const auto& [lag, rate] : lags) {
        SendUpTo(lag);
        Acknowledge(kBen, sent - 1);
        EXPECT_EQ(qos.GetMaxFrameRate(), rate) << lag;
    }
    // Left out of the send-ahead: a participant that waits, then one whose session carries no video.
    EXPECT_FALSE(qos.IsAnyParticipantIgnored());
    qos.IgnoreParticipant(kAnn, true);
    EXPECT_TRUE(qos.IsAnyParticipantIgnored());
    EXPECT_EQ(qos.GetMaxFrameRate(), 26u);
    qos.IgnoreParticipant(kAnn, false);
    Acknowledge(kAnn, 0);
    EXPECT_EQ(qos.GetMaxFrameRate(), 2u);
    session->Channels().SetRequestedChannels(1, {});
    EXPECT_EQ(qos.GetMaxFrameRate(), 26u);

    const ParticipantIdentifier stranger(99, 1);
    qos.IgnoreParticipant(stranger, true);
    EXPECT_FALSE(qos.GetReceiver(stranger));
}

TEST_F(CAudioVideoQoSTest, ASilentReceiverLosesItsConnectionAndIsTriedAgain)
{
    rdtest::LogCapture log;
    Receiver(kAnn);
    SendUpTo(3);
    clock.Advance(10000);
    SendUpTo(4);
    EXPECT_TRUE(qos.GetReceiver(kAnn)->connectionValid);
    clock.Advance(1);
    SendUpTo(5);
    EXPECT_FALSE(qos.GetReceiver(kAnn)->connectionValid);
    EXPECT_TRUE(qos.MustDropFrames());
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("QoS: Invalid connection to [7,11] due to timeout, last ack 10001 ms") != std::string::npos;
    }));

    // While nothing is sent nothing is acknowledged: after as long again the next picture goes out.
    clock.Advance(9999);
    EXPECT_TRUE(qos.MustDropFrames());
    clock.Advance(1);
    EXPECT_FALSE(qos.MustDropFrames());
    SendUpTo(6);
    EXPECT_TRUE(qos.GetReceiver(kAnn)->connectionValid);
    // An acknowledgement makes it valid at once, and a reset does.
    clock.Advance(10001);
    SendUpTo(7);
    EXPECT_FALSE(qos.GetReceiver(kAnn)->connectionValid);
    EXPECT_FALSE(Acknowledge(kAnn, 7));
    EXPECT_TRUE(qos.GetReceiver(kAnn)->connectionValid);
    // The participant's record reports the outage once and its end once.
    const auto count = [&](const std::string& text) {
        const auto all = log.Lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count("QoS: Invalid connection to [7,11]"), 1);
    EXPECT_EQ(count("QoS: connection to [7,11] is back"), 1);
    clock.Advance(10001);
    SendUpTo(8);
    qos.ResetReceivers();
    EXPECT_TRUE(qos.GetReceiver(kAnn)->connectionValid);
    EXPECT_FALSE(qos.GetReceiver(kAnn)->timeoutArmed);
}

// A receiver gone silent paces nobody: neither while its connection is invalid nor once it is
// tried again, until it acknowledges a frame. Its old lag would hold every other receiver at the
// least rate for half of the time.
TEST_F(CAudioVideoQoSTest, ASilentReceiverTriedAgainDoesNotPaceTheOthers)
{
    Receiver(kAnn);
    Receiver(kBen);
    std::vector<uint32_t> rates;
    for (int step = 0; step < 30; ++step) {
        clock.Advance(1000);
        SendUpTo(sent + 1);
        Acknowledge(kAnn, sent - 1);
        if (rates.empty() || rates.back() != qos.GetMaxFrameRate())
            rates.push_back(qos.GetMaxFrameRate());
    }
    // Two frames a second: Ben lags further and further until his connection goes after 10 s, and
    // is tried again 10 s later.
    EXPECT_EQ(rates, (std::vector<uint32_t>{26, 12, 6, 2, 26}));
    EXPECT_TRUE(qos.GetReceiver(kBen)->connectionValid) << "tried again";

    // Once he answers, his lag counts again.
    Acknowledge(kBen, sent - 6);
    EXPECT_EQ(qos.GetMaxFrameRate(), 12u);
}

TEST_F(CAudioVideoQoSTest, AcknowledgementsOfFramesNeverSentAreDropped)
{
    EXPECT_FALSE(Acknowledge(kAnn, 0)) << "nothing sent yet";
    SendUpTo(150);
    for (uint32_t frame : {151u, 1000u, 50u, UINT32_MAX})
        EXPECT_FALSE(Acknowledge(kAnn, frame)) << frame;
    EXPECT_FALSE(qos.GetReceiver(kAnn)) << "no record for them";
    // Nor for a sent frame's: partners naming whomever they like would fill the table, and
    // only a receiver of the camera has a pace to set.
    EXPECT_FALSE(Acknowledge(kAnn, 150));
    EXPECT_FALSE(qos.GetReceiver(kAnn)) << "no record from an acknowledgement";
    qos.SetReceiverSubscribed(session, kAnn, true);
    Acknowledge(kAnn, 150);
    EXPECT_EQ(qos.GetReceiver(kAnn)->lastAcknowledged, 150u);
}

// Two small frames back after 20 and 30 ms give the base of 25 ms; three of 8000 bytes back
// after 65, 75 and 85 ms took 150 ms beyond it: 24 000 bytes in 150 ms.
TEST_F(CAudioVideoQoSTest, TheLargeFramesDelayBeyondTheQuickestOnesGivesTheBandwidth)
{
    for (const ParticipantIdentifier& who : {kAnn, kBen}) {
        qos.SetReceiverSubscribed(session, who, true);
        qos.UpdateReceiver(session, who, Receiving(true));
    }
    const uint32_t sizes[] = {1000, 1200, 8000, 8000, 100, 100, 100, 100, 100, 8000};
    for (const uint32_t size : sizes)
        qos.ReportFrameSent(sent++, clock.Now() * 1000, size);
    const std::pair<uint32_t, uint32_t> acks[] = {{0, 20}, {1, 30}, {2, 65}, {3, 75}, {9, 85}};
    uint32_t at = 0;
    for (const auto& [frame, roundTrip] : acks) {
        clock.Advance(roundTrip - at);
        at = roundTrip;
        EXPECT_EQ(Acknowledge(kAnn, frame, 10), frame == 9) << frame;
    }
    EXPECT_EQ(bandwidth, 160000u);
    EXPECT_EQ(frameSize, 9100u);

    // Ben's frames come back 100 ms later, his large ones spread wider: base 190 ms, 95 + 105 +
    // 115 ms beyond it. The lowest bandwidth and the largest frame size go out.
    clock.Advance(100);
    at = 0;
    for (const auto& [frame, offset] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 10}, {2, 100}, {3, 110}, {9, 120}}) {
        clock.Advance(offset - at);
        at = offset;
        EXPECT_EQ(Acknowledge(kBen, frame, 10), frame == 9) << frame;
    }
    EXPECT_EQ(qos.GetReceiver(kBen)->bandwidth, uint32_t(24000ull * 1000000 / 315000));
    EXPECT_EQ(qos.GetReceiver(kAnn)->bandwidth, 160000u);
    EXPECT_EQ(bandwidth, uint32_t(24000ull * 1000000 / 315000));
    EXPECT_EQ(frameSize, 9100u);

    // Whoever does not receive the camera holds it back no more, whatever their estimate.
    qos.UpdateReceiver(session, kBen, Receiving(false));
    for (uint32_t frame = 10; frame < 20; ++frame)
        qos.ReportFrameSent(sent++, clock.Now() * 1000, frame == 19 ? 8000 : 100);
    clock.Advance(50);
    EXPECT_TRUE(Acknowledge(kAnn, 19, 10));
    EXPECT_EQ(bandwidth, qos.GetReceiver(kAnn)->bandwidth);
    EXPECT_GT(bandwidth, uint32_t(24000ull * 1000000 / 315000));
}

// Frame n renews the estimate when n mod (100 / r) = 100 / r - 1, r the reports per 100 frames.
TEST_F(CAudioVideoQoSTest, TheEstimateIsRenewedAtTheLastFrameOfEachReportPeriod)
{
    struct Row {
        uint32_t divisor;
        std::vector<uint32_t> renewing;
    };
    std::vector<uint32_t> everyFrame;
    for (uint32_t n = 1; n < 150; ++n)
        everyFrame.push_back(n);
    // r = 0 counts as 1 and r above 100 as 100, which renews from the second frame on.
    const Row rows[] = {{2, {49, 99, 149}},
                        {10, {9, 19, 29, 39, 49, 59, 69, 79, 89, 99, 109, 119, 129, 139, 149}},
                        {0, {99}},
                        {1000, everyFrame}};
    int32_t who = 20;
    for (const Row& row : rows) {
        const ParticipantIdentifier receiver(who++, 7);
        qos.SetReceiverSubscribed(session, receiver, true);
        std::vector<uint32_t> renewing;
        for (uint32_t n = 0; n < 150; ++n) {
            // Odd frames are large and come back 40 ms later than the small even ones.
            qos.ReportFrameSent(n, clock.Now() * 1000, n % 2 ? 9000 : 500);
            clock.Advance(n % 2 ? 50 : 10);
            if (qos.ReportAcknowledgement(session, receiver, n, row.divisor, bandwidth, frameSize))
                renewing.push_back(n);
            clock.Advance(n % 2 ? 0 : 40);
        }
        EXPECT_EQ(renewing, row.renewing) << row.divisor;
    }
}

// A partner that acknowledges one frame again and again has received its bytes once: repeats
// would stretch its round trip and make its bandwidth whatever it likes.
TEST_F(CAudioVideoQoSTest, RepeatedAcknowledgementsOfAFrameDoNotCountTowardsTheBandwidth)
{
    qos.SetReceiverSubscribed(session, kAnn, true);
    for (const uint32_t size : {1000u, 1000u, 8000u, 8000u, 8000u, 8000u, 8000u, 8000u, 8000u, 8000u})
        qos.ReportFrameSent(sent++, clock.Now() * 1000, size);
    for (uint32_t frame = 0; frame < 10; ++frame) {
        clock.Advance(frame < 2 ? 10 : 20);
        EXPECT_EQ(Acknowledge(kAnn, frame, 10), frame == 9) << frame;
        clock.Advance(500);
        EXPECT_FALSE(Acknowledge(kAnn, frame, 10)) << "again " << frame;
    }
    // First round trips 10, 520, then every 520 ms more up to 4680 ms: base 265 ms, 64 000
    // bytes in 22 880 - 8 x 265 = 20 760 ms. Repeats taken as round trips would give others.
    EXPECT_EQ(qos.GetReceiver(kAnn)->bandwidth, 64000u * 1000 / 20760);
    EXPECT_EQ(qos.GetReceiver(kAnn)->averageFrameSize, 9000u);
    EXPECT_EQ(qos.GetReceiver(kAnn)->lastAcknowledged, 9u);
}

TEST_F(CAudioVideoQoSTest, ReceiverReportsSetTheSizesAndTheSessionsAllowedVideo)
{
    auto quiet = Session::Make(0); // switched nothing on: not evaluated
    Quality ann = Receiving(true);
    ann.fifth = 320, ann.sixth = 240, ann.third = 0, ann.fourth = 0;
    Quality ben = Receiving(true);
    ben.fifth = 640, ben.sixth = 480, ben.third = 352, ben.fourth = 288;
    session->Channels().SetAllowedChannels(1);
    EXPECT_TRUE(qos.UpdateReceiver(session, kAnn, ann));
    EXPECT_EQ(session->Channels().GetAllowedChannels(), 2u) << "video allowed, the audio bit cleared";
    EXPECT_TRUE(qos.UpdateReceiver(session, kBen, ben));
    EXPECT_FALSE(qos.UpdateReceiver(session, kBen, ben));
    uint32_t w = 0, h = 0;
    qos.GetRequestedSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(320u, 240u));
    qos.GetSizeLimit(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(352u, 288u));

    EXPECT_TRUE(qos.UpdateReceiver(session, kAnn, Receiving(false)));
    EXPECT_EQ(session->Channels().GetAllowedChannels(), 2u) << "Ben still receives";
    EXPECT_TRUE(qos.UpdateReceiver(session, kBen, Receiving(false)));
    EXPECT_EQ(session->Channels().GetAllowedChannels(), 0u);
    qos.GetRequestedSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(640u, 480u));

    const ParticipantIdentifier carl(13, 7);
    quiet->Channels().SetAllowedChannels(3);
    EXPECT_FALSE(qos.UpdateReceiver(quiet, carl, Receiving(true)));
    EXPECT_EQ(quiet->Channels().GetAllowedChannels(), 3u);
}

TEST_F(CAudioVideoQoSTest, EnablingASessionsReceiversTakesOnlyItsSubscribedOnes)
{
    auto other = Session::Make();
    qos.SetReceiverSubscribed(session, kAnn, true);
    qos.SetReceiverSubscribed(session, kBen, false);
    const ParticipantIdentifier carl(13, 7);
    qos.SetReceiverSubscribed(other, carl, true);
    qos.SetSessionReceiversEnabled(session, true);
    EXPECT_TRUE(qos.GetReceiver(kAnn)->enabled);
    EXPECT_FALSE(qos.GetReceiver(kBen)->enabled);
    EXPECT_FALSE(qos.GetReceiver(carl)->enabled);
}

TEST_F(CAudioVideoQoSTest, AParticipantLeavingTheMeetingTakesItsRecord)
{
    qos.SetReceiverSubscribed(session, kAnn, true);
    qos.SetReceiverSubscribed(session, kBen, true);
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetInt64(rdshared::EventParam::ParticipantID, static_cast<int64_t>(kAnn.ToUInt64()));
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, properties);
    EXPECT_FALSE(qos.GetReceiver(kAnn));
    EXPECT_TRUE(qos.GetReceiver(kBen));
}

// Records are process-wide by participant: another session's partner or router naming the same
// identifier neither takes over the record nor removes it.
TEST_F(CAudioVideoQoSTest, AnotherSessionNamingTheSameParticipantLeavesItsRecordAlone)
{
    session->GetConnectParam()->SessionID = 41;
    auto other = Session::Make();
    other->GetConnectParam()->SessionID = 42;
    Receiver(kAnn);
    session->Channels().SetAllowedChannels(3);

    EXPECT_FALSE(qos.UpdateReceiver(other, kAnn, Receiving(false)));
    qos.SetReceiverSubscribed(other, kAnn, false);
    EXPECT_FALSE(qos.ReportAcknowledgement(other, kAnn, 0, 1, bandwidth, frameSize));
    ASSERT_TRUE(qos.GetReceiver(kAnn));
    EXPECT_TRUE(qos.GetReceiver(kAnn)->enabled);
    EXPECT_TRUE(qos.GetReceiver(kAnn)->subscribed);
    EXPECT_EQ(session->Channels().GetAllowedChannels() & CAudioVideoQoS::kVideoChannel, CAudioVideoQoS::kVideoChannel);

    const auto removal = [](uint32_t sessionId) {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt(rdshared::EventParam::SessionID, static_cast<int32_t>(sessionId));
        properties->SetInt64(rdshared::EventParam::ParticipantID, static_cast<int64_t>(kAnn.ToUInt64()));
        rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, properties);
    };
    removal(42);
    EXPECT_TRUE(qos.GetReceiver(kAnn));
    removal(41);
    EXPECT_FALSE(qos.GetReceiver(kAnn));

    // Once its session has gone, a record may serve the participant in another.
    Receiver(kBen);
    session.reset();
    qos.SetReceiverSubscribed(other, kBen, false);
    EXPECT_FALSE(qos.GetReceiver(kBen)->subscribed);
}

TEST_F(CAudioVideoQoSTest, PartnersCannotMakeRecordsWithoutBound)
{
    for (uint32_t i = 0; i < CAudioVideoQoS::kMaxReceivers + 10; ++i)
        qos.SetReceiverSubscribed(session, ParticipantIdentifier(i + 1, 3), true);
    EXPECT_EQ(qos.GetReceiverCount(), CAudioVideoQoS::kMaxReceivers);
    const auto next = Session::Make();
    qos.SetReceiverSubscribed(next, kAnn, true);
    EXPECT_FALSE(qos.GetReceiver(kAnn)) << "full while the session runs";

    // Ended sessions leave their records behind: they make room for the receivers of the next.
    session.reset();
    qos.SetReceiverSubscribed(next, kAnn, true);
    ASSERT_TRUE(qos.GetReceiver(kAnn));
    EXPECT_TRUE(qos.GetReceiver(kAnn)->subscribed);
    EXPECT_EQ(qos.GetReceiverCount(), 1u);
}

// The program's camera stamps its frames on the clock the acknowledgements are read on, and a
// frame stamped later than its acknowledgement has no round trip: one on a clock ahead (the
// time of day) would make every round trip wrap around and the bandwidth come out near zero.
TEST_F(CAudioVideoQoSTest, RoundTripsAreReadingsOfOneClock)
{
    const auto host = rdmultimedia::MakeProcessCameraHost();
    rdmultimedia::ICameraQoS& camera = host->QoS();
    const ParticipantIdentifier carl(31, 7);
    qos.SetReceiverSubscribed(session, carl, true);
    qos.UpdateReceiver(session, carl, Receiving(true));
    const uint32_t sizes[] = {1000, 1200, 8000, 8000, 100, 100, 100, 100, 100, 8000};
    for (const uint32_t size : sizes)
        camera.ReportFrameSent(sent++, host->MicrosecondsNow(), size);
    int measured = 0, largest = 0;
    uint32_t at = 0;
    for (const auto& [frame, roundTrip] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 20}, {1, 30}, {2, 65}, {3, 75}, {9, 85}}) {
        clock.Advance(roundTrip - at);
        at = roundTrip;
        EXPECT_EQ(camera.ReportAcknowledgement(session, carl, frame, 10, measured, largest), frame == 9) << frame;
    }
    EXPECT_EQ(measured, 160000);
    EXPECT_EQ(largest, 9100);

    // Frames stamped an hour ahead: acknowledged, but neither a round trip nor an estimate.
    for (uint32_t frame = 10; frame < 20; ++frame)
        qos.ReportFrameSent(sent++, (clock.Now() + 3600000) * 1000, frame % 2 ? 8000 : 100);
    for (uint32_t frame = 10; frame < 20; ++frame) {
        clock.Advance(10);
        EXPECT_FALSE(Acknowledge(carl, frame, 10)) << frame;
    }
    EXPECT_EQ(qos.GetReceiver(carl)->lastAcknowledged, 19u);
    EXPECT_EQ(qos.GetReceiver(carl)->bandwidth, 160000u);
}

} // namespace
} // namespace caudiovideoqostest
