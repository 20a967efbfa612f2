// The least video view of a controlling session: opened from the remote-control window's
// toolbar entry, it shows a partner's decoded pictures that a frame sink hands over from another
// thread (the newest of a flood) and the own camera's pictures; closed, it takes no more.
#include "support/ControllingSessionFixture.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include "gui/remote/CWidgetManager.h"
#include "media/CCamera.h"
#include "media/CMediaManager.h"
#include "media/VideoFrameSink.h"
#include "media/video/CVideoFrame.h"
#include "session/InfoCommandHandlerBase.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/remote/ClientViewControllerToolbarMenuController.h"
#include "ui/qt/remote/QtClientViewToolbar.h"
#include "ui/qt/widgets/QtVideoView.h"
#include "ui/qt/widgets/QtVideoWidget.h"
#include "ui/remote/ClientViewMediator.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QToolButton>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace qtvideoviewtest {
namespace {

using rdhelper::ParticipantIdentifier;
using rdmultimedia::CVideoFrame;

constexpr uint32_t kSessionId = 8815;
// Its ToUInt64 value is the key under which the view keeps this partner's tile.
const ParticipantIdentifier kPartnerId{kSessionId, 6222};

// A YV12 picture of one colour with a lighter left half, over planes it owns.
struct Picture {
    // YV12 halves the chroma in both directions, so width and height must be even. For 160 x 120
    // there are 19200 luma bytes and 4800 for each chroma plane, with line lengths of 160 and 80.
    // The frame gets raw pointers into the vectors, so the tests keep a Picture alive until its
    // image has been compared.
    Picture(uint32_t width, uint32_t height, uint8_t luma, uint8_t u, uint8_t v)
        : y(width * height, luma), chromaU(width * height / 4, u), chromaV(width * height / 4, v)
    {
        // The step between the halves gives the image an edge, so a shifted or mirrored drawing is
        // noticed where a plain colour would still match. The sum has to stay within a byte: the
        // luma may be 195 at most.
        for (uint32_t row = 0; row < height; ++row)
            for (uint32_t column = 0; column < width / 2; ++column)
                y[row * width + column] = uint8_t(luma + 60);
        rdmultimedia::VideoFormat format{width, height, 12, rdmultimedia::RDC_YV12, 3, 1};
        frame = std::make_shared<CVideoFrame>(format, y.data(), uint32_t(y.size()), int32_t(width), chromaU.data(),
                                              chromaV.data(), uint32_t(chromaU.size()), int32_t(width / 2), true);
    }
    std::vector<uint8_t> y, chromaU, chromaV;
    std::shared_ptr<CVideoFrame> frame;
};

// Answers false while the tile is missing or still has no pixmap, so it can be polled from before
// the first picture arrives.
bool ShowsImage(QLabel* tile, const QImage& expected)
{
    if (!tile || tile->pixmap().isNull())
        return false;
    // What the tile draws, centred in it.
    const QImage drawn = tile->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A tile 200 wide that shows an image 160 wide has it starting at column 20.
    const int left = (drawn.width() - expected.width()) / 2;
    const int top = (drawn.height() - expected.height()) / 2;
    // Every third pixel in both directions is enough to tell the pictures apart: 54 x 40 = 2160
    // comparisons for 160 x 120. Both images must have full alpha for the values to be equal,
    // hence the RGB32 conversion above.
    for (int y = 0; y < expected.height(); y += 3)
        for (int x = 0; x < expected.width(); x += 3)
            if (drawn.pixel(left + x, top + y) != expected.pixel(x, y))
                return false;
    return true;
}

// Gives each test a session with full access, a video widget manager installed as the global one,
// and the toolbar that opens the view. Frames come from other threads, so a test hands them over
// and then waits with Until, which lets the main thread take them.
class QtVideoViewTest : public rdtest::ControllingSessionFixture {
protected:
    // QWidget needs a QApplication, and SetUp, which runs after this constructor, builds the first
    // widgets.
    QtVideoViewTest() : ControllingSessionFixture(kSessionId, kPartnerId, 25) { rdtest::EnsureApplication(); }

    void SetUp() override
    {
        // Installed before anything else, so that calls posted to the main thread land in Qt's
        // event loop, where processEvents runs them.
        rdgui::CMainThreadCall::SetLoop(std::make_shared<rdgui::QtMainThreadLoop>());
        manager = std::make_shared<rdgui::QtVideoWidgetManager>();
        rdgui::CWidgetManager::SetInstance(manager);
        auto parameters = std::make_shared<rdshared::CConnectParam>();
        parameters->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        StartSession(parameters, rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess));
        mediator = rdgui::ClientViewMediator::Create(client, nullptr, false);
        content = new QWidget;
        toolbar = std::make_unique<rdgui::QtClientViewToolbar>(mediator, content,
                                                               rdgui::IClientViewToolbar::Callbacks{[] {}, [](bool) {}});
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The toolbar was built on both the content widget and the mediator, so it goes before
        // them.
        toolbar.reset();
        // The QPointer is null if the widget is already gone, and deleting null does nothing.
        delete content.data();
        mediator.reset();
        rdgui::CWidgetManager::SetInstance(nullptr);
        manager.reset();
        // Calls still queued get their turn while the loop is installed; only then is the loop
        // taken away.
        QCoreApplication::processEvents();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    // Triggers the toolbar's action as a click would and returns the video widget that the manager
    // then holds for the session under type 8. The result is null if there is no entry, no widget,
    // or a widget of another class, so callers assert on it.
    std::shared_ptr<rdgui::QtVideoWidget> OpenFromToolbar()
    {
        QAction* const entry = toolbar->menuController()->menuAction(QStringLiteral("video"));
        EXPECT_TRUE(entry && entry->isEnabled());
        // EXPECT_TRUE reports but does not return, so a missing entry has to be caught here before
        // it is used.
        if (!entry)
            return nullptr;
        entry->trigger();
        return std::dynamic_pointer_cast<rdgui::QtVideoWidget>(manager->FindWidget(8, client));
    }
    // Turns the main thread's events before each check. Merely sleeping would never let a picture
    // through that another thread has queued for the view.
    bool Until(const std::function<bool()>& condition)
    {
        return rdtest::Eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }

    std::shared_ptr<rdgui::QtVideoWidgetManager> manager;
    std::shared_ptr<rdgui::ClientViewMediator> mediator;
    QPointer<QWidget> content;
    std::unique_ptr<rdgui::QtClientViewToolbar> toolbar;
};

TEST_F(QtVideoViewTest, TheToolbarEntryOpensTheViewThatShowsTheNewestOfAFloodOfPartnerPictures)
{
    const auto widget = OpenFromToolbar();
    ASSERT_TRUE(widget);
    rdgui::QtVideoView* const view = widget->View();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(view->closeButton()->icon().isNull());
    EXPECT_TRUE(view->closeButton()->toolTip().endsWith('.'));
    EXPECT_EQ(OpenFromToolbar(), widget) << "a second click brings the same view forward";

    const uint64_t partner = kPartnerId.ToUInt64();
    const auto sink = std::make_shared<rdmultimedia::CVideoFrameSinkToVideoWidget>(partner);
    // The sink reaches the view through its session, so the session is set before the first frame.
    sink->SetSession(client);
    EXPECT_EQ(sink->GetSession(), client);

    // The receiving channel's thread decodes faster than the view draws.
    std::vector<std::unique_ptr<Picture>> pictures;
    // Luma and U rise by one from picture to picture while V falls by one, so even the last but
    // one, at 78, 128 and 132, differs from the newest at 79, 129 and 131.
    for (int i = 0; i < 40; ++i)
        pictures.push_back(std::make_unique<Picture>(160, 120, uint8_t(40 + i), uint8_t(90 + i), uint8_t(170 - i)));
    std::thread channel([&] {
        for (int round = 0; round < 25; ++round)
            for (const auto& picture : pictures)
                sink->OnVideoFrame(picture->frame, nullptr);
    });
    // The main thread turns no events during the join, so all 25 x 40 = 1000 frames are handed
    // over before the view can draw one. This also means OnVideoFrame must not wait for the main
    // thread, or the test would hang.
    channel.join();
    const QImage newest = rdgui::ImageOfVideoFrame(*pictures.back()->frame);
    ASSERT_FALSE(newest.isNull());
    EXPECT_TRUE(Until([&] { return ShowsImage(view->tile(partner), newest); }));

    // The tile goes with the main thread's events, so its end is awaited as well.
    sink->OnVideoStopped();
    EXPECT_TRUE(Until([&] { return view->tile(partner) == nullptr; }));
}

TEST_F(QtVideoViewTest, TwoPartnersPicturesOfTwoSizesOnOneThreadAllocateOneSurfaceEach)
{
    const auto widget = OpenFromToolbar();
    ASSERT_TRUE(widget);
    // The second partner just needs another number; no participant with it is announced to the
    // session.
    const uint64_t first = kPartnerId.ToUInt64(), second = first + 1;
    const auto firstSink = std::make_shared<rdmultimedia::CVideoFrameSinkToVideoWidget>(first);
    const auto secondSink = std::make_shared<rdmultimedia::CVideoFrameSinkToVideoWidget>(second);
    firstSink->SetSession(client);
    secondSink->SetSession(client);
    // The two sizes alternate on one thread. A converter shared by both sinks would have to be
    // made anew at each change of size, up to 60 times in 30 rounds, instead of once for each
    // sink.
    const Picture small(160, 120, 60, 100, 150), large(320, 240, 90, 120, 140);

    // The capture starts before the thread does, so the first allocations are in it, and it is
    // read after the join, when no more can be added.
    rdtest::LogCapture log(0);
    // A meeting's pictures of every partner are decoded on its session's one thread.
    std::thread channel([&] {
        for (int round = 0; round < 30; ++round) {
            firstSink->OnVideoFrame(small.frame, nullptr);
            secondSink->OnVideoFrame(large.frame, nullptr);
        }
    });
    channel.join();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoFrame: converter allocated"), 2) << log.Text();
    const QImage expected = rdgui::ImageOfVideoFrame(*large.frame);
    EXPECT_TRUE(Until([&] { return ShowsImage(widget->View()->tile(second), expected); }));
    firstSink->OnVideoStopped();
    secondSink->OnVideoStopped();
}

TEST_F(QtVideoViewTest, TheSelfViewShowsTheCamerasPicturesUntilTheViewIsClosed)
{
    const auto widget = OpenFromToolbar();
    ASSERT_TRUE(widget);
    const Picture own(120, 96, 100, 60, 200);
    const auto media = rdmultimedia::CMediaManager::GetInstance();
    // The picture is announced through the media manager's callbacks, not through a sink, and from
    // a thread of its own as a camera would do it.
    std::thread camera([&] { media->NotifyCallbacks({rdmultimedia::CallbackDescriptor::kSelfView, own.frame, 0}); });
    camera.join();
    const QImage expected = rdgui::ImageOfVideoFrame(*own.frame);
    EXPECT_TRUE(Until([&] { return ShowsImage(widget->View()->tile(rdgui::QtVideoView::kSelfView), expected); }));

    widget->View()->closeButton()->click();
    EXPECT_TRUE(widget->IsStopped());
    // The widget counts as stopped as soon as the click returns, but the manager lets go of it
    // only while events run.
    EXPECT_TRUE(Until([&] { return manager->FindWidget(8, client) == nullptr; }));
    // A sink that still holds the session finds no widget to hand to.
    const auto sink = std::make_shared<rdmultimedia::CVideoFrameSinkToVideoWidget>(kPartnerId.ToUInt64());
    sink->SetSession(client);
    QCoreApplication::processEvents();
    // The local pointer still holds the closed widget, so its address cannot be reused and
    // comparing the pointers is meaningful.
    EXPECT_NE(manager->FindWidget(8, client), widget) << "a new view is made, the closed one stays closed";
}

// The view runs this computer's camera for its session while it is open: the session's video
// channel goes on, and closing the view tells the partner the video stopped and turns it off.
TEST_F(QtVideoViewTest, TheOpenViewRunsTheCameraForItsSessionAndClosingItStopsTheSessionsVideo)
{
    constexpr uint32_t kVideo = 2;
    constexpr uint8_t kVideoCommands = 4;
    const auto widget = OpenFromToolbar();
    ASSERT_TRUE(widget);
    EXPECT_TRUE(rdmultimedia::CCamera::GetExistingInstance());
    // The value is a set of bits: other channels may be active too, so only the video bit is
    // compared.
    EXPECT_EQ(client->GetActiveMultiMediaChannels() & kVideo, kVideo);
    // Checked before closing, so the one message counted afterwards is known to come from the
    // close.
    EXPECT_EQ(link->CountSent(kVideoCommands, rdmultimedia::CCamera::kTypeVideoStopped), 0);

    widget->View()->closeButton()->click();
    EXPECT_EQ(link->CountSent(kVideoCommands, rdmultimedia::CCamera::kTypeVideoStopped), 1);
    EXPECT_EQ(client->GetActiveMultiMediaChannels() & kVideo, 0u);
    // The message and the channel are settled when the click returns; the camera object goes
    // later, with the events. The widget is still held here, so the camera's end does not depend
    // on the widget being destroyed.
    EXPECT_TRUE(Until([] { return rdmultimedia::CCamera::GetExistingInstance() == nullptr; }));
}

// A partner that never announced video gets none: the camera runs for the self view only.
TEST_F(QtVideoViewTest, APartnerWithoutVideoGetsNoneOfTheCamera)
{
    constexpr uint32_t kVideo = 2;
    constexpr uint8_t kVideoCommands = 4;
    // A hand-made info command with the video parameter at 0 is fed to the client as if the
    // partner had sent it. This happens before the view is opened, since opening it is what starts
    // the camera.
    auto info = std::make_shared<rdhelper::BCommand>(rdgui::CClient::kTypeInfo, rdhelper::BCommand::ClassSession);
    info->SetParticipantId(kPartnerId);
    info->SetParamU8(rdshared::InfoCommandHandlerBase::ParamVideo, 0);
    client->Received_Info(info);
    ASSERT_FALSE(client->IsPartnerVideoSupported());

    const auto widget = OpenFromToolbar();
    ASSERT_TRUE(widget);
    EXPECT_TRUE(widget->IsCameraRunning());
    EXPECT_EQ(client->GetActiveMultiMediaChannels() & kVideo, 0u);
    // No decoder parameters went out either, so nothing at all prepared the partner for video.
    EXPECT_EQ(link->CountSent(kVideoCommands, rdgui::CServerClientBaseGUI::kTypeVideoDecoderParameters), 0);
    widget->View()->closeButton()->click();
    EXPECT_EQ(link->CountSent(kVideoCommands, rdmultimedia::CCamera::kTypeVideoStopped), 0)
        << "nothing to stop at a partner that was sent nothing";
}

// The camera's flags word (event 260, from whichever thread made or asked for the camera) tells
// the self view why it shows no picture.
TEST_F(QtVideoViewTest, TheSelfViewSaysWhenNoCameraExistsOrItFailedToStart)
{
    const auto widget = OpenFromToolbar();
    ASSERT_TRUE(widget);
    // The label is fetched once and read in all four rounds, so the view has to change its text in
    // place and not replace it.
    QLabel* const self = widget->View()->tile(rdgui::QtVideoView::kSelfView);
    ASSERT_TRUE(self);
    const auto media = rdmultimedia::CMediaManager::GetInstance();
    struct Case {
        int32_t flags;
        const char* text;
    };
    // In the set values 4 selects the missing camera and 2 the failed start; 7 has both, and the
    // missing camera wins. With neither, as in 1, the camera just sends nothing. Each case expects
    // another text than the one before it, so a leftover sentence cannot pass.
    for (const Case& c : {Case{5, "No camera was found. Connect a camera to show your video."},
                          Case{3, "The camera could not be started."}, Case{1, "Your camera sends no picture."},
                          Case{7, "No camera was found. Connect a camera to show your video."}}) {
        SCOPED_TRACE(c.flags);
        std::thread camera([&] {
            media->NotifyCallbacks(rdmultimedia::CallbackDescriptor::WithInt(rdmultimedia::CallbackDescriptor::kCameraFlags,
                                                                              c.flags));
        });
        camera.join();
        // The notification came from another thread, so the text is polled while the main thread's
        // events run.
        EXPECT_TRUE(Until([&] { return self->text() == QString::fromUtf8(c.text); })) << self->text().toStdString();
    }
}

// A recording's video plays in the same view through its playback target: the recorded partner's
// pictures in their tile, the recording's own camera in the self view; the view offers no camera
// of this computer's, and the toolbar's entry starts none.
TEST_F(QtVideoViewTest, APlaybackShowsTheRecordedVideoThroughItsTargetAndRunsNoCamera)
{
    // The lookup is global and its lambda holds this fixture, so it is cleared at the end of the
    // test.
    rdmultimedia::IVideoPlaybackTarget::SetLookup(
        [this](const rdmultimedia::IVideoPlaybackTarget::SessionPtr& session) {
            return manager->PlaybackTarget(std::dynamic_pointer_cast<rdgui::CServerClientBaseGUI>(session));
        });
    // Asked while the session is still in remote control mode; the next line turns it into a
    // playback.
    EXPECT_FALSE(rdmultimedia::IVideoPlaybackTarget::Find(client)) << "a live session has no playback view";
    params->SetConnectionMode(rdshared::CConnectParam::ModeSessionPlayer);

    const uint64_t partner = kPartnerId.ToUInt64();
    const Picture partnerPicture(160, 120, 80, 100, 160);
    const Picture ownPicture(120, 96, 120, 70, 190);
    // The player's thread makes the sinks, and the view with them, while the main thread runs.
    std::atomic<bool> played{false};
    std::thread player([&] {
        // The last argument picks the place: false leads to the tile of the given partner, true to
        // the self view, whatever the number before it.
        rdmultimedia::CVideoFrameSinkToSessionPlayer partnerSink(client, partner, false);
        rdmultimedia::CVideoFrameSinkToSessionPlayer ownSink(client, 7, true);
        partnerSink.OnVideoFrame(partnerPicture.frame, nullptr);
        ownSink.OnVideoFrame(ownPicture.frame, nullptr);
        played = true;
    });
    // The flag is awaited before the join because Until keeps the main thread's events running,
    // which making the view from the player's thread relies on. Joining first would stop them.
    EXPECT_TRUE(Until([&] { return played.load(); }));
    player.join();
    const auto widget = std::dynamic_pointer_cast<rdgui::QtVideoWidget>(manager->FindWidget(8, client));
    ASSERT_TRUE(widget);
    rdgui::QtVideoView* const view = widget->View();
    ASSERT_TRUE(view);
    EXPECT_TRUE(Until([&] { return view->isVisible(); }));
    EXPECT_TRUE(Until([&] { return ShowsImage(view->tile(partner), rdgui::ImageOfVideoFrame(*partnerPicture.frame)); }));
    EXPECT_TRUE(Until([&] {
        return ShowsImage(view->tile(rdgui::QtVideoView::kSelfView), rdgui::ImageOfVideoFrame(*ownPicture.frame));
    }));
    // The view itself was seen visible above, so this is about the button and not about a hidden
    // parent.
    EXPECT_FALSE(view->cameraButton()->isVisible());

    // The entry finds the view of the playback and, unlike in a live session, leaves the camera
    // alone.
    EXPECT_EQ(OpenFromToolbar(), widget);
    EXPECT_FALSE(widget->IsCameraRunning());
    EXPECT_FALSE(rdmultimedia::CCamera::GetExistingInstance());

    // The player's sinks ended with their thread and the tile stayed. A new sink for the same
    // partner can still remove it, so the tile belongs to the partner's number and not to a sink.
    rdmultimedia::CVideoFrameSinkToSessionPlayer(client, partner, false).OnVideoStopped();
    EXPECT_TRUE(Until([&] { return view->tile(partner) == nullptr; }));
    // Without this the global lookup would keep a pointer to a fixture that is gone.
    rdmultimedia::IVideoPlaybackTarget::SetLookup(nullptr);
}

// The partner's video opens the view (its receiving channel's sink asks for it), but only the
// person here starts this computer's camera: with the view's button, which stops it again.
TEST_F(QtVideoViewTest, AViewThePartnersVideoOpenedLeavesTheCameraOffUntilItsButtonStartsIt)
{
    constexpr uint32_t kVideo = 2;
    constexpr uint8_t kVideoCommands = 4;
    const auto sink = std::make_shared<rdmultimedia::CVideoFrameSinkToVideoWidget>(kPartnerId.ToUInt64());
    // Setting the session is enough to have the view made; no frame has been sent yet.
    sink->SetSession(client);
    const auto widget = std::dynamic_pointer_cast<rdgui::QtVideoWidget>(manager->FindWidget(8, client));
    ASSERT_TRUE(widget);
    ASSERT_TRUE(widget->View());
    EXPECT_TRUE(widget->View()->isVisible());
    EXPECT_FALSE(widget->IsCameraRunning());
    EXPECT_FALSE(rdmultimedia::CCamera::GetExistingInstance());
    EXPECT_EQ(client->GetActiveMultiMediaChannels() & kVideo, 0u);

    QToolButton* const button = widget->View()->cameraButton();
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Show my camera to the partner."));
    button->click();
    EXPECT_TRUE(widget->IsCameraRunning());
    EXPECT_TRUE(rdmultimedia::CCamera::GetExistingInstance());
    EXPECT_EQ(client->GetActiveMultiMediaChannels() & kVideo, kVideo);
    // The tooltip names what the next click will do, so it changes with the camera's state.
    EXPECT_EQ(button->toolTip(), QStringLiteral("Stop showing my camera."));

    button->click();
    EXPECT_FALSE(widget->IsCameraRunning());
    // The count covers the whole session, so this one message belongs to the second click;
    // starting the camera sent none.
    EXPECT_EQ(link->CountSent(kVideoCommands, rdmultimedia::CCamera::kTypeVideoStopped), 1);
    EXPECT_EQ(client->GetActiveMultiMediaChannels() & kVideo, 0u);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Show my camera to the partner."));
    EXPECT_TRUE(Until([] { return rdmultimedia::CCamera::GetExistingInstance() == nullptr; }));
    EXPECT_TRUE(widget->View()->isVisible()) << "stopping the camera leaves the partner's picture shown";

    // The toolbar's entry is a choice too, for a view that is open already.
    EXPECT_EQ(OpenFromToolbar(), widget);
    EXPECT_TRUE(widget->IsCameraRunning());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Stop showing my camera."));
}

} // namespace
} // namespace qtvideoviewtest
