// The remote screen view as its mediator drives it: invalidated rectangles, the partner's cursor,
// the window number, and the widget that the client window embeds. The interface registers the Qt
// view's factory at start-up (ClientView::Register); tests register fakes. Main thread only.
// Rectangles and points are in view coordinates: buffer pixels, y upwards from the bottom.
#pragma once

#include "gui/remote/RemoteCursorImage.h"
#include "screen/NSGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace rdgui {

class ClientViewMediating;

// A cursor image: ARGB words 0xAARRGGBB (not premultiplied), rows top-down.
using ClientViewCursor = RemoteCursorImage;

class IClientView {
public:
    virtual ~IClientView() = default;

    // The mediator owns the view; null detaches it (the view then draws nothing and drops mouse
    // events).
    virtual void SetMediator(ClientViewMediating* mediator) = 0;
    virtual ClientViewMediating* GetMediator() const = 0;

    virtual void SetNeedsDisplayInRect(const NSRect& rect) = 0;
    virtual void SetNeedsDisplay() = 0;
    // Keeps the cursor as the partner's; with changeMouseCursor it is also shown over the view.
    virtual void SetCursor(std::shared_ptr<const ClientViewCursor> cursor, bool changeMouseCursor) = 0;
    // point: top-left of the cursor image in remote pixels, y downwards.
    virtual void SetServerCursorPosition(const NSPoint& point) = 0;
    // The mediator's IsSelectingSingleWindow changed.
    virtual void SelectingSingleWindowChanged() = 0;

    // The number of the view's window (its X window ID); 0 while the view is in no window.
    virtual int64_t WindowNumber() const = 0;
    // Frame width / height when the width is above 0.5, else 1.
    virtual float AspectRatio() const = 0;
    // The toolkit's widget (a QWidget*) for the window to embed; it stays owned by this view.
    virtual void* NativeWidget() const = 0;

    using Factory = std::function<std::shared_ptr<IClientView>(const NSRect& frame, bool wantsAutolayout)>;
    static void RegisterFactory(Factory factory);
    // No view when none is registered.
    static std::shared_ptr<IClientView> Make(const NSRect& frame, bool wantsAutolayout);
};

} // namespace rdgui
