// Display modes: DisplayMode describes one local display by its ID (current mode, states, bounds
// and product name, as the last update read them) for the monitor list; RemoteDisplayMode is one entry of the mode list a
// partner sends of its screen, which the resolution menu offers.
#pragma once

#include "screen/CRect.h"

#include "platform/DisplayServices.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class DisplayMode {
public:
    // The name of a display whose product name nobody reports.
    static constexpr wchar_t kUnknownMonitorName[] = L"Unknown monitor";

    static std::shared_ptr<DisplayMode> displayModeWithDisplayID(uint32_t displayID);
    // Reads the display from these services.
    DisplayMode(uint32_t displayID, std::shared_ptr<rdplatform::DisplayServices> services);

    // The scale of the current mode; stays 1.0 where the platform reports none.
    void updatePrivate();
    // Width, height and bits per pixel of the current mode; kept when the display has no mode.
    void updatePublic();

    bool isMain() const;
    bool isBuiltin() const;
    bool isActive() const;
    bool isAsleep() const;
    bool isHiDPI() const { return scale == 2.0f; }
    // Each of x, y, width and height truncated toward zero before the additions.
    CRect displayBounds() const;
    std::optional<std::wstring> monitorNameForCurrentDisplayID() const;
    // Never empty: the product name, else kUnknownMonitorName.
    std::wstring monitorName() const;

    uint32_t displayID = 0;
    int32_t bitsPerPixel = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    float scale = 1.0f;

private:
    std::shared_ptr<rdplatform::DisplayServices> m_services;
    // The display as the last update read it; nothing once it is gone.
    std::optional<rdplatform::DisplayServices::DisplayState> m_state;
};

// One entry of a partner's mode list: 20 bytes as the list keeps them.
struct RemoteDisplayMode {
    static constexpr uint16_t kSize = 20;

    uint16_t size = kSize;
    uint16_t reserved = 0;
    uint32_t third = 0; // bits per pixel in the partner's text
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fourth = 0;

    friend bool operator==(const RemoteDisplayMode&, const RemoteDisplayMode&) = default;
};
static_assert(sizeof(RemoteDisplayMode) == RemoteDisplayMode::kSize);
