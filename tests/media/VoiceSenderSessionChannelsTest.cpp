/*
 * Tests how a session's manager hangs its branch on the version-1 and version-3 voice format
 * channels and takes it off again. Participant and stream-subscription events decide which version
 * has a listener, and the outcome shows in the on/off histories v1Activity and v3Activity. Much of
 * this happens on the manager's strand, so the tests poll with Eventually or read state through
 * OnStrand. Where a test must show that nothing was sent, it first lets the socket pair run idle,
 * as the check could otherwise pass too early.
 */
#include "media/voip/VoiceSenderSessionFormatChannelManager.h"

#include "core/BCommand.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"
#include "media/voip/VoIPV1BCommandSender.h"
#include "media/voip/VoIPV3BCommandSender.h"
#include "media/voip/VoiceSenderFormatChannel.h"
#include "media/voip/VoiceSenderSession.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/EventType.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPair.h"
#include "VoiceSenderRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace voicesessionchannelstest {

using namespace rdmultimedia;
using rdhelper::BCommand;
using rdtest::PseudoSocketPair;
using rdtest::kControlStream;
using rdtest::kDataStream;

// GoogleTest builds a new fixture for each test, so the histories start empty and a test may
// compare a whole history instead of its last entry.
class VoiceSenderSessionChannels : public ::testing::Test, public rdtest::VoiceSenderRig {};

TEST_F(VoiceSenderSessionChannels, TheVersionOneSenderComesAtOnceTheVersionThreeSenderWithBothStreams)
{
    const auto manager = MakeManager(PseudoSocketPair::A);
    // Version 1 is announced during Init: its sender exists after the strand's first turn.
    EXPECT_TRUE(OnStrand(manager, [](const auto& channels) {
        // A dynamic_cast of a null pointer gives null, so a missing sender fails here just as one
        // of the wrong type does.
        return dynamic_cast<VoIPV1BCommandSender*>(channels.at(VoIP_V1).GetSender().get()) != nullptr;
    }));
    EXPECT_TRUE(rdtest::Eventually([&] { return HasSender(manager, VoIP_V3); }));
    EXPECT_TRUE(pair.OwnsStream(PseudoSocketPair::A, kControlStream));
    EXPECT_TRUE(pair.OwnsStream(PseudoSocketPair::A, kDataStream));
    // One session-format channel per version, and a channel per session.
    EXPECT_EQ(OnStrand(manager, [](const auto& channels) { return channels.size(); }), 2u);
    manager->Terminate();
    // The stream is given back some time after Terminate returns, hence the polling.
    EXPECT_TRUE(rdtest::Eventually([&] { return !pair.OwnsStream(PseudoSocketPair::A, kDataStream); }));
}

TEST_F(VoiceSenderSessionChannels, WithoutVersionThreeStreamsAnObserverWaitsAndOnlyVersionOneIsBuilt)
{
    // Set before the manager is made, because the manager registers its streams without being
    // asked; a later change could miss the registration.
    pair.SetRegistration(PseudoSocketPair::A, PseudoSocketPair::Registration::TimeOut);
    const auto manager = MakeManager(PseudoSocketPair::A);
    std::atomic<int> heard{0};
    manager->ConnectSentCommandsObserver([&](const BCommand&) { ++heard; });
    // Without this wait the missing version-3 sender would prove nothing: it comes late even when
    // registration succeeds, as the test above has to poll for it.
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(HasSender(manager, VoIP_V1));
    EXPECT_FALSE(HasSender(manager, VoIP_V3));
    EXPECT_EQ(heard.load(), 0);
    EXPECT_TRUE(v3Activity->Values().empty());
    manager->Terminate();
}

TEST_F(VoiceSenderSessionChannels, UsageAndObserversHangTheBranchesOnTheFormatChannels)
{
    const auto manager = MakeManager(PseudoSocketPair::A);
    ASSERT_TRUE(rdtest::Eventually([&] { return HasSender(manager, VoIP_V3); }));
    AnnounceStreams();

    // B joins: a version-1 listener until it takes the V3 streams.
    ParticipantAdded(PseudoSocketPair::A, PseudoSocketPair::B);
    // The whole history is compared, so a needless off and on in between would fail too.
    EXPECT_TRUE(rdtest::Eventually([&] { return v1Activity->Values() == std::vector<bool>{true}; }));
    // Taking the control stream ends B's time as a version-1 listener, yet version 3 starts only
    // with the data stream. Between the two subscriptions B counts for neither: v1 reads {true,
    // false} while v3 is still empty.
    Subscribe(kControlStream, true);
    EXPECT_TRUE(rdtest::Eventually([&] { return v1Activity->Values() == std::vector<bool>{true, false}; }));
    EXPECT_TRUE(v3Activity->Values().empty()) << "the control stream alone is no V3 listener";
    Subscribe(kDataStream, true);
    EXPECT_TRUE(rdtest::Eventually([&] { return v3Activity->Values() == std::vector<bool>{true}; }));
    // The new subscriber gets the init command on the control stream.
    EXPECT_TRUE(rdtest::Eventually([&] { return !ReceivedByB(84).empty(); }));

    // An observer keeps the branch on when the subscriber leaves; its disconnection takes it off.
    std::vector<uint8_t> heard;
    // The observer may append while this thread is polling, so both sides take the lock around the
    // vector.
    std::mutex heardLock;
    manager->ConnectSentCommandsObserver([&](const BCommand& command) {
        std::lock_guard lock(heardLock);
        heard.push_back(command.GetType());
    });
    // The branch is already on for B at this point; a newly connected observer still gets an init
    // command of its own.
    EXPECT_TRUE(rdtest::Eventually([&] {
        std::lock_guard lock(heardLock);
        return heard == std::vector<uint8_t>{84};
    }));
    Subscribe(kDataStream, false);
    manager->DisconnectSentCommandsObserver();
    EXPECT_TRUE(rdtest::Eventually([&] { return v3Activity->Values() == std::vector<bool>{true, false}; }));
    manager->Terminate();
}

TEST_F(VoiceSenderSessionChannels, NothingIsSentToASessionWithoutSubscribers)
{
    const auto manager = MakeManager(PseudoSocketPair::A);
    ASSERT_TRUE(rdtest::Eventually([&] { return HasSender(manager, VoIP_V3); }));
    VoiceSenderSession record;
    record.Init(int(pair[PseudoSocketPair::A].sessionId), manager, L"VoIP: Sender: ");
    // With transmission on, the lack of a listener is left as the reason why no packet goes out.
    record.SetTransmission(true);
    // Each channel gets 20 frames of 320 samples at 16000 Hz, which is 20 ms a frame and 400 ms in
    // all. The level rises from 0 to 1900, so all but the first frame carry something other than
    // silence.
    for (int i = 0; i < 20; ++i)
        for (const auto& channel : {v3, v1}) {
            auto frame = AudioFrameMonoPCMInt16::Create(16000, 320);
            std::fill(frame->SampleData(), frame->SampleData() + 320, int16_t(i * 100));
            frame->SetFrameState(1);
            channel->GetInput()->Process(frame);
        }
    // An empty task whose result is waited for: what was queued on the strand before it has run by
    // then. It comes before the wait on the pair because strand work may itself send packets.
    OnStrand(manager, [](const auto&) { return 0; });
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(pair.PacketsSent(PseudoSocketPair::A), 0u);
    EXPECT_TRUE(v1Activity->Values().empty());
    EXPECT_TRUE(v3Activity->Values().empty());
    record.Terminate();
}

TEST_F(VoiceSenderSessionChannels, TwoSessionsHaveABranchEachAndAnEndedSessionLeavesTheFormatChannel)
{
    const auto a = MakeManager(PseudoSocketPair::A);
    const auto b = MakeManager(PseudoSocketPair::B);
    ParticipantAdded(PseudoSocketPair::A, PseudoSocketPair::B);
    ParticipantAdded(PseudoSocketPair::B, PseudoSocketPair::A);
    EXPECT_TRUE(rdtest::Eventually([&] {
        return OnStrand(a, [](const auto& c) { return c.at(VoIP_V1).IsActive(); }) &&
               OnStrand(b, [](const auto& c) { return c.at(VoIP_V1).IsActive(); });
    }));
    // Two branches are on but the history holds a single true: the shared channel reports its
    // first branch coming on, not each one.
    EXPECT_EQ(v1Activity->Values(), std::vector<bool>{true});
    a->Terminate();
    // Asked once without polling, so a's branch must be off by the strand's next turn after
    // Terminate. The test's own pointer keeps the ended manager alive for the question.
    EXPECT_FALSE(OnStrand(a, [](const auto& c) { return c.at(VoIP_V1).IsActive(); }));
    EXPECT_EQ(v1Activity->Values(), std::vector<bool>{true}) << "B's branch keeps the encoder on";
    b->Terminate();
    EXPECT_TRUE(rdtest::Eventually([&] { return v1Activity->Values() == std::vector<bool>{true, false}; }));
}

TEST_F(VoiceSenderSessionChannels, ObserverCallsAfterTheSessionEndedLeaveTheBranchOff)
{
    const auto manager = MakeManager(PseudoSocketPair::A);
    ASSERT_TRUE(rdtest::Eventually([&] { return HasSender(manager, VoIP_V3); }));
    AnnounceStreams();
    ParticipantAdded(PseudoSocketPair::A, PseudoSocketPair::B);
    Subscribe(kControlStream, true);
    Subscribe(kDataStream, true);
    ASSERT_TRUE(rdtest::Eventually([&] { return v3Activity->Values() == std::vector<bool>{true}; }));
    // With this the session ends while it has both a subscriber and an observer, two separate
    // reasons for the branch to be on.
    manager->ConnectSentCommandsObserver([](const BCommand&) {});
    manager->Terminate();
    ASSERT_TRUE(rdtest::Eventually([&] { return v3Activity->Values() == std::vector<bool>{true, false}; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    // Taken once the pair is idle, so that packets still under way from the live session are not
    // counted as sent after its end.
    const uint64_t sentBefore = pair.PacketsSent(PseudoSocketPair::A);

    // The session record's observer calls may still arrive after the end, in either order.
    manager->DisconnectSentCommandsObserver();
    // Connecting comes last because it is the call that would switch a live session's branch on
    // and send an init command.
    manager->ConnectSentCommandsObserver([](const BCommand&) {});
    EXPECT_FALSE(OnStrand(manager, [](const auto& c) { return c.at(VoIP_V3).IsActive(); }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(pair.PacketsSent(PseudoSocketPair::A), sentBefore) << "no init command to an ended session";
    EXPECT_EQ(v3Activity->Values(), (std::vector<bool>{true, false}));
}

TEST_F(VoiceSenderSessionChannels, AManagerLetGoWhileParticipantEventsArriveIsDestroyedQuietly)
{
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        while (!stop)
            ParticipantAdded(PseudoSocketPair::A, PseudoSocketPair::B);
    });
    // A race: each round gives the event thread a chance to meet a manager whose last owner lets go.
    for (int i = 0; i < 2000; ++i)
        MakeManager(PseudoSocketPair::A).reset();
    // Must precede the join, since the raiser loops until it sees the flag. The join in turn must
    // come before the thread object goes, as destroying a joinable std::thread ends the program.
    stop = true;
    raiser.join();
}

TEST_F(VoiceSenderSessionChannels, AParticipantWhoLeftIsNoListenerOfEitherVersion)
{
    const auto manager = MakeManager(PseudoSocketPair::A);
    ASSERT_TRUE(rdtest::Eventually([&] { return HasSender(manager, VoIP_V3); }));
    ParticipantAdded(PseudoSocketPair::A, PseudoSocketPair::B);
    ASSERT_TRUE(rdtest::Eventually([&] { return v1Activity->Values() == std::vector<bool>{true}; }));
    ParticipantRemoved(PseudoSocketPair::A, PseudoSocketPair::B);
    EXPECT_TRUE(rdtest::Eventually([&] { return v1Activity->Values() == std::vector<bool>{true, false}; }));

    // Back as a V3 listener, then gone again.
    ParticipantAdded(PseudoSocketPair::A, PseudoSocketPair::B);
    AnnounceStreams();
    Subscribe(kControlStream, true);
    Subscribe(kDataStream, true);
    ASSERT_TRUE(rdtest::Eventually([&] { return v3Activity->Values() == std::vector<bool>{true}; }));
    // B leaves without giving up its streams first; the removal alone has to end its version-3
    // listening.
    ParticipantRemoved(PseudoSocketPair::A, PseudoSocketPair::B);
    EXPECT_TRUE(rdtest::Eventually([&] { return v3Activity->Values() == std::vector<bool>{true, false}; }));
    // On and off for the first visit, then on at the return and off when B took the control
    // stream. The last removal adds nothing, as B was a version-3 listener by then.
    EXPECT_EQ(v1Activity->Values(), (std::vector<bool>{true, false, true, false}));
    manager->Terminate();
}

TEST_F(VoiceSenderSessionChannels, RepeatedEventsForAKnownParticipantSendNoFurtherInit)
{
    const auto manager = MakeManager(PseudoSocketPair::A);
    ParticipantAdded(PseudoSocketPair::A, PseudoSocketPair::B);
    ASSERT_TRUE(rdtest::Eventually([&] { return v1Activity->Values() == std::vector<bool>{true}; }));
    OnStrand(manager, [](const auto&) { return 0; });
    ASSERT_TRUE(pair.WaitUntilIdle());
    // Called for its effect: it takes the first init out of B's queue, so the later call returns
    // only what the repeated events caused.
    AllReceivedByB();
    // Started after the first connection, so that its own init line is not among those counted
    // below.
    rdtest::LogCapture log;
    for (int i = 0; i < 50; ++i)
        ParticipantAdded(PseudoSocketPair::A, PseudoSocketPair::B);
    OnStrand(manager, [](const auto&) { return 0; });
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(AllReceivedByB().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Init connection"), 0);
    manager->Terminate();
}

} // namespace voicesessionchannelstest
