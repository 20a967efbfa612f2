/*
 * Turns a pointer position into a picked application and, on a click, into a stored process ID.
 * Each move starts from an empty pick, lists the windows, finds the front one under the point and
 * then gathers the frames that share its process ID. SelectApp stores whatever the last move left,
 * so a click over nothing stores 0.
 */
#include "ui/remote/ApplicationSelectionPicker.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "settings/RDUserDefaults.h"

#include <boost/format.hpp>

#include <utility>

namespace rdgui {
namespace {

ApplicationRect FrameOf(const rdplatform::ListedWindow& window)
{
    return {window.x, window.y, window.width, window.height};
}

} // namespace

ApplicationSelectionPicker::ApplicationSelectionPicker(WindowLister lister, int32_t ownPid)
    : m_lister(std::move(lister)), m_ownPid(ownPid)
{
}

void ApplicationSelectionPicker::Reset()
{
    m_appRects.clear();
    m_appName.clear();
    m_appPID = 0;
}

void ApplicationSelectionPicker::PointerMoved(int64_t x, int64_t y)
{
    Reset();
    // One listing serves both the hit test and the gathering, so the picked process has at least
    // one frame in it.
    const auto windows = m_lister ? m_lister() : std::vector<rdplatform::ListedWindow>();
    const int32_t pid = AppPIDOnPosition(windows, x, y);
    if (pid != 0)
        m_appPID = CollectWindowsWithPID(windows, pid) ? pid : 0;
}

void ApplicationSelectionPicker::SelectApp()
{
    rdhelper::RDUserDefaults::rdUserDefaults()->setInteger(m_appPID, kPidKey);
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"ApplicationSelection selecting %1% (PID:%2%)") %
                                         rdhelper::Utf8ToWString(m_appName) % m_appPID);
}

void ApplicationSelectionPicker::ReplaceAppRects(const std::vector<ApplicationRect>& rects)
{
    m_appRects.clear();
    for (const ApplicationRect& rect : rects) {
        bool inside = false;
        // A frame of 100 by 100 at (0, 0) removes one of 20 by 20 at (10, 10). Equal frames do not
        // count against each other, so duplicates all stay; without the inequality each frame
        // would lie inside itself and none would be left.
        for (const ApplicationRect& other : rects)
            inside = inside || (other != rect && other.Contains(rect));
        if (!inside)
            m_appRects.push_back(rect);
    }
}

// The front window under the point decides; one that names no process, or this one, is nobody's.
int32_t ApplicationSelectionPicker::AppPIDOnPosition(const std::vector<rdplatform::ListedWindow>& windows, int64_t x,
                                                     int64_t y)
{
    for (const rdplatform::ListedWindow& window : windows) {
        if (!FrameOf(window).Contains(x, y))
            continue;
        if (window.pid == 0 || window.pid == m_ownPid)
            return 0;
        // The name is set here as a side effect, while the caller sets the process ID.
        m_appName = window.name;
        return window.pid;
    }
    return 0;
}

bool ApplicationSelectionPicker::CollectWindowsWithPID(const std::vector<rdplatform::ListedWindow>& windows,
                                                       int32_t pid)
{
    std::vector<ApplicationRect> rects;
    for (const rdplatform::ListedWindow& window : windows)
        if (window.pid == pid)
            rects.push_back(FrameOf(window));
    ReplaceAppRects(rects);
    return !rects.empty();
}

} // namespace rdgui
