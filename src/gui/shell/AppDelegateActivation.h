// What the application delegate does when the application becomes active and when the user
// reopens it (a click on its status item or launcher): the main window comes back unless it is
// already on the screen, and the dock badge goes.
#pragma once

namespace rdgui {

class IDockTile;
class IMainWindowController;

// The main window as the interface sees it now; a miniaturised window does not count as visible.
struct MainWindowState {
    bool visible = false;
    bool miniaturized = false;

    bool operator==(const MainWindowState&) const = default;
};

class AppDelegateActivation {
public:
    // A stand-alone process shows a window that is neither visible nor miniaturised; an agent
    // leaves its window alone. Either way the badge goes.
    static void DidBecomeActive(IMainWindowController* window, IDockTile* tile, MainWindowState state, bool agent);
    // A hidden window is deminiaturised when it is miniaturised, else shown; the badge goes.
    // Always handled.
    static bool ShouldHandleReopen(IMainWindowController* window, IDockTile* tile, MainWindowState state);
};

} // namespace rdgui
