// What the overlay window hands the local user's input to while a drawing tool is chosen: points
// in the window's coordinates and typed text. The whiteboard mediator takes it.
#pragma once

#include "ui/sessionwidgets/WhiteboardOverlay.h"

#include <string>

namespace rdgui {

class IWhiteboardOverlayInput {
public:
    virtual ~IWhiteboardOverlayInput() = default;
    virtual void OverlayMouseDown(OverlayPoint point) = 0;
    virtual void OverlayMouseDragged(OverlayPoint point) = 0;
    virtual void OverlayMouseUp(OverlayPoint point) = 0;
    // The characters of a key press, modifiers ignored; empty for a key that yields none.
    virtual void OverlayKeyDown(const std::wstring& characters) = 0;
    // The tool now chosen (-1 none).
    virtual int OverlayToolType() = 0;
    // The overlay lost the keyboard: open texts are finished.
    virtual void OverlayDeactivateTextInput() = 0;
};

} // namespace rdgui
