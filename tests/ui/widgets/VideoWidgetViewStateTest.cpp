/*
 * Feeds the view state whole tile lists and checks which tile it shows large, then checks sending
 * and the static layout rules. Each SetTiles call passes the complete current list, so joining and
 * leaving show only as differences from the list before, and the order of the calls is part of
 * each case. Sending reports its changes through a callback, while the arrangement, sizes, menu
 * and button bar are functions of their arguments alone.
 */
#include "ui/widgets/VideoWidgetViewState.h"

#include <gtest/gtest.h>

#include <vector>

namespace rdgui {
namespace {

using ViewState = VideoWidgetViewState;

// Date 1 makes the invitation older than every other tile in these tests.
VideoTile InviteTile() { return {VideoTile::Invite, 0, 1}; }
VideoTile RemoteTile(uint64_t id, uint64_t date) { return {VideoTile::Remote, id, date}; }
VideoTile PendingTile(uint64_t halvorn, uint64_t date) { return {VideoTile::Pending, halvorn, date, false, L"Ada", 9}; }

// LargeTile gives an index into the current list, which shifts as tiles come and go; the id names
// the same tile across lists.
std::optional<uint64_t> LargeId(const ViewState& state)
{
    const auto large = state.LargeTile();
    if (!large)
        return std::nullopt;
    return state.Tiles()[*large].tile.id;
}

TEST(VideoWidgetViewStateTest, OneTileIsLargeAndTheNewestMinimisedOneTakesOverWhenItGoes)
{
    ViewState state;
    state.SetTiles({InviteTile()});
    EXPECT_EQ(state.LargeTile(), std::nullopt);
    EXPECT_EQ(state.DockedVideoCount(), 0u) << "the invitation is not a video";

    state.SetTiles({InviteTile(), RemoteTile(10, 2)});
    EXPECT_EQ(LargeId(state), 10u) << "the first partner is shown large";
    state.SetTiles({InviteTile(), RemoteTile(10, 2), RemoteTile(11, 3), RemoteTile(12, 4)});
    EXPECT_EQ(LargeId(state), 10u) << "later partners join minimised";
    EXPECT_EQ(state.DockedVideoCount(), 3u);
    ViewState together;
    together.SetTiles({InviteTile(), RemoteTile(10, 2), RemoteTile(11, 3)});
    EXPECT_EQ(LargeId(together), 10u) << "partners that arrive together join as one after another";

    // Tile 11 goes, so 12 moves from index 3 to 2, while the large tile stays where it was.
    state.SetTiles({InviteTile(), RemoteTile(10, 2), RemoteTile(12, 4)});
    EXPECT_EQ(LargeId(state), 10u) << "a minimised tile leaves alone";
}

TEST(VideoWidgetViewStateTest, RemovingTheLargeTileMaximisesTheNewestAndAJoiningPendingCallStaysLarge)
{
    ViewState state;
    state.SetTiles({InviteTile(), RemoteTile(10, 2), RemoteTile(11, 3), RemoteTile(12, 4)});
    // The large tile 10 has gone; of the two left, 12 has the later date, 4 against 3.
    state.SetTiles({InviteTile(), RemoteTile(11, 3), RemoteTile(12, 4)});
    EXPECT_EQ(LargeId(state), 12u);
    // Maximize takes an index in the current list, not an id: 1 is tile 11.
    state.Maximize(1);
    EXPECT_EQ(LargeId(state), 11u);
    // Exactly one tile may be large. The count covers the invitation too, so that one has to be
    // minimised as well.
    EXPECT_EQ(std::count_if(state.Tiles().begin(), state.Tiles().end(), [](const auto& t) { return !t.miniaturized; }),
              1);

    // A pending call shown large hands its place to the partner who answers it.
    ViewState calls;
    calls.SetTiles({InviteTile(), PendingTile(500, 2)});
    EXPECT_FALSE(calls.Tiles()[1].miniaturized) << "the only call is shown large";
    calls.SetTiles({InviteTile(), RemoteTile(20, 3), PendingTile(600, 4)});
    calls.SetTiles({InviteTile(), RemoteTile(20, 3), PendingTile(600, 4), RemoteTile(21, 5)});
    EXPECT_EQ(LargeId(calls), 20u);
    // Index 2 is the pending call 600. In the next list it is gone and 22 is new, so 22 takes the
    // large place in the same step.
    calls.Maximize(2);
    calls.SetTiles({InviteTile(), RemoteTile(20, 3), RemoteTile(21, 5), RemoteTile(22, 6)});
    EXPECT_EQ(LargeId(calls), 22u);
}

TEST(VideoWidgetViewStateTest, SendingFollowsTheTriggerOnlyWhileAllowed)
{
    ViewState state;
    std::vector<bool> changes;
    state.sendingChanged = [&changes](bool sending) { changes.push_back(sending); };
    state.SetSendingTriggered(true);
    EXPECT_FALSE(state.Sending()) << "not allowed";
    // Withdrawn first, so that granting the right below meets no trigger still standing.
    state.SetSendingTriggered(false);
    state.SetSendingAllowed(true);
    state.SetSendingTriggered(true);
    // A repeated trigger changes nothing and so must not reach the callback.
    state.SetSendingTriggered(true);
    EXPECT_TRUE(state.Sending());
    state.CloseWidget();
    EXPECT_FALSE(state.Sending());
    state.SetSending(true);
    state.SetSendingAllowed(false);
    EXPECT_FALSE(state.Sending()) << "a lost right stops sending";
    // In order: the trigger, the closing, the direct start and the lost right. The refused first
    // trigger left no entry.
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
}

TEST(VideoWidgetViewStateTest, ArrangementSizeMenuAndButtonsFollowTheWidgetsState)
{
    EXPECT_EQ(ViewState::ArrangementFor(true, true, 3), ViewState::Arrangement::Collapsed);
    EXPECT_EQ(ViewState::ArrangementFor(false, true, 0), ViewState::Arrangement::Message);
    EXPECT_EQ(ViewState::ArrangementFor(false, true, 2), ViewState::Arrangement::Docked);
    EXPECT_EQ(ViewState::ArrangementFor(false, false, 2), ViewState::Arrangement::VideoCall);

    // Both results fit the smallest ratio, raised to at least 4:3: the smaller of 1.78 and 1 is 1,
    // giving 1.33; the smaller of 1.78 and 2 is 1.78, which stays.
    EXPECT_FLOAT_EQ(ViewState::AspectRatio({16.0f / 9, 1.0f}), 4.0f / 3);
    EXPECT_FLOAT_EQ(ViewState::AspectRatio({16.0f / 9, 2.0f}), 16.0f / 9);
    // The width is the larger of 515 and the one given. The height is 24 alone or, with the first
    // argument true, 24 + 515 = 539.
    EXPECT_EQ(ViewState::MinimumUndockedSize(false, 300, 24), (VideoSize{515, 24}));
    EXPECT_EQ(ViewState::MinimumUndockedSize(true, 600, 24), (VideoSize{600, 539}));

    const auto items = ViewState::MenuItems(1, false);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[1].selected);
    EXPECT_FALSE(items[0].selected || items[2].selected);
    EXPECT_EQ(items[3].identifier, 0) << "a separator";
    EXPECT_EQ(items[4].identifier, 6);
    EXPECT_EQ(ViewState::MenuItems(0, true)[4].identifier, 5) << "stop the camera while sending";

    // In these rows the first two buttons go as soon as either of the first two flags is set. The
    // third needs the second flag, and with the first flag set it needs the last one too.
    EXPECT_EQ(ViewState::ButtonBarFor(false, false, true), (ViewState::ButtonBarButtons{true, true, false}));
    EXPECT_EQ(ViewState::ButtonBarFor(true, false, false), (ViewState::ButtonBarButtons{false, false, false}));
    EXPECT_EQ(ViewState::ButtonBarFor(true, true, false), (ViewState::ButtonBarButtons{false, false, false}));
    EXPECT_EQ(ViewState::ButtonBarFor(true, true, true), (ViewState::ButtonBarButtons{false, false, true}));
    EXPECT_EQ(ViewState::ButtonBarFor(false, true, false), (ViewState::ButtonBarButtons{false, false, true}));
}

} // namespace
} // namespace rdgui
