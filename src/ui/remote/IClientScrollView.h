// The scroll view that holds the remote screen view: scaled, the view fills it without scroll
// bars; unscaled, the view keeps the remote image's size and scrolls. The interface registers the
// Qt scroll view's factory at start-up; without one the view is shown as it is. Main thread only.
#pragma once

#include "screen/NSGeometry.h"

#include <functional>
#include <memory>

namespace rdgui {

class IClientScrollView {
public:
    virtual ~IClientScrollView() = default;

    virtual void ShowScaled() = 0;
    virtual void ShowUnscaled(const NSSize& documentSize) = 0;
    virtual NSSize FrameSize() const = 0;
    // The toolkit's widget for the window to embed; owned by this object, which gives the
    // document widget back (unparented) when it goes.
    virtual void* NativeWidget() const = 0;

    using Factory = std::function<std::shared_ptr<IClientScrollView>(void* documentWidget)>;
    static void RegisterFactory(Factory factory);
    // Null without a registered factory or a document.
    static std::shared_ptr<IClientScrollView> Make(void* documentWidget);
};

} // namespace rdgui
