// A session's channel map (its masks, the participants' slots, resets) and the video receive
// channel (decoder made and renewed from the parameters, packets decoded to the sink, the sink
// told when the channel goes).
#include "media/MultiMediaChannels.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "media/CAudioVideoQoS.h"
#include "media/CVideoChannel.h"
#include "media/VideoFrameSink.h"
#include "media/video/CVideoFrame.h"
#include "media/video/TheoraStream.h"
#include "session/CConnectParam.h"
#include "session/CServerClientBase.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <random>

namespace multimediachannelstest {
namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdmultimedia::CVideoChannel;
using rdmultimedia::MultiMediaChannels;

const ParticipantIdentifier kAnn(31, 7);

class Session : public rdshared::CServerClientBase {
public:
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
};

class Sink : public rdmultimedia::IVideoFrameSink {
public:
    void SetSession(const SessionPtr& given) override { session = given; ++sessionsSet; }
    std::shared_ptr<rdshared::CServerClientBase> GetSession() const override { return session; }
    void OnVideoFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                      const std::shared_ptr<rdmultimedia::IVideoCodec>& codec) override
    {
        sizes.push_back({frame->GetWidth(), frame->GetHeight()});
        EXPECT_TRUE(codec);
    }
    void OnVideoStopped() override { ++stopped; }

    std::shared_ptr<rdshared::CServerClientBase> session;
    int sessionsSet = 0;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    int stopped = 0;
};

BCommand WithCodec(uint32_t codec)
{
    BCommand command(41, rdhelper::StreamSelector{5});
    command.SetParamU32(1, codec);
    return command;
}

TEST(MultiMediaChannelsTest, MasksStartAt0And3AndARisingVideoBitResetsTheReceiversOnce)
{
    const auto session = std::make_shared<Session>(std::make_shared<rdshared::CConnectParam>());
    MultiMediaChannels channels;
    EXPECT_EQ(channels.GetRequestedChannels(), 0u);
    EXPECT_EQ(channels.GetAllowedChannels(), 3u);
    EXPECT_EQ(channels.GetActiveChannels(), 0u);

    // A subscribed receiver of the session, not enabled: the reset enables it.
    auto& qos = *channels.GetQoS();
    qos.SetReceiverSubscribed(session, kAnn, true);
    channels.SetRequestedChannels(2, session);
    EXPECT_EQ(channels.GetActiveChannels(), 2u);
    EXPECT_TRUE(qos.GetReceiver(kAnn)->enabled);

    qos.SetSessionReceiversEnabled(session, false);
    channels.SetRequestedChannels(2, session);
    EXPECT_FALSE(qos.GetReceiver(kAnn)->enabled) << "the bit did not rise again";
    channels.SetAllowedChannels(1);
    EXPECT_EQ(channels.GetActiveChannels(), 0u);
}

TEST(MultiMediaChannelsTest, SlotsAreMadeOnceAndResetsWithTheVideoBitEmptyThem)
{
    MultiMediaChannels channels;
    const auto slot = channels.GetVideoChannelSlot(kAnn);
    ASSERT_TRUE(slot);
    EXPECT_EQ(channels.GetVideoChannelSlot(kAnn), slot);
    EXPECT_EQ(channels.GetSlotCount(), 1u);

    const auto sink = std::make_shared<Sink>();
    for (const auto& [flags, empties] : {std::pair{1u, false}, {2u, true}, {3u, true}}) {
        rdtest::LogCapture log;
        if (!slot->GetChannel())
            slot->SetChannel(std::make_shared<CVideoChannel>(sink, WithCodec(9)));
        channels.ResetChannel(kAnn, flags);
        EXPECT_EQ(slot->GetChannel() == nullptr, empties) << flags;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SCB: Reset Vid Channel!"), empties ? 1 : 0) << flags;
    }
    EXPECT_EQ(sink->stopped, 2) << "the emptied channels told their sink";

    channels.ResetChannel(ParticipantIdentifier(32, 7), 2);
    EXPECT_EQ(channels.GetSlotCount(), 2u) << "a reset makes the slot";
    slot->SetChannel(std::make_shared<CVideoChannel>(sink, WithCodec(9)));
    channels.Remove(kAnn);
    EXPECT_FALSE(channels.FindVideoChannelSlot(kAnn));
    EXPECT_EQ(sink->stopped, 2) << "the removed slot is still held here";
    channels.RemoveAll();
    EXPECT_EQ(channels.GetSlotCount(), 0u);
    slot->Reset();
    EXPECT_EQ(sink->stopped, 3);
}

TEST(VideoChannelTest, DecodesPacketsToTheSinkAndKeepsItsDecoderForAnUnknownCodec)
{
    rdtest::TheoraStream stream;
    ASSERT_TRUE(stream.parameters);
    const auto sink = std::make_shared<Sink>();
    {
        CVideoChannel channel(sink, *stream.parameters);
        const auto decoder = channel.GetDecoder();
        ASSERT_TRUE(decoder);
        for (uint32_t n = 0; n < 3; ++n) {
            const auto packet = stream.Packet(n);
            channel.DecodePacket(packet.data(), uint32_t(packet.size()));
        }
        EXPECT_EQ(sink->sizes, (std::vector<std::pair<uint32_t, uint32_t>>(3, {320, 240})));

        rdtest::LogCapture log;
        channel.Reinit(WithCodec(7));
        EXPECT_EQ(channel.GetDecoder(), decoder);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoCodec: Codec 7 not supported by this client version"), 1);
        channel.Reinit(*stream.parameters);
        EXPECT_NE(channel.GetDecoder(), decoder);
        EXPECT_EQ(sink->stopped, 0);
    }
    EXPECT_EQ(sink->stopped, 1);
}

TEST(VideoChannelTest, PacketsBeforeAnyDecoderDoNothing)
{
    const auto sink = std::make_shared<Sink>();
    CVideoChannel channel(sink, WithCodec(9));
    EXPECT_FALSE(channel.GetDecoder());
    const uint8_t bytes[] = {0x80, 1, 2, 3};
    channel.DecodePacket(bytes, sizeof bytes);
    EXPECT_TRUE(sink->sizes.empty());
}

TEST(VideoChannelTest, BadParametersEndInTheirLineAndNoPacketIsReadOutsideAPlane)
{
    rdtest::TheoraStream stream;
    std::vector<std::vector<uint8_t>> packets;
    for (uint32_t n = 0; n < 3; ++n)
        packets.push_back(stream.Packet(n));
    const uint8_t junk[] = {1, 2, 3};
    const struct {
        const char* name;
        uint8_t param;
        uint32_t value; // a size, or a header's replacement when the param is a header
    } cases[] = {{"width 0", 30, 0},      {"width 1025", 30, 1025}, {"height 65535", 31, 65535},
                 {"identification", 10, 0}, {"tables", 12, 0}};
    for (const auto& c : cases) {
        BCommand bad(*stream.parameters);
        if (c.param >= 30)
            bad.SetParamU32(c.param, c.value);
        else
            bad.SetParam(c.param, junk, sizeof junk);
        const auto sink = std::make_shared<Sink>();
        rdtest::LogCapture log;
        CVideoChannel channel(sink, bad);
        for (const auto& packet : packets)
            channel.DecodePacket(packet.data(), uint32_t(packet.size()));
        EXPECT_TRUE(sink->sizes.empty()) << c.name;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "got garbage video parameters from peer"), 1) << c.name;
    }

    // A partner repeating bad parameters fills no log: its channel's lines are limited.
    {
        BCommand bad(*stream.parameters);
        bad.SetParamU32(30, 0);
        rdtest::LogCapture log;
        CVideoChannel channel(std::make_shared<Sink>(), bad);
        for (int i = 0; i < 50; ++i) {
            channel.Reinit(bad);
            channel.Reinit(WithCodec(7));
        }
        const auto lines = log.Lines();
        EXPECT_EQ(rdtest::CountContaining(lines, "got garbage video parameters from peer"),
                  int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
        EXPECT_EQ(rdtest::CountContaining(lines, "VideoCodec: Codec 7 not supported by this client version"),
                  int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    }

    // Packets of random bytes after good parameters give no picture of another size.
    const auto sink = std::make_shared<Sink>();
    CVideoChannel channel(sink, *stream.parameters);
    std::mt19937 random(11);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> bytes(1 + random() % 600);
        for (auto& b : bytes)
            b = uint8_t(random());
        channel.DecodePacket(bytes.data(), uint32_t(bytes.size()));
    }
    for (const auto& size : sink->sizes)
        EXPECT_EQ(size, (std::pair<uint32_t, uint32_t>{320, 240}));
}

TEST(VideoChannelTest, SinksFollowTheSessionKindAndItsSession)
{
    using Kind = CVideoChannel::SinkKind;
    std::vector<std::pair<Kind, bool>> made;
    std::vector<std::shared_ptr<Sink>> sinks;
    CVideoChannel::SetSinkFactory([&](Kind kind, const std::shared_ptr<rdshared::CServerClientBase>&,
                                      const ParticipantIdentifier& sender, bool own) {
        EXPECT_EQ(sender, kAnn);
        made.push_back({kind, own});
        sinks.push_back(std::make_shared<Sink>());
        return sinks.back();
    });
    rdtest::TheoraStream stream;
    stream.parameters->SetParticipantId(kAnn);
    const auto params = std::make_shared<rdshared::CConnectParam>();
    const auto session = std::make_shared<Session>(params);
    const auto widget = rdmultimedia::CreateVideoChannel(session, *stream.parameters);
    EXPECT_EQ(sinks.back()->session, session);
    widget->UpdateSinkSession(session);
    EXPECT_EQ(sinks.back()->sessionsSet, 1) << "the same session is not set again";
    const auto other = std::make_shared<Session>(params);
    widget->UpdateSinkSession(other);
    EXPECT_EQ(sinks.back()->session, other);

    params->SetConnectionMode(rdshared::CConnectParam::ModeSessionPlayer);
    rdmultimedia::CreateVideoChannel(session, *stream.parameters);
    EXPECT_EQ(made, (std::vector<std::pair<Kind, bool>>{{Kind::VideoWidget, false}, {Kind::SessionPlayer, false}}));
    CVideoChannel::SetSinkFactory({});
}

// The program's own sinks: a session's video widget, or in a played recording the playback view
// of the session, which gets the sender's decoded pictures and hears when they stop.
TEST(VideoChannelTest, WithoutAFactoryARecordingsVideoReachesItsPlaybackView)
{
    struct Target : rdmultimedia::IVideoPlaybackTarget {
        void ShowVideoFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                            const std::shared_ptr<rdmultimedia::IVideoCodec>&, uint64_t participant, bool own) override
        {
            shown.push_back({participant, own});
            EXPECT_EQ(frame->GetWidth(), 320u);
        }
        void StopVideo(uint64_t participant) override { stopped.push_back(participant); }
        std::vector<std::pair<uint64_t, bool>> shown;
        std::vector<uint64_t> stopped;
    };
    const auto target = std::make_shared<Target>();
    std::vector<std::shared_ptr<rdshared::CServerClientBase>> looked;
    rdmultimedia::IVideoPlaybackTarget::SetLookup([&](const std::shared_ptr<rdshared::CServerClientBase>& session) {
        looked.push_back(session);
        return target;
    });
    rdtest::TheoraStream stream;
    stream.parameters->SetParticipantId(kAnn);
    const auto params = std::make_shared<rdshared::CConnectParam>();
    const auto session = std::make_shared<Session>(params);
    EXPECT_TRUE(std::dynamic_pointer_cast<rdmultimedia::CVideoFrameSinkToVideoWidget>(
        rdmultimedia::CreateVideoChannel(session, *stream.parameters)->GetSink()));
    EXPECT_TRUE(looked.empty());

    params->SetConnectionMode(rdshared::CConnectParam::ModeSessionPlayer);
    auto channel = rdmultimedia::CreateVideoChannel(session, *stream.parameters);
    EXPECT_TRUE(std::dynamic_pointer_cast<rdmultimedia::CVideoFrameSinkToSessionPlayer>(channel->GetSink()));
    EXPECT_EQ(looked, (std::vector<std::shared_ptr<rdshared::CServerClientBase>>{session}));
    for (uint32_t n = 0; n < 2; ++n) {
        const auto packet = stream.Packet(n);
        channel->DecodePacket(packet.data(), uint32_t(packet.size()));
    }
    channel.reset();
    rdmultimedia::IVideoPlaybackTarget::SetLookup({});
    EXPECT_EQ(target->shown, (std::vector<std::pair<uint64_t, bool>>(2, {kAnn.ToUInt64(), false})));
    EXPECT_EQ(target->stopped, std::vector<uint64_t>{kAnn.ToUInt64()});
}

} // namespace
} // namespace multimediachannelstest
