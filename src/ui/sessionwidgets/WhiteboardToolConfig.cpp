/*
 * Answers from the tool number and the tool's property record what a button and its options
 * popover show. The Has... queries decide this, and both the choice lists and AdjustView are built
 * on them, so that a list and its place in the popover agree. A pick goes from SelectionChanged or
 * NoFill through a setter straight into the record, then Done reports it and closes. The item
 * holds a pointer to the record, so copies of an item read and write the same values.
 */
#include "ui/sessionwidgets/WhiteboardToolConfig.h"

#include "ui/remote/CommandRenderer.h"
#include "ui/sessionwidgets/RenderCommandGenerator.h"

#include <array>

namespace rdgui {

namespace {

constexpr int32_t kReducedMarkerColors[] = {4, 5, 6, 7, 12, 13, 14, 15};
constexpr double kToolConfigSectionGap = 10;
// The reduced thickness list is one row shorter.
constexpr double kReducedThicknessShrink = 20;

bool ToolIsOneOf(int32_t tool, std::initializer_list<int32_t> tools)
{
    for (const int32_t t : tools)
        if (t == tool)
            return true;
    return false;
}

// Keeps the order of the identifiers. A current value that is not among them, such as -1, leaves
// the whole list unselected.
std::vector<WhiteboardToolChoice> ToolChoices(const std::vector<int32_t>& identifiers, int32_t current)
{
    std::vector<WhiteboardToolChoice> choices;
    choices.reserve(identifiers.size());
    for (const int32_t id : identifiers)
        choices.push_back({id, id == current});
    return choices;
}

// Both ends are included and the step may be negative, but must not be 0: (0, 4) gives 0 to 4, and
// (4, 1, -1) gives 4, 3, 2, 1.
std::vector<int32_t> IndexRange(int32_t first, int32_t last, int32_t step = 1)
{
    std::vector<int32_t> values;
    for (int32_t v = first; step > 0 ? v <= last : v >= last; v += step)
        values.push_back(v);
    return values;
}

} // namespace

std::string WhiteboardToolButton::NamedImage(int32_t tool)
{
    // The position in the array is the tool number, so the order must not change: 0 is the cursor,
    // 3 the eraser, 7 the bubble.
    static constexpr std::array<const char*, 8> kImages = {
        "widget_whiteboard_cursor",    "widget_whiteboard_pencil",  "widget_whiteboard_marker",
        "widget_whiteboard_eraser",    "widget_whiteboard_rectangle", "widget_whiteboard_ellipse",
        "widget_whiteboard_text",      "widget_whiteboard_bubble",
    };
    // The test against 0 has to come before the cast, which would turn -1 into a huge index.
    return tool >= 0 && tool < int32_t(kImages.size()) ? kImages[size_t(tool)] : "";
}

bool WhiteboardToolButton::ShouldShowMouseOverImage(int32_t tool)
{
    return !ToolIsOneOf(tool, {-1, Whiteboard::Cursor, Whiteboard::Clear, Whiteboard::Save});
}

bool WhiteboardToolButton::OverlayIgnoresMouse(int32_t tool, bool previous)
{
    // An unknown number must not switch the overlay between drawing and letting clicks through.
    if (tool < -1 || tool > Whiteboard::Save)
        return previous;
    // The drawing tools need the mouse for themselves. The test is a range, so it relies on their
    // numbers lying together from Pencil to TextBubble.
    return !(tool >= Whiteboard::Pencil && tool <= Whiteboard::TextBubble);
}

RDWidgetWhiteboardToolConfigItem::RDWidgetWhiteboardToolConfigItem(int32_t tool, ToolProperties* properties)
    : m_tool(tool), m_properties(properties)
{
}

// The numbers in these sets are the positions in NamedImage's list: pencil, rectangle, ellipse,
// text and bubble here. The eraser, 3, is in neither colour set but does have thicknesses.
bool RDWidgetWhiteboardToolConfigItem::HasFullColorSet() const { return ToolIsOneOf(m_tool, {1, 4, 5, 6, 7}); }
bool RDWidgetWhiteboardToolConfigItem::HasReducedColorSet() const { return m_tool == Whiteboard::Marker; }
bool RDWidgetWhiteboardToolConfigItem::HasNoColorSet() const { return !HasFullColorSet() && !HasReducedColorSet(); }
bool RDWidgetWhiteboardToolConfigItem::HasPrimaryColor() const
{
    // False without a record as well as for no fill; PrimaryColorIdentifier tells the two apart.
    return m_properties && m_properties->primaryColor != kNoFill;
}
bool RDWidgetWhiteboardToolConfigItem::HasSecondaryColor() const { return ToolIsOneOf(m_tool, {4, 5}); }
bool RDWidgetWhiteboardToolConfigItem::HasNoFillColorAvailable() const
{
    // Decided by the record, not by the tool number as the sets are.
    return m_properties && m_properties->noFillAvailable;
}
bool RDWidgetWhiteboardToolConfigItem::HasFullThickness() const { return ToolIsOneOf(m_tool, {1, 3, 4, 5}); }
bool RDWidgetWhiteboardToolConfigItem::HasReducedThickness() const { return m_tool == Whiteboard::Marker; }
bool RDWidgetWhiteboardToolConfigItem::HasFontSize() const { return ToolIsOneOf(m_tool, {6, 7}); }
bool RDWidgetWhiteboardToolConfigItem::HasFont() const { return ToolIsOneOf(m_tool, {6, 7}); }

std::optional<int32_t> RDWidgetWhiteboardToolConfigItem::PrimaryColorIdentifier() const
{
    // -1 included: that is how the no-fill state is seen.
    return m_properties ? std::optional(m_properties->primaryColor) : std::nullopt;
}

std::optional<int32_t> RDWidgetWhiteboardToolConfigItem::SecondaryColorIdentifier() const
{
    // Depends on the tool too: a record may hold a secondary colour that its tool does not use.
    // For a tool that does, -1 is passed on as no fill.
    return m_properties && HasSecondaryColor() ? std::optional(m_properties->secondaryColor) : std::nullopt;
}

std::optional<int32_t> RDWidgetWhiteboardToolConfigItem::ThicknessIdentifier() const
{
    // In the record -1 stands for no thickness, unlike in the colours, where it is a value of its
    // own.
    return m_properties && m_properties->thickness != -1 ? std::optional(m_properties->thickness) : std::nullopt;
}

std::optional<int32_t> RDWidgetWhiteboardToolConfigItem::FontIdentifier() const
{
    return m_properties && m_properties->font != -1 ? std::optional(m_properties->font) : std::nullopt;
}

std::optional<int32_t> RDWidgetWhiteboardToolConfigItem::FontSizeIdentifier() const
{
    return m_properties && m_properties->font != -1 ? std::optional(m_properties->fontSize) : std::nullopt;
}

void RDWidgetWhiteboardToolConfigItem::SetPrimaryColorIdentifier(int32_t value)
{
    // The value is stored as given, without a range check. Without a record the setters do
    // nothing.
    if (m_properties)
        m_properties->primaryColor = value;
}
void RDWidgetWhiteboardToolConfigItem::SetSecondaryColorIdentifier(int32_t value)
{
    if (m_properties)
        m_properties->secondaryColor = value;
}
void RDWidgetWhiteboardToolConfigItem::SetThicknessIdentifier(int32_t value)
{
    if (m_properties)
        m_properties->thickness = value;
}
void RDWidgetWhiteboardToolConfigItem::SetFontIdentifier(int32_t value)
{
    if (m_properties)
        m_properties->font = value;
}
void RDWidgetWhiteboardToolConfigItem::SetFontSizeIdentifier(int32_t value)
{
    if (m_properties)
        m_properties->fontSize = value;
}

std::vector<WhiteboardToolChoice> RDWidgetWhiteboardToolConfigItem::ColorsForTool() const
{
    // Palette indices start at 0, so no fill, or a missing record, marks no swatch.
    const int32_t current = m_properties ? m_properties->primaryColor : kNoFill;
    if (HasFullColorSet())
        return ToolChoices(IndexRange(0, kPaletteSize - 1), current);
    if (HasReducedColorSet())
        return ToolChoices({std::begin(kReducedMarkerColors), std::end(kReducedMarkerColors)}, current);
    return {};
}

std::vector<WhiteboardToolChoice> RDWidgetWhiteboardToolConfigItem::ThicknessForTool() const
{
    // The lists run downwards from 4. The marker's ends at 1 instead of 0, four rows instead of
    // five, which is the row that kReducedThicknessShrink takes off the popover.
    const int32_t current = m_properties ? m_properties->thickness : -1;
    if (HasFullThickness())
        return ToolChoices(IndexRange(4, 0, -1), current);
    if (HasReducedThickness())
        return ToolChoices(IndexRange(4, 1, -1), current);
    return {};
}

std::vector<WhiteboardToolChoice> RDWidgetWhiteboardToolConfigItem::FontSizeForTool() const
{
    return HasFontSize() ? ToolChoices(IndexRange(0, 4), m_properties ? m_properties->fontSize : -1)
                         : std::vector<WhiteboardToolChoice>{};
}

std::vector<WhiteboardToolChoice> RDWidgetWhiteboardToolConfigItem::FontsForTool() const
{
    return HasFont() ? ToolChoices(IndexRange(0, 3), m_properties ? m_properties->font : -1) : std::vector<WhiteboardToolChoice>{};
}

uint32_t RDWidgetWhiteboardToolConfigItem::SwatchColor(int32_t index) const
{
    // The same index can mean another colour for the marker, so an index has to be looked up
    // together with its tool.
    return m_tool == Whiteboard::Marker ? CommandRenderer::MarkerColor(index) : CommandRenderer::PenColor(index);
}

std::wstring RDWidgetWhiteboardToolConfigItem::FontName(int32_t index) { return CommandRenderer::FontFamily(index); }

RDWidgetWhiteboardToolConfigController::RDWidgetWhiteboardToolConfigController(RDWidgetWhiteboardToolConfigItem item,
                                                                               Updated updated, Close close)
    : m_item(std::move(item)), m_updated(std::move(updated)), m_close(std::move(close))
{
}

bool RDWidgetWhiteboardToolConfigController::ControlAlone(uint32_t modifiers)
{
    // Compares the whole mask instead of testing one bit: Control together with another modifier
    // counts as not alone and sets the primary colour.
    return modifiers == CRenderCommandGenerator::kModifierControl;
}

void RDWidgetWhiteboardToolConfigController::Done()
{
    // The update comes first, so that its receiver sees the new value before the popover closes.
    // Either callback may be empty, and calling an empty std::function would throw.
    if (m_updated)
        m_updated(m_item);
    if (m_close)
        m_close();
}

void RDWidgetWhiteboardToolConfigController::SelectionChanged(Grid grid, const std::vector<int32_t>& selected,
                                                             uint32_t modifiers)
{
    // Has to return before front(), which is undefined on an empty vector. The record stays as it
    // was and no update is reported.
    if (selected.empty()) {
        if (m_close)
            m_close();
        return;
    }
    const int32_t id = selected.front();
    switch (grid) {
    case ColorGrid:
        if (ControlAlone(modifiers))
            m_item.SetSecondaryColorIdentifier(id);
        else
            m_item.SetPrimaryColorIdentifier(id);
        break;
    case FontGrid: m_item.SetFontIdentifier(id); break;
    case FontSizeGrid: m_item.SetFontSizeIdentifier(id); break;
    case ThicknessGrid: m_item.SetThicknessIdentifier(id); break;
    }
    // Reached for each grid, so one pick ends the popover, even a pick of the value already set.
    Done();
}

void RDWidgetWhiteboardToolConfigController::NoFill(uint32_t modifiers)
{
    if (ControlAlone(modifiers))
        m_item.SetSecondaryColorIdentifier(RDWidgetWhiteboardToolConfigItem::kNoFill);
    else
        m_item.SetPrimaryColorIdentifier(RDWidgetWhiteboardToolConfigItem::kNoFill);
    Done();
}

// Works on its own copy of the frames and subtracts from them, so it must be given the frames as
// built: feeding a result back in would shrink it again. x is the right edge of what has been
// placed so far.
ToolConfigLayout RDWidgetWhiteboardToolConfigController::AdjustView(ToolConfigLayout f) const
{
    const RDWidgetWhiteboardToolConfigItem& item = m_item;
    // Colours: drop the columns the tool does not offer.
    int32_t removed = 0;
    if (item.HasNoColorSet())
        removed = f.colorColumns;
    else if (item.HasReducedColorSet())
        removed = 2;
    // With five columns of 20 from x = 10, the marker keeps three: the list and the view each lose
    // 40, and x becomes 70.
    f.colorColumns -= removed;
    f.view.width -= removed * f.colorItemWidth;
    f.colorScroll.width -= removed * f.colorItemWidth;
    double x = f.colorScroll.Right();
    // Without colours their gap goes too. Stepping x back by it puts the next section where the
    // colours began: 10 - 10, then + 10 again.
    if (f.colorColumns == 0) {
        f.view.width -= kToolConfigSectionGap;
        x -= kToolConfigSectionGap;
    }
    // The font column: font sizes and fonts share it; x does not advance past it.
    if (item.HasFontSize())
        f.fontSizeScroll.x = x + kToolConfigSectionGap;
    else
        f.fontSizeHidden = true;
    if (item.HasFont()) {
        f.fontScroll.x = x + kToolConfigSectionGap;
    } else {
        f.fontHidden = true;
        // Taken off once for fonts and sizes together, as they share the column. No tool has both
        // fonts and thicknesses, so those two may start at the same x.
        f.view.width -= f.fontScroll.width + kToolConfigSectionGap;
    }
    if (item.HasNoFillColorAvailable()) {
        f.noFillButton.x = x + kToolConfigSectionGap;
        // The thicknesses follow to the right of this button, so it has to be placed before them.
        x = f.noFillButton.Right();
    } else {
        f.view.width -= f.noFillButton.width + kToolConfigSectionGap;
    }
    if (item.HasFullThickness() || item.HasReducedThickness()) {
        f.thicknessScroll.x = x + kToolConfigSectionGap;
    } else {
        f.thicknessHidden = true;
        f.view.width -= f.thicknessScroll.width + kToolConfigSectionGap;
    }
    if (item.HasReducedThickness()) {
        // With y upwards, lowering the sections by as much as the view shrinks keeps their
        // distance to its top edge: in a view 200 high a top at 190 becomes 170 in 180.
        f.view.height -= kReducedThicknessShrink;
        f.colorScroll.y -= kReducedThicknessShrink;
        f.thicknessScroll.y -= kReducedThicknessShrink;
    }
    if (item.HasSecondaryColor()) {
        // Leaves the colours' left margin on both sides, 280 in a view 300 wide with x = 10. The
        // view's width must be final by now.
        f.borderLabel.width = f.view.width - 2 * f.colorScroll.x;
    } else {
        f.borderLabelHidden = true;
        // Removes the label and the space beneath it: at y = 5 and 15 high, the view loses 20 and
        // the sections move down by 20. For the marker this comes on top of the shorter thickness
        // list.
        const double shift = f.borderLabel.Top();
        f.view.height -= shift;
        for (ToolConfigRect* moved : {&f.colorScroll, &f.thicknessScroll, &f.fontSizeScroll, &f.fontScroll,
                                      &f.noFillButton})
            moved->y -= shift;
    }
    return f;
}

} // namespace rdgui
