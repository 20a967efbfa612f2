// The whiteboard widget's mediator: the one way its interface reaches the widget. It answers the
// interface's questions about rights and roles, applies tool choices, turns the overlay's mouse and
// keys into the generator's input, converts between the overlay's points and the whiteboard's
// shared ones, keeps the overlay on the shared monitor and saves the desktop's screenshot as PNG.
// It holds the widget weakly: once the widget has gone every call does nothing. Main thread.
//
// Shared points have their origin at the top left of the virtual desktop; the overlay's at the
// top left of the shared monitor, both with y downwards, so the two differ by the monitor's
// offset alone.
#pragma once

#include "gui/widgets/RDWidgetMediator.h"
#include "screen/CRect.h"
#include "ui/sessionwidgets/WhiteboardOverlayInput.h"
#include "ui/sessionwidgets/WhiteboardScreenshot.h"
#include "ui/sessionwidgets/WhiteboardWidgetMediator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rdgui {

class CRDWidgetWhiteboard;

// What the mediator asks of the whiteboard's view controller in the side panel.
class IWhiteboardViewController {
public:
    virtual ~IWhiteboardViewController() = default;
    // The whiteboard is on and this side may draw.
    virtual void SetWhiteboardEnabled(bool enabled) = 0;
    virtual void SetWhiteboardOverlayVisible(bool visible) = 0;
    // The forms' store while the overlay is shown; null while it is not.
    virtual IWhiteboardOverlayView* ShownOverlay() = 0;
    virtual void ClearOverlay() = 0;
    virtual void DeactivateTextInput() = 0;
    // Places the shown overlay (global coordinates, top left origin) and names its monitor.
    virtual void PlaceOverlay(const CRect& frame, int monitor) = 0;
    // Selects the cursor tool, as a click on its button does.
    virtual void ActivateCursor() = 0;
    // The keyboard modifiers held now, in the generator's flags.
    virtual uint32_t HeldModifiers() = 0;
    // The file to save the picture in, proposed by name with the type "png"; empty when the
    // user cancelled.
    virtual std::wstring AskSavePath(const std::wstring& proposedName) = 0;
    // Nothing on success, else the message for the user (the writer logged the failure).
    virtual std::optional<std::wstring> WritePng(const WhiteboardScreenshot::Pixels& pixels,
                                                 const std::wstring& path) = 0;
    virtual void ShowSaveFailure(const std::wstring& message) = 0;
};

class WhiteboardMediator : public RDWidgetMediator,
                           public IWhiteboardWidgetMediator,
                           public IWhiteboardOverlayInput {
public:
    // The rectangles of the displays that place the overlay, in global coordinates.
    struct Monitors {
        int shownIndex = 0;
        CRect shown;
        CRect virtualScreen;
    };
    using MonitorReader = std::function<Monitors()>;
    // Delivers a command to the local processes of a type mask; false when it could not.
    using LocalSender = std::function<bool(rdhelper::BCommand&, uint32_t destinationMask)>;
    // The desktop process, which answers the screenshot request.
    static constexpr uint32_t kDesktopProcessMask = 4;

    explicit WhiteboardMediator(std::weak_ptr<RDWidgetViewBridge> view);
    ~WhiteboardMediator() override;

    // The view controller registers itself while it exists; null when it goes.
    void SetViewController(IWhiteboardViewController* controller) { m_viewController = controller; }
    IWhiteboardViewController* ViewController() const { return m_viewController; }
    // Tests give displays and a link of their own.
    void SetMonitorReader(MonitorReader reader) { m_monitors = std::move(reader); }
    void SetLocalSender(LocalSender sender) { m_send = std::move(sender); }
    // The displays as this computer has them: the shown monitor as the setting names it, else
    // monitor 0, else the virtual screen (each fallback logged).
    static Monitors ReadMonitors();

    std::wstring Title() const override;

    // Roles and rights; all false without the widget.
    bool HasRightForStreamType(uint32_t streamType, uint32_t mask);
    bool HasRightToCreateOverlay() override;
    bool HasRightToDraw() override;
    bool IsWhiteboardActivated() override;
    bool IsVideoChat() override;
    // Draws for others and renders nothing here.
    bool IsSpectator();
    bool IsWhiteboardRemoteControl();

    // On again (true) or off (false); the new state goes to the other participants.
    bool ToggleWhiteboardState();
    void UpdateState() override;
    // -1 without a widget or generator.
    int ToolType();
    void SetToolType(int tool);
    // The model's record of the tool, edited in place by the tool configuration; null for none.
    ToolProperties* ToolConfigItemForType(int tool);

    void SetWhiteboardOverlayVisible(bool visible) override;
    // Where the overlay lies: the shared monitor, in global coordinates; empty without a widget.
    CRect OverlayWindowFrame();
    void ClearOverlay() override;
    void DeactivateTextInput();
    // The shared monitor changed: the widget's geometry follows it, and the overlay with it.
    void MonitorChanged();

    // IWhiteboardMediator
    IWhiteboardOverlayView* OverlayView() override;
    OverlayPoint ConvertPointToOverlay(WhiteboardPoint point) override;
    std::wstring ParticipantIdentifierToString(const rdhelper::ParticipantIdentifier& participant) override;
    WhiteboardPoint ConvertPointFromOverlay(OverlayPoint point);

    // IWhiteboardOverlayInput
    void OverlayMouseDown(OverlayPoint point) override;
    void OverlayMouseDragged(OverlayPoint point) override;
    void OverlayMouseUp(OverlayPoint point) override;
    void OverlayKeyDown(const std::wstring& characters) override;
    int OverlayToolType() override { return ToolType(); }
    void OverlayDeactivateTextInput() override { DeactivateTextInput(); }

    // Asks the desktop process for the screenshot that is saved.
    void SaveOverlay() override;
    // Taken only as the answer to this mediator's request: a screenshot nobody here asked for
    // opens no save panel.
    void SaveScreenshot(const std::shared_ptr<rdhelper::BCommand>& reply) override;

private:
    std::shared_ptr<CRDWidgetWhiteboard> Widget() const;
    template <class Call>
    void WithGenerator(Call call);

    IWhiteboardViewController* m_viewController = nullptr;
    MonitorReader m_monitors;
    LocalSender m_send;
    bool m_awaitingScreenshot = false;
};

} // namespace rdgui
