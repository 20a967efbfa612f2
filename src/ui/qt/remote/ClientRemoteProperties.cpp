#include "ui/qt/remote/ClientRemoteProperties.h"

#include "gui/client/CClient.h"
#include "gui/client/ClientRemoteState.h"
#include "session/InfoCommandHandlerBase.h"
#include "session/TQualitySettingsStruct.h"
#include "ui/kit/CMainThreadCall.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariant>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace rdgui {

namespace {

// Runs the function in a later turn of the main loop, from any thread, also from the main thread.
void PostRemotePropertyUpdate(std::function<void()> function)
{
    if (CMainThreadCall::Post(function))
        return;
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(function), Qt::QueuedConnection);
}

// The updates of each key not yet applied on the main thread. A key has at most one main-thread
// call queued at a time: what arrives meanwhile joins it, an equal value in a row is dropped, and
// a record replaces the one before it. A partner repeating a command queues no more than that.
class PendingPropertyUpdates : public std::enable_shared_from_this<PendingPropertyUpdates> {
public:
    using Apply = std::function<void(ClientRemoteProperties&)>;

    // The values of a key are applied in the order they came; under a flood the oldest go first.
    void PostValue(const QPointer<ClientRemoteProperties>& target, const std::string& key, QVariant value)
    {
        {
            std::lock_guard lock(m_lock);
            Pending& pending = m_pending[key];
            if (!pending.values.empty() && pending.values.back() == value)
                return;
            if (pending.values.size() >= kMaxValuesPerKey)
                pending.values.pop_front();
            pending.values.push_back(std::move(value));
            if (std::exchange(pending.scheduled, true))
                return;
        }
        Schedule(target, key);
    }

    // Only the latest record of the key is applied.
    void PostLatest(const QPointer<ClientRemoteProperties>& target, const std::string& key, Apply apply)
    {
        {
            std::lock_guard lock(m_lock);
            Pending& pending = m_pending[key];
            pending.latest = std::move(apply);
            if (std::exchange(pending.scheduled, true))
                return;
        }
        Schedule(target, key);
    }

private:
    static constexpr std::size_t kMaxValuesPerKey = 16;

    struct Pending {
        std::deque<QVariant> values;
        Apply latest;
        bool scheduled = false;
    };

    void Schedule(const QPointer<ClientRemoteProperties>& target, const std::string& key)
    {
        PostRemotePropertyUpdate([self = shared_from_this(), target, key] {
            Pending taken;
            {
                std::lock_guard lock(self->m_lock);
                taken = std::exchange(self->m_pending[key], Pending());
            }
            if (!target)
                return;
            for (const QVariant& value : taken.values)
                target->setProperty(key.c_str(), value);
            if (taken.latest)
                taken.latest(*target);
        });
    }

    std::mutex m_lock;
    std::map<std::string, Pending> m_pending;
};

} // namespace

ClientRemoteProperties::ClientRemoteProperties(const std::shared_ptr<CClient>& client, QObject* parent)
    : QObject(parent),
      m_accessControl(new AccessControlWrapper(AccessControlWrapper::Outgoing, this)),
      m_displayQualitySettings(new DisplayQualitySettings(this))
{
    registerCallbacks(client);
}

// The connections go first, so that no slot of this object runs while its parts are torn down. A
// slot already running on another thread holds the object only weakly: what it posts finds it gone.
ClientRemoteProperties::~ClientRemoteProperties() { m_stateCallbackConnections.clear(); }

std::vector<const char*> ClientRemoteProperties::keysAffectingQualityMenuEnabled()
{
    return {"qualityAutoEnabled", "qualityCustomEnabled", "qualityOptimalEnabled", "qualitySpeedEnabled"};
}

void ClientRemoteProperties::registerCallbacks(const std::shared_ptr<CClient>& client)
{
    if (!client)
        return;
    setRemoteSessionId(static_cast<int>(client->GetSessionID()));

    std::vector<boost::signals2::scoped_connection> connections;
    const QPointer<ClientRemoteProperties> self(this);
    const auto pending = std::make_shared<PendingPropertyUpdates>();
    // Each value is copied when its signal fires and set by key in a later turn of the main loop.
    const auto setBool = [self, pending](const std::string& key, bool value) {
        pending->PostValue(self, key, QVariant(value));
    };
    const auto setInt = [self, pending](const std::string& key, int value) {
        pending->PostValue(self, key, QVariant(value));
    };
    const auto boolSlot = [setBool](const char* key) {
        return [setBool, key = std::string(key)](const bool&, const bool& value) { setBool(key, value); };
    };
    const auto intSlot = [setInt](const char* key) {
        return [setInt, key = std::string(key)](const int32_t&, const int32_t& value) { setInt(key, value); };
    };
    const auto add = [&connections](boost::signals2::connection connection) {
        connections.emplace_back(std::move(connection));
    };

    add(client->ConnectRemoteOperatingSystemChanged(intSlot("remoteOperatingSystem")));
    add(client->GetRemoteUpdateAvailable().Connect(boolSlot("remoteUpdateAvailable")));
    add(client->GetCountOfMonitorsProperty().Connect(intSlot("countOfMonitors")));
    add(client->GetBlackScreenOnDisableInput().Connect(boolSlot("blackScreenOnDisableInput")));
    add(client->GetUsingSingleWindow().Connect(boolSlot("usingSingleWindow")));
    add(client->GetSelectingSingleWindowProperty().Connect(boolSlot("selectingSingleWindow")));
    add(client->GetRemoteCursorShown().Connect(boolSlot("remoteCursorShown")));
    add(client->GetRemoteAudioActive().Connect(boolSlot("remoteAudioActive")));

    const std::shared_ptr<ClientRemoteState> state = client->GetRemoteState();
    const auto addBool = [&](rdshared::ObservableValue<bool> ClientRemoteState::*value, const char* key) {
        add(state ? ((*state).*value).Connect(boolSlot(key)) : boost::signals2::connection());
    };
    const auto addInt = [&](rdshared::ObservableValue<int32_t> ClientRemoteState::*value, const char* key) {
        add(state ? ((*state).*value).Connect(intSlot(key)) : boost::signals2::connection());
    };
    addBool(&ClientRemoteState::sessionRecordingDisabled, "sessionRecordingDisabled");
    addBool(&ClientRemoteState::remoteAudioSupported, "remoteAudioSupported");
    addBool(&ClientRemoteState::remoteRebootSupported, "remoteRebootSupported");
    addBool(&ClientRemoteState::remoteSafeRebootSupported, "remoteSafeRebootSupported");
    addBool(&ClientRemoteState::remoteLogOffSupported, "remoteLogOffSupported");
    addBool(&ClientRemoteState::whiteboardRemoteControlSupported, "whiteboardRemoteControlSupported");
    addBool(&ClientRemoteState::ctrlAltDeleteSupported, "ctrlAltDeleteSupported");
    addBool(&ClientRemoteState::lockWorkstationSupported, "lockWorkstationSupported");
    addBool(&ClientRemoteState::autoLockWorkstationSupported, "autoLockWorkstationSupported");
    addBool(&ClientRemoteState::autoLockOnSessionEnd, "autoLockOnSessionEnd");
    addBool(&ClientRemoteState::remoteUpdateSupported, "remoteUpdateSupported");
    addInt(&ClientRemoteState::remotePartnerInputState, "remotePartnerInputState");
    addBool(&ClientRemoteState::remoteControlAltDeleteDisabled, "remoteControlAltDeleteDisabled");
    addBool(&ClientRemoteState::remoteAccessControlSupported, "remoteAccessControlSupported");
    addInt(&ClientRemoteState::remoteWinEventUIControlEvents, "remoteWinEventUIControlEvents");

    // Offered once, set at once; modes not offered keep their flag.
    for (const uint32_t mode : client->GetQualityModes()) {
        switch (mode) {
        case DisplayQualitySettings::kModeAuto: setQualityAutoEnabled(true); break;
        case DisplayQualitySettings::kModeQuality: setQualityOptimalEnabled(true); break;
        case DisplayQualitySettings::kModeSpeed: setQualitySpeedEnabled(true); break;
        case DisplayQualitySettings::kModeCustom: setQualityCustomEnabled(true); break;
        default: break;
        }
    }

    // The partner may change the resolution only when it said 0.
    add(state ? state->canChangeScreenResolution.Connect(
                    [setBool](const ClientRemoteState::CANCHANGESCREENRESOLUTION&,
                              const ClientRemoteState::CANCHANGESCREENRESOLUTION& value) {
                        setBool("changeScreenResolutionSupported", value == 0);
                    })
              : boost::signals2::connection());

    add(client->ConnectAccessControlChanged([self, pending](const rdclientbase::RCAccessControl& record) {
        pending->PostLatest(self, "accessControl", [record](ClientRemoteProperties& target) {
            target.m_accessControl->setAccessControl(record);
        });
    }));
    // The record in force when the window opens counts as well: the partner's usually comes
    // first, and without it the request for remote control would stay hidden all session. Read
    // after the connection, it is no older than any change posted before it.
    pending->PostLatest(self, "accessControl", [record = client->GetAccessControl()](ClientRemoteProperties& target) {
        target.m_accessControl->setAccessControl(record);
    });
    // The quality settings are heard from their next change on.
    add(client->ConnectQualitySettingsChanged(
        [self, pending](const rdshared::TQualitySettingsStruct&, const rdshared::TQualitySettingsStruct& settings) {
            pending->PostLatest(self, "displayQualitySettings", [settings](ClientRemoteProperties& target) {
                target.m_displayQualitySettings->setQualitySettings(settings);
            });
        }));

    using SessionState = rdshared::InfoCommandHandlerBase::SessionState;
    const auto stateSlot = [setBool](const char* key) {
        return [setBool, key = std::string(key)](const SessionState&, const SessionState& value) {
            setBool(key, value == 1);
        };
    };
    add(client->ConnectRemoteUserLoggedInChanged(stateSlot("remoteUserLoggedIn")));
    add(client->ConnectRemoteSessionLockedChanged(stateSlot("remoteSessionLocked")));

    m_stateCallbackConnections = std::move(connections);
}

void ClientRemoteProperties::setAutoLockOnSessionEnd(bool value)
{
    if (m_autoLockOnSessionEnd == value)
        return;
    m_autoLockOnSessionEnd = value;
    emit autoLockOnSessionEndChanged();
}

void ClientRemoteProperties::setAutoLockWorkstationSupported(bool value)
{
    if (m_autoLockWorkstationSupported == value)
        return;
    m_autoLockWorkstationSupported = value;
    emit autoLockWorkstationSupportedChanged();
}

void ClientRemoteProperties::setBlackScreenOnDisableInput(bool value)
{
    if (m_blackScreenOnDisableInput == value)
        return;
    m_blackScreenOnDisableInput = value;
    emit blackScreenOnDisableInputChanged();
}

void ClientRemoteProperties::setChangeScreenResolutionSupported(bool value)
{
    if (m_changeScreenResolutionSupported == value)
        return;
    m_changeScreenResolutionSupported = value;
    emit changeScreenResolutionSupportedChanged();
}

void ClientRemoteProperties::setCtrlAltDeleteSupported(bool value)
{
    if (m_ctrlAltDeleteSupported == value)
        return;
    m_ctrlAltDeleteSupported = value;
    emit ctrlAltDeleteSupportedChanged();
}

void ClientRemoteProperties::setLockWorkstationSupported(bool value)
{
    if (m_lockWorkstationSupported == value)
        return;
    m_lockWorkstationSupported = value;
    emit lockWorkstationSupportedChanged();
}

void ClientRemoteProperties::setRemoteAccessControlSupported(bool value)
{
    if (m_remoteAccessControlSupported == value)
        return;
    m_remoteAccessControlSupported = value;
    emit remoteAccessControlSupportedChanged();
}

void ClientRemoteProperties::setRemoteAudioActive(bool value)
{
    if (m_remoteAudioActive == value)
        return;
    m_remoteAudioActive = value;
    emit remoteAudioActiveChanged();
}

void ClientRemoteProperties::setRemoteAudioSupported(bool value)
{
    if (m_remoteAudioSupported == value)
        return;
    m_remoteAudioSupported = value;
    emit remoteAudioSupportedChanged();
}

void ClientRemoteProperties::setRemoteControlAltDeleteDisabled(bool value)
{
    if (m_remoteControlAltDeleteDisabled == value)
        return;
    m_remoteControlAltDeleteDisabled = value;
    emit remoteControlAltDeleteDisabledChanged();
}

void ClientRemoteProperties::setRemoteCursorShown(bool value)
{
    if (m_remoteCursorShown == value)
        return;
    m_remoteCursorShown = value;
    emit remoteCursorShownChanged();
}

void ClientRemoteProperties::setRemoteLogOffSupported(bool value)
{
    if (m_remoteLogOffSupported == value)
        return;
    m_remoteLogOffSupported = value;
    emit remoteLogOffSupportedChanged();
}

void ClientRemoteProperties::setRemoteRebootSupported(bool value)
{
    if (m_remoteRebootSupported == value)
        return;
    m_remoteRebootSupported = value;
    emit remoteRebootSupportedChanged();
}

void ClientRemoteProperties::setRemoteSafeRebootSupported(bool value)
{
    if (m_remoteSafeRebootSupported == value)
        return;
    m_remoteSafeRebootSupported = value;
    emit remoteSafeRebootSupportedChanged();
}

void ClientRemoteProperties::setRemoteSessionLocked(bool value)
{
    if (m_remoteSessionLocked == value)
        return;
    m_remoteSessionLocked = value;
    emit remoteSessionLockedChanged();
}

void ClientRemoteProperties::setRemoteUpdateAvailable(bool value)
{
    if (m_remoteUpdateAvailable == value)
        return;
    m_remoteUpdateAvailable = value;
    emit remoteUpdateAvailableChanged();
}

void ClientRemoteProperties::setRemoteUpdateSupported(bool value)
{
    if (m_remoteUpdateSupported == value)
        return;
    m_remoteUpdateSupported = value;
    emit remoteUpdateSupportedChanged();
}

void ClientRemoteProperties::setRemoteUserLoggedIn(bool value)
{
    if (m_remoteUserLoggedIn == value)
        return;
    m_remoteUserLoggedIn = value;
    emit remoteUserLoggedInChanged();
}

void ClientRemoteProperties::setSelectingSingleWindow(bool value)
{
    if (m_selectingSingleWindow == value)
        return;
    m_selectingSingleWindow = value;
    emit selectingSingleWindowChanged();
}

void ClientRemoteProperties::setSessionRecordingDisabled(bool value)
{
    if (m_sessionRecordingDisabled == value)
        return;
    m_sessionRecordingDisabled = value;
    emit sessionRecordingDisabledChanged();
}

void ClientRemoteProperties::setUsingSingleWindow(bool value)
{
    if (m_usingSingleWindow == value)
        return;
    m_usingSingleWindow = value;
    emit usingSingleWindowChanged();
}

void ClientRemoteProperties::setWhiteboardRemoteControlSupported(bool value)
{
    if (m_whiteboardRemoteControlSupported == value)
        return;
    m_whiteboardRemoteControlSupported = value;
    emit whiteboardRemoteControlSupportedChanged();
}

void ClientRemoteProperties::setQualityAutoEnabled(bool value)
{
    if (m_qualityAutoEnabled == value)
        return;
    m_qualityAutoEnabled = value;
    emit qualityAutoEnabledChanged();
    emit qualityMenuEnabledChanged();
}

void ClientRemoteProperties::setQualityOptimalEnabled(bool value)
{
    if (m_qualityOptimalEnabled == value)
        return;
    m_qualityOptimalEnabled = value;
    emit qualityOptimalEnabledChanged();
    emit qualityMenuEnabledChanged();
}

void ClientRemoteProperties::setQualitySpeedEnabled(bool value)
{
    if (m_qualitySpeedEnabled == value)
        return;
    m_qualitySpeedEnabled = value;
    emit qualitySpeedEnabledChanged();
    emit qualityMenuEnabledChanged();
}

void ClientRemoteProperties::setQualityCustomEnabled(bool value)
{
    if (m_qualityCustomEnabled == value)
        return;
    m_qualityCustomEnabled = value;
    emit qualityCustomEnabledChanged();
    emit qualityMenuEnabledChanged();
}

void ClientRemoteProperties::setRemoteSessionId(int value)
{
    if (m_remoteSessionId == value)
        return;
    m_remoteSessionId = value;
    emit remoteSessionIdChanged();
}

void ClientRemoteProperties::setCountOfMonitors(int value)
{
    if (m_countOfMonitors == value)
        return;
    m_countOfMonitors = value;
    emit countOfMonitorsChanged();
}

void ClientRemoteProperties::setRemoteOperatingSystem(int value)
{
    if (m_remoteOperatingSystem == value)
        return;
    m_remoteOperatingSystem = value;
    emit remoteOperatingSystemChanged();
}

void ClientRemoteProperties::setRemotePartnerInputState(int value)
{
    if (m_remotePartnerInputState == value)
        return;
    m_remotePartnerInputState = value;
    emit remotePartnerInputStateChanged();
}

void ClientRemoteProperties::setRemoteWinEventUIControlEvents(int value)
{
    if (m_remoteWinEventUIControlEvents == value)
        return;
    m_remoteWinEventUIControlEvents = value;
    emit remoteWinEventUIControlEventsChanged();
}

} // namespace rdgui
