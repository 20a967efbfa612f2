// The partner commands the GUI session base handles, on a session whose socket sends through a
// recording link: video decoders made once per sender and re-initialised after, channel resets,
// packet acknowledgements at the voice send class, media-quality reports while the own camera
// runs, recording consent that times out denied, the data-transceiver and file-share hand-offs,
// and participant removal.
#include "gui/host/CServerClientBaseGUI.h"

#include "core/BCommand.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidget.h"
#include "gui/remote/IRDWidgetVideo.h"
#include "ipc/InterProcessBase.h"
#include "media/CAudioVideoQoS.h"
#include "media/CCamera.h"
#include "media/MultiMediaChannels.h"
#include "media/CVideoChannel.h"
#include "media/VideoFrameSink.h"
#include "media/video/CVideoFrame.h"
#include "media/video/TheoraStream.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CEventProperties.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingCommands.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace serverclientbaseguipartnercommandstest {
namespace {

using rdgui::CServerClientBaseGUI;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

constexpr uint32_t kSession = 5107;
constexpr ParticipantIdentifier kAnn(kSession, 11);
constexpr ParticipantIdentifier kBen(kSession, 12);
// Category and right that the fixture grants to Ann and Ben. A test about a missing right has to
// add another participant or take this one away.
constexpr uint32_t kCategoryVideo = rdclientbase::CParticipantManagerBase::CategoryVideo;
constexpr uint32_t kVideoRight = 2;

// Fills in what the session base leaves open and records the calls that tests look at. Full access
// and fixed answers keep access rules and recorders out of the results.
class Session : public CServerClientBaseGUI {
public:
    using CServerClientBaseGUI::CServerClientBaseGUI;
    int GetSessionSide() override { return 1; }
    rdclientbase::RCAccessControl GetAccessControl() override
    {
        return rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
    }
    std::shared_ptr<rdgui::CSessionRecorder> GetRecorderForRecording(const std::wstring&) override { return {}; }
    // Reached through ProcessSocketCommand but not by calling ProcessPartnerCommand directly, as
    // the test that compares this list shows.
    void OnPartnerCommandHandled(const std::shared_ptr<BCommand>& command) override { handled.push_back(command->GetType()); }
    void HandleNewRemoteFileInFileShareWidget() override { ++newRemoteFiles; }
    ParticipantIdentifier GetSessionPartner() const override { return partner; }
    std::vector<uint8_t> handled;
    // Empty until a test sets it, which stands for a session whose partner is not known yet.
    ParticipantIdentifier partner;
    int newRemoteFiles = 0;
};

// Takes the place of the widget a video channel draws to. It holds the session weakly, so the
// sinks kept by the fixture do not prolong the session's life when the destructor releases it.
class Sink : public rdmultimedia::IVideoFrameSink {
public:
    void SetSession(const SessionPtr& given) override { session = given; }
    SessionPtr GetSession() const override { return session.lock(); }
    void OnVideoFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                      const std::shared_ptr<rdmultimedia::IVideoCodec>&) override
    {
        // One width per decoded frame, so the vector tells both how many frames arrived and that
        // they were really decoded.
        frames.push_back(frame->GetWidth());
    }
    void OnVideoStopped() override {}
    std::weak_ptr<rdshared::CServerClientBase> session;
    std::vector<uint32_t> frames;
};

// Records the two hand-off routes in separate lists, each with the number passed beside the
// command, so a command sent down the wrong route shows up in the wrong list.
class Transceiver : public rdgui::DataTransceiverManagerGUI {
public:
    void ReceiveCommand(const std::shared_ptr<BCommand>& command, int32_t role) override
    {
        received.push_back({command->GetType(), role});
    }
    void ReceivedLegacyCommand(const std::shared_ptr<BCommand>& command, int32_t kind) override
    {
        classic.push_back({command->GetType(), kind});
    }
    bool AcceptNewRemoteFile(const std::shared_ptr<BCommand>&) override { return accept; }
    std::vector<std::pair<uint8_t, int32_t>> received;
    std::vector<std::pair<uint8_t, int32_t>> classic;
    // The reply to the next new-file notice. Set to false, it must keep the session from telling
    // its file-share widget.
    bool accept = true;
};

// Records requests to the camera without encoding. The flag of each request is stored as 0 or 1,
// where 1 is the forced kind that the interval limits.
class Camera : public rdmultimedia::CCamera {
public:
    void OptimizeEncParameters(bool flag) override { optimisations.push_back(flag); }
    void ReportAcknowledgement(const std::weak_ptr<rdshared::CServerClientBase>&, const ParticipantIdentifier& sender,
                             uint32_t number) override
    {
        acknowledged.push_back({sender, number});
    }
    std::vector<int32_t> optimisations;
    std::vector<std::pair<ParticipantIdentifier, uint32_t>> acknowledged;
};

// Builds a session-class command whose participant id names the sender. The handlers look up
// slots, rights and receivers by that id, and an empty id stands for a report without a sender.
std::shared_ptr<BCommand> From(const ParticipantIdentifier& sender, uint8_t type)
{
    auto command = std::make_shared<BCommand>(type, BCommand::ClassSession);
    command->SetParticipantId(sender);
    return command;
}

// Codec 4 leads to a video decoder in these tests, 9 is unsupported, and kCodecAudioConference
// announces a media source without making a sink.
std::shared_ptr<BCommand> DecoderParameters(const ParticipantIdentifier& sender, uint32_t codec)
{
    auto command = From(sender, CServerClientBaseGUI::kTypeVideoDecoderParameters);
    command->SetParamU32(CServerClientBaseGUI::ParamCodecType, codec);
    return command;
}

// Wires a session to fakes for its link, settings, loop, camera and sinks. The member initialisers
// have already built the session from params, but InitSession comes near the end of the
// constructor, when the singletons and the two participants are in place.
class PartnerCommandsTest : public testing::Test {
protected:
    PartnerCommandsTest()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        rdshared::UserSettingsInstance.Set(settings);
        rdgui::CMainThreadCall::SetLoop(loop);
        // Called when a video channel is made and not when its decoder is renewed, so the size of
        // sinks counts the channels created during a test.
        rdmultimedia::CVideoChannel::SetSinkFactory([this](rdmultimedia::CVideoChannel::SinkKind target,
                                                           const std::shared_ptr<rdshared::CServerClientBase>&,
                                                           const ParticipantIdentifier&, bool) {
            targets.push_back(target);
            sinks.push_back(std::make_shared<Sink>());
            return sinks.back();
        });
        rdmultimedia::CCamera::SetInstance(camera);
        params->SessionID = kSession;
        params->SetConnectionMode(CConnectParam::ModeMeeting);
        params->MultiMediaChannels = std::make_shared<rdmultimedia::MultiMediaChannels>();
        // The meeting lists the partners whose media the tests send.
        params->ParticipantManager->SetConnectParams(params);
        params->ParticipantManager->MarkFullSynchronisationStarted();
        for (const auto& id : {kAnn, kBen}) {
            params->ParticipantManager->AddParticipant(*rdtest::meeting::Participant(id, 0, L"P"));
            params->ParticipantManager->AddParticipantRights(id, kCategoryVideo, kVideoRight);
        }
        // The rights' own announcements are none of the tests' business.
        link->sent.clear();
        session->SetSocket(socket);
        session->InitSession(session);
        // Stores the participant's 64-bit id as a signed number, hence the int64_t casts where
        // tests compare it.
        sources = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_AUDIO_VIDEO_SOURCE_ADDED,
            [this](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
                announced.push_back(properties->GetInt64(rdshared::CServerClientBase::PropertyParticipant));
            });
    }
    ~PartnerCommandsTest() override
    {
        // Listening stops first, so no event raised during teardown reaches the list. The session
        // is released next, while the loop, settings and link it was given are still installed.
        sources.disconnect();
        session.reset();
        socket->Close(false);
        rdmultimedia::CCamera::SetInstance(nullptr);
        rdmultimedia::CVideoChannel::SetSinkFactory({});
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }
    // Null when the sender has no slot at all. Channel is also null when a slot exists without a
    // video channel, so a test that means the slot itself has to ask here.
    std::shared_ptr<rdmultimedia::VideoChannelSlot> Entry(const ParticipantIdentifier& who) const
    {
        return params->MultiMediaChannels->FindVideoChannelSlot(who);
    }
    std::shared_ptr<rdmultimedia::CVideoChannel> Channel(const ParticipantIdentifier& who) const
    {
        const auto slot = Entry(who);
        return slot ? slot->GetChannel() : nullptr;
    }

    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<Camera> camera = std::make_shared<Camera>();
    // Declared before the session, whose initialiser takes it. Tests change the connection mode on
    // this shared object while the session is running.
    std::shared_ptr<CConnectParam> params = std::make_shared<CConnectParam>();
    // Obtained by session id and not owned by the fixture alone, which is why the destructor
    // closes it explicitly.
    std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::GetOrCreate(kSession);
    std::shared_ptr<Session> session = std::make_shared<Session>(params);
    std::vector<rdmultimedia::CVideoChannel::SinkKind> targets;
    std::vector<std::shared_ptr<Sink>> sinks;
    boost::signals2::connection sources;
    std::vector<int64_t> announced;
};

} // namespace

TEST_F(PartnerCommandsTest, VideoDecoderIsMadeOnceAndReinitialisedAfterwards)
{
    rdtest::LogCapture log;
    EXPECT_TRUE(session->ProcessPartnerCommand(DecoderParameters(kAnn, 4)));
    const auto channel = Channel(kAnn);
    ASSERT_TRUE(channel);
    // Kept to compare with the decoder after the second packet: the channel must stay the same
    // object while its decoder is exchanged.
    const auto decoder = channel->GetDecoder();
    EXPECT_TRUE(session->ProcessPartnerCommand(DecoderParameters(kAnn, 4)));
    // Still one sink after two parameter packets, so the partner's picture keeps its place when
    // the decoder is renewed.
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_EQ(targets, std::vector{rdmultimedia::CVideoChannel::SinkKind::VideoWidget});
    EXPECT_EQ(Channel(kAnn), channel);
    EXPECT_NE(channel->GetDecoder(), decoder) << "renewed";
    // The source is announced with the first packet and not again with the second.
    EXPECT_EQ(announced, std::vector<int64_t>{int64_t(kAnn.ToUInt64())});
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "SCB: Received Video Decoder Parameter Packet from "), 2);
    // Both packets write the general line, but the second alone is marked as a renewal.
    EXPECT_EQ(rdtest::CountContaining(lines, " (reinit)"), 1);

    // Unknown codecs are only logged; file transfer and VPN sessions take no video.
    EXPECT_TRUE(session->ProcessPartnerCommand(DecoderParameters(kBen, 9)));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "is using unsupported Codec Type 9. Discarding packet."), 1);
    params->SetConnectionMode(CConnectParam::ModeFileTransfer);
    EXPECT_TRUE(session->ProcessPartnerCommand(DecoderParameters(kBen, 4)));
    // Covers both of Ben's commands: neither the unknown codec in the meeting nor the valid codec
    // 4 in a file-transfer session left a slot behind.
    EXPECT_EQ(Entry(kBen), nullptr);
}

TEST_F(PartnerCommandsTest, ChannelResetDropsOnlyTheVideoDecoderOrEveryEntry)
{
    session->ProcessPartnerCommand(DecoderParameters(kAnn, 4));
    session->ProcessPartnerCommand(DecoderParameters(kBen, 4));
    auto reset = From(kAnn, CServerClientBaseGUI::kTypeChannelReset);
    // A reset names its channels by bits. Bit value 1 leaves the video channel alone, and 2 takes
    // it away.
    reset->SetParamU8(CServerClientBaseGUI::ParamChannelBits, 1);
    EXPECT_TRUE(session->ProcessPartnerCommand(reset));
    EXPECT_NE(Channel(kAnn), nullptr);
    reset->SetParamU8(CServerClientBaseGUI::ParamChannelBits, 2);
    session->ProcessPartnerCommand(reset);
    EXPECT_EQ(Channel(kAnn), nullptr);
    EXPECT_NE(Channel(kBen), nullptr);
    // The next decoder parameters make a new decoder.
    session->ProcessPartnerCommand(DecoderParameters(kAnn, 4));
    // Ann's first channel, Ben's, and Ann's second one after the reset make three.
    EXPECT_EQ(sinks.size(), 3u);

    // In a meeting a reset of every channel takes only the sender's: Ann cannot stop Ben's video.
    reset->SetParamBool(CServerClientBaseGUI::ParamAllChannels, true);
    session->ProcessPartnerCommand(reset);
    // The slot is checked and not just the channel, because a reset of every channel removes the
    // sender's slot itself.
    EXPECT_EQ(Entry(kAnn), nullptr);
    EXPECT_NE(Channel(kBen), nullptr);
    // Elsewhere the one partner's reset empties the map.
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    session->ProcessPartnerCommand(DecoderParameters(kAnn, 4));
    session->ProcessPartnerCommand(reset);
    // Ben's slot goes too, although the reset came from Ann: with this mode the sender no longer
    // limits what is cleared.
    EXPECT_EQ(params->MultiMediaChannels->GetSlotCount(), 0u);
}

// The session's video widget hears of a partner's video reset at once: its tile shows the partner's
// picture again without waiting for the channel to go.
TEST_F(PartnerCommandsTest, AVideoResetStopsThePartnersVideoInTheVideoWidget)
{
    // Only the stop call is recorded; the remaining overrides are there because the interfaces
    // demand them.
    struct VideoWidget : rdgui::IRDWidget, rdgui::IRDWidgetVideo {
        uint32_t GetType() const override { return kType; }
        void ShowView() override {}
        void Activate(uint32_t) override {}
        void ShowParticipantFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>&,
                                  const std::shared_ptr<rdmultimedia::IVideoCodec>&,
                                  const std::shared_ptr<CServerClientBaseGUI>&, uint64_t) override
        {
        }
        void AddParticipantTile(uint64_t) override {}
        void StopParticipantVideo(uint64_t participant) override { stopped.push_back(participant); }
        void StartOwnCamera() override {}
        std::vector<uint64_t> stopped;
    };
    // Hands out the widget just for the video type and this one session, so a lookup with a wrong
    // type or session finds nothing and the test fails on the missing stop.
    struct Widgets : rdgui::CWidgetManager {
        WidgetPtr FindWidget(uint32_t type, const SessionPtr& of) override
        {
            return type == rdgui::IRDWidgetVideo::kType && of == session.lock() ? widget : nullptr;
        }
        WidgetPtr RequestClientWidget(uint32_t, const SessionPtr&, uint8_t, uint8_t, uint8_t, uint8_t) override
        {
            return nullptr;
        }
        std::vector<WidgetPtr> GetSessionWidgets(const SessionPtr&, uint32_t) override { return {}; }
        void ActivateWidget(const WidgetPtr&, uint32_t) override {}
        std::weak_ptr<CServerClientBaseGUI> session;
        std::shared_ptr<VideoWidget> widget = std::make_shared<VideoWidget>();
    };
    const auto widgets = std::make_shared<Widgets>();
    // Held weakly, so the installed manager does not keep the session alive.
    widgets->session = session;
    rdgui::CWidgetManager::SetInstance(widgets);
    session->ProcessPartnerCommand(DecoderParameters(kAnn, 4));
    auto reset = From(kAnn, CServerClientBaseGUI::kTypeChannelReset);
    reset->SetParamU8(CServerClientBaseGUI::ParamChannelBits, 1);
    session->ProcessPartnerCommand(reset);
    EXPECT_TRUE(widgets->widget->stopped.empty()) << "a reset of another channel stopped the video";
    reset->SetParamU8(CServerClientBaseGUI::ParamChannelBits, 2);
    session->ProcessPartnerCommand(reset);
    // Exactly one stop, carrying the sender's 64-bit id, which is the key the widget uses for its
    // tiles.
    EXPECT_EQ(widgets->widget->stopped, std::vector<uint64_t>{kAnn.ToUInt64()});
    // A sender without a channel stops nothing.
    session->ProcessPartnerCommand(From(ParticipantIdentifier(kSession, 77), CServerClientBaseGUI::kTypeChannelReset));
    // Sender 77 never sent decoder parameters, so its reset adds no second stop.
    EXPECT_EQ(widgets->widget->stopped.size(), 1u);
    // The instance is global and would otherwise still be found by the tests that follow.
    rdgui::CWidgetManager::SetInstance(nullptr);
}

// Sends the same packet twice, before and after the decoder parameters. Both are acknowledged, but
// only the second can be decoded.
TEST_F(PartnerCommandsTest, VideoPacketsAreAcknowledgedAtTheVoiceSendClassAndDecoded)
{
    rdtest::TheoraStream stream;
    stream.parameters->SetParticipantId(kAnn);
    auto packet = From(kAnn, CServerClientBaseGUI::kTypeVideoPacket);
    const auto data = stream.Packet(0);
    packet->SetParam(CServerClientBaseGUI::ParamPacketData, data.data(), uint32_t(data.size()));
    // The number the acknowledgement has to bring back unchanged in its parameter 1.
    packet->SetParamU32(CServerClientBaseGUI::ParamPacketNumber, 77);
    EXPECT_TRUE(session->ProcessPartnerCommand(packet));
    EXPECT_EQ(Entry(kAnn), nullptr) << "a packet without a channel makes no slot";
    // The session gets its own copy, so handling the command cannot alter the one the stream
    // holds.
    session->ProcessPartnerCommand(std::make_shared<BCommand>(*stream.parameters));
    session->ProcessPartnerCommand(packet);
    // Two packets give two acknowledgements; making the decoder in between sends nothing.
    ASSERT_EQ(link->sent.size(), 2u);
    for (const auto& sent : link->sent) {
        EXPECT_EQ(sent.command.GetType(), CServerClientBaseGUI::kTypeVideoAcknowledge);
        EXPECT_EQ(sent.command.GetParamU32(1).value, 77u);
        EXPECT_EQ(sent.command.GetParamU32(BCommand::ParamSendClass).value, 192u);
        // The acknowledgement is addressed to the sender of the packet and not to the whole
        // meeting.
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(sent.command.GetParam(BCommand::ParamTargetParticipant)), kAnn);
    }
    // A single frame, 320 wide. The packet that came before the parameters was not kept for later
    // decoding.
    EXPECT_EQ(sinks.at(0)->frames, std::vector<uint32_t>{320});

    auto acknowledge = From(kBen, CServerClientBaseGUI::kTypeVideoAcknowledge);
    acknowledge->SetParamU32(CServerClientBaseGUI::ParamAcknowledgedNumber, 5);
    // The opposite direction: a received acknowledgement concerns the own camera, which learns who
    // confirmed which number, here Ben and 5.
    session->ProcessPartnerCommand(acknowledge);
    EXPECT_EQ(camera->acknowledged, (std::vector<std::pair<ParticipantIdentifier, uint32_t>>{{kBen, 5}}));
}

// A meeting's participant without the video right shows no camera, whatever it sends: its
// parameters make no decoder, and once the right goes its packets reach no picture.
TEST_F(PartnerCommandsTest, VideoOfAParticipantWithoutTheVideoRightShowsNothing)
{
    rdtest::LogCapture log;
    constexpr ParticipantIdentifier kCid(kSession, 14);
    // Listed in the meeting but given no rights, so the refusal that follows is due to the right
    // and not to an unknown sender.
    params->ParticipantManager->AddParticipant(*rdtest::meeting::Participant(kCid, 0, L"P"));
    session->ProcessPartnerCommand(DecoderParameters(kCid, 4));
    EXPECT_EQ(Channel(kCid), nullptr);
    EXPECT_TRUE(sinks.empty());

    rdtest::TheoraStream stream;
    stream.parameters->SetParticipantId(kAnn);
    auto packet = From(kAnn, CServerClientBaseGUI::kTypeVideoPacket);
    const auto data = stream.Packet(0);
    packet->SetParam(CServerClientBaseGUI::ParamPacketData, data.data(), uint32_t(data.size()));
    session->ProcessPartnerCommand(std::make_shared<BCommand>(*stream.parameters));
    ASSERT_EQ(sinks.size(), 1u);
    // Taken away after the channel was made, so the right has to be checked per packet and not
    // just when the decoder is created.
    params->ParticipantManager->RemoveParticipantRights(kAnn, kCategoryVideo, kVideoRight);
    for (int i = 0; i < 20; ++i)
        session->ProcessPartnerCommand(packet);
    EXPECT_TRUE(sinks[0]->frames.empty());
    const int dropped = rdtest::CountContaining(log.Lines(), "which has no video right");
    // Ann's packets and Cid's parameters both write this line, which makes at least two. The upper
    // bound allows the limiter's count for the repeated packets and one line more.
    EXPECT_GE(dropped, 2);
    EXPECT_LE(dropped, int(rdhelper::LogRepeatLimiter::kLinesPerWindow) + 1);

    params->ParticipantManager->AddParticipantRights(kAnn, kCategoryVideo, kVideoRight);
    session->ProcessPartnerCommand(packet);
    // The channel survived the time without the right: the next packet is decoded into the same
    // sink and no new parameters are needed.
    EXPECT_EQ(sinks[0]->frames, std::vector<uint32_t>{320});
}

// Nor is one without the audio right heard: its voice never reaches the receiver, which takes it
// once the right is given.
TEST_F(PartnerCommandsTest, VoiceOfAParticipantWithoutTheAudioRightIsDropped)
{
    rdtest::LogCapture log;
    // Ann starts with the video right alone, so her voice is refused although she is listed.
    const auto voice = From(kAnn, CServerClientBaseGUI::kTypeVoiceData84);
    // The command counts as handled even when its content is dropped, so true here says nothing
    // about the voice being heard.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(session->ProcessPartnerCommand(voice));
    const int dropped = rdtest::CountContaining(log.Lines(), "which has no audio right, dropped");
    EXPECT_GE(dropped, 1);
    EXPECT_LE(dropped, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    params->ParticipantManager->AddParticipantRights(kAnn, rdclientbase::CParticipantManagerBase::CategoryAudio, 2);
    session->ProcessPartnerCommand(voice);
    // The receiver's complaint about a missing channel proves that the voice got past the check of
    // the right. It may come with a delay, so the log is polled instead of read once.
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "dropped: no channel of that session's participant") > 0; }));
    // An unchanged count shows that the last voice command was not refused.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "which has no audio right, dropped"), dropped);
}

// Walks one report through its states. Parameter 2 tells whether the sender receives the video,
// and parameter 8 asks for a forced optimisation.
TEST_F(PartnerCommandsTest, MediaQualityCountsOnlyWhileTheOwnCameraRuns)
{
    const auto& qos = *params->MultiMediaChannels->GetQoS();
    auto state = From(kAnn, CServerClientBaseGUI::kTypeMediaState);
    state->SetParamBool(CServerClientBaseGUI::ParamAudioActive, true);
    state->SetParamBool(2, true);
    state->SetParamBool(8, true);
    EXPECT_TRUE(session->ProcessPartnerCommand(state));
    // With the camera off, the report still gives Ann a slot but leaves the camera alone.
    EXPECT_NE(Entry(kAnn), nullptr);
    EXPECT_TRUE(camera->optimisations.empty());

    // With media switched on and video not yet allowed, Ann receiving the camera allows it.
    params->MultiMediaChannels->SetRequestedChannels(3, {});
    // Allows bit 1 only, so that bit 2, the video, can be seen to come from Ann's report.
    params->MultiMediaChannels->SetAllowedChannels(1);
    session->SetCameraActive(true);
    state->SetParamBool(8, false);
    session->ProcessPartnerCommand(state);
    // Parameter 8 is off here, so the call comes from the changed video state and carries 0.
    EXPECT_EQ(camera->optimisations, std::vector<int32_t>{0}) << "the video bit changed";
    EXPECT_TRUE(qos.GetReceiver(kAnn)->enabled);
    EXPECT_EQ(params->MultiMediaChannels->GetAllowedChannels() & 2u, 2u);
    session->ProcessPartnerCommand(state);
    // The same report again changes nothing and causes no further call.
    EXPECT_EQ(camera->optimisations.size(), 1u);
    state->SetParamBool(8, true);
    session->ProcessPartnerCommand(state);
    // Parameter 8 causes a call although the video state is the same as before, and this one
    // carries 1.
    EXPECT_EQ(camera->optimisations, (std::vector<int32_t>{0, 1}));
    state->SetParamBool(2, false);
    state->SetParamBool(8, false);
    session->ProcessPartnerCommand(state);
    // Switching the video off is a change as well, so a third call follows, again with 0.
    EXPECT_EQ(camera->optimisations, (std::vector<int32_t>{0, 1, 0}));
    // Ann was the one receiver of the camera; without her the video bit is withdrawn.
    EXPECT_EQ(params->MultiMediaChannels->GetAllowedChannels() & 2u, 0u);
}

// Asking again and again for a new encoder gets one only every so often: each would send new
// decoder parameters to every receiver of the camera.
TEST_F(PartnerCommandsTest, APartnersReportsForceANewEncoderOnlyEverySoOften)
{
    // Time stands still until Advance, so the twenty reports fall into one interval however slowly
    // the test runs.
    rdplatform::ScopedManualClock clock;
    session->SetCameraActive(true);
    auto state = From(kAnn, CServerClientBaseGUI::kTypeMediaState);
    state->SetParamBool(8, true);
    for (int i = 0; i < 20; ++i)
        session->ProcessPartnerCommand(state);
    ASSERT_EQ(camera->optimisations.size(), 20u) << "every report still re-optimises";
    // The first report gets the forced call with 1; the other nineteen are turned into ordinary
    // calls with 0 instead of being dropped.
    EXPECT_EQ(std::count(camera->optimisations.begin(), camera->optimisations.end(), 1), 1);
    // Moves on by exactly the interval, so the limit has to be over at that point and not one step
    // later.
    clock.Advance(CServerClientBaseGUI::kForcedOptimiseIntervalMilliseconds);
    session->ProcessPartnerCommand(state);
    EXPECT_EQ(camera->optimisations.back(), 1);
}

TEST_F(PartnerCommandsTest, WhatIsHandledHereAndWhatIsNot)
{
    for (const uint8_t type : {46, 70, 43, 54, 84, 87})
        EXPECT_TRUE(session->ProcessPartnerCommand(From(kAnn, type))) << int(type);
    // False leaves the command to whoever else may take it, so returning true for one of these
    // types would swallow it.
    for (const uint8_t type : {47, 48, 53, 11})
        EXPECT_FALSE(session->ProcessPartnerCommand(From(kAnn, type))) << int(type);

    // Type 46 was taken above in the session class. The type number alone therefore does not
    // decide, the command class does too.
    auto control = std::make_shared<BCommand>(46, BCommand::ClassSessionControl);
    EXPECT_FALSE(session->ProcessSocketCommand(control));
    EXPECT_TRUE(session->ProcessSocketCommand(From(kAnn, 70)));
    EXPECT_FALSE(session->ProcessSocketCommand(From(kAnn, 6)));
    // Type 6 and the control-class command were not handled and are not reported, and the earlier
    // direct calls left no entry either.
    EXPECT_EQ(session->handled, std::vector<uint8_t>{70});
}

TEST_F(PartnerCommandsTest, TransceiverCommandsAndNewRemoteFilesGoToTheManager)
{
    auto transceiver = std::make_shared<Transceiver>();
    session->SetDataTransceiverManager(transceiver);
    EXPECT_TRUE(session->ProcessPartnerCommand(From(kAnn, 63)));
    // The command arrives once, with role 2 beside its type.
    EXPECT_EQ(transceiver->received, (std::vector<std::pair<uint8_t, int32_t>>{{63, 2}}));
    // The classic file transfer's commands go to the incoming side's server threads (kind 2).
    EXPECT_TRUE(session->ProcessPartnerCommand(From(kAnn, 200)));
    EXPECT_TRUE(session->ProcessPartnerCommand(From(kAnn, 255)));
    // Type 200 in the control class is refused and must not reach the transceiver, so the list
    // that follows holds two entries and not three.
    EXPECT_FALSE(session->ProcessPartnerCommand(std::make_shared<BCommand>(200, BCommand::ClassSessionControl)));
    EXPECT_EQ(transceiver->classic, (std::vector<std::pair<uint8_t, int32_t>>{{200, 2}, {255, 2}}));

    EXPECT_TRUE(session->ProcessPartnerCommand(From(kAnn, CServerClientBaseGUI::kTypeNewRemoteFile)));
    transceiver->accept = false;
    // Comes from another thread, so the decision is made in the loop. With accept now false, the
    // count stays at the one notice taken before.
    std::thread([&] { session->ProcessPartnerCommand(From(kAnn, CServerClientBaseGUI::kTypeNewRemoteFile)); }).join();
    loop->RunPending();
    EXPECT_EQ(session->newRemoteFiles, 1);

    // Without a loop there is nowhere to hand the notice to, and the command is reported as not
    // handled.
    rdgui::CMainThreadCall::SetLoop(nullptr);
    EXPECT_FALSE(session->ProcessPartnerCommand(From(kAnn, CServerClientBaseGUI::kTypeNewRemoteFile)));
}

// Notices handed to the main thread are bounded per session: a flood from the link's thread
// leaves no more waiting than the bound, with a limited line, and once they have run the next is
// taken again.
TEST_F(PartnerCommandsTest, NewRemoteFileNoticesWaitingForTheMainThreadAreBounded)
{
    rdtest::LogCapture log;
    session->SetDataTransceiverManager(std::make_shared<Transceiver>());
    std::thread([&] {
        // Each of the 200 calls returns true, including those whose notice is dropped: the
        // sender's command was understood, and only the queue was full.
        for (int i = 0; i < 200; ++i)
            EXPECT_TRUE(session->ProcessPartnerCommand(From(kAnn, CServerClientBaseGUI::kTypeNewRemoteFile)));
    }).join();
    // The loop did not run while the thread was sending, so the number of calls it finds is the
    // number the session let through.
    EXPECT_EQ(loop->RunPending(), CServerClientBaseGUI::kMaxPendingNewRemoteFiles);
    EXPECT_EQ(session->newRemoteFiles, int(CServerClientBaseGUI::kMaxPendingNewRemoteFiles));
    const int dropped = rdtest::CountContaining(log.Lines(), "new remote file notice dropped");
    EXPECT_GE(dropped, 1);
    EXPECT_LE(dropped, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    std::thread([&] { session->ProcessPartnerCommand(From(kAnn, CServerClientBaseGUI::kTypeNewRemoteFile)); }).join();
    // Running the waiting notices gave their places back. If they stayed counted, this one would
    // be dropped too.
    EXPECT_EQ(loop->RunPending(), 1u);
}

TEST_F(PartnerCommandsTest, RecordingQuestionWithoutItsOwnTimeOutIsDeniedAfterTheSetting)
{
    rdtest::ScopedDialogViews views;
    // The question brings no time-out of its own, so this 12 has to turn up in the box's timer,
    // paired with button 0.
    settings->SetValue(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, 12, true, rdhelper::ChangedByUser);
    auto question = From(kAnn, CServerClientBaseGUI::kTypeRecordingConsent);
    question->SetParamString(0, L"rec-1");
    EXPECT_TRUE(session->ProcessPartnerCommand(question));
    loop->RunPending();
    ASSERT_EQ(views->boxes.size(), 1u);
    ASSERT_EQ(views->boxes[0].timer, (std::optional<std::pair<uint32_t, int>>{{12u, 0}}));
    // Leaves only what is sent from here on, so that the answer can be told from earlier traffic.
    link->sent.clear();
    // Calls the button the timer points at, as a time-out would, without waiting for it.
    views->boxes[0].callbacks.at(0)();
    // Other commands may be sent along with the answer, so they are sorted out by type.
    std::vector<BCommand> answers;
    for (const auto& sent : link->sent)
        if (sent.command.GetType() == CServerClientBaseGUI::kTypeRecordingConsent)
            answers.push_back(sent.command);
    ASSERT_EQ(answers.size(), 1u);
    // Zero in parameter 1 is the denial, addressed in the next check to Ann, who asked.
    EXPECT_EQ(answers[0].GetParamU8(1).value, 0);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(answers[0].GetParam(BCommand::ParamTargetParticipant)), kAnn);
    // The session's questions close with it, while the views are still there.
    session.reset();
}

TEST_F(PartnerCommandsTest, ParticipantRemovalOfKindZeroRemovesItsChannels)
{
    rdtest::LogCapture log;
    session->ProcessPartnerCommand(DecoderParameters(kAnn, 4));
    session->ProcessPartnerCommand(DecoderParameters(kBen, 4));
    auto removal = std::make_shared<BCommand>(2, BCommand::ClassMeeting);
    // Carries no parameters yet. It must be logged and ignored, not read as kind 0 with an empty
    // participant.
    session->Received_MeetingRemoveParticipant(removal);
    removal->SetParamU32(CServerClientBaseGUI::ParamRemovalKind, 1);
    removal->SetParamBuffer(CServerClientBaseGUI::ParamSourceParticipant, kAnn.ToBuffer());
    session->Received_MeetingRemoveParticipant(removal);
    // Neither the incomplete command nor the one of kind 1 removed a slot.
    EXPECT_EQ(params->MultiMediaChannels->GetSlotCount(), 2u);
    removal->SetParamU32(CServerClientBaseGUI::ParamRemovalKind, 0);
    removal->SetParamBuffer(CServerClientBaseGUI::ParamVictimParticipant, kBen.ToBuffer());
    // Ann is still named as the source and Ben as the victim, so the slot that goes has to be
    // picked by the victim.
    session->Received_MeetingRemoveParticipant(removal);
    EXPECT_EQ(Entry(kBen), nullptr);
    EXPECT_NE(Entry(kAnn), nullptr);
    // One line for the first command; the two later ones had what they needed.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received_MeetingRemoveParticipant(): Parameter missing."), 1);
}

TEST_F(PartnerCommandsTest, ChannelEntriesOnlyForListedParticipantsAndNeverTooMany)
{
    rdtest::LogCapture log;
    // In a meeting, a sender the meeting does not list gets no entry and no decoder.
    // Nor, while the camera runs, a record among its receivers whose size it would choose.
    constexpr ParticipantIdentifier kStranger(kSession, 13);
    // Without the camera running, media reports make no receiver records, and the check on the
    // stranger would pass for the wrong reason.
    session->SetCameraActive(true);
    session->ProcessPartnerCommand(DecoderParameters(kStranger, 4));
    session->ProcessPartnerCommand(From(kStranger, CServerClientBaseGUI::kTypeVideoPacket));
    auto report = From(kStranger, CServerClientBaseGUI::kTypeMediaState);
    report->SetParamBool(2, true);
    session->ProcessPartnerCommand(report);
    EXPECT_EQ(Entry(kStranger), nullptr);
    EXPECT_FALSE(params->MultiMediaChannels->GetQoS()->GetReceiver(kStranger));
    EXPECT_TRUE(sinks.empty());
    session->ProcessPartnerCommand(DecoderParameters(kAnn, 4));
    EXPECT_EQ(sinks.size(), 1u);

    // Outside a meeting every sender counts, up to the cap; a new one past it gets no decoder.
    params->ParticipantManager.reset();
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    // Each sender differs, and a media report is enough to make a slot. Ann's slot from before
    // counts towards the cap, so fewer than kMaxSlots newcomers fit.
    for (uint32_t i = 0; i < 300; ++i)
        session->ProcessPartnerCommand(
            From(ParticipantIdentifier(i + 1, int32_t(i)), CServerClientBaseGUI::kTypeMediaState));
    EXPECT_EQ(params->MultiMediaChannels->GetSlotCount(), rdmultimedia::MultiMediaChannels::kMaxSlots);
    session->ProcessPartnerCommand(DecoderParameters(ParticipantIdentifier(999, 1), 4));
    // The newcomer past the cap gets no sink; the single one is still Ann's.
    EXPECT_EQ(sinks.size(), 1u);
    EXPECT_NE(Entry(kAnn), nullptr);
    const auto before = Channel(kAnn)->GetDecoder();
    session->ProcessPartnerCommand(DecoderParameters(kAnn, 4));
    EXPECT_NE(Channel(kAnn)->GetDecoder(), before) << "a known sender is still renewed";
    const int refused = rdtest::CountContaining(log.Lines(), "MultiMediaChannels: no channel slot for");
    EXPECT_GE(refused, 1);
    // Far more senders than this were turned away, so the refusals must pass through the limiter.
    EXPECT_LE(refused, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

// Outside a meeting the partner alone receives the camera: reports naming others make no record
// of a receiver, and one without a sender is the partner's own.
TEST_F(PartnerCommandsTest, OutsideAMeetingOnlyThePartnersReportsMakeAReceiverOfTheCamera)
{
    const auto& qos = *params->MultiMediaChannels->GetQoS();
    params->ParticipantManager.reset();
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    session->SetCameraActive(true);
    const auto report = [&](const ParticipantIdentifier& sender) {
        auto state = From(sender, CServerClientBaseGUI::kTypeMediaState);
        state->SetParamBool(2, true);
        state->SetParamBool(8, true);
        session->ProcessPartnerCommand(state);
    };
    // Compared by difference, so the test does not rely on the record starting without receivers.
    const std::size_t before = qos.GetReceiverCount();
    // Ann is not yet the partner, so even her report is ignored.
    report(kAnn); // the partner is not known yet
    EXPECT_EQ(qos.GetReceiverCount(), before);
    session->partner = kAnn;
    // Ids 100 to 119 belong to the right session but not to the partner, so sharing the session id
    // is not enough.
    for (uint32_t i = 0; i < 20; ++i)
        report(ParticipantIdentifier(kSession, int32_t(100 + i)));
    EXPECT_EQ(qos.GetReceiverCount(), before);
    EXPECT_TRUE(camera->optimisations.empty()) << "nor does a stranger re-optimise the camera";
    report(ParticipantIdentifier());
    ASSERT_TRUE(qos.GetReceiver(kAnn));
    EXPECT_TRUE(qos.GetReceiver(kAnn)->enabled);
    // The report with an empty sender is booked under Ann's id. Her own report afterwards finds
    // that record and adds no second one.
    EXPECT_EQ(qos.GetReceiverCount(), before + 1);
    report(kAnn);
    EXPECT_EQ(qos.GetReceiverCount(), before + 1);
    // One call for each of the two accepted reports, as both set parameter 8.
    EXPECT_EQ(camera->optimisations.size(), 2u);
}

TEST_F(PartnerCommandsTest, AtMostSixteenPartnersGetAVideoChannel)
{
    rdtest::LogCapture log;
    params->ParticipantManager.reset();
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    // Partners 100 to 119 ask for video; the cap on channels is reached before the slots run out.
    for (uint32_t i = 0; i < 20; ++i)
        session->ProcessPartnerCommand(DecoderParameters(ParticipantIdentifier(100 + i, 3), 4));
    EXPECT_EQ(params->MultiMediaChannels->GetVideoChannelCount(), rdmultimedia::MultiMediaChannels::kMaxVideoChannels);
    EXPECT_EQ(sinks.size(), rdmultimedia::MultiMediaChannels::kMaxVideoChannels);
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "SCB: no video channel for "), 1);
    // A reset frees a place for another partner.
    auto reset = From(ParticipantIdentifier(100, 3), CServerClientBaseGUI::kTypeChannelReset);
    // Partner 100 was the first to ask and so holds a channel. Bit 2 releases it, and partner 200
    // can take the place.
    reset->SetParamU8(CServerClientBaseGUI::ParamChannelBits, 2);
    session->ProcessPartnerCommand(reset);
    session->ProcessPartnerCommand(DecoderParameters(ParticipantIdentifier(200, 3), 4));
    EXPECT_NE(Channel(ParticipantIdentifier(200, 3)), nullptr);
}

// An audio-conference sender is a media source only with a channel entry: in a meeting only a
// listed participant with the audio right, elsewhere no more than the entries and, across channel
// resets, no more than the sources a session keeps.
TEST_F(PartnerCommandsTest, AudioConferenceSourcesAreBoundedByTheChannelEntries)
{
    constexpr ParticipantIdentifier kStranger(kSession, 13);
    session->ProcessPartnerCommand(DecoderParameters(kStranger, CServerClientBaseGUI::kCodecAudioConference));
    // Ann is listed but holds the video right only, while the stranger is not listed at all.
    // Neither may be announced as an audio source.
    session->ProcessPartnerCommand(DecoderParameters(kAnn, CServerClientBaseGUI::kCodecAudioConference));
    EXPECT_TRUE(announced.empty());
    params->ParticipantManager->AddParticipantRights(kAnn, rdclientbase::CParticipantManagerBase::CategoryAudio, 2);
    session->ProcessPartnerCommand(DecoderParameters(kAnn, CServerClientBaseGUI::kCodecAudioConference));
    EXPECT_EQ(announced, std::vector<int64_t>{int64_t(kAnn.ToUInt64())});

    params->ParticipantManager.reset();
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    // Reused after each round. Outside a meeting it clears every slot, whoever sends it.
    auto reset = From(kAnn, CServerClientBaseGUI::kTypeChannelReset);
    reset->SetParamBool(CServerClientBaseGUI::ParamAllChannels, true);
    // Rounds use ids from 1000, 2000 and 3000 upwards, so no sender repeats. The reset empties the
    // slots each time, so without a limit of their own the known sources would grow from round to
    // round.
    for (uint32_t round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < 300; ++i)
            session->ProcessPartnerCommand(DecoderParameters(ParticipantIdentifier(1000 * (round + 1) + i, 7),
                                                             CServerClientBaseGUI::kCodecAudioConference));
        EXPECT_LE(params->MultiMediaChannels->GetSlotCount(), rdmultimedia::MultiMediaChannels::kMaxSlots);
        session->ProcessPartnerCommand(reset);
    }
    // Ann's announcement from the meeting is part of this total, since sources outlive the resets
    // that clear the slots.
    EXPECT_EQ(announced.size(), rdshared::CServerClientBase::kMaxMediaSources);
    EXPECT_TRUE(session->IsMediaSourceKnown(kAnn));
    // The first sender of the third round came with a free slot but after the source limit had
    // been reached, so it stays unknown, whereas Ann keeps her early place.
    EXPECT_FALSE(session->IsMediaSourceKnown(ParticipantIdentifier(3000, 7)));
}

} // namespace serverclientbaseguipartnercommandstest
