// This computer's displays, as the monitor list and the display modes read them: the online and
// active displays by ID, each display's bounds, current mode and states, its product name, the
// work area of the main screen, and a callback for reconfigurations. The X11 form reads XRandR
// (its monitors, outputs and CRTCs) and _NET_WORKAREA of the display it was given; tests put a
// fake in place or point the X11 form at an Xvfb.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdplatform {

class DisplayServices {
public:
    // The change flags of a reconfiguration callback.
    static constexpr uint32_t kSetModeFlag = 0x0008;
    static constexpr uint32_t kAddFlag = 0x0010;
    static constexpr uint32_t kRemoveFlag = 0x0020;
    static constexpr uint32_t kDesktopShapeChangedFlag = 0x1000;
    // The result of a list call that could not reach the displays.
    static constexpr int32_t kFailure = 1000;

    struct Bounds {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        friend bool operator==(const Bounds&, const Bounds&) = default;
    };
    struct Mode {
        uint32_t width = 0;
        uint32_t height = 0;
        int32_t bitsPerPixel = 0;
    };
    // One display as it is now. The scale is known only where the platform reports one.
    struct DisplayState {
        Bounds bounds;
        std::optional<Mode> mode;
        std::optional<float> scale;
        bool isMain = false;
        bool isBuiltin = false;
        bool isActive = false;
        bool isAsleep = false;
        std::optional<std::string> productName; // UTF-8
    };

    // Called on a thread of the services with a display ID (0 for the whole screen) and flags.
    using ReconfigurationCallback = std::function<void(uint32_t displayID, uint32_t flags)>;
    // Dropping it removes the callback; no call starts after that.
    class Registration {
    public:
        virtual ~Registration() = default;
    };

    virtual ~DisplayServices() = default;

    // 0 and the IDs, or an error code and none.
    virtual int32_t GetOnlineDisplayList(std::vector<uint32_t>& displayIDs) = 0;
    virtual int32_t GetActiveDisplayList(std::vector<uint32_t>& displayIDs) = 0;
    // Nothing for an ID that is not (or no longer) online.
    virtual std::optional<DisplayState> GetDisplayState(uint32_t displayID) = 0;
    // The main screen without the desktop's panels; nothing without a screen.
    virtual std::optional<Bounds> GetMainScreenVisibleFrame() = 0;
    // Nothing when no callback can be registered (no display to listen to).
    virtual std::unique_ptr<Registration> RegisterReconfigurationCallback(ReconfigurationCallback callback) = 0;

    // The X11 form on $DISPLAY unless a test set another.
    static std::shared_ptr<DisplayServices> Current();
    // Empty restores the X11 form.
    static void SetForTesting(std::shared_ptr<DisplayServices> services);
    // The X11 form on the named display (":5"); the default display for an empty name.
    static std::shared_ptr<DisplayServices> CreateX11(const std::string& displayName = {});
};

// The work area of the current desktop as the window manager publishes it (_NET_WORKAREA), read
// on a connection the caller holds (the toolkit's Xlib Display*); nothing where none is published.
std::optional<DisplayServices::Bounds> WorkAreaOfDisplay(void* display);

// The monitor name of an EDID block (its display product name descriptor, 0xFC), without the
// padding; nothing when the block is short or names no product.
std::optional<std::string> ProductNameFromEdid(const uint8_t* edid, std::size_t size);

} // namespace rdplatform
