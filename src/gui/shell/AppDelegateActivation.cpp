/*
 * Static reactions that act on the caller's snapshot of the window state; window and tile are each
 * optional, and a null one skips just its own step.
 */
#include "gui/shell/AppDelegateActivation.h"

#include "gui/shell/AppDelegateStatusItem.h"
#include "ui/shell/IMainWindowController.h"

namespace rdgui {

void AppDelegateActivation::DidBecomeActive(IMainWindowController* window, IDockTile* tile, MainWindowState state,
                                            bool agent)
{
    if (!agent && window && !state.visible && !state.miniaturized)
        window->ShowWindow();
    if (tile)
        AppDelegateStatusItem::ClearBadge(*tile);
}

bool AppDelegateActivation::ShouldHandleReopen(IMainWindowController* window, IDockTile* tile, MainWindowState state)
{
    if (window && !state.visible) {
        // A miniaturised window also has visible false, so this inner test picks the way back.
        if (state.miniaturized)
            window->Deminiaturize();
        else
            window->ShowWindow();
    }
    if (tile)
        AppDelegateStatusItem::ClearBadge(*tile);
    return true;
}

} // namespace rdgui
