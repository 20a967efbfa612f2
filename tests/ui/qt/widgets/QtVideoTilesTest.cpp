/*
 * Drives the video tiles, the local controls and the button bar the way a person and the model
 * would, and checks the icons, tooltips, geometry, pixels and signals that result. State goes in
 * through setters such as setAudioStates, setCamera and showPicture, and clicks come back as
 * signals that a recorder or a counting lambda collects. The remote tile swaps between a still
 * picture and its video surface. The local tile has docked or full controls depending on the
 * details setting, so the tests take the pointer to its controls after that setting is made. Tiles
 * are shown first wherever isVisible is asked.
 */
#include "ui/qt/widgets/QtVideoTiles.h"

#include "ui/qt/account/FakeAccountPictureSource.h"
#include "ui/qt/widgets/QtVideoSurface.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace rdgui {
namespace {

using State = VideoButtonState;

// The empty check has to come first, because front() may not be called on an empty QString.
// "Mute." passes, while "mute." and "Mute" fail.
bool IsTileSentence(const QString& text) { return !text.isEmpty() && text.front().isUpper() && text.endsWith('.'); }

// ASSERT_NE returns from this helper alone, so on a null button the calling test goes on with its
// next line. The icon name and the tooltip are streamed to show which button failed.
void ExpectThemedButton(const QToolButton* button)
{
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->icon().isNull()) << button->icon().name().toStdString();
    EXPECT_TRUE(IsTileSentence(button->toolTip())) << button->toolTip().toStdString();
}

TEST(QtVideoTilesTest, TheLocalControlsShowEachStateWithItsIconAndTooltip)
{
    QtVideoLocalControls controls(false);
    struct Case {
        // Off and Unavailable expect the same icons, so the tooltip is what tells these two states
        // apart.
        State state;
        const char *microphone, *speaker, *video;
    };
    const Case cases[] = {
        {State::On, QtVideoLocalControls::kMicrophoneOnIcon, QtVideoLocalControls::kSpeakerOnIcon,
         QtVideoLocalControls::kVideoOnIcon},
        {State::Off, QtVideoLocalControls::kMicrophoneOffIcon, QtVideoLocalControls::kSpeakerOffIcon,
         QtVideoLocalControls::kVideoOffIcon},
        {State::Unavailable, QtVideoLocalControls::kMicrophoneOffIcon, QtVideoLocalControls::kSpeakerOffIcon,
         QtVideoLocalControls::kVideoOffIcon},
    };
    QStringList tips;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        controls.setMicrophoneState(c.state);
        controls.setSpeakerState(c.state);
        controls.setVideoState(c.state);
        EXPECT_EQ(controls.microphoneButton()->icon().name(), QString::fromLatin1(c.microphone));
        EXPECT_EQ(controls.speakerButton()->icon().name(), QString::fromLatin1(c.speaker));
        EXPECT_EQ(controls.videoButton()->icon().name(), QString::fromLatin1(c.video));
        for (const auto* button : {controls.microphoneButton(), controls.speakerButton(), controls.videoButton()}) {
            ExpectThemedButton(button);
            tips << button->toolTip();
        }
        // Here the three buttons share one state, so the controls may hide in the first round and
        // must stay in the other two.
        EXPECT_EQ(controls.canHide(), c.state == State::On);
    }
    // Three states times three buttons give 9 sentences. If one button said the same for Off and
    // Unavailable, 8 would be left.
    tips.removeDuplicates();
    EXPECT_EQ(tips.size(), 9) << "each button and state has its own tooltip";

    // A value that is no state changes nothing; docked controls carry the video button alone.
    controls.setMicrophoneState(static_cast<State>(5));
    // The loop above ended with Unavailable, so that is the value which must survive the 5.
    EXPECT_EQ(controls.microphoneState(), State::Unavailable);
    QtVideoLocalControls docked(true);
    EXPECT_EQ(docked.microphoneButton(), nullptr);
    EXPECT_EQ(docked.speakerButton(), nullptr);
    // Docked controls have no audio buttons whose state could hold them up, so the video state
    // alone decides canHide.
    docked.setVideoState(State::On);
    ExpectThemedButton(docked.videoButton());
    EXPECT_TRUE(docked.canHide());
}

TEST(QtVideoTilesTest, TheButtonBarPlacesItsVisibleButtonsAndForwardsThem)
{
    QtVideoButtonBar bar;
    for (int i = 0; i < QtVideoButtonBar::Count; ++i)
        ExpectThemedButton(bar.button(QtVideoButtonBar::Button(i)));
    for (const QAction* action : bar.preferencesMenu()->actions())
        EXPECT_TRUE(IsTileSentence(action->text())) << action->text().toStdString();

    // Walks the buttons in enum order with a margin of 20 at both ends and a gap of 30 between
    // neighbours. Two buttons 40 wide stand at 20 and 90; x ends at 160, and the bar is 160 - 30 +
    // 20 = 150 wide. The formula needs at least one visible button.
    const auto expectSpaced = [&bar] {
        int x = 20;
        for (int i = 0; i < QtVideoButtonBar::Count; ++i) {
            const QToolButton* button = bar.button(QtVideoButtonBar::Button(i));
            // The bar is never shown in this test, so isVisible would be false for all its
            // buttons; isHidden tells just the ones that were hidden themselves.
            if (button->isHidden())
                continue;
            EXPECT_EQ(button->x(), x) << "button " << i;
            // QRect::right() is the last column inside the rectangle, hence the 1 before the gap.
            x = button->geometry().right() + 1 + 30;
        }
        EXPECT_EQ(bar.width(), x - 30 + 20);
    };
    expectSpaced();
    const int full = bar.width();
    bar.setInviteHidden(true);
    bar.setShareScreenHidden(true);
    expectSpaced();
    EXPECT_LT(bar.width(), full);
    for (int i = 0; i < QtVideoButtonBar::Count; ++i)
        bar.button(QtVideoButtonBar::Button(i))->hide();
    // With no button left the result is 20, not the 10 that the spacing formula would give (20 -
    // 30 + 20).
    EXPECT_EQ(bar.arrangeButtons(), 20);

    int invites = 0;
    QObject::connect(&bar, &QtVideoButtonBar::inviteToVideoCall, [&invites] { ++invites; });
    bar.setInviteHidden(false);
    // click() needs an enabled button but not a visible one, so the signal can be tested without
    // showing the bar.
    bar.button(QtVideoButtonBar::Invite)->click();
    EXPECT_EQ(invites, 1);
}

// Fills a YUYV picture with one colour. Four bytes carry two pixels as Y, U, Y, V, so the luma is
// written twice and the pixels share one U and one V. The loop steps by whole groups and relies on
// Size() being a multiple of 4.
std::shared_ptr<const YuyvPicture> SolidPicture(uint32_t width, uint32_t height, uint8_t y, uint8_t u, uint8_t v)
{
    auto picture = std::make_shared<YuyvPicture>(width, height);
    for (size_t i = 0; i < picture->Size(); i += 4) {
        uint8_t* group = picture->Data() + i;
        group[0] = group[2] = y;
        group[1] = u;
        group[3] = v;
    }
    return picture;
}

TEST(QtVideoTilesTest, TheRemoteTileShowsThePartnersPictureUntilVideoRunsAndAfterItStops)
{
    QtVideoRemoteTile tile(7);
    tile.setName(QStringLiteral("Ada"));
    tile.setMiniaturized(false);
    tile.setDetailsShown(true);
    tile.resize(404, 327);
    // isVisible also depends on the parents, so the checks below on the picture and the surface
    // mean nothing before the tile itself is shown.
    tile.show();
    EXPECT_TRUE(tile.videoStopped());
    EXPECT_FLOAT_EQ(tile.look().AspectRatio(), 1);
    EXPECT_TRUE(tile.pictureView()->isVisible());
    EXPECT_FALSE(tile.surface()->widget()->isVisible());
    EXPECT_FALSE(tile.pictureView()->pixmap().isNull()) << "the placeholder picture";
    EXPECT_EQ(tile.pictureView()->pixmap().height(), 256);

    // Insets of a full tile with details, the name strip below the video.
    EXPECT_EQ(tile.borderView()->geometry(), QRect(2, 0, 400, 300));
    EXPECT_EQ(tile.contentView()->geometry(), QRect(1, 1, 398, 298));
    // The strip starts 3 below the border's 300 and is 16 high. That ends at 319 and leaves 8 of
    // the tile's 327 beneath it.
    EXPECT_EQ(tile.nameLabel()->geometry(), QRect(0, 303, 404, 16));
    EXPECT_TRUE(tile.nameLabel()->isVisible());

    int resizes = 0;
    QObject::connect(&tile, &QtVideoTile::needsResize, [&resizes] { ++resizes; });
    const auto red = SolidPicture(64, 48, 81, 90, 240);
    tile.showPicture(red);
    // A second picture object of the same size keeps the ratio, so it must not ask for another
    // resize. The events are run before counting so that a signal sent from the event loop is
    // counted too.
    tile.showPicture(SolidPicture(64, 48, 81, 90, 240));
    QApplication::processEvents();
    EXPECT_EQ(resizes, 1) << "one resize for the new ratio";
    EXPECT_FALSE(tile.videoStopped());
    EXPECT_TRUE(tile.surface()->widget()->isVisible());
    EXPECT_FALSE(tile.pictureView()->isVisible());
    // The fixed parts take 4 of the width and 27 of the height. A height of 327 leaves 300, which
    // at 4:3 needs 400 + 4 = 404 across; a width of 404 leaves 400, which needs 300 + 27 = 327
    // down.
    EXPECT_EQ(tile.constrainSize({1000, 327}), QSize(404, 327));
    EXPECT_EQ(tile.constrainSize({404, 1000}), QSize(404, 327));

    // The video fills the tile's bordered area.
    const QImage drawn = tile.grab().toImage();
    const auto want = RgbOfYuyv(*red);
    // The point is close to the middle of the 400 x 300 border area that starts at (2, 0), well
    // away from frame and name strip. The tolerance of 2 leaves room for rounding.
    const QRgb got = drawn.pixel(200, 150);
    EXPECT_NEAR(qRed(got), want[0], 2);
    EXPECT_NEAR(qGreen(got), want[1], 2);
    EXPECT_NEAR(qBlue(got), want[2], 2);

    tile.stopVideo();
    EXPECT_TRUE(tile.pictureView()->isVisible());
    EXPECT_FALSE(tile.surface()->widget()->isVisible());
    tile.setMiniaturized(true);
    EXPECT_EQ(tile.pictureView()->pixmap().height(), 128);
}

TEST(QtVideoTilesTest, TheRemoteTileShowsThePartnersAccountPictureInItsSize)
{
    const auto source = std::make_shared<rdtest::FakeAccountPictureSource>();
    AccountPictureInterface bridge(source);
    // The picture is in the source before setAccount asks for it, so no change notification is
    // needed here.
    source->pictures[77] = Qt::magenta;
    QtVideoRemoteTile tile(7);
    tile.resize(300, 300);
    tile.setAccount(77, QStringLiteral("https://pictures.example.test/77"), &bridge);
    const auto shown = [&tile] { return tile.pictureView()->pixmap().toImage(); };
    // Nothing has called setMiniaturized yet: a new tile starts miniaturised and takes the 128
    // size, whatever room its 300 x 300 offers.
    EXPECT_EQ(shown().size(), QSize(128, 128));
    EXPECT_EQ(shown().pixelColor(64, 64), QColor(Qt::magenta));
    tile.setMiniaturized(false);
    EXPECT_EQ(shown().size(), QSize(256, 256));
    EXPECT_EQ(shown().pixelColor(128, 128), QColor(Qt::magenta));

    // Without an account the placeholder returns.
    tile.setAccount(0, QString());
    EXPECT_FALSE(shown().isNull());
    EXPECT_NE(shown().pixelColor(128, 128), QColor(Qt::magenta));
}

// Collects what a local tile asks for, in order. The lambdas hold this pointer and the connections
// have no context object, so a recorder must stay where it was built and outlive the last signal
// it is to receive.
struct LocalTileRecorder {
    explicit LocalTileRecorder(QtVideoLocalTile& tile)
    {
        QObject::connect(&tile, &QtVideoLocalTile::audioStateRequested,
                         [this](bool microphone, int state) { audio.emplace_back(microphone, state); });
        QObject::connect(&tile, &QtVideoLocalTile::flashAudioTitleRequested, [this] { ++flashes; });
        QObject::connect(&tile, &QtVideoLocalTile::sendingRequested, [this](bool on) { sending.push_back(on); });
        QObject::connect(&tile, &QtVideoLocalTile::messageRequested,
                         [this](const QString& key, const QString& tab) { messages.emplace_back(key, tab); });
    }
    // The first value is true for the microphone and false for the speaker, the second is the
    // state asked for.
    std::vector<std::pair<bool, int>> audio;
    int flashes = 0;
    std::vector<bool> sending;
    std::vector<std::pair<QString, QString>> messages;
};

TEST(QtVideoTilesTest, TheLocalTilesButtonsAskTheModelOrExplain)
{
    QtVideoLocalTile tile;
    tile.setDetailsShown(true);
    QApplication::processEvents();
    // Connected only after the setup and its pending events, so the lists start with the first
    // click.
    LocalTileRecorder record(tile);
    QtVideoLocalControls* controls = tile.localControls();
    // Docked controls return null for the audio buttons, and the clicks below would dereference
    // that.
    ASSERT_FALSE(controls->isDocked());

    tile.setAudioStates(AudioState::Muted, AudioState::NotConnected);
    controls->microphoneButton()->click();
    controls->speakerButton()->click();
    // The muted microphone asks to be switched on. The speaker that is not connected adds no
    // request here, just the message checked next.
    EXPECT_EQ(record.audio, (std::vector<std::pair<bool, int>>{{true, AudioState::On}}));
    ASSERT_EQ(record.messages.size(), 1u);
    EXPECT_EQ(record.messages[0].first, QStringLiteral("IDS_VIDEO_SPEAKER_DISABLED_ERROR_MESSAGE"));
    EXPECT_EQ(record.messages[0].second, QStringLiteral("PreferenceTabAudioConferencing"));
    EXPECT_FALSE(controls->microphoneButton()->isChecked()) << "the button waits for the model";

    tile.setPhoneConferenceMode(true);
    controls->microphoneButton()->click();
    EXPECT_EQ(record.flashes, 1);
    // In phone conference mode the click flashes the audio title instead, so the earlier request
    // is still the only one.
    EXPECT_EQ(record.audio.size(), 1u);

    // Without a camera the button offers the video preferences; with one it asks to send.
    controls->videoButton()->click();
    ASSERT_EQ(record.messages.size(), 2u);
    EXPECT_EQ(record.messages[1].second, QStringLiteral("PreferenceTabVideo"));
    tile.setCamera(true, false, false);
    controls->videoButton()->click();
    EXPECT_EQ(record.messages.back().first, QStringLiteral("IDS_VIDEO_NOT_ALLOWED_TO_SEND"));
    // Allowed but not yet sending, the click asks for true; once the third argument says the tile
    // is sending, the same click asks for false.
    tile.setCamera(true, true, false);
    controls->videoButton()->click();
    tile.setCamera(true, true, true);
    controls->videoButton()->click();
    EXPECT_EQ(record.sending, (std::vector<bool>{true, false}));
    EXPECT_EQ(controls->videoState(), State::On);
}

TEST(QtVideoTilesTest, TheLocalTileDocksItsControlsWithoutDetailsAndHidesThemWhenAllAreOn)
{
    QtVideoLocalTile tile;
    tile.resize(320, 240);
    tile.show();
    EXPECT_TRUE(tile.localControls()->isDocked());
    EXPECT_FLOAT_EQ(tile.look().AspectRatio(), 1) << "no video yet";
    tile.setDetailsShown(true);
    // The details setting decides between docked and full controls, so the pointer is fetched
    // after the change.
    QtVideoLocalControls* full = tile.localControls();
    EXPECT_FALSE(full->isDocked());
    tile.setDetailsShown(true);
    EXPECT_EQ(tile.localControls(), full) << "the same setting keeps the controls";
    EXPECT_EQ(full->pos(), QPoint(6, 3)) << "the border inset and the controls inset of a minimised tile";

    tile.setAudioStates(AudioState::On, AudioState::On);
    tile.setCamera(true, true, true);
    tile.showCameraPicture(SolidPicture(64, 36, 81, 90, 240));
    EXPECT_FLOAT_EQ(tile.look().AspectRatio(), 64.0f / 36);
    EXPECT_TRUE(tile.surface()->widget()->isVisible());
    // The controls went away without any mouse event: all three states are on and a picture is
    // there.
    EXPECT_TRUE(tile.controlsHidden());
    // sendEvent delivers at once and takes no ownership, so one event on the stack can be sent
    // twice.
    QEvent leave(QEvent::Leave);
    tile.setAudioStates(AudioState::Muted, AudioState::On);
    EXPECT_FALSE(tile.controlsHidden()) << "a muted microphone keeps the controls up";
    QApplication::sendEvent(&tile, &leave);
    EXPECT_FALSE(tile.controlsHidden());
    tile.setAudioStates(AudioState::On, AudioState::On);
    // Leaving hides the controls now, where the same event left them up while the microphone was
    // muted.
    QApplication::sendEvent(&tile, &leave);
    EXPECT_TRUE(tile.controlsHidden());
}

} // namespace
} // namespace rdgui
