// The remote-audio sender with a recording session: the init command each control subscriber
// gets, which subscriptions count, the thread without a source and with a test source, the send
// window and what frees its slots, and the quality following the partner's capacity.
#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "media/CRemoteAudioSender.h"
#include "media/RemoteAudioTestSource.h"
#include "media/remoteaudio/CRemoteAudioCaptureProcessor.h"
#include "media/remoteaudio/RemoteAudioCommands.h"
#include "session/CEventProperties.h"
#include "session/DataStream.h"
#include "session/EventType.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace remote_audio_sender_test {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdmultimedia::CRemoteAudioSender;
using rdmultimedia::IRemoteAudioSenderSession;
namespace ra = rdmultimedia::RemoteAudioCommands;

const ParticipantIdentifier kOwn(10, 1);
const ParticipantIdentifier kPartner(10, 2);
const ParticipantIdentifier kThird(10, 3);
constexpr uint32_t kControlStream = 601;
constexpr uint32_t kDataStream = 602;
constexpr auto kPatience = std::chrono::seconds(30);

struct Session : IRemoteAudioSenderSession {
    uint32_t GetSessionId() const override { return 5; }
    ParticipantIdentifier GetOwnParticipant() const override { return kOwn; }
    bool IsControllingPartner(const ParticipantIdentifier& participant) const override { return participant == kPartner; }
    bool IsMeeting() const override { return false; }
    int GetMeetingSessionState() const override { return 1; }
    std::optional<Capacity> GetCapacityEstimate() const override { return std::nullopt; }
    bool IsParticipantRegistrySynchronised() const override { return true; }
    bool RegisterStream(const ra::StreamRegistration& registration, RegistrationCallback callback) override
    {
        auto answer = std::make_shared<BCommand>(1, uint8_t(BCommand::ClassMeeting));
        answer->SetParamBuffer(ra::kParamAnswerParticipant, kOwn.ToBuffer());
        answer->SetParamU32(ra::kParamAnswerError, 0);
        answer->SetParamU32(ra::kParamAnswerStreamId,
                            registration.type == ra::kStreamTypeControl ? kControlStream : kDataStream);
        callback(answer, 0);
        return true;
    }
    bool IsSocketEnabled() const override { return true; }
    bool SendControlCommand(BCommand& command) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        control.push_back(command);
        return true;
    }
    bool SendDataCommand(BCommand& command, DeliveryCallback delivered) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            data.push_back(command);
            callbacks.push_back(std::move(delivered));
        }
        changed.notify_all();
        return true;
    }
    size_t DataCount()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return data.size();
    }
    bool WaitForData(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return data.size() >= count; });
    }
    std::vector<BCommand> ControlOfType(uint8_t type)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::vector<BCommand> found;
        for (const auto& c : control)
            if (c.GetType() == type)
                found.push_back(c);
        return found;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BCommand> control;
    std::vector<BCommand> data;
    std::vector<DeliveryCallback> callbacks;
};

rdhelper::DataStream Stream(uint32_t type, uint32_t id, ParticipantIdentifier source = kOwn)
{
    rdhelper::DataStream stream;
    stream.type = type;
    stream.streamId = id;
    stream.source = source;
    return stream;
}

ParticipantIdentifier TargetOf(const BCommand& command)
{
    const auto p = command.GetParam(BCommand::ParamTargetParticipant);
    return ParticipantIdentifier::FromBytes(p.begin(), p.length);
}

class CRemoteAudioSenderTest : public ::testing::Test {
protected:
    std::shared_ptr<CRemoteAudioSender> MakeSender(bool withSource)
    {
        return CRemoteAudioSender::Create(session, [this, withSource] {
            auto processor = rdmultimedia::CRemoteAudioCaptureProcessor::Create(23);
            if (withSource)
                processor->SetSourceFactory([this](const rdmultimedia::AudioFormat&) { return source; });
            return processor;
        });
    }
    bool WaitForLine(const std::string& text)
    {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            if (log.Text().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    rdtest::LogCapture log;
    std::shared_ptr<Session> session = std::make_shared<Session>();
    std::shared_ptr<rdtest::RemoteAudioToneSource> source = std::make_shared<rdtest::RemoteAudioToneSource>();
};

TEST_F(CRemoteAudioSenderTest, OnlyTheControllingPartnerSubscribedToOurOwnControlStreamGetsItsInitCommand)
{
    const auto sender = MakeSender(false);
    std::vector<BCommand> heard;
    ASSERT_TRUE(sender->SetQuality(0));
    sender->Start();
    ASSERT_EQ(sender->GetControlStreamId(), kControlStream);

    // Another participant's stream of the same type, or another id, makes no listener; nor does
    // a meeting's third participant subscribing to our own stream.
    sender->OnStreamSubscriptionChanged(Stream(12, kControlStream, kThird), kPartner, true);
    sender->OnStreamSubscriptionChanged(Stream(12, kControlStream + 5), kPartner, true);
    sender->OnStreamSubscriptionChanged(Stream(12, kControlStream), kOwn, true);
    for (int i = 0; i < 20; ++i)
        sender->OnStreamSubscriptionChanged(Stream(12, kControlStream), kThird, true);
    EXPECT_TRUE(session->ControlOfType(ra::kTypeInit).empty());
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "is not the controlling partner, no remote audio for it"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    sender->OnStreamSubscriptionChanged(Stream(12, kControlStream), kPartner, true);
    const auto inits = session->ControlOfType(ra::kTypeInit);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(TargetOf(inits[0]), kPartner);
    EXPECT_EQ(inits[0].GetParamU32(ra::kParamChannels).value, 1u);
    EXPECT_EQ(inits[0].GetParamU32(ra::kParamFramesPerPacket).value, 23u);

    // The stored command was never personalised: a local subscriber hears it without a receiver.
    sender->AddLocalSubscriber([&](const BCommand& c) { heard.push_back(c); });
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].GetType(), ra::kTypeInit);
    EXPECT_FALSE(heard[0].HasParam(BCommand::ParamTargetParticipant));

    // Without a source the thread gives up and the sender stops.
    EXPECT_TRUE(WaitForLine("RA: RemoteAudioSender unable to start audio processor"));
    sender->Stop();
    EXPECT_FALSE(sender->IsStarted());
    EXPECT_EQ(session->DataCount(), 0u);
}

TEST_F(CRemoteAudioSenderTest, DataCommandsStopAtTheWindowUntilReportsFreeIt)
{
    const auto sender = MakeSender(true);
    ASSERT_TRUE(sender->SetQuality(125000));
    sender->Start();
    std::mutex builtMutex;
    std::condition_variable builtChanged;
    uint32_t built = 0;
    sender->AddLocalSubscriber([&](const BCommand& c) {
        if (c.GetType() != ra::kTypeData)
            return;
        const std::lock_guard<std::mutex> lock(builtMutex);
        ++built;
        builtChanged.notify_all();
    });
    const auto waitBuilt = [&](uint32_t count) {
        std::unique_lock<std::mutex> lock(builtMutex);
        return builtChanged.wait_for(lock, kPatience, [&] { return built >= count; });
    };
    ASSERT_TRUE(waitBuilt(1));
    ASSERT_EQ(sender->GetDataStreamId(), kDataStream);
    // A subscriber of someone else's data stream is no listener of ours, nor is anyone but the
    // controlling partner on ours.
    sender->OnStreamSubscriptionChanged(Stream(11, kDataStream, kThird), kPartner, true);
    sender->OnStreamSubscriptionChanged(Stream(11, kDataStream), kThird, true);
    {
        std::unique_lock<std::mutex> lock(builtMutex);
        const uint32_t now = built;
        lock.unlock();
        ASSERT_TRUE(waitBuilt(now + 2));
    }
    EXPECT_EQ(session->DataCount(), 0u);
    sender->OnStreamSubscriptionChanged(Stream(11, kDataStream), kPartner, true);

    ASSERT_TRUE(session->WaitForData(16));
    {
        std::unique_lock<std::mutex> lock(builtMutex);
        const uint32_t now = built;
        lock.unlock();
        ASSERT_TRUE(waitBuilt(now + 8));
    }
    EXPECT_EQ(session->DataCount(), 16u) << "the window holds 16 unanswered commands";
    {
        const std::lock_guard<std::mutex> lock(session->mutex);
        const BCommand& first = session->data.front();
        EXPECT_EQ(first.GetType(), ra::kTypeData);
        EXPECT_EQ(first.GetParamU32(BCommand::ParamStreamId).value, kDataStream);
        EXPECT_EQ(first.GetParam(ra::kParamPayload).begin()[0], 23);
        for (size_t i = 1; i < session->data.size(); ++i)
            EXPECT_GT(session->data[i].GetParamU32(ra::kParamPacketId).value,
                      session->data[i - 1].GetParamU32(ra::kParamPacketId).value);
    }

    // Not delivered frees its slot as answered does.
    std::vector<IRemoteAudioSenderSession::DeliveryCallback> callbacks;
    {
        const std::lock_guard<std::mutex> lock(session->mutex);
        callbacks = session->callbacks;
    }
    callbacks[0](2);
    callbacks[1](0);
    EXPECT_TRUE(session->WaitForData(18));
    sender->Stop();
    EXPECT_FALSE(source->running);
    EXPECT_FALSE(session->ControlOfType(ra::kTypeRemoveStream).empty());
}

TEST_F(CRemoteAudioSenderTest, QualityFollowsTheCapacity)
{
    const auto sender = MakeSender(false);
    ASSERT_TRUE(sender->SetQuality(0));
    EXPECT_EQ(sender->GetQuality(), 32000u) << "the start capacity";
    struct Case {
        uint32_t capacity;
        uint32_t quality;
    };
    const Case cases[] = {{2000, 125000}, {1999, 62500}, {750, 62500}, {749, 32000}, {5000, 125000}, {100, 32000}};
    for (const Case& c : cases) {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        // As the session raises it: the ID signed.
        properties->SetInt(1000, 5);
        properties->SetUInt(1026, c.capacity);
        sender->HandleEvent(rdshared::EVENT_MINIMUM_CAPACITY_CHANGED, properties);
        EXPECT_EQ(sender->GetQuality(), c.quality) << c.capacity;
    }
    // Another session's report changes nothing.
    auto other = std::make_shared<rdshared::CEventProperties>();
    other->SetUInt(1000, 6);
    other->SetUInt(1026, 5000);
    sender->HandleEvent(rdshared::EVENT_MINIMUM_CAPACITY_CHANGED, other);
    EXPECT_EQ(sender->GetQuality(), 32000u);
    EXPECT_FALSE(sender->SetQuality(31999));
    EXPECT_EQ(sender->GetQuality(), 32000u);
}

} // namespace remote_audio_sender_test
