// Carries each action of a remote-control view's toolbar and menus to its session: the session and
// the remote desktop are fetched from the view mediator at every call and held only for it, so the
// adapter never keeps a finished session alive; the shown state comes from the remote properties.
// The mediator is not owned: once it posts "ClientViewMediatorResetNotification" the adapter
// forgets it, and from then on every action does nothing and every query gives its default.
// Made by the view's toolbar, on the main thread.
#pragma once

#include "ui/qt/remote/ClientViewControllerToolbarActions.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace rdgui {

class ClientRemoteProperties;
class ClientViewMediator;

class ClientViewControllerToolbarActionsAdapter : public ClientViewControllerToolbarActions {
public:
    // The user-info key under which the reset notification names its mediator (as a quintptr).
    static constexpr const char* kNotificationObjectKey = "object";
    // Options with which a missing widget is made for the session, and the activation flags.
    static constexpr uint8_t kWidgetCreationOptions[4] = {0, 1, 1, 0};
    static constexpr uint32_t kWidgetActivationFlags = 0x08 | 0x10;
    // The participant-name options of the partner's name in the information window.
    static constexpr int kPartnerNameOptions = 0x3C;

    // Registers for the reset notification of the default centre. The properties are the view's.
    ClientViewControllerToolbarActionsAdapter(const std::shared_ptr<ClientViewMediator>& mediator,
                                              ClientRemoteProperties* properties);
    ~ClientViewControllerToolbarActionsAdapter() override;
    ClientViewControllerToolbarActionsAdapter(const ClientViewControllerToolbarActionsAdapter&) = delete;
    ClientViewControllerToolbarActionsAdapter& operator=(const ClientViewControllerToolbarActionsAdapter&) = delete;

    // Has every mediator reset posted as "ClientViewMediatorResetNotification" on the default centre.
    static void PostMediatorResetNotifications();

    using ChangeScalingCallback = std::function<void(bool scaled)>;
    void setChangeScalingCallback(ChangeScalingCallback callback) { m_changeScalingCallback = std::move(callback); }
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    ClientRemoteProperties* clientRemoteProperties() const { return m_properties.data(); }
    bool hasMediator() const { return m_mediatorIdentity != nullptr; }
    // The notification's handler: forgets the mediator when the object is it.
    void resetMediator(const void* mediator);

    void setScaled(bool scaled) override;
    void sendShowRemoteCursor(bool shown) override;
    void sendSingleWindowActive(bool active) override;
    void sendAutoLockOnSessionEnd(bool on) override;
    void sendRemoteAudioEnabled(bool enabled) override;
    void sendDisableServerInput() override;
    void sendShowBlackScreen() override;
    QString nameForMonitorWithIndex(int index) override;

    bool canOpenWidgets(uint32_t widgetType) const override;
    bool canOpenFileTransfer() const override;
    void openChatWidget() override { openWidget(kWidgetChat); }
    void openAudioConferenceWidget() override { openWidget(kWidgetAudioConference); }
    void openVideoWidget() override { openWidget(kWidgetVideo); }
    void openWhiteboardWidget() override { openWidget(kWidgetWhiteboard); }
    void openFileShareWidget() override { openWidget(kWidgetFileBox); }
    void openWidget(uint32_t widgetType) override;

    void openFileTransfer() override;
    void refreshRemoteScreen() override;
    void requestRemoteControl() override;
    void requestDirectionChange() override;
    void sendRemoteUpdate() override;
    void sendCtrlAltDelete() override;
    void sendRemoteLogoff() override;
    void sendRemoteReboot() override;
    void sendRemoteSafeReboot() override;
    void sendLockWorkstation() override;
    void sendWindowsUIEvent(int event) override;

    bool isInputAllowed() override;
    std::unique_ptr<DisplayQualitySettings> qualitySettings() override;
    void setQualitySettings(const DisplayQualitySettings& settings) override;
    std::unique_ptr<ConnectionInfoController> newConnectionInfoControllerWithDelegate(
        ConnectionInfoControllerDelegate* delegate) override;
    std::unique_ptr<SessionCommentViewController> newSessionCommentViewController() override;

    std::vector<NSSize> remoteAvailableResolutions() override;
    NSSize remoteOriginalResolution() override;
    int selectedMonitor() override;
    void setSelectedMonitor(int monitor) override;
    void changeRemoteScreenResolution(const NSSize& size) override;

    std::shared_ptr<CClient> client() override;
    std::shared_ptr<CRemoteDesktop> remoteDesktop() override;

private:
    std::shared_ptr<ClientViewMediator> Mediator() const;

    ChangeScalingCallback m_changeScalingCallback;
    // Not owned: a weak reference, and the identity the reset notification is compared with.
    std::weak_ptr<ClientViewMediator> m_mediator;
    const void* m_mediatorIdentity = nullptr;
    QString m_title;
    const QPointer<ClientRemoteProperties> m_properties;
    uint64_t m_resetObserver = 0;
};

} // namespace rdgui
