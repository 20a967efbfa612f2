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
#include "support/PseudoSocketPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace voicesessionchannelstest {

using namespace rdmultimedia;
using rdhelper::BCommand;
using rdtest::PseudoSocketPair;

struct Session : rdshared::CServerClientBase {
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
};

// What a format channel's activity signal said, in order.
struct ActivityLog {
    void Record(bool active)
    {
        std::lock_guard lock(mutex);
        values.push_back(active);
    }
    std::vector<bool> Values()
    {
        std::lock_guard lock(mutex);
        return values;
    }
    std::mutex mutex;
    std::vector<bool> values;
};

// The pair's first two stream IDs, which side A's V3 registrations take (control first).
constexpr uint32_t kControlStream = 1000;
constexpr uint32_t kDataStream = 1001;

class VoiceSenderSessionChannels : public ::testing::Test {
protected:
    VoiceSenderSessionChannels()
    {
        for (auto side : {PseudoSocketPair::A, PseudoSocketPair::B}) {
            auto session = std::make_shared<Session>(pair[side].params);
            session->SetSocket(pair[side].socket);
            (*sessions)[pair[side].sessionId] = session;
        }
        v3->ConnectActivityObserver([this](bool active) { v3Activity.Record(active); });
        v1->ConnectActivityObserver([this](bool active) { v1Activity.Record(active); });
    }

    std::shared_ptr<VoiceSenderSessionFormatChannelManager> MakeManager(PseudoSocketPair::Side side)
    {
        return VoiceSenderSessionFormatChannelManager::Create(int(pair[side].sessionId), v3, v1, pool, L"VoIP: Sender: ",
                                                              finder);
    }

    // The channels as the manager's strand sees them, once every earlier post has run.
    template <class Read>
    auto OnStrand(const std::shared_ptr<VoiceSenderSessionFormatChannelManager>& manager, Read read)
    {
        std::promise<decltype(read(std::declval<const std::map<VoIP_Version, VoiceSenderSessionFormatChannel>&>()))> done;
        manager->Inspect([&](const auto& channels) { done.set_value(read(channels)); });
        return done.get_future().get();
    }

    bool HasSender(const std::shared_ptr<VoiceSenderSessionFormatChannelManager>& manager, VoIP_Version version)
    {
        return OnStrand(manager, [version](const auto& channels) { return bool(channels.at(version).GetSender()); });
    }

    // The service's word to side A's participant manager: its V3 streams exist, and who takes them.
    void AnnounceStreams()
    {
        pair.PublishFileStreams();
        for (const auto& [id, type] : {std::pair{kControlStream, 25u}, {kDataStream, 26u}}) {
            auto announcement = std::make_shared<BCommand>(1, BCommand::ClassMeeting);
            announcement->SetParamBuffer(1, pair[PseudoSocketPair::A].participant.ToBuffer());
            announcement->SetParamU32(3, id);
            announcement->SetParamU32(100, type);
            announcement->SetParamU32(4, 0);
            pair[PseudoSocketPair::A].manager->Received_MeetingCommand(announcement);
        }
    }
    void Subscribe(uint32_t streamId, bool subscribe)
    {
        auto notice = std::make_shared<BCommand>(3, BCommand::ClassMeeting);
        notice->SetParamBuffer(1, pair[PseudoSocketPair::B].participant.ToBuffer());
        notice->SetParamU32(3, streamId);
        notice->SetParamU8(100, subscribe ? 1 : 0);
        notice->SetParamU32(4, 0);
        pair[PseudoSocketPair::A].manager->Received_MeetingCommand(notice);
    }
    void ParticipantAdded(PseudoSocketPair::Side to, PseudoSocketPair::Side participant)
    {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt(rdshared::EventParam::SessionID, int32_t(pair[to].sessionId));
        properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(pair[participant].participant.ToUInt64()));
        rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_MEETING_NEW_PARTICIPANT, properties);
    }
    // The commands of a type that side B received from A.
    std::vector<BCommand> ReceivedByB(uint8_t type)
    {
        EXPECT_TRUE(pair.WaitUntilIdle());
        std::vector<BCommand> found;
        std::shared_ptr<BCommand> command;
        while (pair[PseudoSocketPair::B].socket->ReceiveWithin(command, std::chrono::milliseconds(0)) == rdshared::CGeneralSocket::Received)
            if (command && command->GetType() == type)
                found.push_back(*command);
        return found;
    }

    PseudoSocketPair pair;
    // A manager's last task may run on the pool after the test: the finder keeps what it reads.
    std::shared_ptr<std::map<uint32_t, std::shared_ptr<Session>>> sessions =
        std::make_shared<std::map<uint32_t, std::shared_ptr<Session>>>();
    VoIPChannelsOfSession::SessionFinder finder = [sessions = sessions](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
        const auto found = sessions->find(id);
        return found != sessions->end() ? found->second : nullptr;
    };
    std::shared_ptr<MultimediaPipeline::ThreadPool> pool = MultimediaPipeline::ThreadPool::Create(2, L"VoIP: Sender: ");
    std::shared_ptr<MultimediaPipeline::PipelineFactory> factory =
        std::make_shared<MultimediaPipeline::PipelineFactory>(pool, true);
    const DataTypeAudioFramePCM type = AudioFrameMonoPCMInt16::MonoType(16000, 320);
    std::shared_ptr<VoiceSenderFormatChannel> v3 = std::make_shared<VoiceSenderFormatChannel>(VoIP_V3, type, factory);
    std::shared_ptr<VoiceSenderFormatChannel> v1 = std::make_shared<VoiceSenderFormatChannel>(VoIP_V1, type, factory);
    ActivityLog v3Activity;
    ActivityLog v1Activity;
};

TEST_F(VoiceSenderSessionChannels, TheVersionOneSenderComesAtOnceTheVersionThreeSenderWithBothStreams)
{
    const auto manager = MakeManager(PseudoSocketPair::A);
    // Version 1 is announced during Init: its sender exists after the strand's first turn.
    EXPECT_TRUE(OnStrand(manager, [](const auto& channels) {
        return dynamic_cast<VoIPV1BCommandSender*>(channels.at(VoIP_V1).GetSender().get()) != nullptr;
    }));
    EXPECT_TRUE(rdtest::Eventually([&] { return HasSender(manager, VoIP_V3); }));
    EXPECT_TRUE(pair.OwnsStream(PseudoSocketPair::A, kControlStream));
    EXPECT_TRUE(pair.OwnsStream(PseudoSocketPair::A, kDataStream));
    // One session-format channel per version, and a channel per session.
    EXPECT_EQ(OnStrand(manager, [](const auto& channels) { return channels.size(); }), 2u);
    manager->Terminate();
    EXPECT_TRUE(rdtest::Eventually([&] { return !pair.OwnsStream(PseudoSocketPair::A, kDataStream); }));
}

TEST_F(VoiceSenderSessionChannels, WithoutVersionThreeStreamsAnObserverWaitsAndOnlyVersionOneIsBuilt)
{
    pair.SetRegistration(PseudoSocketPair::A, PseudoSocketPair::Registration::TimeOut);
    const auto manager = MakeManager(PseudoSocketPair::A);
    std::atomic<int> heard{0};
    manager->ConnectSentCommandsObserver([&](const BCommand&) { ++heard; });
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(HasSender(manager, VoIP_V1));
    EXPECT_FALSE(HasSender(manager, VoIP_V3));
    EXPECT_EQ(heard.load(), 0);
    EXPECT_TRUE(v3Activity.Values().empty());
    manager->Terminate();
}

TEST_F(VoiceSenderSessionChannels, UsageAndObserversHangTheBranchesOnTheFormatChannels)
{
    const auto manager = MakeManager(PseudoSocketPair::A);
    ASSERT_TRUE(rdtest::Eventually([&] { return HasSender(manager, VoIP_V3); }));
    AnnounceStreams();

    // B joins: a version-1 listener until it takes the V3 streams.
    ParticipantAdded(PseudoSocketPair::A, PseudoSocketPair::B);
    EXPECT_TRUE(rdtest::Eventually([&] { return v1Activity.Values() == std::vector<bool>{true}; }));
    Subscribe(kControlStream, true);
    EXPECT_TRUE(rdtest::Eventually([&] { return v1Activity.Values() == std::vector<bool>{true, false}; }));
    EXPECT_TRUE(v3Activity.Values().empty()) << "the control stream alone is no V3 listener";
    Subscribe(kDataStream, true);
    EXPECT_TRUE(rdtest::Eventually([&] { return v3Activity.Values() == std::vector<bool>{true}; }));
    // The new subscriber gets the init command on the control stream.
    EXPECT_TRUE(rdtest::Eventually([&] { return !ReceivedByB(84).empty(); }));

    // An observer keeps the branch on when the subscriber leaves; its disconnection takes it off.
    std::vector<uint8_t> heard;
    std::mutex heardLock;
    manager->ConnectSentCommandsObserver([&](const BCommand& command) {
        std::lock_guard lock(heardLock);
        heard.push_back(command.GetType());
    });
    EXPECT_TRUE(rdtest::Eventually([&] {
        std::lock_guard lock(heardLock);
        return heard == std::vector<uint8_t>{84};
    }));
    Subscribe(kDataStream, false);
    manager->DisconnectSentCommandsObserver();
    EXPECT_TRUE(rdtest::Eventually([&] { return v3Activity.Values() == std::vector<bool>{true, false}; }));
    manager->Terminate();
}

TEST_F(VoiceSenderSessionChannels, NothingIsSentToASessionWithoutSubscribers)
{
    const auto manager = MakeManager(PseudoSocketPair::A);
    ASSERT_TRUE(rdtest::Eventually([&] { return HasSender(manager, VoIP_V3); }));
    VoiceSenderSession record;
    record.Init(int(pair[PseudoSocketPair::A].sessionId), manager, L"VoIP: Sender: ");
    record.SetTransmission(true);
    for (int i = 0; i < 20; ++i)
        for (const auto& channel : {v3, v1}) {
            auto frame = AudioFrameMonoPCMInt16::Create(16000, 320);
            std::fill(frame->SampleData(), frame->SampleData() + 320, int16_t(i * 100));
            frame->SetFrameState(1);
            channel->GetInput()->Process(frame);
        }
    OnStrand(manager, [](const auto&) { return 0; });
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(pair.PacketsSent(PseudoSocketPair::A), 0u);
    EXPECT_TRUE(v1Activity.Values().empty());
    EXPECT_TRUE(v3Activity.Values().empty());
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
    EXPECT_EQ(v1Activity.Values(), std::vector<bool>{true});
    a->Terminate();
    EXPECT_FALSE(OnStrand(a, [](const auto& c) { return c.at(VoIP_V1).IsActive(); }));
    EXPECT_EQ(v1Activity.Values(), std::vector<bool>{true}) << "B's branch keeps the encoder on";
    b->Terminate();
    EXPECT_TRUE(rdtest::Eventually([&] { return v1Activity.Values() == std::vector<bool>{true, false}; }));
}

} // namespace voicesessionchannelstest
