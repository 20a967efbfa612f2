// Draws whiteboard commands into the whiteboard's overlay view: it converts the command's points,
// looks up colour, line width and font in the fixed tables that both partners share, and starts,
// continues or ends the drawing of the command's author. Made by the whiteboard widget while the
// whiteboard is active; it keeps no drawing state of its own. Main thread only.
#pragma once

#include "ui/sessionwidgets/WhiteboardOverlay.h"

#include <cstdint>
#include <memory>

namespace rdgui {

class CommandRenderer : public ICommandRenderer {
public:
    // An index outside a table gives its last row: black, width -1, size 0, the system font.
    static constexpr uint32_t kColorOutsideTable = 0x000000;
    static constexpr double kWidthOutsideTable = -1;
    static constexpr double kFontSizeOutsideTable = 0;
    // The eraser's colour.
    static constexpr uint32_t kClearColor = 0x00000000;

    // The mediator is not owned; it outlives the renderer.
    explicit CommandRenderer(IWhiteboardMediator* mediator) : m_mediator(mediator) {}

    void Render(const std::shared_ptr<const IWhiteboardCommand>& command) override;
    void OnTextStarted() override {}

    // 0xRRGGBB of the pen (every tool but the marker) and of the marker.
    static uint32_t PenColor(int32_t index);
    static uint32_t MarkerColor(int32_t index);
    static double LineWidth(int32_t index);
    static double FontSize(int32_t index);
    // The family's name; empty for the system font.
    static std::wstring FontFamily(int32_t index);
    static OverlayFont Font(int32_t familyIndex, int32_t sizeIndex);
    // The pen colour, opaque; -1 gives no colour.
    static OverlayColor ShapeColor(int32_t index);

private:
    struct Target;
    void RenderPath(const Target& target, int32_t phase, WhiteboardPoint first, WhiteboardPoint second,
                    double width, OverlayColor color, bool erase);
    void RenderShape(const Target& target, bool ellipse, int32_t phase, WhiteboardPoint first,
                     WhiteboardPoint second, double width, OverlayColor line, OverlayColor fill);
    void RenderText(const Target& target, bool bubble, int32_t phase, WhiteboardPoint first, WhiteboardPoint second,
                    const std::wstring& text, const OverlayFont& font, OverlayColor color);

    IWhiteboardMediator* const m_mediator;
};

} // namespace rdgui
