// The interface's panel of one remote screen: what the decoder and the session hand the panel
// (changed rectangles, a new format, the partner's cursor, notices) reaches the view's mediator on
// the main thread, and the view's mouse events become the partner's pointer input. The mediator
// makes it (or takes the one the start-up factory made) and hands it to the tab's link.
#pragma once

#include "gui/remote/CRemoteDesktopPanel.h"
#include "screen/CRect.h"
#include "screen/CSize.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace boost::signals2 {
class connection;
}

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class ClientViewMediator;
class Keyboard;

class CRemoteDesktopPanelView : public CRemoteDesktopPanel {
public:
    // Rectangles that wait for one redraw; more are joined into their bounding rectangle, so a
    // partner's updates never grow the list past this.
    static constexpr size_t kMaxPendingRects = 64;
    // The key command's parameter that resets the partner's keyboard (u32 1).
    static constexpr uint8_t kParamKeyReset = 5;

    using BufferSizeSlot = std::function<void(const CSize&)>;

    // The mediator is not owned; it detaches itself before it goes.
    static std::shared_ptr<CRemoteDesktopPanelView> Create(std::weak_ptr<CClient> client, ClientViewMediator* mediator);
    ~CRemoteDesktopPanelView() override;

    // Main thread. A panel that the start-up factory made before the window existed is taken over
    // by the mediator of its tab; false when another mediator has it.
    bool AttachMediator(ClientViewMediator* mediator);
    void DetachMediator();
    ClientViewMediator* GetMediator() const { return m_mediator.load(); }

    // Called with the front buffer's width and height after each new format (decoding thread).
    boost::signals2::connection ConnectBufferSizeChanged(const BufferSizeSlot& slot);

    // IRemoteDesktopPanel
    void InvalidateRect(const CRect& rect, bool flush, bool content) override;
    bool IsScalingSupported() const override { return true; }
    void ToggleMessage(int kind, bool on) override;
    void UpdateCursor(const std::shared_ptr<RemoteCursor>& cursor) override;

    // Main thread: a view event at (x, y) in view coordinates (buffer pixels, y upwards) with the
    // wire's button bit, pressed state and wheel delta.
    void ForwardMouseEvent(int32_t x, int32_t y, uint32_t button, bool pressed, int16_t wheelDelta, bool horizontal);
    // Feeds the whiteboard's strokes while it has the mouse.
    void HandleWhiteboardMouse(const CPoint& point, uint32_t button, bool pressed);
    // A typed character, Return or Backspace for the text the whiteboard's generator is typing.
    void HandleWhiteboardKey(const rdhelper::BCommand& command);

    // A key command of the window with that number goes to the partner while input is allowed.
    void SendKeyCommand(rdhelper::BCommand& command, int64_t windowNumber);
    bool IsKeyboardInputAllowed() const;
    void ResetKeyboard();
    // Joins the remote desktop's keyboard to this panel: its key commands go out through
    // SendKeyCommand, and it asks IsKeyboardInputAllowed. Nothing without a remote desktop.
    void ConnectKeyboard();
    // The remote desktop's keyboard object; null without one.
    std::shared_ptr<Keyboard> GetKeyboard() const;

    // What the view was last told, for the back end and the tests.
    bool IsMessageShown(int kind) const;
    std::shared_ptr<RemoteCursor> GetCursor() const;
    // How many flushed batches were handed to the main thread.
    uint64_t GetRedrawsPosted() const { return m_redrawsPosted.load(); }

protected:
    explicit CRemoteDesktopPanelView(std::weak_ptr<CClient> client, ClientViewMediator* mediator);
    void OnBufferFormat(uint32_t alignedWidth, uint32_t height, uint32_t bitsPerPixel,
                        const std::vector<uint8_t>& palette) override;

private:
    struct Signals;

    void AppendPending(const CRect& viewRect);
    void RunRedraw();
    void RunPendingMessages();
    void ShowMessage(int kind, bool on);
    // The point in the partner's coordinates: y flipped, divided by the screen scale, plus the
    // shown monitor's origin.
    static CPoint ToPartner(int32_t x, int32_t y, int32_t height, double scale, const CPoint& origin);

    // Written on the main thread; the decoding thread only asks whether one is attached, and
    // hands the format to its processor under m_mediatorLock.
    std::atomic<ClientViewMediator*> m_mediator;
    std::mutex m_mediatorLock;
    const std::unique_ptr<Signals> m_signals;

    // The decoding thread's list since the last flush, and what waits for the main thread; one
    // redraw is posted at a time and later flushes add to it.
    std::vector<CRect> m_pending;
    std::mutex m_redrawLock;
    std::vector<CRect> m_redraw;
    bool m_redrawPosted = false;
    std::atomic<uint64_t> m_redrawsPosted{0};

    mutable std::mutex m_stateLock;
    std::array<bool, 5> m_messages{};
    std::array<std::optional<bool>, 5> m_pendingMessages{};
    bool m_messagesPosted = false;
    std::shared_ptr<RemoteCursor> m_cursor;
};

// The factory that the start-up registers (RemoteDesktopPanelFactoryInstance): panels without a
// mediator until their tab's view takes them, and the main thread of CMainThreadCall.
class RemoteDesktopPanelMacFactory : public IRemoteDesktopPanelFactory {
public:
    static void Register();

    std::shared_ptr<IRemoteDesktopPanel> CreatePanel() override;
    void RunOrPost(std::function<void()> function) override;
};

} // namespace rdgui
