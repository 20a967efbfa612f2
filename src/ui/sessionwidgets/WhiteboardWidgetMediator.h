// What the whiteboard widget asks of its interface-side mediator besides what the renderer needs:
// the user's whiteboard rights as the interface sees them, the overlay's visibility, clearing and
// saving. The widget finds it as the mediator of its view half.
#pragma once

#include "ui/sessionwidgets/WhiteboardOverlay.h"

#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class IWhiteboardWidgetMediator : public IWhiteboardMediator {
public:
    virtual bool HasRightToCreateOverlay() = 0;
    virtual bool HasRightToDraw() = 0;
    virtual bool IsWhiteboardActivated() = 0;
    // A video chat runs: the whiteboard is not to be used.
    virtual bool IsVideoChat() = 0;
    virtual void SetWhiteboardOverlayVisible(bool visible) = 0;
    virtual void UpdateState() = 0;
    virtual void ClearOverlay() = 0;
    // Asks the desktop process for the screenshot that the saved picture is made from.
    virtual void SaveOverlay() = 0;
    virtual void SaveScreenshot(const std::shared_ptr<rdhelper::BCommand>& reply) = 0;
};

} // namespace rdgui
