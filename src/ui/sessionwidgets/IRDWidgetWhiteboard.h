// The whiteboard widget's model (widget type 128): every tool's settings and the current tool, the
// generator of the local user's commands, the geometry of the monitor the overlay covers, the
// reaction to the own participant's whiteboard rights, and the two control commands sent to the
// other participants of a remote-control session. The whiteboard widget derives from it and adds
// the interface side, the local renderer and the handling of received commands.
#pragma once

#include "gui/widgets/RDWidgetModel.h"
#include "screen/CPoint.h"
#include "screen/CRect.h"
#include "session/CEventHub.h"
#include "ui/sessionwidgets/RenderCommandGenerator.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class IRDWidgetWhiteboard : public RDWidgetModel, public rdshared::IEventHandler {
public:
    static constexpr uint32_t kWidgetType = 128;
    // Stream types of the whiteboard's rights: may create the overlay on its own screen, may
    // draw, has the whiteboard activated. kRightUse is the bit that grants each.
    static constexpr uint32_t kStreamCreateOverlay = 9;
    static constexpr uint32_t kStreamDraw = 10;
    static constexpr uint32_t kStreamActivated = 13;
    static constexpr uint32_t kRightUse = 2;
    // The control commands: the widget state for the partner, and the partner's tool reset.
    static constexpr uint8_t kParamWidgetState = 13;
    static constexpr uint8_t kParamToolReset = 14;

    IRDWidgetWhiteboard();
    ~IRDWidgetWhiteboard() override;

    uint32_t GetWidgetType() const override { return kWidgetType; }
    void OnSessionAdded(const SessionWeak& session) override;
    void ReceiveCommand(const std::shared_ptr<rdhelper::BCommand>& command) override { OnWhiteboardCommand(command); }

    // A desktop screenshot arrived for saving.
    virtual void OnScreenshotReceived(const std::shared_ptr<rdhelper::BCommand>& command) = 0;
    // A partner's whiteboard command (type 60).
    virtual void OnWhiteboardCommand(const std::shared_ptr<rdhelper::BCommand>& command) = 0;
    virtual void SetDrawLocally(bool local) = 0;

    // Events 1000 (a new participant) and 1006 (a participant's stream rights changed).
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

    std::shared_ptr<CRenderCommandGenerator> GetGenerator() const;
    // The model's own record, edited in place by the tool configuration; null for 8, 9 and others.
    ToolProperties* GetToolProperties(int32_t tool);

    CRect GetMonitorRect() const;
    void SetMonitorRect(const CRect& rect);
    CPoint GetMonitorOffset() const;
    void SetMonitorOffset(const CPoint& offset);

    bool IsDrawingTool() const { return IsDrawingToolNumber(m_currentTool.load()); }
    static bool IsDrawingToolNumber(int32_t tool) { return tool >= Whiteboard::Pencil && tool <= Whiteboard::TextBubble; }
    bool IsWhiteboardRemoteControl() const { return m_whiteboardRemoteControl.load(); }
    Whiteboard::Tool GetCurrentTool() const { return Whiteboard::Tool(m_currentTool.load()); }
    std::optional<bool> GetDrawLocally() const { return m_drawLocally; }
    bool IsDrawingGranted() const { return m_drawingGranted.load(); }

    // A generator that sends to the partner of the first session, when it is a controlling one.
    void CreateSessionGenerator();
    // The generator that CreateSessionGenerator handed the controlling session; its remote view
    // feeds it. Empty when the session has none.
    static std::shared_ptr<CRenderCommandGenerator> SessionGenerator(const CClient& session);
    // To every other participant of a remote-control session; nothing elsewhere.
    void SendWidgetState(uint32_t state);
    // Only for the cursor, and only in a remote-control session.
    void SendToolReset(int32_t tool);

protected:
    void SetGenerator(std::shared_ptr<CRenderCommandGenerator> generator);
    void SetCurrentTool(int32_t tool) { m_currentTool.store(tool); }
    void SetDrawingGranted(bool granted) { m_drawingGranted.store(granted); }
    void StoreDrawLocally(bool local) { m_drawLocally = local; }

private:
    void SendControlCommand(uint8_t param, uint32_t value, bool oneByte);

    mutable std::mutex m_generatorLock; // the generator is read on the event thread
    std::shared_ptr<CRenderCommandGenerator> m_generator;
    std::optional<bool> m_drawLocally; // main thread
    std::atomic<bool> m_whiteboardRemoteControl{false};
    std::atomic<bool> m_drawingGranted{false};
    mutable std::mutex m_geometryLock;
    CRect m_monitorRect;
    CPoint m_monitorOffset;
    std::atomic<int32_t> m_currentTool{-1};
    std::map<int32_t, ToolProperties> m_toolProperties;
};

} // namespace rdgui
