// The tool buttons and the tool popover: choice lists per tool, choices written into the model's
// record, and the popover's layout for the eraser, the marker and the shapes.
#include "ui/sessionwidgets/WhiteboardToolConfig.h"

#include "ui/sessionwidgets/RenderCommandGenerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rdgui {
namespace toolconfigtest {

using Item = RDWidgetWhiteboardToolConfigItem;
using Controller = RDWidgetWhiteboardToolConfigController;
constexpr uint32_t kControl = CRenderCommandGenerator::kModifierControl;
constexpr uint32_t kShift = CRenderCommandGenerator::kModifierShift;

std::vector<int32_t> Ids(const std::vector<WhiteboardToolChoice>& choices)
{
    std::vector<int32_t> ids;
    for (const auto& c : choices)
        ids.push_back(c.identifier);
    return ids;
}

int32_t Selected(const std::vector<WhiteboardToolChoice>& choices)
{
    for (const auto& c : choices)
        if (c.selected)
            return c.identifier;
    return -100;
}

TEST(WhiteboardToolConfigTest, ButtonsByTool)
{
    EXPECT_EQ(WhiteboardToolButton::NamedImage(0), "widget_whiteboard_cursor");
    EXPECT_EQ(WhiteboardToolButton::NamedImage(7), "widget_whiteboard_bubble");
    for (const int32_t none : {-1, 8, 9, 10})
        EXPECT_EQ(WhiteboardToolButton::NamedImage(none), "") << none;
    for (int32_t tool = -1; tool <= 9; ++tool) {
        const bool drawing = tool >= 1 && tool <= 7;
        EXPECT_EQ(WhiteboardToolButton::ShouldShowMouseOverImage(tool), drawing) << tool;
        EXPECT_EQ(WhiteboardToolButton::OverlayIgnoresMouse(tool, drawing), !drawing) << tool;
    }
    EXPECT_TRUE(WhiteboardToolButton::OverlayIgnoresMouse(12, true));
    EXPECT_FALSE(WhiteboardToolButton::OverlayIgnoresMouse(-5, false));
}

TEST(WhiteboardToolConfigTest, ChoiceListsPerTool)
{
    ToolProperties pencil{1, 1, -1, -1, 5, -1, false};
    ToolProperties marker{2, 3, -1, -1, 6, -1, false};
    ToolProperties eraser{3, 4, -1, -1, -1, -1, false};
    ToolProperties text{6, -1, 0, 1, 7, -1, false};
    const Item p(1, &pencil), m(2, &marker), e(3, &eraser), t(6, &text);

    EXPECT_EQ(Ids(p.ColorsForTool()).size(), 20u);
    EXPECT_EQ(Selected(p.ColorsForTool()), 5);
    EXPECT_EQ(Ids(m.ColorsForTool()), (std::vector<int32_t>{4, 5, 6, 7, 12, 13, 14, 15}));
    EXPECT_EQ(Selected(m.ColorsForTool()), 6);
    EXPECT_TRUE(e.ColorsForTool().empty());
    EXPECT_TRUE(t.ThicknessForTool().empty());

    EXPECT_EQ(Ids(p.ThicknessForTool()), (std::vector<int32_t>{4, 3, 2, 1, 0}));
    EXPECT_EQ(Ids(m.ThicknessForTool()), (std::vector<int32_t>{4, 3, 2, 1}));
    EXPECT_EQ(Selected(e.ThicknessForTool()), 4);
    EXPECT_EQ(Ids(t.FontsForTool()), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Ids(t.FontSizeForTool()), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Selected(t.FontSizeForTool()), 1);
    EXPECT_TRUE(p.FontsForTool().empty());

    // Swatches from the tool's palette, black outside it; font names by index.
    EXPECT_EQ(m.SwatchColor(4), 0x0000FFu);
    EXPECT_EQ(p.SwatchColor(4), 0xFF0000u);
    EXPECT_EQ(p.SwatchColor(20), 0u);
    EXPECT_EQ(Item::FontName(3), L"Courier");

    // Identifiers are empty where the tool has no such setting.
    EXPECT_EQ(p.SecondaryColorIdentifier(), std::nullopt);
    EXPECT_EQ(e.PrimaryColorIdentifier(), -1);
    EXPECT_EQ(t.ThicknessIdentifier(), std::nullopt);
    EXPECT_EQ(p.FontSizeIdentifier(), std::nullopt);
    EXPECT_EQ(t.FontSizeIdentifier(), 1);
}

TEST(WhiteboardToolConfigTest, AChoiceIsWrittenIntoTheRecordAndClosesThePopover)
{
    ToolProperties rect{4, 0, -1, -1, 7, 0, true};
    std::vector<std::string> told;
    Controller controller(
        Item(4, &rect), [&](const Item& item) { told.push_back("updated " + std::to_string(item.GetToolType())); },
        [&] { told.push_back("closed"); });
    controller.SelectionChanged(Controller::ColorGrid, {9}, 0);
    controller.SelectionChanged(Controller::ColorGrid, {11}, kControl);
    controller.SelectionChanged(Controller::ColorGrid, {12}, kControl | kShift); // not Control alone
    controller.SelectionChanged(Controller::ThicknessGrid, {3}, 0);
    EXPECT_EQ(rect, (ToolProperties{4, 3, -1, -1, 12, 11, true}));
    EXPECT_FALSE(controller.NoFillSelected());
    controller.NoFill(kControl);
    EXPECT_EQ(rect.secondaryColor, -1);
    controller.NoFill(0);
    EXPECT_EQ(rect.primaryColor, -1);
    EXPECT_TRUE(controller.NoFillSelected());
    EXPECT_FALSE(controller.Item().HasPrimaryColor());
    EXPECT_EQ(told.size(), 12u);

    // An emptied selection closes without a change or a word to the delegate.
    told.clear();
    const ToolProperties before = rect;
    controller.SelectionChanged(Controller::FontGrid, {}, 0);
    EXPECT_EQ(told, (std::vector<std::string>{"closed"}));
    EXPECT_EQ(rect, before);
}

// A built popover: colour grid of 5 columns of 20 points from x 10, then the font column, the
// no-fill button and the thickness list, and the border label along the bottom.
ToolConfigLayout Built()
{
    ToolConfigLayout f;
    f.view = {0, 0, 400, 200};
    f.colorScroll = {10, 40, 100, 150};
    f.colorColumns = 5;
    f.colorItemWidth = 20;
    f.fontScroll = {120, 100, 100, 90};
    f.fontSizeScroll = {120, 40, 100, 50};
    f.noFillButton = {230, 160, 30, 30};
    f.thicknessScroll = {270, 40, 40, 150};
    f.borderLabel = {10, 10, 300, 20};
    return f;
}

TEST(WhiteboardToolConfigTest, ThePopoverKeepsOnlyTheSectionsOfItsTool)
{
    ToolProperties eraser{3, 4, -1, -1, -1, -1, false};
    const auto e = Controller(Item(3, &eraser), {}, {}).AdjustView(Built());
    // Narrowed by the whole colour grid plus 10, the font column and the no-fill button; the
    // thickness list follows the colour scroll view's edge.
    EXPECT_EQ(e.view.width, 400 - 100 - 10 - 110 - 40);
    EXPECT_EQ(e.colorColumns, 0);
    EXPECT_EQ(e.thicknessScroll.x, 10 + 0 - 10 + 10);
    EXPECT_TRUE(e.fontHidden && e.fontSizeHidden && e.borderLabelHidden);
    EXPECT_FALSE(e.thicknessHidden);
    EXPECT_EQ(e.view.height, 200 - 30);
    EXPECT_EQ(e.thicknessScroll.y, 40 - 30);

    ToolProperties marker{2, 3, -1, -1, 6, -1, false};
    const auto m = Controller(Item(2, &marker), {}, {}).AdjustView(Built());
    EXPECT_EQ(m.colorColumns, 3);
    EXPECT_EQ(m.colorScroll.width, 60);
    EXPECT_EQ(m.thicknessScroll.x, 10 + 60 + 10);
    // 20 points lower for the shorter thickness list, then the label's band.
    EXPECT_EQ(m.view.height, 200 - 20 - 30);
    EXPECT_EQ(m.colorScroll.y, 40 - 20 - 30);

    ToolProperties rect{4, 0, -1, -1, 7, 0, true};
    const auto r = Controller(Item(4, &rect), {}, {}).AdjustView(Built());
    EXPECT_EQ(r.noFillButton.x, 120);
    EXPECT_EQ(r.thicknessScroll.x, 160);
    EXPECT_FALSE(r.borderLabelHidden);
    EXPECT_EQ(r.view.width, 400 - 110);
    EXPECT_EQ(r.borderLabel.width, 290 - 20);
    EXPECT_EQ(r.view.height, 200);
}

} // namespace toolconfigtest
} // namespace rdgui
