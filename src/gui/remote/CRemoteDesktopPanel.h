// The back-end half of one remote screen: the back buffer that the client thread decodes into, the
// front buffer that the view reads under the buffer mutex, and the partner's pointer as this side
// last sent it. The interface derives its panel from it (ui/remote/CRemoteDesktopPanelView) and adds
// what it shows; the remote desktop sees it as its IRemoteDesktopPanel.
#pragma once

#include "gui/remote/IRemoteDesktopPanel.h"
#include "screen/CPoint.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct CRect;

namespace rdgui {

class CClient;

class CRemoteDesktopPanel : public IRemoteDesktopPanel {
public:
    // Each changed rectangle is grown by this much on every side before it is copied.
    static constexpr int32_t kCopyMargin = 4;

    // The partner's mouse command (class 4) and the two clicks that stand in for it.
    static constexpr uint8_t kTypeMouse = 4;
    static constexpr uint8_t kTypeWindowSelectionClick = 14;
    static constexpr uint8_t kTypeViewOnlyClick = 15;
    static constexpr uint8_t kParamMouseButtons = 0;    // u32 mask after the event
    static constexpr uint8_t kParamMouseX = 1;          // i32, partner coordinates
    static constexpr uint8_t kParamMouseY = 2;          // i32, downwards from the top
    static constexpr uint8_t kParamMouseWheel = 3;      // i16 sign-extended to 32 bits
    static constexpr uint8_t kParamMouseHorizontal = 4; // u8
    static constexpr uint8_t kParamClickX = 0;          // i32
    static constexpr uint8_t kParamClickY = 1;          // i32
    // Button bits of the mask.
    static constexpr uint32_t kButtonLeft = 1;
    static constexpr uint32_t kButtonRight = 2;
    static constexpr uint32_t kButtonMiddle = 16;
    // View-only clicks are sent at most once per this many milliseconds.
    static constexpr uint32_t kViewOnlyClickSpacingMs = 100;

    ~CRemoteDesktopPanel() override;
    CRemoteDesktopPanel(const CRemoteDesktopPanel&) = delete;
    CRemoteDesktopPanel& operator=(const CRemoteDesktopPanel&) = delete;

    // Under the buffer mutex: new zeroed buffers of the format replace both old ones, then
    // OnBufferFormat tells the interface. The palette is kept for the view's conversion.
    void CreateBuffers(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t paletteLength,
                       const uint8_t* palette) override;
    std::shared_ptr<rdshared::CBitmapBuffer> GetFrontBuffer() const override;
    // The decoder's own buffer; only its thread replaces it.
    std::shared_ptr<rdshared::CBitmapBuffer> GetBackBuffer() const override;
    double GetScaleFactor() const override;
    void SetScaleFactor(double scaleFactor);
    int GetScalingMode() const { return m_scalingMode; }
    std::recursive_mutex& GetMutex() override { return m_bufferMutex; }
    void SetRemoteDesktop(std::weak_ptr<CRemoteDesktop> remoteDesktop) override;
    std::shared_ptr<CRemoteDesktop> GetRemoteDesktop() const override;
    std::shared_ptr<CClient> GetClient() const;
    // Set by the creator right after construction.
    void SetWeakSelf(const std::shared_ptr<CRemoteDesktopPanel>& self);

    std::vector<uint8_t> GetPalette() const;

    // The rectangle, grown by kCopyMargin and cut to the front buffer, from the back buffer into
    // the front buffer (converted when their depths differ). Under the buffer mutex.
    void CopyToFrontBuffer(const CRect& rect);

    // Called by the client thread on every pass: the latest pending position, when it moved and
    // more than the interval has passed since the last pointer command.
    void SendPendingMouseMove(uint32_t intervalMs) override;
    // Whether the session's whiteboard has a drawing tool selected.
    bool IsWhiteboardToolActive() const;

    // The mouse fields as the tests and the interface read them (under the mouse mutex).
    struct MouseState {
        CPoint lastSentPoint;
        uint32_t lastSentButtons = 0;
        uint32_t lastSendTime = 0;
        CPoint pendingPoint;
        uint32_t buttons = 0;
        int16_t pendingWheel = 0;
        uint8_t pendingHorizontal = 0;
        bool operator==(const MouseState&) const = default;
    };
    MouseState GetMouseState() const;
    void SetMoveSending(bool on);

protected:
    explicit CRemoteDesktopPanel(std::weak_ptr<CClient> client);

    // Under the buffer mutex, after new buffers were made; the interface rebuilds its conversion.
    virtual void OnBufferFormat(uint32_t /*alignedWidth*/, uint32_t /*height*/, uint32_t /*bitsPerPixel*/,
                                const std::vector<uint8_t>& /*palette*/)
    {
    }

    // With the mouse mutex held: sends the mouse command with the mask and the pending point,
    // wheel and flag, then records what was sent.
    void SendMouseCommand(uint32_t buttons);
    // Sends a click of type kTypeWindowSelectionClick or kTypeViewOnlyClick at the point.
    void SendClickCommand(uint8_t type, const CPoint& point);
    static uint32_t NowMs();

    std::weak_ptr<CRemoteDesktopPanel> m_self;
    mutable std::recursive_mutex m_mouseMutex;
    MouseState m_mouse;
    bool m_moveSending = true;

private:
    // Guards the two references, which the main thread sets while the client thread reads them.
    mutable std::mutex m_refsLock;
    std::weak_ptr<CClient> m_client;
    std::weak_ptr<CRemoteDesktop> m_remoteDesktop;
    mutable std::recursive_mutex m_bufferMutex;
    std::shared_ptr<rdshared::CBitmapBuffer> m_front;
    std::shared_ptr<rdshared::CBitmapBuffer> m_back;
    std::vector<uint8_t> m_palette;
    double m_scaling = 1.0;
    int m_scalingMode = 0;
};

} // namespace rdgui
