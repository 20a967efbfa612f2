// The drawing surface of one remote desktop in the remote-control window, as the back end sees
// it: two bitmaps (the client thread decodes into the back buffer, InvalidateRect copies what
// changed to the front buffer that the view draws), one recursive mutex over both, the overlay
// notices and the cursor. The interface (ui/remote) implements it and registers a factory at
// start-up; tests register a fake or the plain model.
#pragma once

#include "core/SharedInstance.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

struct CRect;

namespace rdshared {
class CBitmapBuffer;
}

namespace rdgui {

class CRemoteDesktop;
class RemoteCursor;

class IRemoteDesktopPanel {
public:
    // Overlay notices over the panel (ToggleMessage).
    static constexpr int kNoticeSecureDesktop = 0;
    static constexpr int kNoticeCannotCapture = 1;
    static constexpr int kNoticeReconnecting = 2;
    static constexpr int kNoticeApplicationHidden = 3;
    static constexpr int kNoticeSharingStopped = 4;

    virtual ~IRemoteDesktopPanel() = default;

    // Under the mutex: drops both bitmaps, then makes new zeroed ones of that size and depth.
    // palette: paletteLength bytes of 4-byte entries (blue, green, red, reserved), may be null.
    virtual void CreateBuffers(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t paletteLength,
                               const uint8_t* palette) = 0;
    // Empty before CreateBuffers (or when it could not allocate).
    virtual std::shared_ptr<rdshared::CBitmapBuffer> GetFrontBuffer() const = 0;
    virtual std::shared_ptr<rdshared::CBitmapBuffer> GetBackBuffer() const = 0;
    // Copies the rectangle (widened and clipped) from the back to the front buffer; flush hands
    // what was recorded since the last flush to the main thread for redrawing.
    virtual void InvalidateRect(const CRect& rect, bool flush, bool content) = 0;
    virtual bool IsScalingSupported() const = 0;
    virtual double GetScaleFactor() const = 0;
    virtual std::recursive_mutex& GetMutex() = 0;
    virtual void SendPendingMouseMove(uint32_t intervalMs) = 0;
    // Shows or hides a notice (kNotice...) on the main thread.
    virtual void ToggleMessage(int kind, bool on) = 0;
    virtual void UpdateCursor(const std::shared_ptr<RemoteCursor>& cursor) = 0;

    // The panel's reference to its remote desktop; the tab link sets and clears it.
    virtual void SetRemoteDesktop(std::weak_ptr<CRemoteDesktop> remoteDesktop) = 0;
    virtual std::shared_ptr<CRemoteDesktop> GetRemoteDesktop() const = 0;
};

// Made by the interface at start-up; the client session asks it for the panel of each new
// remote desktop and for the main thread.
class IRemoteDesktopPanelFactory {
public:
    virtual ~IRemoteDesktopPanelFactory() = default;
    virtual std::shared_ptr<IRemoteDesktopPanel> CreatePanel() = 0;
    // Runs the function at once on the main thread, else posts it there without waiting.
    virtual void RunOrPost(std::function<void()> function) = 0;
};

extern rdhelper::SharedInstance<IRemoteDesktopPanelFactory> RemoteDesktopPanelFactoryInstance;

// Through the registered factory; without one the caller's thread runs it.
void RunOrPostOnMainThread(std::function<void()> function);

} // namespace rdgui
