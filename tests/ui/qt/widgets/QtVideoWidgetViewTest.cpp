/*
 * Drives the video view on its own, with neither session nor widget behind it. Tiles and states go
 * in through setTiles, setDocked and the object that viewForMediator returns; the tests then read
 * back the arrangement, the geometry and the signals. Since the view's own signals are its way
 * out, they are connected before the first click. No test here creates a QApplication, so one has
 * to exist before they run.
 */
#include "ui/qt/widgets/QtVideoWidgetView.h"

#include "ui/qt/widgets/QtVideoSurface.h"
#include "ui/qt/widgets/QtVideoTiles.h"

#include <QApplication>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace rdgui {
namespace {

// The position in the list is the index for tileAt: 0 the invitation, 1 Ada, 2 Bea. The first
// number is the participant, so a picture for 10 goes to Ada's tile.
const std::vector<VideoTile> kCall = {
    {VideoTile::Invite, 0, 1},
    {VideoTile::Remote, 10, 2, true, L"Ada"},
    {VideoTile::Remote, 11, 3, true, L"Bea"},
};

bool IsViewSentence(const QString& text) { return !text.isEmpty() && text.front().isUpper() && text.endsWith('.'); }

TEST(QtVideoWidgetViewTest, TheViewArrangesItsTilesAsTheWidgetIsDockedOrNot)
{
    QtVideoWidgetView view;
    view.resize(600, 500);
    view.show();
    EXPECT_EQ(view.arrangement(), VideoWidgetViewState::Arrangement::Message);
    EXPECT_TRUE(IsViewSentence(view.messageLabel()->text())) << view.messageLabel()->text().toStdString();
    EXPECT_TRUE(view.messageLabel()->isVisible());

    view.setTiles(kCall);
    // setDocked has not been called yet, so this also fixes docked as the view's initial state.
    EXPECT_EQ(view.arrangement(), VideoWidgetViewState::Arrangement::Docked);
    EXPECT_FALSE(view.tileAt(0)->isVisible()) << "no invitation in the docked column";
    EXPECT_TRUE(view.tileAt(1)->isVisible());
    EXPECT_TRUE(view.tileAt(2)->isVisible());
    EXPECT_EQ(view.tileAt(1)->width(), 300) << "two columns";
    EXPECT_EQ(view.tileAt(1)->name(), QStringLiteral("Ada"));

    view.setDocked(false);
    EXPECT_EQ(view.arrangement(), VideoWidgetViewState::Arrangement::VideoCall);
    ASSERT_EQ(view.largeTile(), view.tileAt(1)) << "the first partner is large";
    for (size_t i : {0, 2})
        EXPECT_TRUE(view.tileAt(i)->look().miniaturized);
    EXPECT_TRUE(view.largeTile()->isVisible());
    EXPECT_TRUE(view.largeTile()->nameLabel()->isVisible()) << "details show undocked";
    const QRect large = view.largeTile()->geometry();
    EXPECT_GT(large.height(), 200);
    EXPECT_LE(large.bottom(), view.height());

    // A partner's picture starts its tile's video; one for a stranger is dropped.
    auto picture = std::make_shared<YuyvPicture>(64, 48);
    std::fill(picture->Data(), picture->Data() + picture->Size(), 128);
    // Sent before the matching picture, so that Ada's tile being still stopped proves the
    // stranger's picture was not given to it.
    view.showPicture(99, picture);
    auto* ada = static_cast<QtVideoRemoteTile*>(view.tileAt(1));
    EXPECT_TRUE(ada->videoStopped());
    view.showPicture(10, picture);
    EXPECT_FALSE(ada->videoStopped());
    EXPECT_TRUE(ada->surface()->widget()->isVisible());
    QApplication::processEvents();
    // The tile is 4 wider and 27 higher than the picture area inside it. A picture area of 400 x
    // 300 would make a tile of 404 x 327, and the 64 x 48 picture has the same shape of 4 to 3.
    EXPECT_NEAR(double(ada->width() - 4) / (ada->height() - 27), 4.0 / 3, 0.02) << "the large tile takes the picture's shape";

    // Removing the large tile hands its place to the newest one left.
    view.setTiles({kCall[0], kCall[2]});
    EXPECT_EQ(view.largeTile(), view.tileAt(1));
    // Bea has moved up to index 1, where Ada was, so the participant is checked as well as the
    // position.
    EXPECT_EQ(static_cast<QtVideoRemoteTile*>(view.tileAt(1))->participant(), 11u);
}

TEST(QtVideoWidgetViewTest, InvitationsAndSendingLeaveAsSignals)
{
    QtVideoWidgetView view;
    view.resize(600, 500);
    view.show();
    int invites = 0;
    std::vector<uint32_t> cancelled;
    std::vector<bool> sending;
    QObject::connect(&view, &QtVideoWidgetView::inviteRequested, [&invites] { ++invites; });
    QObject::connect(&view, &QtVideoWidgetView::cancelInvitation, [&cancelled](uint32_t id) { cancelled.push_back(id); });
    QObject::connect(&view, &QtVideoWidgetView::sendingChanged, [&sending](bool on) { sending.push_back(on); });

    auto mediatorSide = view.viewForMediator();
    mediatorSide->TilesChanged({{VideoTile::Invite, 0, 1}, {VideoTile::Local, 0, 2}, {VideoTile::Pending, 77, 3, false, L"Ada", 9}});
    mediatorSide->SendingChanged(true, false);
    // If the view answered the model's state with a signal, the two could keep prompting each
    // other.
    EXPECT_TRUE(sending.empty()) << "the model's own state is not sent back";

    // Taken once all three tiles exist, and used again after undocking. It includes hidden
    // buttons, which is why the clicks below check visibility or the parent.
    const auto buttons = view.findChildren<QToolButton*>();
    for (const QToolButton* button : buttons) {
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_TRUE(IsViewSentence(button->toolTip())) << button->toolTip().toStdString();
    }
    for (const QLabel* label : view.findChildren<QLabel*>())
        if (label->isVisibleTo(&view) && !label->text().isEmpty() && label->text() != QStringLiteral("Ada"))
            EXPECT_TRUE(IsViewSentence(label->text())) << label->text().toStdString();

    auto* local = static_cast<QtVideoLocalTile*>(view.tileAt(1));
    local->localControls()->videoButton()->click();
    // The click just reports the wish; the button is checked for On after the model has confirmed
    // it through SendingChanged.
    EXPECT_EQ(sending, (std::vector<bool>{true}));
    mediatorSide->SendingChanged(true, true);
    EXPECT_EQ(local->localControls()->videoState(), VideoButtonState::On);

    // Undocked, the invitation tile and the button bar both invite.
    view.setDocked(false);
    for (QToolButton* button : buttons)
        if (button->icon().name() == QStringLiteral("contact-new") && button->isVisibleTo(&view))
            button->click();
    EXPECT_EQ(invites, 2);
    for (QToolButton* button : buttons)
        if (button->icon().name() == QStringLiteral("call-stop") && button->parentWidget() == view.tileAt(2))
            button->click();
    // The 9 is the last value of the pending tile, its invitation, and not its participant 77.
    EXPECT_EQ(cancelled, (std::vector<uint32_t>{9}));

    // The mediator may hold its side after the view went.
    auto survivor = view.viewForMediator();
    QApplication::processEvents();
    {
        auto gone = std::make_unique<QtVideoWidgetView>();
        // Replaces the live view's side with that of a view destroyed at the end of this block.
        // The two calls that follow must do nothing, and the test passes by getting through them.
        survivor = gone->viewForMediator();
    }
    survivor->TilesChanged(kCall);
    survivor->ShowMessage(L"The camera could not be started.");
}

// A small tile that goes, a withdrawn call's or a partner's who left, leaves the rows of small
// tiles without touching it again, docked or not.
TEST(QtVideoWidgetViewTest, ASmallTileThatGoesIsNotTouchedAgain)
{
    QtVideoWidgetView view;
    view.resize(600, 600);
    view.show();
    const VideoTile pending{VideoTile::Pending, 600, 4, false, L"Office", 7};
    // Each round takes the pending tile away in one state and then switches to the other, so both
    // arrangements have to drop it from their rows before they are laid out again.
    for (const bool docked : {false, true}) {
        view.setDocked(docked);
        std::vector<VideoTile> tiles = kCall;
        tiles.push_back(pending);
        view.setTiles(tiles);
        ASSERT_EQ(view.tileAt(3)->look().kind, VideoTileLook::Pending);
        view.setTiles(kCall);
        view.resize(640, 620);
        view.setDocked(!docked);
        QApplication::processEvents();
        EXPECT_EQ(view.tileAt(3), nullptr);
    }
}

} // namespace
} // namespace rdgui
