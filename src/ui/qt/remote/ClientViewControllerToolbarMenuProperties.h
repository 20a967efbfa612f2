// The model that a remote-control view's toolbar and menus follow: which toolbar items are hidden,
// which menu entries are enabled or marked and how some are titled. Stored values signal their own
// change; the values derived from the session's remote properties (and from the access control
// and the display quality they hold) are recomputed at every change of those and announced by one
// signal, derivedValuesChanged, when any of them differs. A settable mark state sends its action
// to the session and shows the session's answer once that arrives. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>

namespace rdgui {

class AccountWrapper;
class ClientRemoteProperties;
class ClientViewControllerToolbarActions;

class ClientViewControllerToolbarMenuProperties : public QObject {
    Q_OBJECT
    // Stored.
    Q_PROPERTY(bool idLabelHidden READ isIdLabelHidden WRITE setIdLabelHidden NOTIFY idLabelHiddenChanged)
    Q_PROPERTY(bool closeHidden READ isCloseHidden WRITE setCloseHidden NOTIFY closeHiddenChanged)
    Q_PROPERTY(bool commentHidden READ isCommentHidden WRITE setCommentHidden NOTIFY commentHiddenChanged)
    Q_PROPERTY(bool toolsHidden READ isToolsHidden WRITE setToolsHidden NOTIFY toolsHiddenChanged)
    Q_PROPERTY(QString idLabel READ idLabel WRITE setIdLabel NOTIFY idLabelChanged)
    Q_PROPERTY(int scaledScalingState READ scaledScalingState WRITE setScaledScalingState
                   NOTIFY scaledScalingStateChanged)
    Q_PROPERTY(int sessionRecorderState READ sessionRecorderState WRITE setSessionRecorderState
                   NOTIFY sessionRecorderStateChanged)

    // Derived from the remote properties.
    Q_PROPERTY(bool autolockIndicatorShown READ isAutolockIndicatorShown NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool monitorsHidden READ isMonitorsHidden NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool winUIEventHidden READ isWinUIEventHidden NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool ctlrAltDelHidden READ isCtlrAltDelHidden NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool requestRemoteControlHidden READ isRequestRemoteControlHidden NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool filetransferHidden READ isFiletransferHidden NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool remoteUpdateHidden READ isRemoteUpdateHidden NOTIFY derivedValuesChanged)
    Q_PROPERTY(int autoQualityState READ autoQualityState NOTIFY derivedValuesChanged)
    Q_PROPERTY(int optimalQualityState READ optimalQualityState NOTIFY derivedValuesChanged)
    Q_PROPERTY(int speedQualityState READ speedQualityState NOTIFY derivedValuesChanged)
    Q_PROPERTY(int customQualityState READ customQualityState NOTIFY derivedValuesChanged)
    Q_PROPERTY(int removeWallpaperState READ removeWallpaperState NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool winEventUIEnabled READ winEventUIEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool winEventUIStartmenuCenterEnabled READ winEventUIStartmenuCenterEnabled
                   NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool winEventUIAppsbarEnabled READ winEventUIAppsbarEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool winEventUICharmbarEnabled READ winEventUICharmbarEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool winEventUISwitchappEnabled READ winEventUISwitchappEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool winEventUISnapEnabled READ winEventUISnapEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool winEventUIMoveMenuEnabled READ winEventUIMoveMenuEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool sessionRecorderStartEnabled READ sessionRecorderStartEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool sessionRecorderPauseEnabled READ sessionRecorderPauseEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool sessionRecorderStopEnabled READ sessionRecorderStopEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool changeDirectionAllowed READ changeDirectionAllowed NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool disableRemoteInputAccessAllowed READ disableRemoteInputAccessAllowed NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool remoteControlAccessAllowed READ remoteControlAccessAllowed NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool remoteUpdateEnabled READ remoteUpdateEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool singleWindowMode READ singleWindowMode NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool singleWindowSelectionEnabled READ singleWindowSelectionEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool wholeDesktopSelectionEnabled READ wholeDesktopSelectionEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool lockWorkstationEnabled READ lockWorkstationEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool autoLockWorkstationEnabled READ autoLockWorkstationEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool lockMenuEnabled READ lockMenuEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool ctrlAltDeleteAllowed READ ctrlAltDeleteAllowed NOTIFY derivedValuesChanged)
    Q_PROPERTY(QString ctrlAltDeleteTitle READ ctrlAltDeleteTitle NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool disableRemoteInputEnabled READ disableRemoteInputEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool showBlackScreenEnabled READ showBlackScreenEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool sendKeyCombinationsEnabled READ sendKeyCombinationsEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool sendSystemKeyCombinationsEnabled READ sendSystemKeyCombinationsEnabled
                   NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool remoteAudioEnabled READ remoteAudioEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool remoteRebootMenuEnabled READ remoteRebootMenuEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool remoteLogOffEnabled READ remoteLogOffEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool remoteRebootEnabled READ remoteRebootEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool remoteSafeRebootEnabled READ remoteSafeRebootEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool whiteboardRemoteControlEnabled READ whiteboardRemoteControlEnabled NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool screenResolutionsMenuEnabled READ screenResolutionsMenuEnabled NOTIFY derivedValuesChanged)

    // Derived mark states whose setter sends the action to the session.
    Q_PROPERTY(int showRemoteCursorState READ showRemoteCursorState WRITE setShowRemoteCursorState
                   NOTIFY derivedValuesChanged)
    Q_PROPERTY(int showSingleWindowState READ showSingleWindowState WRITE setShowSingleWindowState
                   NOTIFY derivedValuesChanged)
    Q_PROPERTY(int showWholeDesktopState READ showWholeDesktopState WRITE setShowWholeDesktopState
                   NOTIFY derivedValuesChanged)
    Q_PROPERTY(int autoLockWorkstationState READ autoLockWorkstationState WRITE setAutoLockWorkstationState
                   NOTIFY derivedValuesChanged)
    Q_PROPERTY(int disableRemoteInputState READ disableRemoteInputState WRITE setDisableRemoteInputState
                   NOTIFY derivedValuesChanged)
    Q_PROPERTY(int showBlackScreenState READ showBlackScreenState WRITE setShowBlackScreenState
                   NOTIFY derivedValuesChanged)
    Q_PROPERTY(int sendKeyCombinationsState READ sendKeyCombinationsState WRITE setSendKeyCombinationsState
                   NOTIFY derivedValuesChanged)
    Q_PROPERTY(int sendSystemKeyCombinationsState READ sendSystemKeyCombinationsState
                   WRITE setSendSystemKeyCombinationsState NOTIFY derivedValuesChanged)
    Q_PROPERTY(int remoteAudioState READ remoteAudioState WRITE setRemoteAudioState NOTIFY derivedValuesChanged)

public:
    // The operating-system code of a Mac partner; smaller codes are Windows partners.
    static constexpr int kMacOperatingSystem = 4096;
    // Recorder states.
    static constexpr int kRecorderRecording = 1;
    static constexpr int kRecorderPaused = 2;
    static constexpr int kRecorderStopped = 3;
    static constexpr int kRecorderStarting = 4;

    // Neither is owned; without them every derived value is its default.
    explicit ClientViewControllerToolbarMenuProperties(ClientViewControllerToolbarActions* adapter = nullptr,
                                                       ClientRemoteProperties* remoteProperties = nullptr,
                                                       QObject* parent = nullptr);
    ~ClientViewControllerToolbarMenuProperties() override;

    ClientRemoteProperties* clientRemoteProperties() const;

    bool isIdLabelHidden() const { return m_idLabelHidden; }
    bool isCloseHidden() const { return m_closeHidden; }
    // A comment goes to the account's management console: only a session with a connection GUID
    // takes one, and only while the account is signed in and logs its sessions there.
    bool isCommentHidden() const { return m_commentHidden || !accountLogsSessionsToConsole(); }
    // The account is signed in and its sessions are logged to the management console (the
    // delegate's account properties); a change of either announces commentHidden again.
    bool accountLogsSessionsToConsole() const;
    bool isToolsHidden() const { return m_toolsHidden; }
    QString idLabel() const { return m_idLabel; }
    int scaledScalingState() const { return m_scaledScalingState; }
    int sessionRecorderState() const { return m_sessionRecorderState; }
    void setIdLabelHidden(bool value);
    void setCloseHidden(bool value);
    void setCommentHidden(bool value);
    void setToolsHidden(bool value);
    void setIdLabel(const QString& text);
    // Has the view scaled (1) or unscaled (any other value).
    void setScaledScalingState(int state);
    void setSessionRecorderState(int state);
    // The recorder's notification: taken when its "RDSessionID" is this session's; from another
    // thread it is passed to this object's thread without waiting.
    void sessionRecorderStateChanged(const QVariantMap& userInfo);

    bool isAutolockIndicatorShown() const;
    bool isMonitorsHidden() const;
    bool isWinUIEventHidden() const;
    bool isCtlrAltDelHidden() const;
    bool isRequestRemoteControlHidden() const;
    bool isFiletransferHidden() const;
    bool isRemoteUpdateHidden() const;
    int autoQualityState() const;
    int optimalQualityState() const;
    int speedQualityState() const;
    int customQualityState() const;
    int removeWallpaperState() const;
    bool winEventUIEnabled() const { return WinEventMask() != 0; }
    bool winEventUIStartmenuCenterEnabled() const { return (WinEventMask() & 1) != 0; }
    // Offered whatever the partner reports.
    bool winEventUIAppsbarEnabled() const { return true; }
    bool winEventUICharmbarEnabled() const { return (WinEventMask() & 8) != 0; }
    bool winEventUISwitchappEnabled() const { return (WinEventMask() & 16) != 0; }
    bool winEventUISnapEnabled() const { return (WinEventMask() & 32) != 0; }
    bool winEventUIMoveMenuEnabled() const { return (WinEventMask() & 64) != 0; }
    bool sessionRecorderStartEnabled() const;
    bool sessionRecorderPauseEnabled() const;
    bool sessionRecorderStopEnabled() const;
    bool changeDirectionAllowed() const;
    bool disableRemoteInputAccessAllowed() const;
    bool remoteControlAccessAllowed() const;
    bool remoteUpdateEnabled() const;
    bool singleWindowMode() const;
    bool singleWindowSelectionEnabled() const { return !singleWindowMode(); }
    bool wholeDesktopSelectionEnabled() const { return singleWindowMode(); }
    bool lockWorkstationEnabled() const;
    bool autoLockWorkstationEnabled() const;
    bool lockMenuEnabled() const { return lockWorkstationEnabled() || autoLockWorkstationEnabled(); }
    bool ctrlAltDeleteAllowed() const;
    QString ctrlAltDeleteTitle() const;
    bool disableRemoteInputEnabled() const;
    bool showBlackScreenEnabled() const;
    bool sendKeyCombinationsEnabled() const { return OperatingSystem() != kMacOperatingSystem; }
    bool sendSystemKeyCombinationsEnabled() const { return false; }
    bool remoteAudioEnabled() const;
    bool remoteRebootMenuEnabled() const;
    bool remoteLogOffEnabled() const;
    bool remoteRebootEnabled() const;
    bool remoteSafeRebootEnabled() const;
    bool whiteboardRemoteControlEnabled() const;
    bool screenResolutionsMenuEnabled() const;

    int showRemoteCursorState() const;
    int showSingleWindowState() const { return singleWindowMode() ? 1 : 0; }
    int showWholeDesktopState() const { return singleWindowMode() ? 0 : 1; }
    int autoLockWorkstationState() const;
    int disableRemoteInputState() const;
    int showBlackScreenState() const;
    int sendKeyCombinationsState() const;
    int sendSystemKeyCombinationsState() const;
    int remoteAudioState() const;
    void setShowRemoteCursorState(int state);
    void setShowSingleWindowState(int state);
    void setShowWholeDesktopState(int state);
    void setAutoLockWorkstationState(int state);
    // Toggles at the partner, whatever the state.
    void setDisableRemoteInputState(int state);
    void setShowBlackScreenState(int state);
    // Inverts the user default "KeyboardSendKeyCombinations".
    void setSendKeyCombinationsState(int state);
    // Changes nothing (the menu entry toggles the setting); the current value is shown again.
    void setSendSystemKeyCombinationsState(int state);
    void setRemoteAudioState(int state);

signals:
    void idLabelHiddenChanged();
    void closeHiddenChanged();
    void commentHiddenChanged();
    void toolsHiddenChanged();
    void idLabelChanged();
    void scaledScalingStateChanged();
    void sessionRecorderStateChanged();
    void derivedValuesChanged();

private slots:
    // Recomputes the derived values and signals when one of them differs.
    void recompute();

private:
    struct DefaultsObserver;
    struct AccountObserver;

    int WinEventMask() const;
    int OperatingSystem() const;
    void FollowRemoteProperties();
    QVariantList Derived() const;
    void AnnounceLater();
    void FollowAccount();
    void AnnounceCommentHiddenLater();

    ClientViewControllerToolbarActions* const m_adapter;
    const QPointer<ClientRemoteProperties> m_props;
    bool m_idLabelHidden = false;
    bool m_closeHidden = false;
    bool m_commentHidden = false;
    bool m_toolsHidden = false;
    QString m_idLabel;
    int m_scaledScalingState = 1;
    int m_sessionRecorderState = kRecorderStopped;
    QVariantList m_derived;
    uint64_t m_recorderObserver = 0;
    std::shared_ptr<DefaultsObserver> m_defaultsObserver;
    std::shared_ptr<AccountWrapper> m_account;
    std::shared_ptr<AccountObserver> m_accountObserver;
};

} // namespace rdgui
