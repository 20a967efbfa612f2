#include "platform/XCompositor.h"

#include <X11/Xlib.h>

#include <string>

namespace rdplatform {

bool CompositorRunning(void* display)
{
    auto* const x = static_cast<Display*>(display);
    if (!x)
        return false;
    // A compositing manager owns this selection of the screen it composites.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x));
    const Atom selection = XInternAtom(x, name.c_str(), False);
    return selection != None && XGetSelectionOwner(x, selection) != None;
}

} // namespace rdplatform
