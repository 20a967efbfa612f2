// The video widget's model side as the widget manager makes it for a controlling session of a
// meeting: its tiles follow the participants and the event hub, its sending state the own right and
// the user's choice, and what it tells the partner goes through recorded seams.
#include "ConferenceFixture.h"
#include "WidgetFixture.h"

#include "core/TextConversion.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/JoinRequestSending.h"
#include "gui/remote/IRDWidgetVideo.h"
#include "ui/widgets/CSessionListMeetingParticipantEntry.h"
#include "gui/widgets/VideoWidget.h"
#include "gui/widgets/VideoWidgetCommands.h"
#include "gui/widgets/VideoWidgetMediator.h"
#include "media/CameraFrameProcessor.h"
#include "media/video/CVideoFrame.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "ipc/InterProcessBase.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "ui/kit/CMainThreadCall.h"
#include "support/MeetingCommands.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "support/ParticipantList.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace videowidgettest {
namespace {

using rdgui::VideoTile;
using rdhelper::ParticipantIdentifier;
using widgettest::Events;

constexpr uint32_t kSessionId = 41;
const ParticipantIdentifier kOwn = conferencetest::kOwn;
const ParticipantIdentifier kFirst{kOwn.GetLow(), 20};
const ParticipantIdentifier kSecond{kOwn.GetLow(), 21};

class RecordingVideoWidget : public rdgui::VideoWidget {
public:
    using VideoWidget::VideoWidget;
    Events sent;

protected:
    void SendToSession(const SessionPtr& session, Command& command, uint32_t sendClass) override
    {
        sent.push_back("command " + std::to_string(command.GetType()) + " class " + std::to_string(sendClass) +
                       " to " + std::to_string(session->GetSessionID()));
    }
    void SendControl(const SessionPtr& session, uint32_t code, uint64_t value) override
    {
        sent.push_back("control " + std::to_string(code) + "/" + std::to_string(value) + " to " +
                       std::to_string(session->GetSessionID()));
    }
    void StartCapture() override { sent.push_back("capture on"); }
    void StopCapture() override { sent.push_back("capture off"); }
    void SetCaptureQuality(int32_t quality) override { sent.push_back("quality " + std::to_string(quality)); }
    bool PartnerTakesVideo(const SessionPtr&) const override { return true; }
};

class RecordingView : public rdgui::IVideoWidgetView {
public:
    void TilesChanged(const std::vector<VideoTile>&) override {}
    void ShowPicture(uint64_t participant, const std::shared_ptr<const rdgui::YuyvPicture>& picture) override
    {
        pictures.push_back({participant, picture});
    }
    void SendingChanged(bool allowed, bool sending) override
    {
        state = std::string(allowed ? "allowed" : "not allowed") + (sending ? ", sending" : "");
    }
    void ShowMessage(const std::wstring& text) override { messages.push_back(rdhelper::WStringToUtf8(text)); }

    std::vector<std::pair<uint64_t, std::shared_ptr<const rdgui::YuyvPicture>>> pictures;
    std::string state;
    std::vector<std::string> messages;
};

// A YV12 picture of 4 x 2 over its own planes.
struct Picture {
    explicit Picture(bool keyFrame)
        : frame(std::make_shared<rdmultimedia::CVideoFrame>(
              rdmultimedia::VideoFormat{4, 2, 12, rdmultimedia::RDC_YV12, 3, 1}, y.data(), 8, 4, u.data(), v.data(), 2,
              2, keyFrame))
    {
    }
    std::vector<uint8_t> y = std::vector<uint8_t>(8, 100), u = std::vector<uint8_t>(2, 90),
                         v = std::vector<uint8_t>(2, 200);
    std::shared_ptr<rdmultimedia::CVideoFrame> frame;
};

struct Fixture {
    // The own participant may send video unless told.
    explicit Fixture(bool mayVideo = true)
    {
        rdgui::WidgetClassRegistry::Instance().Register(8, [](const auto& control, const auto&, bool collapsed) {
            return std::make_shared<RecordingVideoWidget>(control, collapsed);
        });
        session = std::make_shared<widgettest::TestSession>(2, kSessionId);
        session->SetControl(env.control);
        const auto& param = session->GetConnectParam();
        participants = std::make_shared<rdshared::CParticipantManager>();
        param->ParticipantManager = participants;
        participants->SetConnectParams(param);
        participants->SetMyParticipantIdentifier(kOwn);
        rdtest::meeting::FillParticipantList(*participants, kOwn, rdhelper::CParticipant::RoleOrganizer, {0, 0}, true);
        Grant(kOwn, rdgui::VideoWidget::kVideoRightKind, mayVideo ? rdgui::VideoWidget::kVideoRightBit : 0);
        widget = std::dynamic_pointer_cast<RecordingVideoWidget>(env.manager->RequestClientWidget(8, session, 0, 0, 0, 0));
        mediator = widget ? widget->GetVideoMediator() : nullptr;
        if (mediator)
            mediator->SetView(view);
        env.loop->RunPending();
    }
    ~Fixture() { rdgui::WidgetClassRegistry::Instance().Unregister(8); }

    // The service's rights command: the manager stores the right and raises its event.
    void Grant(const ParticipantIdentifier& id, uint32_t kind, uint32_t bits) const
    {
        participants->Received_MeetingCommand(rdtest::meeting::Rights(id, kind, bits));
    }
    std::vector<std::pair<VideoTile::Kind, uint64_t>> Tiles() const
    {
        std::vector<std::pair<VideoTile::Kind, uint64_t>> tiles;
        for (const auto& tile : mediator->Tiles())
            tiles.emplace_back(tile.kind, tile.id);
        return tiles;
    }
    static void Raise(rdshared::eEventType type, uint32_t session, const ParticipantIdentifier& participant,
                      uint32_t streamType = 0)
    {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetUInt(rdshared::EventParam::SessionID, session);
        properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(participant.ToUInt64()));
        properties->SetUInt(rdshared::EventParam::StreamType, streamType);
        rdshared::CEventHub::GetInstance()->RaiseEvent(type, properties);
    }

    widgettest::WidgetEnvironment env{std::vector<uint32_t>{}};
    std::shared_ptr<widgettest::TestSession> session;
    std::shared_ptr<rdshared::CParticipantManager> participants;
    std::shared_ptr<RecordingVideoWidget> widget;
    std::shared_ptr<rdgui::VideoWidgetMediator> mediator;
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
};

TEST(VideoWidgetTest, TilesFollowTheParticipantsWithTheInvitationFirst)
{
    Fixture f;
    ASSERT_NE(f.widget, nullptr);
    ASSERT_NE(f.mediator, nullptr);
    using Tiles = std::vector<std::pair<VideoTile::Kind, uint64_t>>;
    // The own participant gets no remote tile; its right to send video gives the local tile.
    EXPECT_EQ(f.Tiles(), (Tiles{{VideoTile::Invite, 0}, {VideoTile::Remote, kFirst.ToUInt64()},
                                {VideoTile::Remote, kSecond.ToUInt64()}, {VideoTile::Local, 0}}));

    const ParticipantIdentifier joined{kOwn.GetLow(), 30};
    f.mediator->AddVideoOfPendingParticipant(L"Invited partner", {777}, 3);
    Fixture::Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, kSessionId, joined);
    Fixture::Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, 99, ParticipantIdentifier{99, 5}); // another session's
    Fixture::Raise(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, kSessionId, kFirst);
    f.env.loop->RunPending();
    EXPECT_EQ(f.Tiles(), (Tiles{{VideoTile::Invite, 0}, {VideoTile::Remote, kSecond.ToUInt64()},
                                {VideoTile::Local, 0}, {VideoTile::Pending, 777},
                                {VideoTile::Remote, joined.ToUInt64()}}));

    // A partner's notice that its video stopped marks its tile; one without its parameters is dropped.
    f.widget->OnPartnerVideoCommand(kSecond.ToUInt64(), rdhelper::BCommand(rdgui::videocommands::kTypeVideoStopped));
    EXPECT_FALSE(f.mediator->Tiles()[1].videoStopped);
    f.widget->OnPartnerVideoCommand(kSecond.ToUInt64(), rdgui::videocommands::MakeVideoStoppedNotice());
    EXPECT_TRUE(f.mediator->Tiles()[1].videoStopped);
}

TEST(VideoWidgetTest, SwitchingOnTellsThePartnerOnceAndEverySwitchOffSendsTheNotice)
{
    Fixture f;
    ASSERT_NE(f.widget, nullptr);
    EXPECT_EQ(f.view->state, "allowed");
    f.widget->SetSendingTriggered(true);
    f.widget->SetVideoSending(true);
    f.env.loop->RunPending();
    EXPECT_TRUE(f.widget->IsVideoSending());
    EXPECT_EQ(f.view->state, "allowed, sending");
    f.widget->SetVideoSending(false);
    f.widget->SetVideoSending(false);
    EXPECT_EQ(f.widget->sent, (Events{"capture on", "control 65/1 to 41", "command 42 class 136 to 41", "capture off",
                                      "command 42 class 136 to 41"}));
    EXPECT_FALSE(f.widget->IsVideoSending());
}

TEST(VideoWidgetTest, LosingTheRightStopsTheVideoAndOtherRightsChangeNothing)
{
    Fixture f;
    ASSERT_NE(f.widget, nullptr);
    f.widget->SetVideoSending(true);
    f.widget->sent.clear();

    // Events of another participant, another stream or another session leave the state alone.
    f.widget->SetSendingAllowed(false);
    Fixture::Raise(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, kSessionId, kFirst, 4);
    Fixture::Raise(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, kSessionId, kOwn, 3);
    Fixture::Raise(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, 99, kOwn, 4);
    EXPECT_FALSE(f.widget->IsSendingAllowed());
    Fixture::Raise(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, kSessionId, kOwn, 4);
    EXPECT_TRUE(f.widget->IsSendingAllowed());
    EXPECT_TRUE(f.widget->sent.empty());

    f.Grant(kOwn, rdgui::VideoWidget::kVideoRightKind, 0);
    f.env.loop->RunPending();
    EXPECT_FALSE(f.widget->IsSendingAllowed());
    EXPECT_FALSE(f.widget->IsVideoSending());
    EXPECT_EQ(f.widget->sent, (Events{"command 42 class 136 to 41", "capture off"}));
    EXPECT_EQ(f.view->state, "not allowed");
    // Without the right neither the user nor the camera switches video on.
    f.widget->SetSendingTriggered(true);
    f.widget->OnCameraStatus(1);
    EXPECT_FALSE(f.widget->IsVideoSending());
}

// The button bar's screen sharing makes the organizer the presenter, and only while it is not.
TEST(VideoWidgetTest, SharingTheScreenNominatesTheOrganizerOnly)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    const auto link = std::make_shared<rdtest::PseudoSocketPairLink>();
    rdshared::UserSettingsInstance.Set(settings);
    rdshared::InterProcessSharedInstance.Set(link);
    {
        Fixture f;
        ASSERT_TRUE(f.widget);
        f.session->SetSocket(rdshared::CPseudoSocket::GetOrCreate(kSessionId));
        const auto nominations = [&] {
            return link->CountSent(rdhelper::BCommand::ClassSessionControl,
                                   rdgui::CSessionListMyselfParticipantEntry::kTypeNoPresenter);
        };
        f.widget->ShareScreen();
        EXPECT_EQ(nominations(), 1);
        // Presenting already: nothing more, even once the nomination is answered.
        settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, int64_t(0), true,
                           rdhelper::ChangedByUser);
        ASSERT_EQ(f.participants->AddParticipant(*rdtest::meeting::Participant(
                      kOwn, rdhelper::CParticipant::RolePresenter | rdhelper::CParticipant::RoleOrganizer, L"Own")),
                  2u);
        f.widget->ShareScreen();
        // Nor for a participant that is no organizer.
        ASSERT_EQ(f.participants->AddParticipant(*rdtest::meeting::Participant(kOwn, 0, L"Own")), 2u);
        f.widget->ShareScreen();
        EXPECT_EQ(nominations(), 1);
        rdshared::CPseudoSocket::GetOrCreate(kSessionId)->Close(true);
    }
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
}

TEST(VideoWidgetTest, HidingTheWidgetLeavesTheCameraOff)
{
    Fixture f;
    ASSERT_NE(f.widget, nullptr);
    f.widget->HideWidget(false);
    f.widget->HideWidget(true);
    f.env.loop->RunPending();
    EXPECT_FALSE(f.widget->IsVideoSending());
    EXPECT_TRUE(f.widget->sent.empty());
}

// The preferences change the video quality setting: a running camera takes it at once, a camera
// switched off again no longer.
TEST(VideoWidgetTest, TheRunningCameraFollowsTheVideoQualitySetting)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    {
        Fixture f;
        ASSERT_NE(f.widget, nullptr);
        const auto quality = [&](int32_t value) {
            settings->SetValue(rdshared::UserSettingsKeys::MultiMedia_RemoteVideoQuality, value, true,
                               rdhelper::ChangedByUser);
        };
        const auto captureLines = [&] {
            Events lines;
            std::copy_if(f.widget->sent.begin(), f.widget->sent.end(), std::back_inserter(lines),
                         [](const std::string& line) { return line.rfind("capture", 0) == 0 || line.rfind("quality", 0) == 0; });
            return lines;
        };
        quality(1);
        f.widget->SetVideoSending(true);
        quality(2);
        quality(0);
        f.widget->SetVideoSending(false);
        quality(2);
        EXPECT_EQ(captureLines(), (Events{"capture on", "quality 2", "quality 0", "capture off"}));
    }
    rdshared::UserSettingsInstance.Reset();
}

TEST(VideoWidgetTest, TheCamerasStatusStopsVideoOnlyWithoutADevice)
{
    Fixture f;
    ASSERT_NE(f.widget, nullptr);
    f.widget->SetVideoSending(true);
    f.widget->OnCameraStatus(rdgui::VideoWidget::kCameraNotReady);
    EXPECT_TRUE(f.widget->IsVideoSending());
    f.widget->OnCameraStatus(rdgui::VideoWidget::kCameraNotReady | rdgui::VideoWidget::kCameraMissing);
    EXPECT_FALSE(f.widget->IsVideoSending());
    f.env.loop->RunPending();
    EXPECT_EQ(f.view->messages, (std::vector<std::string>{"The camera could not be started.",
                                                          "Please connect a camera to show your video."}));
    // A camera that becomes ready while the user wants video starts it.
    f.widget->SetSendingTriggered(true);
    f.widget->SetVideoSending(false);
    f.widget->OnCameraStatus(1);
    EXPECT_TRUE(f.widget->IsVideoSending());
}

TEST(VideoWidgetTest, PicturesWaitForTheKeyFrameAndOnlyTheNewestIsShown)
{
    Fixture f;
    ASSERT_NE(f.widget, nullptr);
    const uint64_t partner = kFirst.ToUInt64();
    Picture before(false), key(true), later(false), newest(false);
    f.widget->NewFrame(before.frame, nullptr, partner);
    f.env.loop->RunPending();
    EXPECT_TRUE(f.view->pictures.empty()) << "a picture before the key frame was shown";

    f.widget->NewFrame(key.frame, nullptr, partner);
    f.widget->NewFrame(later.frame, nullptr, partner);
    newest.y.assign(8, 50);
    f.widget->NewFrame(newest.frame, nullptr, partner);
    f.env.loop->RunPending();
    ASSERT_EQ(f.view->pictures.size(), 1u);
    EXPECT_EQ(f.view->pictures[0].first, partner);
    EXPECT_EQ(f.view->pictures[0].second->Data()[0], 50);
    EXPECT_EQ(f.mediator->ReplacedPictures(), 2u);

    // Pictures of a participant without a tile, and pictures that do not fit their buffer, draw nothing.
    f.widget->NewFrame(key.frame, nullptr, ParticipantIdentifier{kOwn.GetLow(), 99}.ToUInt64());
    Picture broken(true);
    f.widget->NewFrame(std::make_shared<rdmultimedia::CVideoFrame>(
                           rdmultimedia::VideoFormat{64, 64, 12, rdmultimedia::RDC_YV12, 3, 1}, broken.y.data(), 8, 64,
                           broken.u.data(), broken.v.data(), 2, 32, true),
                       nullptr, partner);
    f.env.loop->RunPending();
    EXPECT_EQ(f.view->pictures.size(), 1u);
    EXPECT_EQ(f.mediator->DroppedPictures(), 2u);
}

// One participant's key frame lets no other participant's stream in: each waits for its own, and
// again after its video stopped or its tile came anew.
TEST(VideoWidgetTest, EachParticipantWaitsForItsOwnKeyFrame)
{
    Fixture f;
    ASSERT_NE(f.widget, nullptr);
    const uint64_t first = kFirst.ToUInt64(), second = kSecond.ToUInt64();
    Picture key(true), delta(false);
    std::vector<uint64_t> expected;
    // Each picture is taken by the main thread before the next, so none replaces another.
    const auto show = [&](const Picture& picture, uint64_t participant, bool shown) {
        f.widget->NewFrame(picture.frame, nullptr, participant);
        f.env.loop->RunPending();
        if (shown)
            expected.push_back(participant);
    };
    show(key, first, true);
    show(delta, first, true);
    show(delta, second, false);
    show(key, second, true);
    show(delta, second, true);

    // The partner's notice that its video stopped (command 42): its next stream starts anew.
    f.widget->OnPartnerVideoCommand(first, rdgui::videocommands::MakeVideoStoppedNotice());
    show(delta, first, false);
    show(delta, second, true);
    show(key, first, true);

    // A channel's end or reset, as the frame sinks tell it.
    f.widget->StopParticipantVideo(second);
    show(delta, second, false);
    show(key, second, true);

    // A participant who left and joined again has a new tile.
    Fixture::Raise(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, kSessionId, kFirst);
    Fixture::Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, kSessionId, kFirst);
    f.env.loop->RunPending();
    show(delta, first, false);
    show(key, first, true);

    std::vector<uint64_t> shown;
    for (const auto& [participant, picture] : f.view->pictures)
        shown.push_back(participant);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(f.mediator->PicturesBeforeKeyFrame(), 4u);
    EXPECT_EQ(f.mediator->DroppedPictures(), 0u) << "a wait for the key frame is no bad picture";
}

// A contact's and a computer's invitations: a join request to each ID, handed to the service, and
// a pending tile of the IDs; the user's withdrawal takes one away at once and tells each computer,
// the unanswered one goes when its wait ends.
TEST(VideoWidgetTest, AnInvitationsPendingTileGoesWhenItIsWithdrawnOrTimesOut)
{
    rdplatform::ScopedManualClock clock;
    {
        Fixture f;
        ASSERT_NE(f.widget, nullptr);
        std::mutex lock;
        std::vector<rdhelper::BCommand> sent;
        rdgui::JoinRequestSending::Links links = rdgui::JoinRequestSending::Links::Defaults();
        links.questionTimeout = [] { return 10u; };
        links.send = [&](rdhelper::BCommand& command) {
            std::lock_guard held(lock);
            sent.push_back(command);
        };
        links.notify = nullptr;
        links.showTimeoutBox = nullptr;
        links.invited = nullptr;
        links.removePendingVideo = [&f](uint32_t partner) {
            rdgui::CMainThreadCall::RunOrPost([&f, partner] { f.mediator->RemoveVideoOfPendingParticipant(partner); });
        };
        rdgui::JoinRequestSending::SetLinks(links);
        // What each envelope to the service carries: the partner and the request's number.
        const auto envelopes = [&] {
            std::lock_guard held(lock);
            std::vector<std::pair<uint32_t, uint32_t>> found;
            for (const auto& command : sent)
                found.emplace_back(command.GetParamU32(2).value, command.GetParamU32(4).value);
            return found;
        };
        const auto pending = [&] {
            std::vector<std::pair<uint64_t, uint32_t>> tiles;
            for (const auto& tile : f.mediator->Tiles())
                if (tile.kind == VideoTile::Pending)
                    tiles.emplace_back(tile.id, tile.requestId);
            return tiles;
        };
        rdgui::tBuddyRecord record;
        record.BuddyId = 3;
        record.AccountId = 77;
        record.BuddyAlias = L"Ada";
        rdgui::BListContact contact(record);
        for (const uint32_t halvorn : {501u, 502u}) {
            rdgui::tBuddyRecord machine;
            machine.BuddyId = halvorn;
            machine.HalvornId = halvorn;
            contact.AddMachine(std::make_shared<rdgui::BListComputer>(machine));
        }
        record.BuddyId = 4;
        record.AccountId = 0;
        record.HalvornId = 600;
        record.BuddyAlias = L"Office";
        const rdgui::BListComputer computer(record);

        const uint32_t toAda = f.widget->InviteContact(contact);
        f.env.loop->RunPending();
        const auto adasRequests = envelopes();
        ASSERT_EQ(adasRequests.size(), 2u) << "one request for each of the contact's computers";
        EXPECT_EQ(adasRequests[0].first, 501u);
        EXPECT_EQ(adasRequests[1], std::make_pair(502u, toAda)) << "the tile carries the last request's number";
        const uint32_t toOffice = f.widget->InviteContact(computer);
        f.env.loop->RunPending();
        ASSERT_NE(toAda, 0u);
        ASSERT_NE(toOffice, toAda);
        EXPECT_EQ(pending(), (std::vector<std::pair<uint64_t, uint32_t>>{{501, toAda}, {502, toAda}, {600, toOffice}}));
        EXPECT_EQ(f.mediator->Tiles()[0].kind, VideoTile::Invite) << "the invitation tile stays first";
        EXPECT_EQ(rdgui::JoinRequestSending::PendingCount(), 3u);

        // Each of Ada's computers hears the withdrawal of its own request.
        f.widget->CancelInvitation(toAda);
        f.env.loop->RunPending();
        EXPECT_EQ(pending(), (std::vector<std::pair<uint64_t, uint32_t>>{{600, toOffice}}));
        const auto all = envelopes();
        ASSERT_EQ(all.size(), 5u);
        EXPECT_EQ(all[3], adasRequests[0]);
        EXPECT_EQ(all[4], adasRequests[1]);
        EXPECT_EQ(rdgui::JoinRequestSending::PendingCount(), 1u) << "only the office's request waits";

        // The timers' worker looks at the manual clock every few milliseconds: it is given several looks.
        const auto settle = [] {
            for (int look = 0; look < 5; ++look) {
                auto done = std::make_shared<std::atomic<bool>>(false);
                boost::asio::post(*rdhelper::CIOService::GetIOService(), [done] { done->store(true); });
                ASSERT_TRUE(rdtest::Eventually([&] { return done->load(); }));
                std::this_thread::sleep_for(rdhelper::CDeadlineTimer::kManualClockPoll);
            }
        };
        // The partner's question stays 10 seconds; the asker waits 8 more for its answer.
        const uint64_t wait = (10 + rdgui::JoinRequestSending::kAnswerGraceSeconds) * 1000;
        clock.Advance(wait - 1);
        settle();
        f.env.loop->RunPending();
        EXPECT_EQ(pending().size(), 1u) << "the tile went before its wait ended";
        clock.Advance(1);
        EXPECT_TRUE(rdtest::Eventually([&] {
            f.env.loop->RunPending();
            return pending().empty();
        })) << "the unanswered invitation's tile stays";
        EXPECT_EQ(rdgui::JoinRequestSending::PendingCount(), 0u);
    }
    rdgui::JoinRequestSending::Clear();
    rdgui::JoinRequestSending::SetLinks(rdgui::JoinRequestSending::Links::Defaults());
}

// The frame sinks find the manager's widget as the video widget: a partner's pictures show in its
// tile, the end of its video shows its picture again until the next one (a picture still on its
// way at the end never shows), a tile a sink asked for
// takes its account once the participant list names it, and the user's toolbar choice sends video.
TEST(VideoWidgetTest, TheFrameSinksReachTheWidgetTheManagerHolds)
{
    Fixture f;
    ASSERT_NE(f.widget, nullptr);
    const auto video = std::dynamic_pointer_cast<rdgui::IRDWidgetVideo>(f.env.manager->FindWidget(8, f.session));
    ASSERT_EQ(video.get(), static_cast<rdgui::IRDWidgetVideo*>(f.widget.get()));
    const uint64_t partner = kFirst.ToUInt64();
    const auto tileOf = [&](uint64_t id) {
        for (const auto& tile : f.mediator->Tiles())
            if (tile.kind == VideoTile::Remote && tile.id == id)
                return tile;
        return VideoTile{VideoTile::Invite};
    };
    Picture key(true), last(true), later(true);
    video->ShowParticipantFrame(key.frame, nullptr, f.session, partner);
    f.env.loop->RunPending();
    EXPECT_EQ(f.view->pictures.size(), 1u);
    // The last picture before the end is still on its way when the video stops: it stays away.
    video->ShowParticipantFrame(last.frame, nullptr, f.session, partner);
    video->StopParticipantVideo(partner);
    f.env.loop->RunPending();
    EXPECT_EQ(f.view->pictures.size(), 1u);
    EXPECT_TRUE(tileOf(partner).videoStopped);
    video->ShowParticipantFrame(later.frame, nullptr, f.session, partner);
    f.env.loop->RunPending();
    EXPECT_EQ(f.view->pictures.size(), 2u);
    EXPECT_FALSE(tileOf(partner).videoStopped) << "a tile change after the video came back would stop it again";

    const ParticipantIdentifier late{kOwn.GetLow(), 40};
    video->AddParticipantTile(late.ToUInt64());
    f.env.loop->RunPending();
    EXPECT_EQ(tileOf(late.ToUInt64()).kind, VideoTile::Remote);
    EXPECT_EQ(tileOf(late.ToUInt64()).accountId, 0u);
    const auto joined = rdtest::meeting::Participant(late, 0, L"Late partner");
    joined->SetParamU32(128, 5150);
    f.participants->AddParticipant(*joined);
    Fixture::Raise(rdshared::EVENT_MEETING_NEW_PARTICIPANT, kSessionId, late);
    f.env.loop->RunPending();
    const VideoTile tile = tileOf(late.ToUInt64());
    EXPECT_EQ(tile.accountId, 5150u);
    EXPECT_EQ(tile.name, L"Late partner");
    const auto all = f.mediator->Tiles();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const VideoTile& t) { return t.id == late.ToUInt64(); }), 1);

    video->StartOwnCamera();
    EXPECT_TRUE(f.widget->IsSendingTriggered());
    EXPECT_TRUE(f.widget->IsVideoSending());
}

TEST(VideoWidgetTest, ADecodersThreadHandsOverWhileTheMainThreadShows)
{
    Fixture f;
    ASSERT_NE(f.widget, nullptr);
    const uint64_t partner = kFirst.ToUInt64();
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        for (int n = 1; n <= 200; ++n) {
            Picture picture(true);
            picture.y.assign(8, uint8_t(n));
            f.widget->NewFrame(picture.frame, nullptr, partner); // the picture is gone after the call
        }
        done.store(true);
    });
    while (!done.load())
        f.env.loop->RunPending();
    decoder.join();
    f.env.loop->RunPending();
    ASSERT_FALSE(f.view->pictures.empty());
    EXPECT_EQ(f.view->pictures.back().second->Data()[0], 200) << "the newest picture is the last shown";
    EXPECT_EQ(f.view->pictures.size() + f.mediator->ReplacedPictures(), 200u);
}

// However many participants a partner's program names, the widget holds tiles for as many as a
// meeting's participant table holds; a picture for one past them draws nothing.
TEST(VideoWidgetTest, RemoteTilesAreAtMostAMeetingsParticipants)
{
    Fixture f;
    ASSERT_NE(f.mediator, nullptr);
    const std::size_t limit = rdgui::VideoWidgetMediator::kMaximumRemoteTiles;
    for (uint64_t n = 1; n <= limit + 5; ++n)
        f.mediator->AddVideoOfParticipant(ParticipantIdentifier{7000, int32_t(n)}.ToUInt64());
    std::size_t remote = 0;
    for (const auto& tile : f.mediator->Tiles())
        remote += tile.kind == VideoTile::Remote;
    EXPECT_EQ(remote, limit);
    const uint64_t dropped = f.mediator->DroppedPictures();
    Picture picture(true);
    f.widget->NewFrame(picture.frame, nullptr, ParticipantIdentifier{7000, int32_t(limit + 5)}.ToUInt64());
    f.env.loop->RunPending();
    EXPECT_EQ(f.mediator->DroppedPictures(), dropped + 1);
}

TEST(VideoWidgetTest, TheCamerasFrameProcessorIsMadeOnceForAllThreads)
{
    Fixture f;
    ASSERT_NE(f.mediator, nullptr);
    std::shared_ptr<rdmultimedia::CameraFrameProcessor> first, second;
    std::thread one([&] { first = f.mediator->CameraFrameProcessor(nullptr); });
    std::thread two([&] { second = f.mediator->CameraFrameProcessor(nullptr); });
    one.join();
    two.join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
}

} // namespace
} // namespace videowidgettest
