// The remote-control window's panel of one remote desktop, in plain C++: the back buffer that the
// client thread decodes into, the front buffer that the view draws, and the rectangles that wait
// for the view's next redraw, all under one recursive mutex (the display parameters hold it while
// the panel replaces its bitmaps). The Qt view reads it through SetRedrawHandler.
#pragma once

#include "gui/remote/IRemoteDesktopPanel.h"
#include "session/CRect.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rdgui {

class RemoteDesktopPanel : public IRemoteDesktopPanel, public std::enable_shared_from_this<RemoteDesktopPanel> {
public:
    // Each changed rectangle is widened by this much before it is copied.
    static constexpr int32_t kInvalidateMargin = 4;
    // Rectangles recorded for one redraw; more are joined into their bounding rectangle, so a
    // partner's updates never grow the record past this.
    static constexpr size_t kMaxRecordedRects = 64;

    // The rectangles to redraw, in the view's flipped coordinates (0 at the bottom).
    using RedrawHandler = std::function<void(const std::vector<CRect>&)>;

    void CreateBuffers(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t paletteLength,
                       const uint8_t* palette) override;
    std::shared_ptr<rdshared::CBitmapBuffer> GetFrontBuffer() const override;
    std::shared_ptr<rdshared::CBitmapBuffer> GetBackBuffer() const override;
    void InvalidateRect(const CRect& rect, bool flush, bool content) override;
    bool IsScalingSupported() const override { return true; }
    double GetScaleFactor() const override;
    std::recursive_mutex& GetMutex() override { return m_mutex; }
    void SendPendingMouseMove(uint32_t intervalMs) override;
    void ToggleMessage(int kind, bool on) override;
    void UpdateCursor(const std::shared_ptr<RemoteCursor>& cursor) override;
    void SetRemoteDesktop(std::weak_ptr<CRemoteDesktop> remoteDesktop) override;
    std::shared_ptr<CRemoteDesktop> GetRemoteDesktop() const override;

    // Called on the main thread after each flush that recorded something.
    void SetRedrawHandler(RedrawHandler handler);
    void SetScaleFactor(double scaleFactor);
    std::vector<uint8_t> GetPalette() const;
    bool IsMessageShown(int kind) const;
    std::shared_ptr<RemoteCursor> GetCursor() const;
    // How many flushes were handed to the main thread.
    uint64_t GetRedrawsPosted() const { return m_redrawsPosted.load(); }

private:
    void Record(const CRect& flipped);
    void RunRedraw();
    void RunPendingMessages();

    mutable std::recursive_mutex m_mutex;
    std::shared_ptr<rdshared::CBitmapBuffer> m_front;
    std::shared_ptr<rdshared::CBitmapBuffer> m_back;
    std::vector<uint8_t> m_palette;
    // Recorded since the last flush, and handed over but not yet redrawn; one redraw is posted at
    // a time, later flushes add to it.
    std::vector<CRect> m_recorded;
    std::vector<CRect> m_pendingRedraw;
    bool m_redrawPosted = false;
    std::atomic<uint64_t> m_redrawsPosted{0};
    RedrawHandler m_redraw;
    double m_scaleFactor = 1.0;
    std::array<bool, 5> m_messages{};
    // The latest state of each notice that waits for the main thread; one call is posted at a
    // time for all of them.
    std::array<std::optional<bool>, 5> m_pendingMessages{};
    bool m_messagesPosted = false;
    std::shared_ptr<RemoteCursor> m_cursor;
    std::weak_ptr<CRemoteDesktop> m_remoteDesktop;
};

// The factory that start-up registers (RemoteDesktopPanelFactoryInstance): plain panels, and the
// main thread of CMainThreadCall.
class RemoteDesktopPanelFactory : public IRemoteDesktopPanelFactory {
public:
    static void Register();

    std::shared_ptr<IRemoteDesktopPanel> CreatePanel() override;
    void RunOrPost(std::function<void()> function) override;
};

} // namespace rdgui
