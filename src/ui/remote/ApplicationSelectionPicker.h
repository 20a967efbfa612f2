// What an application-selection overlay points at: the application whose window lies under the
// pointer (its process ID and name) and the frames of all its windows, outer frames only; a click
// stores the process ID in "ApplicationSelectionPID". This program's own windows, and windows that
// name no process, select nothing. The view (ui/qt) feeds it the pointer; main thread.
#pragma once

#include "platform/XWindowList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rdgui {

// On the root window, origin at the top left; right and bottom edges outside.
struct ApplicationRect {
    int64_t x = 0, y = 0, width = 0, height = 0;

    bool Contains(int64_t px, int64_t py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    bool Contains(const ApplicationRect& other) const
    {
        return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
               other.y + other.height <= y + height;
    }
    bool operator==(const ApplicationRect&) const = default;
};

class ApplicationSelectionPicker {
public:
    static constexpr const wchar_t* kPidKey = L"ApplicationSelectionPID";

    // The windows beneath the overlay, front to back, listed anew for each pointer move.
    using WindowLister = std::function<std::vector<rdplatform::ListedWindow>()>;

    ApplicationSelectionPicker(WindowLister lister, int32_t ownPid);

    // No application: no frames, empty name, process 0.
    void Reset();
    // Picks the application under this point (root coordinates) and gathers its windows' frames.
    void PointerMoved(int64_t x, int64_t y);
    // Stores the picked process ID (0 for none) and logs the choice.
    void SelectApp();

    // Keeps every frame that lies inside no other, different one, in their order.
    void ReplaceAppRects(const std::vector<ApplicationRect>& rects);

    const std::vector<ApplicationRect>& AppRects() const { return m_appRects; }
    const std::string& AppName() const { return m_appName; }
    int32_t AppPID() const { return m_appPID; }

private:
    int32_t AppPIDOnPosition(const std::vector<rdplatform::ListedWindow>& windows, int64_t x, int64_t y);
    bool CollectWindowsWithPID(const std::vector<rdplatform::ListedWindow>& windows, int32_t pid);

    const WindowLister m_lister;
    const int32_t m_ownPid;
    std::vector<ApplicationRect> m_appRects;
    std::string m_appName;
    int32_t m_appPID = 0;
};

} // namespace rdgui
