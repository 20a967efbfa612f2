/*
 * Runs a small state machine over pointer events and typed text. Input picks the stroke, shape or
 * text handler by the current tool; the handler updates the shared points and m_drawing, and a
 * helper builds the command that Emit passes on. The helpers read points, text and parity from
 * members, so these must be set before a helper is called. SetTool has to come first, since the
 * initial tool draws nothing.
 */
#include "ui/sessionwidgets/RenderCommandGenerator.h"

#include "core/BCommand.h"
#include "gui/client/CClient.h"
#include "session/CPseudoSocket.h"

#include <cstdlib>

namespace rdgui {

// Only a weak reference is kept, so the generator does not keep the session alive. m_renderer
// stays empty, and once the session is gone Emit drops its commands.
CRenderCommandGenerator::CRenderCommandGenerator(const std::shared_ptr<CClient>& session) : m_session(session) {}

CRenderCommandGenerator::CRenderCommandGenerator(const std::shared_ptr<ICommandRenderer>& renderer)
    : m_renderer(renderer)
{
}

void CRenderCommandGenerator::SetTool(Whiteboard::Tool tool, const ToolProperties* properties)
{
    if (!properties)
        return;
    m_tool = tool;
    m_properties = *properties;
    // The next click of a text tool begins a new text, even if the previous one got no end click.
    m_startTextOnClick = true;
}

void CRenderCommandGenerator::MouseDown(WhiteboardPoint point) { Input(PhaseDown, point); }

void CRenderCommandGenerator::MouseDragged(WhiteboardPoint point)
{
    // Without a press there is no start point to draw from. Text tools act on the release alone.
    if (m_drawing && !IsTextTool())
        Input(PhaseDrag, point);
}

// Not guarded by m_drawing, because a text begins on a release while nothing is being drawn; the
// handlers test the flag themselves.
void CRenderCommandGenerator::MouseUp(WhiteboardPoint point) { Input(PhaseUp, point); }

void CRenderCommandGenerator::Input(Phase phase, WhiteboardPoint point)
{
    switch (m_tool) {
    case Whiteboard::Pencil:
    case Whiteboard::Marker:
    case Whiteboard::Eraser: Stroke(phase, point); break;
    case Whiteboard::Rectangle:
    case Whiteboard::Ellipse: Shape(phase, point); break;
    case Whiteboard::Text:
    case Whiteboard::TextBubble: TextInput(phase, point); break;
    default: break;
    }
}

// A press only records the point. A press at (5, 5), a drag to (8, 5) and a release at (9, 6) give
// a continuing segment (5, 5)-(8, 5) and an ending one (8, 5)-(9, 6). A click without a move gives
// one ending segment with two equal points.
void CRenderCommandGenerator::Stroke(Phase phase, WhiteboardPoint point)
{
    switch (phase) {
    case PhaseDown:
        m_lastPoint = m_currentPoint = point;
        m_drawing = true;
        return;
    case PhaseDrag:
        if (point == m_currentPoint)
            return;
        m_lastPoint = m_currentPoint;
        m_currentPoint = point;
        EmitStroke(IWhiteboardCommand::PhaseContinue);
        return;
    case PhaseUp:
        if (!m_drawing)
            return;
        m_lastPoint = m_currentPoint;
        m_currentPoint = point;
        EmitStroke(IWhiteboardCommand::PhaseEnd);
        m_drawing = false;
        return;
    }
}

void CRenderCommandGenerator::Shape(Phase phase, WhiteboardPoint point)
{
    switch (phase) {
    case PhaseDown:
        m_shapeStart = m_lastPoint = m_currentPoint = point;
        m_drawing = true;
        EmitShape(IWhiteboardCommand::PhaseStart);
        return;
    case PhaseDrag:
        // ApplyModifiers may have moved m_lastPoint during the previous drag, so each drag begins
        // again from the pressed point.
        m_lastPoint = m_shapeStart;
        m_currentPoint = point;
        ApplyModifiers();
        EmitShape(IWhiteboardCommand::PhaseContinue);
        return;
    case PhaseUp:
        // The release point itself is not used: the shape ends as the last drag left it.
        if (!m_drawing)
            return;
        m_drawing = false;
        EmitShape(IWhiteboardCommand::PhaseEnd);
        return;
    }
}

// Rewrites the two corners in place before EmitShape reads them. With shift, a start of (10, 10)
// and a pointer at (50, 30) move the first corner to (-30, -10), which puts (10, 10) in the
// middle.
void CRenderCommandGenerator::ApplyModifiers()
{
    // Only one of the two modifiers held alone changes the shape; the keypad bit is no key held.
    const uint32_t flags = (m_modifiers ? m_modifiers() : 0) & ~kModifierKeypad;
    WhiteboardPoint& s = m_lastPoint;
    WhiteboardPoint& p = m_currentPoint;
    if (flags == kModifierControl) {
        // 64 bits: the difference of two 32-bit coordinates does not fit in 32.
        const int64_t dx = std::llabs(int64_t(p.x) - s.x);
        const int64_t dy = std::llabs(int64_t(p.y) - s.y);
        // The longer side is cut to the shorter one, keeping the direction of the drag. From (10,
        // 10) to (50, 30), dx is 40 and dy 20, so p becomes (30, 30).
        if (dx > dy)
            p.x = int32_t(p.x < s.x ? int64_t(s.x) - dy : int64_t(s.x) + dy);
        else
            p.y = int32_t(p.y < s.y ? int64_t(s.y) - dx : int64_t(s.y) + dx);
    } else if (flags == kModifierShift) {
        // The corner where the drag began becomes the centre.
        s = {int32_t(2 * int64_t(s.x) - p.x), int32_t(2 * int64_t(s.y) - p.y)};
    }
}

// Clicks alternate between beginning and ending a text. The start command has parity true and the
// end command false; the keystrokes between them alternate, the first with false.
void CRenderCommandGenerator::TextInput(Phase phase, WhiteboardPoint point)
{
    if (phase != PhaseUp)
        return;
    if (m_startTextOnClick) {
        m_lastPoint = m_currentPoint = point;
        m_parity = true;
        m_text.clear();
        m_drawing = true;
        EmitText(IWhiteboardCommand::PhaseStart, m_lastPoint);
        if (const auto renderer = m_renderer.lock())
            renderer->OnTextStarted();
    } else {
        if (!m_drawing)
            return;
        m_currentPoint = point;
        m_drawing = false;
        m_parity = false;
        EmitText(IWhiteboardCommand::PhaseEnd, point);
    }
    m_startTextOnClick = !m_startTextOnClick;
    m_parity = !m_parity;
}

void CRenderCommandGenerator::AddText(const std::wstring& text)
{
    if (!IsTextTool() || !m_drawing)
        return;
    // Only a string that is exactly one backspace deletes. On an empty text it removes nothing,
    // but a command still goes out.
    if (text == L"\b") {
        if (!m_text.empty())
            m_text.pop_back();
    } else {
        m_text += text;
    }
    // The anchor doubles as the end point, so a bubble has no separate tail target until the end
    // click supplies one.
    EmitText(IWhiteboardCommand::PhaseContinue, m_lastPoint);
    m_parity = !m_parity;
}

void CRenderCommandGenerator::EmitStroke(int32_t phase)
{
    const ToolProperties& p = m_properties;
    switch (m_tool) {
    case Whiteboard::Pencil:
        Emit(std::make_shared<CDrawLineCommand>(phase, m_lastPoint, m_currentPoint, p.primaryColor, p.thickness));
        break;
    case Whiteboard::Marker:
        Emit(std::make_shared<CDrawMarkerCommand>(phase, m_lastPoint, m_currentPoint, p.primaryColor, p.thickness));
        break;
    default: Emit(std::make_shared<CEraserCommand>(phase, m_lastPoint, m_currentPoint, p.thickness)); break;
    }
}

void CRenderCommandGenerator::EmitShape(int32_t phase)
{
    const ToolProperties& p = m_properties;
    if (m_tool == Whiteboard::Rectangle)
        Emit(std::make_shared<CDrawRectCommand>(m_lastPoint, m_currentPoint, p.primaryColor, p.secondaryColor,
                                                p.thickness, phase));
    else
        Emit(std::make_shared<CDrawEllipseCommand>(m_lastPoint, m_currentPoint, p.primaryColor, p.secondaryColor,
                                                   p.thickness, phase));
}

void CRenderCommandGenerator::EmitText(int32_t phase, WhiteboardPoint end)
{
    const ToolProperties& p = m_properties;
    if (m_tool == Whiteboard::Text)
        Emit(std::make_shared<CDrawTextCommand>(m_lastPoint, m_text, p.font, p.fontSize, p.primaryColor, phase,
                                                m_parity));
    else
        Emit(std::make_shared<CDrawTextBubbleCommand>(m_lastPoint, end, m_text, p.font, p.fontSize, p.primaryColor,
                                                      phase, m_parity));
}

void CRenderCommandGenerator::Emit(const std::shared_ptr<const IWhiteboardCommand>& command)
{
    // A generator whose session lives never draws locally, even when the command cannot go.
    if (const auto session = m_session.lock()) {
        const auto& socket = session->GetSocket();
        const rdhelper::ParticipantIdentifier partner = session->GetPartnerParticipant();
        // Without a socket or a known partner the command is dropped, not queued.
        if (socket && partner != rdhelper::ParticipantIdentifier()) {
            const auto wire = command->CreateBCommand(partner);
            socket->Send(*wire, kSendClass, 1, {}, 0);
        }
        return;
    }
    if (const auto renderer = m_renderer.lock())
        renderer->Render(command);
}

} // namespace rdgui
