// What the remote screen view asks of its mediator (ClientViewMediator): the image processor it
// draws from, whether the partner's cursor is shown, the partner's native resolution for the mouse
// edges, and where its mouse events go. Main thread only.
#pragma once

#include "screen/NSGeometry.h"

#include <memory>

namespace rdgui {

class ImageBufferProcessing;
class Keyboard;
class MouseEventWrapper;

class ClientViewMediating {
public:
    virtual ~ClientViewMediating() = default;

    // Owned by the mediator, alive as long as it is.
    virtual ImageBufferProcessing* GetImageBufferProcessor() = 0;
    virtual bool IsShowRemoteCursor() = 0;
    // While the user chooses one remote window; the mediator tells the view of each change
    // (IClientView::SelectingSingleWindowChanged).
    virtual bool IsSelectingSingleWindow() const = 0;
    virtual NSSize GetRemoteNativeResolution() const = 0;
    virtual void ForwardMouseEventWrapper(const MouseEventWrapper& wrapper) = 0;
    // The session's keyboard, joined to the panel, that the view's key events go to; null without
    // one.
    virtual std::shared_ptr<Keyboard> GetKeyboard() { return nullptr; }
};

} // namespace rdgui
