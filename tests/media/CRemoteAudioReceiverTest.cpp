// The remote-audio receiver with a recording session and a recording player: the order of the
// subscriptions, the players it makes, the packet-counter reset, and the commands and streams it
// refuses because they are not the controlled partner's.
#include "media/AudioTestRig.h"
#include "media/RemoteAudioPackets.h"
#include "media/remoteaudio/CRemoteAudioPlayer.h"
#include "media/remoteaudio/CRemoteAudioReceiver.h"
#include "media/remoteaudio/IRemoteAudioPlayer.h"
#include "media/remoteaudio/RemoteAudioPipeline.h"
#include "session/DataStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace remote_audio_receiver_test {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdmultimedia::CRemoteAudioReceiver;

const ParticipantIdentifier kOwn(10, 1);
const ParticipantIdentifier kPartner(10, 2);
const ParticipantIdentifier kThird(10, 3);
constexpr uint32_t kControlStream = 501;
constexpr uint32_t kDataStream = 502;

struct Session : rdmultimedia::IRemoteAudioSession {
    ParticipantIdentifier GetRemoteAudioOwnParticipant() const override { return kOwn; }
    ParticipantIdentifier GetRemoteAudioPartner() const override { return kPartner; }
    bool SendRemoteAudioCommand(BCommand& command, bool onlyWhenEnabled) override
    {
        if (!hasSocket || (onlyWhenEnabled && !socketEnabled))
            return false;
        const std::lock_guard<std::mutex> lock(mutex);
        sent.push_back("sub " + std::to_string(command.GetParamU32(3).value) + "=" +
                       std::to_string(command.GetParamU8(100).value));
        return true;
    }
    std::atomic<bool> hasSocket{true};
    std::atomic<bool> socketEnabled{true};
    std::mutex mutex;
    std::vector<std::string> sent;
};

struct Player : rdmultimedia::IRemoteAudioPlayer {
    void SetPlaying(bool playing) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(playing ? "play" : "stop");
    }
    void RegisterOutput(bool) override {}
    bool IsOutputRegistered() const override { return registered; }
    void AddPacket(const rdhelper::ByteArrayTuple& payload, uint32_t id) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("packet " + std::to_string(id) + "/" + std::to_string(payload.length));
    }
    bool NeedsRecreation(const rdmultimedia::AudioFormat& format, const std::shared_ptr<BCommand>&) override
    {
        return format.channels != channels;
    }
    void ResetStream() override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("reset");
    }
    bool Playing()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (*it == "play" || *it == "stop")
                return *it == "play";
        return false;
    }
    std::mutex mutex;
    uint32_t channels = 0;
    bool registered = true;
    std::vector<std::string> calls;
};

rdhelper::DataStream Stream(uint32_t type, uint32_t id, ParticipantIdentifier source = kPartner, uint64_t required = 1)
{
    rdhelper::DataStream stream;
    stream.type = type;
    stream.streamId = id;
    stream.source = source;
    stream.requiredFeatures = required;
    return stream;
}

std::shared_ptr<BCommand> InitFrom(ParticipantIdentifier source, uint32_t channels = 2)
{
    auto init = rdtest::RemoteAudioInit(channels);
    init->SetParticipantId(source);
    return init;
}

BCommand DataFrom(int32_t id, ParticipantIdentifier source = kPartner, uint32_t stream = kDataStream)
{
    return rdtest::RemoteAudioData(source, stream, id, rdtest::RawPayload({1, 0, 1, 0, 7}));
}

class CRemoteAudioReceiverTest : public rdtest::AudioTestRig {
protected:
    CRemoteAudioReceiverTest()
    {
        receiver = CRemoteAudioReceiver::Factory(session, [this](const rdmultimedia::AudioFormat& format,
                                                                 const std::shared_ptr<BCommand>&) {
            auto player = std::make_shared<Player>();
            const std::lock_guard<std::mutex> lock(playersMutex);
            player->channels = format.channels;
            player->registered = playersRegister;
            players.push_back(player);
            return player;
        });
    }
    // Both streams known, remote audio on and the partner's init command taken.
    void Started()
    {
        receiver->OnStreamRegistered(Stream(12, kControlStream));
        receiver->OnStreamRegistered(Stream(11, kDataStream));
        receiver->Enable();
        receiver->ProcessInitCommand(*InitFrom(kPartner));
    }

    std::shared_ptr<Session> session = std::make_shared<Session>();
    std::mutex playersMutex;
    std::vector<std::shared_ptr<Player>> players;
    bool playersRegister = true;
    std::shared_ptr<CRemoteAudioReceiver> receiver;
};

TEST_F(CRemoteAudioReceiverTest, ControlThenInitThenPlayerThenData)
{
    EXPECT_EQ(LinesWith("RA: RemoteAudioReceiver::Factory started").size(), 1u);
    receiver->OnStreamRegistered(Stream(12, kControlStream));
    receiver->OnStreamRegistered(Stream(11, kDataStream));
    EXPECT_TRUE(session->sent.empty()) << "nothing before the user wants the sound";
    receiver->ProcessDataCommand(DataFrom(1)); // before any player: ignored
    receiver->Enable();
    EXPECT_EQ(session->sent, (std::vector<std::string>{"sub 501=1"}));
    receiver->ProcessInitCommand(*InitFrom(kPartner));
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(LinesWith("RA: Audio client initiated with [ch = 2, sr = 48000]").size(), 1u);
    EXPECT_EQ(session->sent, (std::vector<std::string>{"sub 501=1", "sub 502=1"}));
    receiver->ProcessDataCommand(DataFrom(1));
    receiver->ProcessDataCommand(DataFrom(2));
    EXPECT_EQ(players[0]->calls, (std::vector<std::string>{"packet 1/5", "play", "packet 2/5"}));

    receiver->Disable();
    EXPECT_EQ(session->sent, (std::vector<std::string>{"sub 501=1", "sub 502=1", "sub 502=0", "sub 501=0"}));
    EXPECT_EQ(players[0]->calls.back(), "stop");
    EXPECT_NE(receiver->GetPlayer(), nullptr) << "the player stays until its stream goes";
    receiver->OnStreamRemoved(Stream(12, kControlStream));
    EXPECT_EQ(receiver->GetPlayer(), nullptr);
    EXPECT_EQ(receiver->GetDataStreamId(), 0u);
}

TEST_F(CRemoteAudioReceiverTest, AJumpOfMoreThanTenAfterAnInitResetsTheStream)
{
    Started();
    receiver->ProcessDataCommand(DataFrom(100));
    receiver->ProcessDataCommand(DataFrom(130)); // no init before it: no check
    receiver->ProcessInitCommand(*InitFrom(kPartner));
    receiver->ProcessDataCommand(DataFrom(140)); // 10 after a re-init: kept
    receiver->ProcessInitCommand(*InitFrom(kPartner));
    receiver->ProcessDataCommand(DataFrom(151)); // 11: reset
    ASSERT_EQ(players.size(), 1u) << "the same format keeps the player";
    EXPECT_EQ(players[0]->calls, (std::vector<std::string>{"packet 100/5", "play", "packet 130/5", "packet 140/5",
                                                           "packet 151/5", "reset"}));
    EXPECT_EQ(LinesWith("CRemoteAudioReceiver send reset cuased by packet id diff").size(), 1u);
}

// The partner repeating its init command and jumping its counter each time fills no log.
TEST_F(CRemoteAudioReceiverTest, RepeatedInitCommandsAndJumpsAreLoggedOnlySoOften)
{
    Started();
    for (int32_t i = 1; i <= 50; ++i) {
        receiver->ProcessInitCommand(*InitFrom(kPartner));
        receiver->ProcessDataCommand(DataFrom(i * 100));
    }
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(LinesWith("RA: Audio client initiated with").size(), rdhelper::LogRepeatLimiter::kLinesPerWindow);
    EXPECT_EQ(LinesWith("CRemoteAudioReceiver send reset cuased by packet id diff").size(),
              rdhelper::LogRepeatLimiter::kLinesPerWindow);
}

TEST_F(CRemoteAudioReceiverTest, ANewFormatReplacesThePlayerWhichStartsAtTheNextData)
{
    Started();
    receiver->ProcessDataCommand(DataFrom(1));
    receiver->ProcessInitCommand(*InitFrom(kPartner, 1));
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[0]->calls.back(), "stop");
    EXPECT_EQ(players[0].use_count(), 1) << "only this test holds the old player";
    receiver->ProcessDataCommand(DataFrom(2));
    EXPECT_EQ(players[1]->calls, (std::vector<std::string>{"packet 2/5", "play"}));
}

TEST_F(CRemoteAudioReceiverTest, OnlyTheControlledPartnersStreamsAndCommandsAreTaken)
{
    receiver->OnStreamRegistered(Stream(12, 900, kThird));
    receiver->OnStreamRegistered(Stream(12, 901, kOwn));
    receiver->OnStreamRegistered(Stream(11, 902, kPartner, 3)); // asks for a feature beyond bit 0
    receiver->Enable();
    EXPECT_TRUE(session->sent.empty());
    EXPECT_EQ(receiver->GetControlStreamId(), 0u);
    EXPECT_EQ(receiver->GetDataStreamId(), 0u);

    Started();
    receiver->ProcessInitCommand(*InitFrom(kThird, 1)); // would replace the player
    auto missingFive = InitFrom(kPartner, 1);
    missingFive->SetParamU8(5, 23);
    receiver->ProcessInitCommand(*missingFive);
    ASSERT_EQ(players.size(), 1u);

    receiver->ProcessDataCommand(DataFrom(1, kThird));
    receiver->ProcessDataCommand(DataFrom(2, kPartner, 777)); // another stream's 246
    BCommand without = DataFrom(3);
    without.SetParamU8(BCommand::ParamStreamId, 0); // not a 32-bit stream ID
    receiver->ProcessDataCommand(without);
    EXPECT_TRUE(players[0]->calls.empty());
    EXPECT_GE(LinesWith("RA: RemoteAudioReceiver ignores a data command from [3,10] outside the subscribed data stream 502").size(), 1u);
    EXPECT_EQ(LinesWith("RA: RemoteAudioReceiver ignores an init command from [3,10]").size(), 1u);
    // The partner's init comes on its private stream to us, which 246 names.
    auto onPrivate = InitFrom(kPartner, 1);
    onPrivate->SetParamU32(BCommand::ParamStreamId, 733);
    receiver->ProcessInitCommand(*onPrivate);
    ASSERT_EQ(players.size(), 2u);
    receiver->ProcessDataCommand(DataFrom(4));
    EXPECT_EQ(players[1]->calls, (std::vector<std::string>{"packet 4/5", "play"}));
}

TEST_F(CRemoteAudioReceiverTest, ASubscriptionCountsAsSentOnlyOnceItLeft)
{
    receiver->OnStreamRegistered(Stream(12, kControlStream));
    session->socketEnabled = false;
    receiver->Enable();
    EXPECT_FALSE(receiver->IsControlSubscribed());
    receiver->ProcessInitCommand(*InitFrom(kPartner)); // not subscribed: not taken
    EXPECT_TRUE(players.empty());
    session->socketEnabled = true;
    receiver->Enable();
    receiver->Enable();
    EXPECT_EQ(session->sent, (std::vector<std::string>{"sub 501=1"}));
    EXPECT_TRUE(receiver->IsControlSubscribed());

    receiver->OnStreamRegistered(Stream(11, kDataStream));
    session->hasSocket = false;
    receiver->ProcessInitCommand(*InitFrom(kPartner));
    EXPECT_FALSE(receiver->IsDataSubscribed());
    session->hasSocket = true;
    receiver->OnStreamRegistered(Stream(11, kDataStream));
    EXPECT_TRUE(receiver->IsDataSubscribed());
}

TEST_F(CRemoteAudioReceiverTest, EnableAndDisableSignalEveryCallAndANeverSubscribedReceiverSendsNothing)
{
    std::vector<bool> seen;
    receiver->ConnectEnabledObserver([&](bool enabled) { seen.push_back(enabled); });
    receiver->Disable();
    receiver->Enable();
    receiver->Enable();
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(session->sent.empty());
    EXPECT_TRUE(receiver->IsEnabled());
}

TEST_F(CRemoteAudioReceiverTest, APlayerWithoutOutputKeepsTheDataStreamUnsubscribed)
{
    playersRegister = false;
    Started();
    EXPECT_EQ(session->sent, (std::vector<std::string>{"sub 501=1"}));
}

// The session's command thread, the stream reports and the user's switch run side by side: once
// the user has switched the sound off, nothing plays and nothing stays subscribed.
TEST_F(CRemoteAudioReceiverTest, ASwitchOffOverlappingCommandsAndStreamReportsLeavesNothingPlaying)
{
    Started();
    std::atomic<bool> done{false};
    std::thread commands([&] {
        for (int32_t id = 1; !done; ++id) {
            if (id % 8 == 0)
                receiver->ProcessInitCommand(*InitFrom(kPartner, id % 16 == 0 ? 1 : 2));
            receiver->ProcessDataCommand(DataFrom(id));
        }
    });
    std::thread streams([&] {
        while (!done) {
            receiver->OnStreamRegistered(Stream(11, kDataStream));
            receiver->OnStreamRemoved(Stream(11, kDataStream));
            receiver->OnStreamRegistered(Stream(11, kDataStream));
            (void)receiver->GetControlStreamId();
        }
    });
    for (int round = 0; round < 300; ++round) {
        receiver->Enable();
        receiver->Disable();
    }
    done = true;
    commands.join();
    streams.join();
    EXPECT_FALSE(receiver->IsControlSubscribed());
    EXPECT_FALSE(receiver->IsDataSubscribed());
    const std::lock_guard<std::mutex> lock(playersMutex);
    for (const auto& player : players)
        EXPECT_FALSE(player->Playing());
}

TEST_F(CRemoteAudioReceiverTest, TheClassicPlayerRefusesDescriptionsOutsideRemoteAudio)
{
    auto real = CRemoteAudioReceiver::Factory(session, [](const rdmultimedia::AudioFormat& format,
                                                          const std::shared_ptr<BCommand>& init) {
        return rdmultimedia::CreateRemoteAudioPlayer({}, format, init);
    });
    real->OnStreamRegistered(Stream(12, kControlStream));
    real->OnStreamRegistered(Stream(11, kDataStream));
    real->Enable();
    for (const auto& init : {rdtest::RemoteAudioInit(3), rdtest::RemoteAudioInit(0, 48000, 23, 120),
                             rdtest::RemoteAudioInit(1, 16000, 23, 40), rdtest::RemoteAudioInit(1, 48000, 0x80000000u)}) {
        init->SetParticipantId(kPartner);
        real->ProcessInitCommand(*init);
        EXPECT_FALSE(real->GetPlayer()->IsOutputRegistered());
    }
    EXPECT_EQ(LinesWith("RA: Init codec failed").size(), 4u);
    EXPECT_EQ(session->sent, (std::vector<std::string>{"sub 501=1"})) << "no data subscription without output";
    EXPECT_EQ(system->OpenQueueCount(), 0u);

    auto good = rdtest::RemoteAudioInit(2);
    good->SetParticipantId(kPartner);
    real->ProcessInitCommand(*good);
    EXPECT_TRUE(real->GetPlayer()->IsOutputRegistered());
    EXPECT_EQ(system->OpenQueueCount(), 1u);
    rdtest::RemoteAudioTone tone(2);
    for (int32_t id = 1; id <= 4; ++id)
        real->ProcessDataCommand(rdtest::RemoteAudioData(kPartner, kDataStream, id, tone.NextPacket()));
    // The queue's five silent buffers, then three refilled ones.
    const auto samples = system->PumpOutputQueue({48000, 16, 2}, 8);
    ASSERT_EQ(samples.size(), 8u * 1920);
    int64_t energy = 0;
    for (int16_t s : samples)
        energy += std::abs(int(s));
    EXPECT_GT(energy, 0);
}

} // namespace remote_audio_receiver_test
