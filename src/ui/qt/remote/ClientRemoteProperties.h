// The interface's picture of one controlling session, which the remote-control window's toolbar,
// menus and views bind to: what the partner supports, what the session shows, the partner's
// session state, the offered quality modes, the access control and the display quality. It never
// reads the back end on demand: it follows the change signal of every value it mirrors, and each
// change, the current value heard at connection included, is applied on the main thread in a later
// turn of its loop, never inside the back-end call that changed it. A key has at most one such
// update queued: changes heard meanwhile join it (an equal value in a row is dropped, the newest
// record wins). Deleting the object cuts every connection. Made, read, written and deleted on the main thread.
#pragma once

#include "ui/qt/remote/AccessControlWrapper.h"
#include "ui/qt/remote/DisplayQualitySettings.h"

#include <boost/signals2/connection.hpp>

#include <QObject>

#include <cstddef>
#include <memory>
#include <vector>

namespace rdgui {

class CClient;

class ClientRemoteProperties : public QObject {
    Q_OBJECT
    Q_PROPERTY(rdgui::AccessControlWrapper* accessControl READ accessControl CONSTANT)
    Q_PROPERTY(rdgui::DisplayQualitySettings* displayQualitySettings READ displayQualitySettings CONSTANT)
    Q_PROPERTY(bool autoLockOnSessionEnd READ isAutoLockOnSessionEnd WRITE setAutoLockOnSessionEnd
                   NOTIFY autoLockOnSessionEndChanged)
    Q_PROPERTY(bool autoLockWorkstationSupported READ isAutoLockWorkstationSupported
                   WRITE setAutoLockWorkstationSupported NOTIFY autoLockWorkstationSupportedChanged)
    Q_PROPERTY(bool blackScreenOnDisableInput READ isBlackScreenOnDisableInput WRITE setBlackScreenOnDisableInput
                   NOTIFY blackScreenOnDisableInputChanged)
    Q_PROPERTY(bool changeScreenResolutionSupported READ isChangeScreenResolutionSupported
                   WRITE setChangeScreenResolutionSupported NOTIFY changeScreenResolutionSupportedChanged)
    Q_PROPERTY(bool ctrlAltDeleteSupported READ isCtrlAltDeleteSupported WRITE setCtrlAltDeleteSupported
                   NOTIFY ctrlAltDeleteSupportedChanged)
    Q_PROPERTY(bool lockWorkstationSupported READ isLockWorkstationSupported WRITE setLockWorkstationSupported
                   NOTIFY lockWorkstationSupportedChanged)
    Q_PROPERTY(bool remoteAccessControlSupported READ isRemoteAccessControlSupported
                   WRITE setRemoteAccessControlSupported NOTIFY remoteAccessControlSupportedChanged)
    Q_PROPERTY(bool remoteAudioActive READ isRemoteAudioActive WRITE setRemoteAudioActive
                   NOTIFY remoteAudioActiveChanged)
    Q_PROPERTY(bool remoteAudioSupported READ isRemoteAudioSupported WRITE setRemoteAudioSupported
                   NOTIFY remoteAudioSupportedChanged)
    Q_PROPERTY(bool remoteControlAltDeleteDisabled READ isRemoteControlAltDeleteDisabled
                   WRITE setRemoteControlAltDeleteDisabled NOTIFY remoteControlAltDeleteDisabledChanged)
    Q_PROPERTY(bool remoteCursorShown READ isRemoteCursorShown WRITE setRemoteCursorShown
                   NOTIFY remoteCursorShownChanged)
    Q_PROPERTY(bool remoteLogOffSupported READ isRemoteLogOffSupported WRITE setRemoteLogOffSupported
                   NOTIFY remoteLogOffSupportedChanged)
    Q_PROPERTY(bool remoteRebootSupported READ isRemoteRebootSupported WRITE setRemoteRebootSupported
                   NOTIFY remoteRebootSupportedChanged)
    Q_PROPERTY(bool remoteSafeRebootSupported READ isRemoteSafeRebootSupported WRITE setRemoteSafeRebootSupported
                   NOTIFY remoteSafeRebootSupportedChanged)
    Q_PROPERTY(bool remoteSessionLocked READ isRemoteSessionLocked WRITE setRemoteSessionLocked
                   NOTIFY remoteSessionLockedChanged)
    Q_PROPERTY(bool remoteUpdateAvailable READ isRemoteUpdateAvailable WRITE setRemoteUpdateAvailable
                   NOTIFY remoteUpdateAvailableChanged)
    Q_PROPERTY(bool remoteUpdateSupported READ isRemoteUpdateSupported WRITE setRemoteUpdateSupported
                   NOTIFY remoteUpdateSupportedChanged)
    Q_PROPERTY(bool remoteUserLoggedIn READ isRemoteUserLoggedIn WRITE setRemoteUserLoggedIn
                   NOTIFY remoteUserLoggedInChanged)
    Q_PROPERTY(bool selectingSingleWindow READ isSelectingSingleWindow WRITE setSelectingSingleWindow
                   NOTIFY selectingSingleWindowChanged)
    Q_PROPERTY(bool sessionRecordingDisabled READ isSessionRecordingDisabled WRITE setSessionRecordingDisabled
                   NOTIFY sessionRecordingDisabledChanged)
    Q_PROPERTY(bool usingSingleWindow READ isUsingSingleWindow WRITE setUsingSingleWindow
                   NOTIFY usingSingleWindowChanged)
    Q_PROPERTY(bool whiteboardRemoteControlSupported READ isWhiteboardRemoteControlSupported
                   WRITE setWhiteboardRemoteControlSupported NOTIFY whiteboardRemoteControlSupportedChanged)
    Q_PROPERTY(bool qualityAutoEnabled READ isQualityAutoEnabled WRITE setQualityAutoEnabled
                   NOTIFY qualityAutoEnabledChanged)
    Q_PROPERTY(bool qualityOptimalEnabled READ isQualityOptimalEnabled WRITE setQualityOptimalEnabled
                   NOTIFY qualityOptimalEnabledChanged)
    Q_PROPERTY(bool qualitySpeedEnabled READ isQualitySpeedEnabled WRITE setQualitySpeedEnabled
                   NOTIFY qualitySpeedEnabledChanged)
    Q_PROPERTY(bool qualityCustomEnabled READ isQualityCustomEnabled WRITE setQualityCustomEnabled
                   NOTIFY qualityCustomEnabledChanged)
    Q_PROPERTY(int remoteSessionId READ remoteSessionId WRITE setRemoteSessionId NOTIFY remoteSessionIdChanged)
    Q_PROPERTY(int countOfMonitors READ countOfMonitors WRITE setCountOfMonitors NOTIFY countOfMonitorsChanged)
    Q_PROPERTY(int remoteOperatingSystem READ remoteOperatingSystem WRITE setRemoteOperatingSystem
                   NOTIFY remoteOperatingSystemChanged)
    Q_PROPERTY(int remotePartnerInputState READ remotePartnerInputState WRITE setRemotePartnerInputState
                   NOTIFY remotePartnerInputStateChanged)
    Q_PROPERTY(int remoteWinEventUIControlEvents READ remoteWinEventUIControlEvents
                   WRITE setRemoteWinEventUIControlEvents NOTIFY remoteWinEventUIControlEventsChanged)
    // True while any of the four quality modes is offered; signalled whenever one of them changes.
    Q_PROPERTY(bool qualityMenuEnabled READ isQualityMenuEnabled NOTIFY qualityMenuEnabledChanged)

public:
    // Follows the session's values; an empty session leaves every property at its initial value
    // (false, 0, an outgoing access control of type 0, the default display quality).
    explicit ClientRemoteProperties(const std::shared_ptr<CClient>& client, QObject* parent = nullptr);
    ~ClientRemoteProperties() override;
    ClientRemoteProperties(const ClientRemoteProperties&) = delete;
    ClientRemoteProperties& operator=(const ClientRemoteProperties&) = delete;

    // Owned by this object; replaced in place when the session's record changes.
    AccessControlWrapper* accessControl() const { return m_accessControl; }
    DisplayQualitySettings* displayQualitySettings() const { return m_displayQualitySettings; }
    // The connections held to the session's signals, in the order they were made (28 for a
    // session; none without one).
    std::size_t stateCallbackConnectionCount() const { return m_stateCallbackConnections.size(); }

    bool isQualityMenuEnabled() const
    {
        return m_qualityAutoEnabled || m_qualityCustomEnabled || m_qualityOptimalEnabled || m_qualitySpeedEnabled;
    }
    // The keys whose change also changes qualityMenuEnabled.
    static std::vector<const char*> keysAffectingQualityMenuEnabled();

    bool isAutoLockOnSessionEnd() const { return m_autoLockOnSessionEnd; }
    bool isAutoLockWorkstationSupported() const { return m_autoLockWorkstationSupported; }
    bool isBlackScreenOnDisableInput() const { return m_blackScreenOnDisableInput; }
    bool isChangeScreenResolutionSupported() const { return m_changeScreenResolutionSupported; }
    bool isCtrlAltDeleteSupported() const { return m_ctrlAltDeleteSupported; }
    bool isLockWorkstationSupported() const { return m_lockWorkstationSupported; }
    bool isRemoteAccessControlSupported() const { return m_remoteAccessControlSupported; }
    bool isRemoteAudioActive() const { return m_remoteAudioActive; }
    bool isRemoteAudioSupported() const { return m_remoteAudioSupported; }
    bool isRemoteControlAltDeleteDisabled() const { return m_remoteControlAltDeleteDisabled; }
    bool isRemoteCursorShown() const { return m_remoteCursorShown; }
    bool isRemoteLogOffSupported() const { return m_remoteLogOffSupported; }
    bool isRemoteRebootSupported() const { return m_remoteRebootSupported; }
    bool isRemoteSafeRebootSupported() const { return m_remoteSafeRebootSupported; }
    bool isRemoteSessionLocked() const { return m_remoteSessionLocked; }
    bool isRemoteUpdateAvailable() const { return m_remoteUpdateAvailable; }
    bool isRemoteUpdateSupported() const { return m_remoteUpdateSupported; }
    bool isRemoteUserLoggedIn() const { return m_remoteUserLoggedIn; }
    bool isSelectingSingleWindow() const { return m_selectingSingleWindow; }
    bool isSessionRecordingDisabled() const { return m_sessionRecordingDisabled; }
    bool isUsingSingleWindow() const { return m_usingSingleWindow; }
    bool isWhiteboardRemoteControlSupported() const { return m_whiteboardRemoteControlSupported; }
    bool isQualityAutoEnabled() const { return m_qualityAutoEnabled; }
    bool isQualityOptimalEnabled() const { return m_qualityOptimalEnabled; }
    bool isQualitySpeedEnabled() const { return m_qualitySpeedEnabled; }
    bool isQualityCustomEnabled() const { return m_qualityCustomEnabled; }
    int remoteSessionId() const { return m_remoteSessionId; }
    int countOfMonitors() const { return m_countOfMonitors; }
    int remoteOperatingSystem() const { return m_remoteOperatingSystem; }
    int remotePartnerInputState() const { return m_remotePartnerInputState; }
    int remoteWinEventUIControlEvents() const { return m_remoteWinEventUIControlEvents; }

    // Each signals only a value that differs.
    void setAutoLockOnSessionEnd(bool value);
    void setAutoLockWorkstationSupported(bool value);
    void setBlackScreenOnDisableInput(bool value);
    void setChangeScreenResolutionSupported(bool value);
    void setCtrlAltDeleteSupported(bool value);
    void setLockWorkstationSupported(bool value);
    void setRemoteAccessControlSupported(bool value);
    void setRemoteAudioActive(bool value);
    void setRemoteAudioSupported(bool value);
    void setRemoteControlAltDeleteDisabled(bool value);
    void setRemoteCursorShown(bool value);
    void setRemoteLogOffSupported(bool value);
    void setRemoteRebootSupported(bool value);
    void setRemoteSafeRebootSupported(bool value);
    void setRemoteSessionLocked(bool value);
    void setRemoteUpdateAvailable(bool value);
    void setRemoteUpdateSupported(bool value);
    void setRemoteUserLoggedIn(bool value);
    void setSelectingSingleWindow(bool value);
    void setSessionRecordingDisabled(bool value);
    void setUsingSingleWindow(bool value);
    void setWhiteboardRemoteControlSupported(bool value);
    void setQualityAutoEnabled(bool value);
    void setQualityOptimalEnabled(bool value);
    void setQualitySpeedEnabled(bool value);
    void setQualityCustomEnabled(bool value);
    void setRemoteSessionId(int value);
    void setCountOfMonitors(int value);
    void setRemoteOperatingSystem(int value);
    void setRemotePartnerInputState(int value);
    void setRemoteWinEventUIControlEvents(int value);

signals:
    void autoLockOnSessionEndChanged();
    void autoLockWorkstationSupportedChanged();
    void blackScreenOnDisableInputChanged();
    void changeScreenResolutionSupportedChanged();
    void ctrlAltDeleteSupportedChanged();
    void lockWorkstationSupportedChanged();
    void remoteAccessControlSupportedChanged();
    void remoteAudioActiveChanged();
    void remoteAudioSupportedChanged();
    void remoteControlAltDeleteDisabledChanged();
    void remoteCursorShownChanged();
    void remoteLogOffSupportedChanged();
    void remoteRebootSupportedChanged();
    void remoteSafeRebootSupportedChanged();
    void remoteSessionLockedChanged();
    void remoteUpdateAvailableChanged();
    void remoteUpdateSupportedChanged();
    void remoteUserLoggedInChanged();
    void selectingSingleWindowChanged();
    void sessionRecordingDisabledChanged();
    void usingSingleWindowChanged();
    void whiteboardRemoteControlSupportedChanged();
    void qualityAutoEnabledChanged();
    void qualityOptimalEnabledChanged();
    void qualitySpeedEnabledChanged();
    void qualityCustomEnabledChanged();
    void remoteSessionIdChanged();
    void countOfMonitorsChanged();
    void remoteOperatingSystemChanged();
    void remotePartnerInputStateChanged();
    void remoteWinEventUIControlEventsChanged();
    void qualityMenuEnabledChanged();

private:
    void registerCallbacks(const std::shared_ptr<CClient>& client);

    AccessControlWrapper* const m_accessControl;
    DisplayQualitySettings* const m_displayQualitySettings;
    std::vector<boost::signals2::scoped_connection> m_stateCallbackConnections;
    bool m_autoLockOnSessionEnd = false;
    bool m_autoLockWorkstationSupported = false;
    bool m_blackScreenOnDisableInput = false;
    bool m_changeScreenResolutionSupported = false;
    bool m_ctrlAltDeleteSupported = false;
    bool m_lockWorkstationSupported = false;
    bool m_remoteAccessControlSupported = false;
    bool m_remoteAudioActive = false;
    bool m_remoteAudioSupported = false;
    bool m_remoteControlAltDeleteDisabled = false;
    bool m_remoteCursorShown = false;
    bool m_remoteLogOffSupported = false;
    bool m_remoteRebootSupported = false;
    bool m_remoteSafeRebootSupported = false;
    bool m_remoteSessionLocked = false;
    bool m_remoteUpdateAvailable = false;
    bool m_remoteUpdateSupported = false;
    bool m_remoteUserLoggedIn = false;
    bool m_selectingSingleWindow = false;
    bool m_sessionRecordingDisabled = false;
    bool m_usingSingleWindow = false;
    bool m_whiteboardRemoteControlSupported = false;
    bool m_qualityAutoEnabled = false;
    bool m_qualityOptimalEnabled = false;
    bool m_qualitySpeedEnabled = false;
    bool m_qualityCustomEnabled = false;
    int m_remoteSessionId = 0;
    int m_countOfMonitors = 0;
    int m_remoteOperatingSystem = 0;
    int m_remotePartnerInputState = 0;
    int m_remoteWinEventUIControlEvents = 0;
};

} // namespace rdgui
