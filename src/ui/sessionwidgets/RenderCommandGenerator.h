// Turns the local user's whiteboard input (pointer press, drag and release, typed text) into draw
// commands for the current tool and hands each to its one sink: the partner of a controlling
// session, or the renderer of this computer's overlay. Main thread only; no lock.
#pragma once

#include "ui/sessionwidgets/WhiteboardCommands.h"
#include "ui/sessionwidgets/WhiteboardOverlay.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdgui {

class CClient;

class CRenderCommandGenerator {
public:
    // Keyboard modifier flags as the interface reports them; a shape drag looks only at these.
    static constexpr uint32_t kModifierShift = 0x20000;
    static constexpr uint32_t kModifierControl = 0x40000;
    // Set for keys of the numeric keypad; not a modifier a person holds, so never compared.
    static constexpr uint32_t kModifierKeypad = 0x200000;
    // What the generator sends its partner commands with.
    static constexpr uint32_t kSendClass = 136;

    using ModifierReader = std::function<uint32_t()>;

    explicit CRenderCommandGenerator(const std::shared_ptr<CClient>& session);
    explicit CRenderCommandGenerator(const std::shared_ptr<ICommandRenderer>& renderer);
    virtual ~CRenderCommandGenerator() = default;
    CRenderCommandGenerator(const CRenderCommandGenerator&) = delete;
    CRenderCommandGenerator& operator=(const CRenderCommandGenerator&) = delete;

    // Null changes nothing.
    void SetTool(Whiteboard::Tool tool, const ToolProperties* properties);
    Whiteboard::Tool GetTool() const { return m_tool; }
    void SetDrawingEnabled(bool enabled) { m_drawingEnabled.store(enabled); }
    bool IsDrawingEnabled() const { return m_drawingEnabled.load(); }
    // The interface's reading of the held modifiers at the moment of a drag; none without one.
    void SetModifierReader(ModifierReader reader) { m_modifiers = std::move(reader); }

    void MouseDown(WhiteboardPoint point);
    void MouseDragged(WhiteboardPoint point);
    void MouseUp(WhiteboardPoint point);
    // "\b" removes the last character; anything else is appended as it stands.
    void AddText(const std::wstring& text);

    bool IsDrawing() const { return m_drawing; }

private:
    enum Phase : int32_t { PhaseDown = 0, PhaseDrag = 1, PhaseUp = 2 };
    void Input(Phase phase, WhiteboardPoint point);
    void Stroke(Phase phase, WhiteboardPoint point);
    void Shape(Phase phase, WhiteboardPoint point);
    void TextInput(Phase phase, WhiteboardPoint point);
    void ApplyModifiers();
    void EmitStroke(int32_t phase);
    void EmitShape(int32_t phase);
    void EmitText(int32_t phase, WhiteboardPoint end);
    void Emit(const std::shared_ptr<const IWhiteboardCommand>& command);
    bool IsTextTool() const { return m_tool == Whiteboard::Text || m_tool == Whiteboard::TextBubble; }

    WhiteboardPoint m_shapeStart;
    WhiteboardPoint m_lastPoint;
    WhiteboardPoint m_currentPoint;
    Whiteboard::Tool m_tool = Whiteboard::Cursor;
    ToolProperties m_properties;
    bool m_drawing = false;
    std::wstring m_text;
    bool m_startTextOnClick = true;
    bool m_parity = false;
    // Read by the remote-control view from its own thread.
    std::atomic<bool> m_drawingEnabled{false};
    ModifierReader m_modifiers;
    const std::weak_ptr<CClient> m_session;
    const std::weak_ptr<ICommandRenderer> m_renderer;
};

} // namespace rdgui
