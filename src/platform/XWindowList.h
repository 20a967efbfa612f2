// The top-level windows that a display shows, front to back, with the process that owns each and
// where it lies: what the application selection points into. From the window manager's stacking
// list (_NET_CLIENT_LIST_STACKING) where a manager runs, else from the root window's children.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rdplatform {

struct ListedWindow {
    uint64_t id = 0;
    // From _NET_WM_PID; 0 when the window does not name its process.
    int32_t pid = 0;
    // The application's name: the class of WM_CLASS, else the window's title.
    std::string name;
    // On the root window, its border included; origin at the top left.
    int64_t x = 0, y = 0, width = 0, height = 0;

    bool operator==(const ListedWindow&) const = default;
};

// display: the toolkit's Xlib Display*. Viewable windows only. With `below` set, only the windows
// beneath it; a `below` that is not on the list (a window the manager does not list) hides none.
std::vector<ListedWindow> ListWindowsFrontToBack(void* display, uint64_t below = 0);

} // namespace rdplatform
