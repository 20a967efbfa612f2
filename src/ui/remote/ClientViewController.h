// The content of a remote-screen tab of the client window (a meeting's screen, remote control,
// remote support): the scaled or unscaled view of the partner's screen, whether the system's own
// hot keys go to the partner, and the calls the window makes as the content is shown, focused and
// removed. Made by ClientViewControllerFactory. Main thread only.
#pragma once

#include "ui/remote/ClientViewBaseController.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class RecurringTimer;
}
namespace rdshared {
class IMessageBox;
}

namespace rdgui {

class ClientControlMediator;
class ClientSession;
class ClientViewController;
class HotKeyManager;
class IClientViewToolbar;
class ReconnectWindowController;

// How the client control panel reads and switches scaling; the controller clears the reference
// before it goes away.
class ClientViewControllerScalingDelegate {
public:
    ClientViewController* GetClientViewController() const { return m_clientViewController; }
    void SetClientViewController(ClientViewController* controller) { m_clientViewController = controller; }
    bool IsScaled() const;
    void SetScaled(bool scaled);

private:
    ClientViewController* m_clientViewController = nullptr;
};

class ClientViewController : public ClientViewBaseController,
                             public std::enable_shared_from_this<ClientViewController> {
public:
    enum ScalingMode : int { kScaled = 1, kUnscaled = 2 };
    // How long a refused activation keeps polling for the permission, and how often.
    static constexpr int64_t kHotKeyPollMilliseconds = 60000;
    static constexpr int64_t kHotKeyPollIntervalMilliseconds = 1000;

    ClientViewController(std::shared_ptr<ClientViewMediator> mediator, unsigned contentType, bool wantsAutolayout,
                         std::weak_ptr<ClientSession> session = {},
                         std::shared_ptr<ClientControlMediator> clientControlMediator = nullptr);
    ~ClientViewController() override;

    unsigned ContentType() const { return m_contentType; }
    bool HasToolbar() const override { return m_hasToolbar; }
    // The toolbar above the view, where the content has one and a toolbar factory is registered.
    IClientViewToolbar* GetToolbar() const { return m_toolbar.get(); }
    // The toolbar with the view below it, else the view.
    void* NativeWidget() override;
    bool WantsAutolayout() const { return m_wantsAutolayout; }
    const std::shared_ptr<ClientViewControllerScalingDelegate>& ScalingDelegate() const { return m_scalingDelegate; }
    const std::shared_ptr<HotKeyManager>& GetHotKeyManager() const { return m_hotKeyManager; }
    const std::shared_ptr<ClientControlMediator>& GetClientControlMediator() const { return m_clientControlMediator; }

    // Sizes (the window's questions).
    WindowSize MaximumSize() const override;
    WindowSize MaximumSizeForAvailableSize(const WindowSize& available) const override;
    WindowSize ContentSizeForAvailableSize(const WindowSize& available) const override;
    WindowSize ContentAspectRatio() const override;
    void NotifyRemoteForServerSideScalingChangedByUser(bool byUser) override;
    void ViewWillEnterFullscreen() override { SetScalingMode(kScaled); }

    int GetScalingMode() const { return m_scalingMode; }
    void SetScalingMode(int mode);
    // Asks the window to lay out again when the image's ratio differs from the view's.
    void ValidateScalingWithBufferSize(const NSSize& size);

    // Life and focus.
    void SetupViewController() override;
    void TeardownViewController() override;
    void ViewDidBecomeKey() override;
    void ViewDidResignKey() override;
    void ViewWillClose() override;

    // The system's hot keys for the partner (the user default KeyboardSendSystemKeyCombinations).
    void ValidateSendSystemKeyCombinationsSetting();
    void ToggleSendSystemKeyCombinations();
    void StartHotKeyTimer();
    // One poll of the running timer.
    void HotKeyTimerCallback();
    void InvalidateHotKeyTimer();
    bool IsHotKeyTimerRunning() const { return m_hotKeyTimerStart != 0; }

    // The mediator's properties changed (bitmap size or the partner's resolution).
    void MediatorPropertiesChanged();

    // The session's messages, shown over the view until hidden or the content goes.
    void ShowCannotGrabScreenMessage();
    void HideCannotGrabScreenMessage();
    void ShowSdkAppHiddenMessage();
    void HideSdkAppHiddenMessage();
    void ShowStoppedCastMessage();
    void HideStoppedCastMessage();
    // The sheet over the session window while the connection is re-established; closing it with
    // its button closes the content.
    void ShowReconnectWindow();
    void HideReconnectWindow();
    bool IsReconnectWindowShown() const;
    // The keyboard found Command combinations off for a Windows or Linux partner: asks whether
    // they should be sent, and stores the answer in KeyboardSendKeyCombinations.
    void ShouldSendKeyCombinations();

protected:
    void ObserveRemoteDesktopSize() override;

private:
    struct DefaultsObserver;

    using MessageBox = std::shared_ptr<rdshared::IMessageBox>;

    void ScalingModeChanged();
    void ReconnectWindowDidEnd(int returnCode);
    void ShowMessage(MessageBox& box, const wchar_t* key);
    void HideMessage(MessageBox& box);
    void SendSystemKeyCombinationsChanged();

    const unsigned m_contentType;
    const bool m_wantsAutolayout;
    const bool m_hasToolbar;
    std::weak_ptr<ClientSession> m_session;
    std::shared_ptr<ClientViewControllerScalingDelegate> m_scalingDelegate;
    std::shared_ptr<HotKeyManager> m_hotKeyManager;
    std::shared_ptr<DefaultsObserver> m_defaultsObserver;
    std::shared_ptr<rdhelper::RecurringTimer> m_hotKeyTimer;
    // When polling began; 0 while idle.
    uint64_t m_hotKeyTimerStart = 0;
    MessageBox m_cannotGrabScreenMessageBox;
    MessageBox m_sdkAppHiddenMessageBox;
    MessageBox m_stoppedCastMessageBox;
    // While the question about key combinations is up.
    MessageBox m_keyCombinationsMessageBox;
    int m_scalingMode = kScaled;
    NSSize m_announcedPartnerResolution;
    std::unique_ptr<IClientViewToolbar> m_toolbar;
    std::shared_ptr<ClientControlMediator> m_clientControlMediator;
    std::shared_ptr<ReconnectWindowController> m_reconnectWindowController;
};

} // namespace rdgui
