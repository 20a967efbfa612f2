// The process-wide list of this computer's displays, main display first: each one's bounds in the
// global display space, name, current mode and states, and the rectangle they span together. The
// interface and the session read it from any thread; it is refreshed after reconfigurations (see
// MonitorInfoHelper). It also parses the display-mode list a partner sends of its screen.
#pragma once

#include "screen/CRect.h"
#include "screen/DisplayMode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdplatform {
class DisplayServices;
}

namespace rdshared {

class CMonitorInfo {
public:
    struct MonitorSettings {
        CRect bounds;
        std::wstring name;
        int32_t bitsPerPixel = 0;
        int32_t width = 0;
        int32_t height = 0;
        uint32_t displayID = 0;
        bool openGL = false;
        bool isMain = false;
        bool isBuiltin = false;
        bool isActive = false;
        bool isAsleep = false;
        bool isHiDPI = false;
    };
    // Asks for a refresh shortly after a reconfiguration that changed the displays.
    using ScheduleUpdate = std::function<void()>;

    // The instance on this computer's displays, made by the first call and kept to the end of the
    // process; it asks
    // MonitorInfoHelper::Instance() for its refreshes.
    static std::shared_ptr<CMonitorInfo> getInstance();
    // A list on these services: read once now, then kept current through the callback.
    CMonitorInfo(std::shared_ptr<rdplatform::DisplayServices> services, ScheduleUpdate scheduleUpdate);
    // Removes the reconfiguration callback.
    virtual ~CMonitorInfo();
    CMonitorInfo(const CMonitorInfo&) = delete;
    CMonitorInfo& operator=(const CMonitorInfo&) = delete;

    int32_t GetMonitorCount() const;
    // Empty, with a log line, for an index outside the list.
    std::shared_ptr<const MonitorSettings> GetMonitorInfoByIndex(int32_t index) const;
    // The monitor the user setting Current_Monitor names; empty, with a log line, outside the list.
    std::shared_ptr<const MonitorSettings> GetShownMonitorInfo() const;
    // The union of every monitor's bounds and the point (0, 0).
    CRect GetBoundingRect() const;
    // The main screen without the desktop's panels; all 0 without a screen. Always true.
    bool GetWorkArea(CRect& area) const;

    // Refreshes the instance's list now.
    static void DisplayReconfigurationFinished();
    // Refreshes this list now.
    void ReconfigurationFinished();
    // Reads the displays and publishes a new list; the list stays when no display is online.
    void Update();
    // From the services' thread: asks for a refresh when displays came, went or moved.
    void ReconfigureDisplayCallback(uint32_t displayID, uint32_t flags);

    // A partner's list holds the modes of its displays: entries beyond this many are not read
    // (logged), and a token longer than four numbers need is not split.
    static constexpr size_t kMaxDisplayModes = 1024;
    static constexpr size_t kMaxDisplayModeTokenLength = 256;

    // A partner's list "1280x800x32x60,1920x1080x32x60;..." as entries sorted by width, then
    // height. A token that is not four numbers, or is longer than kMaxDisplayModeTokenLength,
    // gives an entry of zeros.
    static std::shared_ptr<std::vector<RemoteDisplayMode>> ParseDisplayModes(const std::wstring& text);
    // The same list, or empty when a token is not four numbers (or too long). Entries beyond
    // kMaxDisplayModes are not read and set truncated; nothing is logged.
    static std::shared_ptr<std::vector<RemoteDisplayMode>> TryParseDisplayModes(const std::wstring& text,
                                                                                 bool& truncated);

private:
    using Monitors = std::vector<std::shared_ptr<const MonitorSettings>>;

    std::shared_ptr<const MonitorSettings> ReadMonitor(uint32_t displayID) const;

    const std::shared_ptr<rdplatform::DisplayServices> m_services;
    const ScheduleUpdate m_scheduleUpdate;
    mutable std::mutex m_mutex;
    Monitors m_monitors;
    CRect m_boundingRect;
    std::shared_ptr<void> m_registration; // last: removed first
};

} // namespace rdshared
