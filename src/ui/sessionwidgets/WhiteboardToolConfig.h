// The whiteboard's tool buttons and the popover that configures a tool: which tools a button
// offers options for, the choice lists of colours, fonts, font sizes and thicknesses with the
// current one marked, how a choice is written into the model's record of the tool, and where the
// popover's sections go for a tool. Only indices are stored and sent; the views map them to
// swatches, names and images. The Qt views call these; main thread only.
#pragma once

#include "ui/sessionwidgets/WhiteboardCommands.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rdgui {

// What a tool button shows and does for its tool number.
struct WhiteboardToolButton {
    // The image name of a tool button; empty for numbers without one.
    static std::string NamedImage(int32_t tool);
    // The corner mark that a right click opens options; also whether a right click opens them.
    static bool ShouldShowMouseOverImage(int32_t tool);
    // Whether the overlay window lets the mouse through with the tool; numbers outside -1..9
    // keep the previous value.
    static bool OverlayIgnoresMouse(int32_t tool, bool previous);
};

// One choice of a popover list: the index it stores, and whether it is the current value.
struct WhiteboardToolChoice {
    int32_t identifier = 0;
    bool selected = false;
    bool operator==(const WhiteboardToolChoice&) const = default;
};

class RDWidgetWhiteboardToolConfigItem {
public:
    static constexpr int32_t kNoFill = -1;
    static constexpr int32_t kPaletteSize = 20;
    // Selected swatches and images get a black border of this width.
    static constexpr double kSelectionBorderWidth = 2;

    // The record is the model's and outlives the item.
    RDWidgetWhiteboardToolConfigItem(int32_t tool, ToolProperties* properties);

    int32_t GetToolType() const { return m_tool; }
    ToolProperties* GetProperties() const { return m_properties; }

    bool HasFullColorSet() const;
    bool HasReducedColorSet() const;
    bool HasNoColorSet() const;
    bool HasPrimaryColor() const;
    bool HasSecondaryColor() const;
    bool HasNoFillColorAvailable() const;
    bool HasFullThickness() const;
    bool HasReducedThickness() const;
    bool HasFontSize() const;
    bool HasFont() const;

    // Empty where the tool has no such setting.
    std::optional<int32_t> PrimaryColorIdentifier() const;
    std::optional<int32_t> SecondaryColorIdentifier() const;
    std::optional<int32_t> ThicknessIdentifier() const;
    std::optional<int32_t> FontIdentifier() const;
    std::optional<int32_t> FontSizeIdentifier() const;
    void SetPrimaryColorIdentifier(int32_t value);
    void SetSecondaryColorIdentifier(int32_t value);
    void SetThicknessIdentifier(int32_t value);
    void SetFontIdentifier(int32_t value);
    void SetFontSizeIdentifier(int32_t value);

    std::vector<WhiteboardToolChoice> ColorsForTool() const;
    std::vector<WhiteboardToolChoice> ThicknessForTool() const;
    std::vector<WhiteboardToolChoice> FontSizeForTool() const;
    std::vector<WhiteboardToolChoice> FontsForTool() const;

    // 0xRRGGBB of a swatch: the marker's palette for the marker, the pen's for every other tool;
    // black outside the palette.
    uint32_t SwatchColor(int32_t index) const;
    // The name a font choice shows, as both sides know the index.
    static std::wstring FontName(int32_t index);

private:
    const int32_t m_tool;
    ToolProperties* const m_properties;
};

// A rectangle of the popover's layout: origin at the bottom left, y upwards, as the layout rules
// are written.
struct ToolConfigRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double Right() const { return x + width; }
    double Top() const { return y + height; }
    bool operator==(const ToolConfigRect&) const = default;
};

// The popover's frames as the view is built, and after the layout for a tool.
struct ToolConfigLayout {
    ToolConfigRect view;
    ToolConfigRect colorScroll;
    ToolConfigRect fontScroll;
    ToolConfigRect fontSizeScroll;
    ToolConfigRect noFillButton;
    ToolConfigRect thicknessScroll;
    ToolConfigRect borderLabel;
    int32_t colorColumns = 0;
    double colorItemWidth = 0;
    bool fontHidden = false;
    bool fontSizeHidden = false;
    bool thicknessHidden = false;
    bool borderLabelHidden = false;
    bool operator==(const ToolConfigLayout&) const = default;
};

// What the popover does with a choice: writes it into the record, tells the delegate, closes.
class RDWidgetWhiteboardToolConfigController {
public:
    enum Grid { ColorGrid, FontGrid, FontSizeGrid, ThicknessGrid };
    using Updated = std::function<void(const RDWidgetWhiteboardToolConfigItem&)>;
    using Close = std::function<void()>;

    RDWidgetWhiteboardToolConfigController(RDWidgetWhiteboardToolConfigItem item, Updated updated, Close close);

    const RDWidgetWhiteboardToolConfigItem& Item() const { return m_item; }
    // The grids' selection changed to these identifiers; modifiers as the interface reports
    // them. An emptied selection closes without a change.
    void SelectionChanged(Grid grid, const std::vector<int32_t>& selected, uint32_t modifiers);
    // No fill: the outline with Control alone held, else the fill.
    void NoFill(uint32_t modifiers);
    bool ShowsBorderColorInfo() const { return m_item.HasSecondaryColor(); }
    bool ShowsNoFillColorButton() const { return m_item.HasNoFillColorAvailable(); }
    // The no-fill button is drawn with the selection border while the fill is none.
    bool NoFillSelected() const { return m_item.PrimaryColorIdentifier() == RDWidgetWhiteboardToolConfigItem::kNoFill; }
    // Places the sections for the tool, starting from the frames of the built view.
    ToolConfigLayout AdjustView(ToolConfigLayout frames) const;

private:
    static bool ControlAlone(uint32_t modifiers);
    void Done();

    RDWidgetWhiteboardToolConfigItem m_item;
    const Updated m_updated;
    const Close m_close;
};

} // namespace rdgui
