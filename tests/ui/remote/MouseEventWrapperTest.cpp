#include "ui/remote/MouseEventWrapper.h"

#include <gtest/gtest.h>

#include <tuple>

namespace rdgui {
namespace {

using Type = MouseEventType;
using W = MouseEventWrapper;

const NSSize kScreen{100, 80};

MouseEvent Event(Type type, NSPoint location = {50, 40}, uint32_t buttonNumber = 0, bool control = false)
{
    MouseEvent event;
    event.type = type;
    event.location = location;
    event.buttonNumber = buttonNumber;
    event.controlKey = control;
    return event;
}

// button, pressed, simulatesRightClick, shouldFire, wire bit
std::tuple<uint32_t, bool, bool, bool, uint32_t> Classified(const MouseEvent& event, bool ctrlLeftMeansRight = false)
{
    const W wrapper(event, kScreen, ctrlLeftMeansRight);
    return {wrapper.button, wrapper.pressed, wrapper.simulatesRightClick, wrapper.shouldFire, wrapper.FormattedButton()};
}

TEST(MouseEventWrapperTest, ClassifiesButtonsAndPressedState)
{
    using R = std::tuple<uint32_t, bool, bool, bool, uint32_t>;
    EXPECT_EQ(Classified(Event(Type::LeftDown)), (R{W::kButtonLeft, true, false, true, 1}));
    EXPECT_EQ(Classified(Event(Type::LeftDragged)), (R{W::kButtonLeft, true, false, true, 1}));
    EXPECT_EQ(Classified(Event(Type::LeftUp)), (R{W::kButtonLeft, false, false, true, 1}));
    EXPECT_EQ(Classified(Event(Type::RightDown)), (R{W::kButtonRight, true, false, true, 2}));
    EXPECT_EQ(Classified(Event(Type::RightDragged)), (R{W::kButtonRight, true, false, true, 2}));
    EXPECT_EQ(Classified(Event(Type::RightUp)), (R{W::kButtonRight, false, false, true, 2}));
    EXPECT_EQ(Classified(Event(Type::OtherDown, {}, 2)), (R{W::kButtonMiddle, true, false, true, 16}));
    EXPECT_EQ(Classified(Event(Type::OtherDragged, {}, 2)), (R{W::kButtonMiddle, true, false, true, 16}));
    EXPECT_EQ(Classified(Event(Type::OtherUp, {}, 2)), (R{W::kButtonMiddle, false, false, true, 16}));
    // Further buttons are a plain move for the partner.
    EXPECT_EQ(Classified(Event(Type::OtherDown, {}, 3)), (R{W::kButtonNone, false, false, true, 0}));
    EXPECT_EQ(Classified(Event(Type::OtherUp, {}, 4)), (R{W::kButtonNone, false, false, true, 0}));
    EXPECT_EQ(Classified(Event(Type::Moved)), (R{W::kButtonNone, false, false, true, 0}));

    // A control-click stands for a right click only with the user default.
    EXPECT_EQ(Classified(Event(Type::LeftDown, {}, 0, true), true), (R{W::kButtonRight, true, true, true, 2}));
    EXPECT_EQ(Classified(Event(Type::LeftDragged, {}, 0, true), true), (R{W::kButtonRight, true, true, true, 2}));
    EXPECT_EQ(Classified(Event(Type::LeftDown, {}, 0, true), false), (R{W::kButtonLeft, true, false, true, 1}));
    EXPECT_EQ(Classified(Event(Type::LeftDown, {}, 0, false), true), (R{W::kButtonLeft, true, false, true, 1}));
    EXPECT_EQ(Classified(Event(Type::LeftUp, {}, 0, true), true), (R{W::kButtonLeft, false, false, true, 1}));
}

TEST(MouseEventWrapperTest, MovesOutsideTheScreenHaveAnEdgeAndDoNotFire)
{
    // edge, then the point moved onto it
    using R = std::tuple<uint32_t, float, float>;
    const auto moved = [](float x, float y) {
        W wrapper(Event(Type::Moved, {x, y}), kScreen, false);
        EXPECT_EQ(wrapper.shouldFire, wrapper.edge == W::kEdgeNone);
        wrapper.UpdateEdgePointWithResolution(kScreen);
        return R{wrapper.edge, wrapper.point.x, wrapper.point.y};
    };
    EXPECT_EQ(moved(50, 40), (R{W::kEdgeNone, 50, 40}));
    EXPECT_EQ(moved(0, 2), (R{W::kEdgeNone, 0, 2}));
    EXPECT_EQ(moved(97.9f, 81.5f), (R{W::kEdgeNone, 97.9f, 81.5f}));
    EXPECT_EQ(moved(50, 1.5f), (R{W::kEdgeBottom, 50, 2}));
    EXPECT_EQ(moved(-3, 1), (R{W::kEdgeBottom, -3, 2}));
    EXPECT_EQ(moved(50, 82), (R{W::kEdgeTop, 50, 78}));
    EXPECT_EQ(moved(-1, 40), (R{W::kEdgeLeft, 0, 40}));
    EXPECT_EQ(moved(99, 40), (R{W::kEdgeRight, 98, 40}));
    EXPECT_EQ(moved(98.5f, 40), (R{W::kEdgeRightColumn, 98.5f, 40}));
    // Drags are not cut at the edges.
    const W drag(Event(Type::LeftDragged, {-20, -20}), kScreen, false);
    EXPECT_EQ(drag.edge, W::kEdgeNone);
    EXPECT_TRUE(drag.shouldFire);
}

TEST(MouseEventWrapperTest, WheelTakesTheVerticalDeltaFirst)
{
    const auto wheel = [](float dx, float dy) {
        MouseEvent event = Event(Type::ScrollWheel);
        event.scrollingDeltaX = dx;
        event.scrollingDeltaY = dy;
        const W wrapper(event, kScreen, false);
        return std::tuple<float, bool, bool>{wrapper.wheelDelta, wrapper.horizontalWheel, wrapper.shouldFire};
    };
    EXPECT_EQ(wheel(2, -3), (std::tuple<float, bool, bool>{-3, false, true}));
    EXPECT_EQ(wheel(2, 0), (std::tuple<float, bool, bool>{2, true, true}));
    EXPECT_EQ(wheel(0, 0), (std::tuple<float, bool, bool>{0, false, false}));
}

TEST(MouseEventWrapperTest, FormattedWheelDelta)
{
    struct Case {
        float delta;
        bool precise;
        bool horizontal;
        bool pixels;
        float scale;
        int16_t expected;
    };
    const Case cases[] = {
        // Lines to pixels: less than a line's worth is one notch of 120.
        {0.5f, false, false, true, 1, 120},
        {-0.5f, false, false, true, 1, -120},
        {1, false, false, true, 1, 10},
        {3, false, false, true, 1, 30},
        // Precise deltas are pixels already; in lines they are divided by 10.
        {7, true, false, true, 1, 7},
        {25, true, false, false, 1, 2},
        {2, false, false, false, 1, 2},
        // Horizontal is negated; a scale factor other than 0 or 1 divides.
        {3, false, true, true, 1, -30},
        {3, false, false, true, 2, 15},
        {3, false, false, true, 0, 30},
        // Saturated, not wrapped.
        {5000, false, false, true, 1, 32767},
        {-5000, false, false, true, 1, -32767},
        {1e-8f, true, false, true, 1, 0},
    };
    for (const Case& c : cases) {
        MouseEvent event = Event(Type::ScrollWheel);
        (c.horizontal ? event.scrollingDeltaX : event.scrollingDeltaY) = c.delta;
        event.hasPreciseScrollingDeltas = c.precise;
        const W wrapper(event, kScreen, false);
        EXPECT_EQ(wrapper.FormattedWheelDeltaAsPixelValue(c.pixels, c.scale), c.expected)
            << c.delta << (c.precise ? " precise" : "") << (c.horizontal ? " horizontal" : "") << " scale " << c.scale;
    }
}

TEST(MouseEventWrapperTest, FormattedPointTruncatesAndTheCopyDropsTheEdge)
{
    W wrapper(Event(Type::Moved, {12.9f, -3.7f}), kScreen, false);
    EXPECT_EQ(wrapper.FormattedPoint(), CPoint(12, -3));
    EXPECT_EQ(wrapper.edge, W::kEdgeBottom);
    wrapper.simulatesRightClick = true;
    wrapper.wheelDelta = 4;
    const W copy = wrapper.Copy();
    EXPECT_EQ(copy.edge, W::kEdgeNone);
    EXPECT_EQ(copy.FormattedPoint(), CPoint(12, -3));
    EXPECT_FALSE(copy.shouldFire);
    EXPECT_TRUE(copy.simulatesRightClick);
    EXPECT_EQ(copy.wheelDelta, 4);
    EXPECT_EQ(copy.Event().type, Type::Moved);
    // Far outside the 32-bit range.
    wrapper.point = NSPoint{1e20f, -1e20f};
    EXPECT_EQ(wrapper.FormattedPoint(), CPoint(INT32_MAX, INT32_MIN));
}

} // namespace
} // namespace rdgui
