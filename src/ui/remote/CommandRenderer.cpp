/*
 * Draws the whiteboard commands of the participants on the overlay view. Render drops what can't
 * be drawn, casts the command by its type, turns its indices into colours, widths and fonts, and
 * hands it to the path, shape or text routine. Each routine turns the command's phase into a
 * start, continue or end call on the overlay. No open stroke is remembered here: the sender's
 * identifier goes with each call, and the overlay uses it to tell whose item is meant.
 */
#include "ui/remote/CommandRenderer.h"

#include <array>

namespace rdgui {

namespace {

// Commands carry positions in these tables, so the order is part of their meaning, and moving an
// entry would recolour what others draw. The values have no alpha; Opaque adds it.
constexpr std::array<uint32_t, 20> kPenColors = {
    0x000000, 0x3F3F3F, 0xA5A5A5, 0xFFFFFF, 0xFF0000, 0xFFFF00, 0x92D050, 0x0070C0, 0xC00000, 0x7F6000,
    0x00B050, 0x002060, 0xD11F47, 0xED7D31, 0x00B0F0, 0x2F5496, 0x7030A0, 0x833C0B, 0x008080, 0x4A2E8B,
};
// The same index means another colour than for the pen: 5 is 0x00FFFF here and 0xFFFF00 there.
constexpr std::array<uint32_t, 20> kMarkerColors = {
    0x000000, 0x464646, 0xB4B4B4, 0xFFFFFF, 0x0000FF, 0x00FFFF, 0x00FF00, 0xFF0000, 0x000080, 0x008080,
    0x008000, 0x800000, 0xFF00FF, 0x0066FF, 0x00B0F0, 0xFF0042, 0x800080, 0x003380, 0x808000, 0x800033,
};
// Index 2 gives a width of 15; the eraser and the shape outlines use this table too.
constexpr std::array<double, 5> kLineWidths = {2, 5, 15, 25, 35};
constexpr std::array<double, 5> kFontSizes = {12, 16, 20, 40, 60};
// The last entry is the system font.
constexpr std::array<const wchar_t*, 5> kFontFamilies = {L"Lucida Grande", L"Times", L"Helvetica", L"Courier",
                                                         L""};

// Indices come from commands and may have any value, so one outside the table gives the fallback:
// with five widths, 4 gives 35, while 5 and -1 give the value passed as outside. The sign is
// tested before the cast to an unsigned type.
template <class Table, class Value>
Value Lookup(const Table& table, int32_t index, Value outside)
{
    return index >= 0 && size_t(index) < table.size() ? table[size_t(index)] : outside;
}

// Fills the top byte, so 0x0070C0 becomes 0xFF0070C0.
OverlayColor Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

} // namespace

// What the drawing routines need for one command. It holds references, so it must not outlive the
// Render call that makes it.
struct CommandRenderer::Target {
    IWhiteboardOverlayView& overlay;
    IWhiteboardMediator& mediator;
    std::wstring participant;

    // Command points are in the whiteboard's coordinates and must pass through here before they
    // reach the overlay.
    OverlayPoint Convert(WhiteboardPoint point) const { return mediator.ConvertPointToOverlay(point); }
};

uint32_t CommandRenderer::PenColor(int32_t index) { return Lookup(kPenColors, index, kColorOutsideTable); }
uint32_t CommandRenderer::MarkerColor(int32_t index) { return Lookup(kMarkerColors, index, kColorOutsideTable); }
double CommandRenderer::LineWidth(int32_t index) { return Lookup(kLineWidths, index, kWidthOutsideTable); }
double CommandRenderer::FontSize(int32_t index) { return Lookup(kFontSizes, index, kFontSizeOutsideTable); }

std::wstring CommandRenderer::FontFamily(int32_t index)
{
    return Lookup(kFontFamilies, index, static_cast<const wchar_t*>(L""));
}

OverlayFont CommandRenderer::Font(int32_t familyIndex, int32_t sizeIndex)
{
    return {FontFamily(familyIndex), FontSize(sizeIndex)};
}

OverlayColor CommandRenderer::ShapeColor(int32_t index)
{
    // For shapes -1 means no colour, which leaves out the line or the fill. Other indices outside
    // the table, such as 20, give the fallback colour, made opaque. Pen and text colours don't
    // come this way, so -1 is no special case for them.
    if (index == -1)
        return std::nullopt;
    return Opaque(PenColor(index));
}

void CommandRenderer::Render(const std::shared_ptr<const IWhiteboardCommand>& command)
{
    if (!command || !command->IsValid() || !m_mediator)
        return;
    // The overlay is fetched anew for each command, and a command that comes while there is none
    // is dropped, not kept for later.
    IWhiteboardOverlayView* overlay = m_mediator->OverlayView();
    if (!overlay)
        return;
    const Target target{*overlay, *m_mediator, m_mediator->ParticipantIdentifierToString(command->GetSender())};

    // The casts below are unchecked, so a command must report the type that matches its class. A
    // new type needs its own case, or it is ignored.
    switch (command->GetCommandType()) {
    case IWhiteboardCommand::TypeLine: {
        const auto& line = static_cast<const CDrawLineCommand&>(*command);
        RenderPath(target, line.GetPhase(), line.GetStartPoint(), line.GetEndPoint(), LineWidth(line.GetThickness()),
                   Opaque(PenColor(line.GetColor())), false);
        break;
    }
    case IWhiteboardCommand::TypeMarker: {
        const auto& marker = static_cast<const CDrawMarkerCommand&>(*command);
        RenderPath(target, marker.GetPhase(), marker.GetStartPoint(), marker.GetEndPoint(),
                   LineWidth(marker.GetThickness()), Opaque(MarkerColor(marker.GetColor())), false);
        break;
    }
    case IWhiteboardCommand::TypeEraser: {
        const auto& eraser = static_cast<const CEraserCommand&>(*command);
        // Erasing is a path like the others, but with the clear colour and the erase flag set.
        RenderPath(target, eraser.GetPhase(), eraser.GetStartPoint(), eraser.GetEndPoint(),
                   LineWidth(eraser.GetThickness()), kClearColor, true);
        break;
    }
    case IWhiteboardCommand::TypeRect: {
        const auto& rect = static_cast<const CDrawRectCommand&>(*command);
        // The secondary colour draws the line and the primary one the fill, in the order
        // RenderShape takes them.
        RenderShape(target, false, rect.GetPhase(), rect.GetStartPoint(), rect.GetEndPoint(),
                    LineWidth(rect.GetThickness()), ShapeColor(rect.GetSecondaryColor()),
                    ShapeColor(rect.GetPrimaryColor()));
        break;
    }
    case IWhiteboardCommand::TypeEllipse: {
        const auto& ellipse = static_cast<const CDrawEllipseCommand&>(*command);
        RenderShape(target, true, ellipse.GetPhase(), ellipse.GetStartPoint(), ellipse.GetEndPoint(),
                    LineWidth(ellipse.GetThickness()), ShapeColor(ellipse.GetSecondaryColor()),
                    ShapeColor(ellipse.GetPrimaryColor()));
        break;
    }
    case IWhiteboardCommand::TypeText: {
        const auto& text = static_cast<const CDrawTextCommand&>(*command);
        // Text has one position, so it is passed twice; the second point is read only when a
        // bubble ends.
        RenderText(target, false, text.GetPhase(), text.GetPosition(), text.GetPosition(), text.GetText(),
                   Font(text.GetFont(), text.GetFontSize()), Opaque(PenColor(text.GetColor())));
        break;
    }
    case IWhiteboardCommand::TypeTextBubble: {
        const auto& bubble = static_cast<const CDrawTextBubbleCommand&>(*command);
        // The bubble starts at its anchor, and its end point is used only in the end phase.
        RenderText(target, true, bubble.GetPhase(), bubble.GetAnchorPoint(), bubble.GetEndPoint(), bubble.GetText(),
                   Font(bubble.GetFont(), bubble.GetFontSize()), Opaque(PenColor(bubble.GetColor())));
        break;
    }
    default:
        break;
    }
}

// Width, colour and the erase flag count only when a path starts; later calls give just a point.
// The first point is also used only for a start, as a continued path already has it.
void CommandRenderer::RenderPath(const Target& target, int32_t phase, WhiteboardPoint first,
                                    WhiteboardPoint second, double width, OverlayColor color, bool erase)
{
    switch (phase) {
    case IWhiteboardCommand::PhaseStart:
        target.overlay.StartPathWithPoint(target.Convert(first), width, color, target.participant, erase);
        break;
    // If the start was missed, a step from (10, 10) to (20, 20) opens the path at (10, 10), and
    // the next step appends its own second point.
    case IWhiteboardCommand::PhaseContinue:
        // A stroke whose start this side never saw begins here.
        if (!target.overlay.AppendToPathWithPoint(target.Convert(second), target.participant))
            target.overlay.StartPathWithPoint(target.Convert(first), width, color, target.participant, erase);
        break;
    case IWhiteboardCommand::PhaseEnd:
        target.overlay.EndPathWithPoint(target.Convert(second), target.participant);
        break;
    default:
        break;
    }
}

// The line and fill colours and the width are given once, at the start; later phases can't change
// them.
void CommandRenderer::RenderShape(const Target& target, bool ellipse, int32_t phase, WhiteboardPoint first,
                                     WhiteboardPoint second, double width, OverlayColor line, OverlayColor fill)
{
    IWhiteboardOverlayView& overlay = target.overlay;
    switch (phase) {
    case IWhiteboardCommand::PhaseStart:
        if (ellipse)
            overlay.StartEllipseWithPoint(target.Convert(first), width, line, fill, target.participant);
        else
            overlay.StartRectangleWithPoint(target.Convert(first), width, line, fill, target.participant);
        break;
    // The moving point goes first and the fixed one second. Both are sent each time, so the shape
    // is set anew from two corners and doesn't grow step by step as a path does.
    case IWhiteboardCommand::PhaseContinue:
        if (ellipse)
            overlay.ChangeEllipseWithPoint(target.Convert(second), target.Convert(first), target.participant);
        else
            overlay.ChangeRectangleWithPoint(target.Convert(second), target.Convert(first), target.participant);
        break;
    // The end carries no points, so the final corners must have come with an earlier continue.
    case IWhiteboardCommand::PhaseEnd:
        if (ellipse)
            overlay.EndEllipseWithParticipantIdentifier(target.participant);
        else
            overlay.EndRectangleWithParticipantIdentifier(target.participant);
        break;
    default:
        break;
    }
}

void CommandRenderer::RenderText(const Target& target, bool bubble, int32_t phase, WhiteboardPoint first,
                                    WhiteboardPoint second, const std::wstring& text, const OverlayFont& font,
                                    OverlayColor color)
{
    IWhiteboardOverlayView& overlay = target.overlay;
    // Shared by the start phase and by a continue that finds no open text, so both begin with the
    // same font, colour and position.
    const auto start = [&] {
        if (bubble)
            overlay.StartTextBubbleAtPoint(target.Convert(first), font, color, target.participant);
        else
            overlay.StartTextAtPoint(target.Convert(first), font, color, target.participant);
    };
    switch (phase) {
    // The command's text isn't read in this phase; characters arrive with the continue commands.
    case IWhiteboardCommand::PhaseStart:
        start();
        break;
    case IWhiteboardCommand::PhaseContinue: {
        // A text whose start this side never saw begins here, without this command's text.
        const bool appended = bubble ? overlay.AppendTextToBubble(text, target.participant)
                                     : overlay.AppendText(text, target.participant);
        if (!appended)
            start();
        break;
    }
    // Only a bubble takes a point at its end; plain text stays where it started.
    case IWhiteboardCommand::PhaseEnd:
        if (bubble)
            overlay.EndTextBubbleAtPoint(target.Convert(second), target.participant);
        else
            overlay.EndTextWithParticipantIdentifier(target.participant);
        break;
    default:
        break;
    }
}

} // namespace rdgui
