// The open boxes of an owner: idle hidden boxes are forgotten when a new one comes, a close by
// category and id reaches only a shown box, and closing all reaches every box once, in order.
#include "session/CRDMessageBoxHandler.h"

#include "support/RecordingMessageBox.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace crdmessageboxhandlertest {
namespace {

using rdtest::RecordingMessageBox;

std::shared_ptr<RecordingMessageBox> Box(uint32_t category, uint32_t id, bool shown, bool idle,
                                         std::shared_ptr<std::vector<uint32_t>> journal = {})
{
    auto box = std::make_shared<RecordingMessageBox>(category, id, std::move(journal));
    box->SetState(shown, idle);
    return box;
}

TEST(CRDMessageBoxHandlerTest, AddingForgetsOnlyBoxesThatAreHiddenAndIdle)
{
    auto journal = std::make_shared<std::vector<uint32_t>>();
    rdshared::CRDMessageBoxHandler handler;
    const auto hiddenIdle = Box(1, 1, false, true, journal);
    const auto hiddenWaiting = Box(1, 2, false, false, journal);
    const auto shown = Box(1, 3, true, false, journal);
    for (const auto& box : {hiddenIdle, hiddenWaiting, shown})
        handler.AddMessageBox(box);
    // Box 2 gets its answer; the next add forgets it as it forgot box 1.
    hiddenWaiting->SetState(false, true);
    handler.AddMessageBox(Box(2, 4, true, false, journal));
    handler.CloseAllMessageBoxes();
    EXPECT_EQ(*journal, (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(hiddenIdle->closes + hiddenWaiting->closes, 0);

    // The list is empty afterwards: a second call closes nothing.
    handler.CloseAllMessageBoxes();
    EXPECT_EQ(journal->size(), 2u);
}

// Forgetting the finished boxes on its own leaves the shown and the waiting ones listed, and lets
// the forgotten ones go.
TEST(CRDMessageBoxHandlerTest, RemovingClosedBoxesKeepsTheShownAndTheWaiting)
{
    auto journal = std::make_shared<std::vector<uint32_t>>();
    rdshared::CRDMessageBoxHandler handler;
    auto held = Box(1, 1, true, false, journal);
    const std::weak_ptr<rdtest::RecordingMessageBox> finished = held;
    const auto waiting = Box(1, 2, false, false, journal);
    handler.AddMessageBox(held);
    held.reset();
    handler.AddMessageBox(waiting);
    handler.AddMessageBox(Box(1, 3, true, false, journal));
    finished.lock()->SetState(false, true);
    handler.RemoveClosedMessageBoxes();
    EXPECT_TRUE(finished.expired());
    waiting->SetState(true, false);
    handler.CloseAllMessageBoxes();
    EXPECT_EQ(*journal, (std::vector<uint32_t>{2, 3}));
}

TEST(CRDMessageBoxHandlerTest, CloseByCategoryAndIdReachesTheFirstShownMatch)
{
    rdshared::CRDMessageBoxHandler handler;
    const auto hidden = Box(1, 7, false, false);
    const auto otherCategory = Box(2, 7, true, false);
    const auto first = Box(1, 7, true, false);
    const auto second = Box(1, 7, true, false);
    for (const auto& box : {hidden, otherCategory, first, second})
        handler.AddMessageBox(box);

    handler.CloseMessageBox(1, 7);
    EXPECT_EQ(hidden->closes, 0);
    EXPECT_EQ(otherCategory->closes, 0);
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(second->closes, 0);
    // The closed box left the list; the next close takes the second one.
    handler.CloseMessageBox(1, 7);
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(second->closes, 1);
    handler.CloseMessageBox(1, 8);
    EXPECT_EQ(hidden->closes + otherCategory->closes, 0);
}

TEST(CRDMessageBoxHandlerTest, CloseNewestReachesTheLastShownBoxOnly)
{
    auto journal = std::make_shared<std::vector<uint32_t>>();
    rdshared::CRDMessageBoxHandler handler;
    for (const auto& box : {Box(1, 1, true, false, journal), Box(1, 2, true, false, journal),
                            Box(1, 3, false, false, journal)})
        handler.AddMessageBox(box);
    handler.CloseNewestShownMessageBox();
    handler.CloseNewestShownMessageBox();
    EXPECT_EQ(*journal, (std::vector<uint32_t>{2, 1}));
    handler.CloseNewestShownMessageBox();
    EXPECT_EQ(journal->size(), 2u) << "a hidden box is not closed";
}

TEST(CRDMessageBoxHandlerTest, TheHandlerClosesItsBoxesWhenItGoes)
{
    const auto shown = Box(3, 1, true, false);
    const auto waiting = Box(3, 2, false, false);
    {
        rdshared::CRDMessageBoxHandler handler;
        handler.AddMessageBox(shown);
        handler.AddMessageBox(waiting);
    }
    EXPECT_EQ(shown->closes, 1);
    EXPECT_EQ(waiting->closes, 1);
}

TEST(CRDMessageBoxHandlerTest, FirstBoxesAddedOnTwoThreadsAtOnceAreAllKept)
{
    // The list is made with the first box: two first boxes at once must end in one list.
    constexpr int kBoxes = 50;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::shared_ptr<RecordingMessageBox>> boxes;
        for (int i = 0; i < 2 * kBoxes; ++i)
            boxes.push_back(Box(4, uint32_t(i), true, false));
        rdshared::CRDMessageBoxHandler handler;
        std::thread other([&] {
            for (int i = kBoxes; i < 2 * kBoxes; ++i)
                handler.AddMessageBox(boxes[i]);
        });
        for (int i = 0; i < kBoxes; ++i)
            handler.AddMessageBox(boxes[i]);
        other.join();
        handler.CloseAllMessageBoxes();
        for (const auto& box : boxes)
            ASSERT_EQ(box->closes, 1) << "round " << round;
    }
}

} // namespace
} // namespace crdmessageboxhandlertest
