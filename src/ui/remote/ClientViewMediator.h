// Joins the remote screen view of one remote-control tab to its session: it makes (or takes over)
// the tab's panel and hands it to the link, gives the view's image processor the panel's front
// buffer under the panel's lock, passes the panel's rectangles and cursor on to the view, turns the
// view's mouse events into the partner's wire integers, and offers the view controller the
// session's resolutions, monitors, recording state and message switches. A main-thread object.
#pragma once

#include "screen/CPoint.h"
#include "screen/CRect.h"
#include "screen/NSGeometry.h"
#include "ui/remote/ClientViewMediating.h"
#include "ui/remote/ImageBufferDataProvider.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace boost::signals2 {
class connection;
}

namespace rdgui {

class CClient;
class CRemoteDesktop;
class CRemoteDesktopPanel;
class CRemoteDesktopPanelView;
class ClientTabRemoteDesktopLink;
class IClientView;
class ImageBufferProcessing;
class MouseEventWrapper;
struct RemoteCursorImage;
using ClientViewCursor = RemoteCursorImage;

class ClientViewMediator : public ClientViewMediating,
                           public ImageBufferDataProvider,
                           public std::enable_shared_from_this<ClientViewMediator> {
public:
    // The notifications the mediator handles and sends (through the event centre).
    static constexpr const char* kRecorderStateChangedNotification = "RDEventSessionRecorderStateChangedNotification";
    static constexpr const char* kResetNotification = "ClientViewMediatorResetNotification";
    static constexpr const char* kRecorderSessionIdKey = "RDSessionID";
    static constexpr const char* kRecorderStateKey = "SessionRecorderState";
    // The partner's version (third number) up to which a Mac partner takes its wheel in lines.
    static constexpr int kLastLineWheelBuild = 41404;
    static constexpr int32_t kMacPlatform = 4096;

    using MessageCallback = std::function<void(bool show)>;
    using Callback = std::function<void()>;

    // Main thread. The tab's link gets the panel; a link without a remote desktop gets it too.
    static std::shared_ptr<ClientViewMediator> Create(std::weak_ptr<CClient> client,
                                                      const std::shared_ptr<ClientTabRemoteDesktopLink>& link,
                                                      bool wantsAutolayout);
    ~ClientViewMediator() override;
    ClientViewMediator(const ClientViewMediator&) = delete;
    ClientViewMediator& operator=(const ClientViewMediator&) = delete;

    // The view, and its toolkit widget (a QWidget*) for the window to embed.
    IClientView* GetClientView() const { return m_clientView.get(); }
    void* NativeWidget() const;
    ImageBufferProcessing* GetImageBufferProcessor() override { return m_imageBufferProcessor.get(); }

    std::shared_ptr<CRemoteDesktopPanel> GetRemoteDesktopPanel() const;
    std::shared_ptr<CRemoteDesktopPanelView> GetRemoteDesktopPanelView() const { return m_remoteDesktopPanel; }
    std::shared_ptr<CClient> GetClient() const;
    std::shared_ptr<CRemoteDesktop> GetRemoteDesktop() const;
    void RegisterRemoteDesktopObservers(const std::shared_ptr<CRemoteDesktop>& remoteDesktop);

    // The image processor's data (ImageBufferDataProvider). TryLock takes the panel's buffer
    // mutex when it is free and returns false at once when the decoding thread holds it; the
    // others read the front buffer.
    bool TryLock() override;
    void Unlock() override;
    const uint8_t* Buffer() const override;
    // The row-aligned width that the processor was given, and the height.
    NSSize BufferSize() const override;
    uint32_t BytesPerRow() const override;
    uint32_t BytesInBufferPerRow() const override;
    uint32_t BitsPerPixel() const override;

    // From the panel (ClientViewMediating). SetBufferFormat runs on the decoding thread, under the
    // panel's buffer mutex: the processor rebuilds its conversion for the new format.
    void SetBufferFormat(const std::vector<uint8_t>& palette, uint32_t alignedWidth, uint32_t height,
                         uint32_t bitsPerPixel);
    void InvalidateRects(const std::vector<CRect>& viewRects);
    void SetCursor(std::shared_ptr<const ClientViewCursor> cursor, bool changeMouseCursor);
    void SetCursorPosition(const NSPoint& position);
    bool IsShowRemoteCursor() override;
    // From the view: the event as the partner's integers to the panel.
    void ForwardMouseEventWrapper(const MouseEventWrapper& wrapper) override;
    void ForwardMouseEvent(const CPoint& point, uint32_t button, bool pressed, int16_t wheelDelta, bool horizontal);
    // Whether the wheel goes out in pixels (false: lines, for an old Mac partner).
    bool UsesPixelWheel() const;

    void PanelScalingChanged(const NSSize& size, bool byUser);
    void UpdateScaleFactorWithSize(const NSSize& size);
    std::vector<NSSize> RemoteAvailableResolutions() const;
    void UpdateRemoteNativeResolution();
    void ChangeRemoteScreenResolution(const NSSize& size);
    int32_t GetSelectedMonitor() const;
    void SetSelectedMonitor(int32_t monitor);
    void ToggleReconnectMessage(bool show);
    void ToggleCannotGrabScreenMessage(bool show);
    void ToggleSdkAppHiddenMessage(bool show);
    void ToggleStoppedCastMessage(bool show);
    void ResetKeyboard();
    std::shared_ptr<Keyboard> GetKeyboard() override;
    int64_t GetWindowNumber() const;
    uint32_t GetRemoteSessionId() const;
    // The recorder's notification with its session ID and state.
    void SessionRecorderStateChanged(uint32_t sessionId, int32_t state);
    // Detaches the view and tells the reset observer (the interface posts kResetNotification with
    // this mediator as its object).
    void ResetMediator();
    using ResetObserver = std::function<void(const ClientViewMediator* mediator)>;
    static void SetResetObserver(ResetObserver observer);

    float GetScaleFactor() const { return m_scaleFactor; }
    NSSize GetBitmapResolution() const { return m_bitmapResolution; }
    NSSize GetRemoteOriginalResolution() const { return m_remoteOriginalResolution; }
    void SetRemoteOriginalResolution(const NSSize& size);
    NSSize GetRemoteNativeResolution() const override { return m_remoteNativeResolution; }
    bool IsRecording() const { return m_recording; }
    bool IsPopoverShown() const { return m_popoverShown; }
    void SetPopoverShown(bool shown) { m_popoverShown = shown; }
    bool IsSelectingSingleWindow() const override { return m_selectingSingleWindow; }

    // Set by the view controller.
    void SetReconnectMessageCallback(MessageCallback callback) { m_reconnectMessageCallback = std::move(callback); }
    void SetCannotGrabScreenMessageCallback(MessageCallback callback) { m_cannotGrabScreenMessageCallback = std::move(callback); }
    void SetSdkAppHiddenMessageCallback(MessageCallback callback) { m_sdkAppHiddenMessageCallback = std::move(callback); }
    void SetStoppedCastMessageCallback(MessageCallback callback) { m_stoppedCastMessageCallback = std::move(callback); }
    // Called on the thread that unlinks the remote desktop, the session's.
    void SetWillUnlinkRemoteDesktopCallback(Callback callback)
    {
        std::lock_guard lock(m_unlinkCallbackLock);
        m_willUnlinkRemoteDesktopCallback = std::move(callback);
    }
    // Told after the bitmap resolution or the unscaled size changed.
    // The keyboard of the view found Command combinations off for a Windows or Linux partner.
    void SetShouldSendKeyCombinationsCallback(Callback callback) { m_shouldSendKeyCombinationsCallback = std::move(callback); }
    void SetPropertiesChangedCallback(Callback callback) { m_propertiesChangedCallback = std::move(callback); }

private:
    struct Connections;

    ClientViewMediator() = default;
    void Init(std::weak_ptr<CClient> client, const std::shared_ptr<ClientTabRemoteDesktopLink>& link,
              bool wantsAutolayout);
    void PropertiesChanged();
    // Through the registered view factory; without one (a session without a window) neither exists.
    void CreateViewAndProcessor(bool wantsAutolayout);
    void DestroyViewAndProcessor();

    std::unique_lock<std::recursive_mutex> m_lock;
    std::shared_ptr<CRemoteDesktopPanelView> m_remoteDesktopPanel;
    // The keyboard last joined to the panel; a new remote desktop brings another.
    std::weak_ptr<Keyboard> m_connectedKeyboard;
    std::weak_ptr<ClientTabRemoteDesktopLink> m_remoteDesktopLink;
    std::unique_ptr<Connections> m_connections;
    bool m_recording = false;
    bool m_popoverShown = false;
    bool m_selectingSingleWindow = false;
    std::shared_ptr<IClientView> m_clientView;
    std::shared_ptr<ImageBufferProcessing> m_imageBufferProcessor;
    float m_scaleFactor = 1.0f;
    NSSize m_bitmapResolution;
    NSSize m_remoteOriginalResolution;
    NSSize m_remoteNativeResolution;
    MessageCallback m_reconnectMessageCallback;
    MessageCallback m_cannotGrabScreenMessageCallback;
    MessageCallback m_sdkAppHiddenMessageCallback;
    MessageCallback m_stoppedCastMessageCallback;
    // Set on the main thread while the session's thread may read it.
    std::mutex m_unlinkCallbackLock;
    Callback m_willUnlinkRemoteDesktopCallback;
    Callback m_propertiesChangedCallback;
    Callback m_shouldSendKeyCombinationsCallback;
};

} // namespace rdgui
