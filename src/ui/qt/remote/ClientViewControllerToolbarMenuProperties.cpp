/*
 * Gives the toolbar and its menus one set of bindable properties computed from the remote session,
 * the user defaults, the account and the recorder. Most getters read their source directly and
 * hold nothing; a change signal of a source leads to recompute, which compares the derived values
 * with the last announced list and emits one shared signal if they differ. Setters for session
 * states send a request through the adapter and queue an announcement, so a bound entry falls back
 * to the real state until the session answers. Visibility flags, scaling, label text and recorder
 * state are stored here. Notifications that may come from other threads are queued to this
 * object's own thread.
 */
#include "ui/qt/remote/ClientViewControllerToolbarMenuProperties.h"

#include "session/ClientSettingsKeys.h"
#include "settings/KeyValueObservable.h"
#include "settings/RDUserDefaults.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/RDFoundation.h"
#include "ui/account/AccountAppDelegate.h"
#include "ui/account/AccountWrapper.h"
#include "ui/qt/account/BuddyAccountProperties.h"
#include "ui/qt/remote/ClientRemoteProperties.h"
#include "ui/qt/remote/ClientViewControllerToolbarActions.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QThread>

namespace rdgui {

namespace {

const std::wstring kSendKeyCombinationsKey = rdshared::UserSettingsKeys::KeyboardSendKeyCombinations;
const std::wstring kSendSystemKeyCombinationsKey = rdshared::UserSettingsKeys::KeyboardSendSystemKeyCombinations;

// Reads the store on each call, so callers see the current default without any cached copy.
bool UserDefault(const std::wstring& key) { return rdhelper::RDUserDefaults::rdUserDefaults()->boolForKey(key); }

} // namespace

// Told of a change of the system key combinations default, on whichever thread made it.
struct ClientViewControllerToolbarMenuProperties::DefaultsObserver : rdhelper::IKeyValueObserver {
    explicit DefaultsObserver(ClientViewControllerToolbarMenuProperties* owner) : owner(owner) {}
    void ObserveValueForKeyPath(const std::wstring&, const rdhelper::KeyValueObservable&) override
    {
        // Queued, so recompute runs in the owner's thread and after the notifying code has moved
        // on. It is called by name, so recompute must remain a slot or an invokable method.
        if (QObject* target = owner.data())
            QMetaObject::invokeMethod(target, "recompute", Qt::QueuedConnection);
    }
    QPointer<ClientViewControllerToolbarMenuProperties> owner;
};

// Told of a change of the account's signed-in state, on the thread that changed it.
struct ClientViewControllerToolbarMenuProperties::AccountObserver : rdhelper::IKeyValueObserver {
    explicit AccountObserver(ClientViewControllerToolbarMenuProperties* owner) : owner(owner) {}
    void ObserveValueForKeyPath(const std::wstring&, const rdhelper::KeyValueObservable&) override
    {
        // A direct call on the notifying thread; the move to the owner's thread happens inside
        // AnnounceCommentHiddenLater.
        if (ClientViewControllerToolbarMenuProperties* target = owner.data())
            target->AnnounceCommentHiddenLater();
    }
    QPointer<ClientViewControllerToolbarMenuProperties> owner;
};

ClientViewControllerToolbarMenuProperties::ClientViewControllerToolbarMenuProperties(
    ClientViewControllerToolbarActions* adapter, ClientRemoteProperties* remoteProperties, QObject* parent)
    : QObject(parent), m_adapter(adapter), m_props(remoteProperties)
{
    FollowRemoteProperties();
    // The callback holds a QPointer, so a notification arriving after this object is gone does
    // nothing.
    m_recorderObserver = NamedNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kRDEventSessionRecorderStateChangedNotification),
        [self = QPointer<ClientViewControllerToolbarMenuProperties>(this)](const QString&, const QVariantMap& info) {
            if (self)
                self->sessionRecorderStateChanged(info);
        });
    m_defaultsObserver = std::make_shared<DefaultsObserver>(this);
    // Just the system key combinations default is observed. The other key combinations default is
    // covered by its setter, which calls recompute itself.
    rdhelper::RDUserDefaults::rdUserDefaults()->addObserver(m_defaultsObserver, kSendSystemKeyCombinationsKey);
    FollowAccount();
    // Records the starting values once all sources are followed. With an empty list the first
    // recompute would find a difference and announce values that had not changed.
    m_derived = Derived();
}

// Follows the two inputs of accountLogsSessionsToConsole: the console logging setting and the
// signed-in state. The account is fetched once, here; if there is none, just the setting is
// followed.
void ClientViewControllerToolbarMenuProperties::FollowAccount()
{
    connect(&accountPropertiesAppDelegate().buddyAccountReadOnlyProperties(),
            &BuddyAccountProperties::logSessionToConsoleChanged, this, [this] { AnnounceCommentHiddenLater(); });
    m_account = accountAppDelegate().account();
    if (!m_account)
        return;
    m_accountObserver = std::make_shared<AccountObserver>(this);
    m_account->addObserver(m_accountObserver, AccountWrapper::kKeyAccountLoggedIn);
}

// Emits without comparing values, so listeners may be told although nothing changed. Queuing
// brings the signal to this object's thread, and Qt drops the pending call if the object is
// destroyed first.
void ClientViewControllerToolbarMenuProperties::AnnounceCommentHiddenLater()
{
    QMetaObject::invokeMethod(this, [this] { emit commentHiddenChanged(); }, Qt::QueuedConnection);
}

// Both conditions must hold: a signed-in account and the logging setting. Without an account the
// result is false.
bool ClientViewControllerToolbarMenuProperties::accountLogsSessionsToConsole() const
{
    return m_account && m_account->isAccountLoggedIn() &&
           accountPropertiesAppDelegate().buddyAccountReadOnlyProperties().logSessionToConsole();
}

// Undoes the registrations of the constructor, each with the same key it was made with. The
// account observer exists only if FollowAccount found an account. Connections to Qt signals end
// with this object and need no line here.
ClientViewControllerToolbarMenuProperties::~ClientViewControllerToolbarMenuProperties()
{
    NamedNotificationCenter::defaultCenter().removeObserver(m_recorderObserver);
    rdhelper::RDUserDefaults::rdUserDefaults()->removeObserver(m_defaultsObserver.get(),
                                                               kSendSystemKeyCombinationsKey);
    if (m_account && m_accountObserver)
        m_account->removeObserver(m_accountObserver.get(), AccountWrapper::kKeyAccountLoggedIn);
}

// Connects the notify signal of each property the three sources declare to recompute, so a
// property added to a source is followed without a change here. Sources that are null are skipped.
void ClientViewControllerToolbarMenuProperties::FollowRemoteProperties()
{
    if (!m_props)
        return;
    // Looked up by its text signature. If recompute is renamed or given a parameter, this still
    // compiles, but no slot is found and the connections fail at run time.
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("recompute()"));
    // Every value the derived ones read, including those of the access control and the quality.
    for (QObject* source : std::initializer_list<QObject*>{m_props.data(), m_props->accessControl(),
                                                           m_props->displayQualitySettings()}) {
        if (!source)
            continue;
        const QMetaObject* meta = source->metaObject();
        // Starting at propertyOffset leaves out inherited properties such as objectName. Several
        // properties may share one notify signal, and the unique connection keeps recompute from
        // running once for each of them.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            if (meta->property(i).hasNotifySignal())
                connect(source, meta->property(i).notifySignal(), this, slot, Qt::UniqueConnection);
    }
}

// Collects the properties whose notify signal is derivedValuesChanged, in their declared order, so
// two lists can be compared position by position. A new property with that signal takes part
// without further code; one with another signal is left out and needs its own announcement.
QVariantList ClientViewControllerToolbarMenuProperties::Derived() const
{
    QVariantList values;
    const QMetaObject* meta = metaObject();
    const int derivedSignal = meta->indexOfSignal("derivedValuesChanged()");
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        if (meta->property(i).notifySignalIndex() == derivedSignal)
            values.push_back(meta->property(i).read(this));
    return values;
}

// Sources may signal often, but listeners hear of it just when a derived value differs from the
// last announced list.
void ClientViewControllerToolbarMenuProperties::recompute()
{
    QVariantList values = Derived();
    if (values == m_derived)
        return;
    // Stored before the signal, so a listener that leads back into recompute compares with the new
    // values and does not cause the same announcement again.
    m_derived = std::move(values);
    emit derivedValuesChanged();
}

// Unlike recompute, this announces even when nothing differs, which is the point after a click the
// session has not yet answered.
void ClientViewControllerToolbarMenuProperties::AnnounceLater()
{
    // The bound entry shows the unchanged value again once its own toggle is over.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Brings the stored list up to date as well, so the next recompute does not announce
            // the same values a second time.
            m_derived = Derived();
            emit derivedValuesChanged();
        },
        Qt::QueuedConnection);
}

// Without a session the mask is 0, which isWinUIEventHidden takes as hidden.
int ClientViewControllerToolbarMenuProperties::WinEventMask() const
{
    return m_props ? m_props->remoteWinEventUIControlEvents() : 0;
}

int ClientViewControllerToolbarMenuProperties::OperatingSystem() const
{
    return m_props ? m_props->remoteOperatingSystem() : 0;
}

// This setter and the ones like it return early on an equal value, so setting a flag twice sends
// one signal and two-way bindings cannot loop.
void ClientViewControllerToolbarMenuProperties::setIdLabelHidden(bool value)
{
    if (m_idLabelHidden == value)
        return;
    m_idLabelHidden = value;
    emit idLabelHiddenChanged();
}

void ClientViewControllerToolbarMenuProperties::setCloseHidden(bool value)
{
    if (m_closeHidden == value)
        return;
    m_closeHidden = value;
    emit closeHiddenChanged();
}

void ClientViewControllerToolbarMenuProperties::setCommentHidden(bool value)
{
    if (m_commentHidden == value)
        return;
    m_commentHidden = value;
    emit commentHiddenChanged();
}

void ClientViewControllerToolbarMenuProperties::setToolsHidden(bool value)
{
    if (m_toolsHidden == value)
        return;
    m_toolsHidden = value;
    emit toolsHiddenChanged();
}

void ClientViewControllerToolbarMenuProperties::setIdLabel(const QString& text)
{
    if (m_idLabel == text)
        return;
    m_idLabel = text;
    emit idLabelChanged();
}

// The state is kept here and does not wait for an answer from the session. The signal goes out
// first, then the adapter is told: 1 means scaled and any other number unscaled. Choosing the
// current state again ends at the comparison and sends nothing.
void ClientViewControllerToolbarMenuProperties::setScaledScalingState(int state)
{
    if (m_scaledScalingState == state)
        return;
    m_scaledScalingState = state;
    emit scaledScalingStateChanged();
    if (m_adapter)
        m_adapter->setScaled(state == 1);
}

void ClientViewControllerToolbarMenuProperties::setSessionRecorderState(int state)
{
    if (m_sessionRecorderState == state)
        return;
    m_sessionRecorderState = state;
    emit sessionRecorderStateChanged();
    // The start, pause and stop states are computed from this number, so they have to be compared
    // again after it changes.
    recompute();
}

// May be called on any thread. On a foreign one it posts itself, with a copy of the data, to this
// object's thread and returns; the second run does the work.
void ClientViewControllerToolbarMenuProperties::sessionRecorderStateChanged(const QVariantMap& userInfo)
{
    if (thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(this, [this, userInfo] { sessionRecorderStateChanged(userInfo); },
                                  Qt::QueuedConnection);
        return;
    }
    // Notifications are not limited to this session, so those with another session ID are dropped.
    // A missing ID reads as 0 and is compared like any other.
    if (!m_props || userInfo.value(QString::fromLatin1(kUserInfoRDSessionID)).toInt() != m_props->remoteSessionId())
        return;
    setSessionRecorderState(userInfo.value(QString::fromLatin1(kUserInfoSessionRecorderState)).toInt());
}

// Reads the same state as the menu's lock entry, so the close item's image and the entry's mark
// agree.
bool ClientViewControllerToolbarMenuProperties::isAutolockIndicatorShown() const
{
    return autoLockWorkstationState() == 1;
}

// One monitor leaves nothing to switch, so the item is hidden at 0 or 1 and shown from 2.
bool ClientViewControllerToolbarMenuProperties::isMonitorsHidden() const
{
    return !m_props || m_props->countOfMonitors() < 2;
}

bool ClientViewControllerToolbarMenuProperties::isWinUIEventHidden() const { return WinEventMask() == 0; }

// Hidden if the session has the function disabled, or if a user is logged in and the remote
// session is not locked. A logged-in user with a locked session keeps the item visible, and so
// does a partner with no user logged in. Without a session it is shown.
bool ClientViewControllerToolbarMenuProperties::isCtlrAltDelHidden() const
{
    if (!m_props)
        return false;
    return m_props->isRemoteControlAltDeleteDisabled() ||
           (m_props->isRemoteUserLoggedIn() && !m_props->isRemoteSessionLocked());
}

// Shown for access value 1 alone, provided the partner supports access control. At 0, which
// remoteControlAccessAllowed takes as allowed, there is nothing to request.
bool ClientViewControllerToolbarMenuProperties::isRequestRemoteControlHidden() const
{
    return !(m_props && m_props->accessControl()->remoteControlAccess() == 1 &&
             m_props->isRemoteAccessControlSupported());
}

// Just the value 2 hides the item; 0 and 1 keep it, and so does a missing session.
bool ClientViewControllerToolbarMenuProperties::isFiletransferHidden() const
{
    return m_props && m_props->accessControl()->fileTransferAccess() == 2;
}

bool ClientViewControllerToolbarMenuProperties::isRemoteUpdateHidden() const
{
    return !m_props || !m_props->isRemoteUpdateAvailable();
}

// The state getters return 1 or 0 as int, because the menu entries test for equality with 1.
// Without a session all four quality states are 0 and no mode is marked.
int ClientViewControllerToolbarMenuProperties::autoQualityState() const
{
    return m_props && m_props->displayQualitySettings()->isAutoMode() ? 1 : 0;
}

int ClientViewControllerToolbarMenuProperties::optimalQualityState() const
{
    return m_props && m_props->displayQualitySettings()->isQualityMode() ? 1 : 0;
}

int ClientViewControllerToolbarMenuProperties::speedQualityState() const
{
    return m_props && m_props->displayQualitySettings()->isSpeedMode() ? 1 : 0;
}

int ClientViewControllerToolbarMenuProperties::customQualityState() const
{
    return m_props && m_props->displayQualitySettings()->isCustomMode() ? 1 : 0;
}

int ClientViewControllerToolbarMenuProperties::removeWallpaperState() const
{
    return m_props && m_props->displayQualitySettings()->isWallpaperRemoved() ? 1 : 0;
}

// Needs both the user default and the session to permit recording. Start is refused while starting
// or recording, so a paused recording offers start and stop together, while a running one offers
// pause and stop.
bool ClientViewControllerToolbarMenuProperties::sessionRecorderStartEnabled() const
{
    const bool allowed = !UserDefault(rdclientbase::ClientSettingsKeys::kDeactivateSessionRecorderAndPlayer) &&
                         !(m_props && m_props->isSessionRecordingDisabled());
    return allowed && m_sessionRecorderState != kRecorderStarting && m_sessionRecorderState != kRecorderRecording;
}

bool ClientViewControllerToolbarMenuProperties::sessionRecorderPauseEnabled() const
{
    const bool allowed = !UserDefault(rdclientbase::ClientSettingsKeys::kDeactivateSessionRecorderAndPlayer) &&
                         !(m_props && m_props->isSessionRecordingDisabled());
    return allowed && m_sessionRecorderState == kRecorderRecording;
}

bool ClientViewControllerToolbarMenuProperties::sessionRecorderStopEnabled() const
{
    const bool allowed = !UserDefault(rdclientbase::ClientSettingsKeys::kDeactivateSessionRecorderAndPlayer) &&
                         !(m_props && m_props->isSessionRecordingDisabled());
    return allowed && (m_sessionRecorderState == kRecorderRecording || m_sessionRecorderState == kRecorderPaused);
}

// Accepts 0 and 1 and refuses 2, unlike remoteControlAccessAllowed, which accepts 0 alone.
bool ClientViewControllerToolbarMenuProperties::changeDirectionAllowed() const
{
    return m_props && m_props->accessControl()->changeDirectionAccess() != 2;
}

bool ClientViewControllerToolbarMenuProperties::disableRemoteInputAccessAllowed() const
{
    return m_props && m_props->accessControl()->disableRemoteInputAccess() != 2;
}

bool ClientViewControllerToolbarMenuProperties::remoteControlAccessAllowed() const
{
    return m_props && m_props->accessControl()->remoteControlAccess() == 0;
}

// Depends on support and control access, whereas the toolbar item's visibility depends on an
// update being available, so the two can differ.
bool ClientViewControllerToolbarMenuProperties::remoteUpdateEnabled() const
{
    return m_props && m_props->isRemoteUpdateSupported() && remoteControlAccessAllowed();
}

// Already true while the user is still choosing the window.
bool ClientViewControllerToolbarMenuProperties::singleWindowMode() const
{
    return m_props && (m_props->isUsingSingleWindow() || m_props->isSelectingSingleWindow());
}

bool ClientViewControllerToolbarMenuProperties::lockWorkstationEnabled() const
{
    return m_props && m_props->isLockWorkstationSupported();
}

// Locking at session end also needs plain locking to be supported, so this is never true while
// lockWorkstationEnabled is false.
bool ClientViewControllerToolbarMenuProperties::autoLockWorkstationEnabled() const
{
    return m_props && m_props->isAutoLockWorkstationSupported() && m_props->isLockWorkstationSupported();
}

bool ClientViewControllerToolbarMenuProperties::ctrlAltDeleteAllowed() const
{
    return m_props && m_props->isCtrlAltDeleteSupported() && remoteControlAccessAllowed();
}

QString ClientViewControllerToolbarMenuProperties::ctrlAltDeleteTitle() const
{
    return stringWithWString(TLC(OperatingSystem() == kMacOperatingSystem ? L"IDS_FORCE_QUIT" : L"IDS_CAD"));
}

// Without a session the operating system reads as 0, but the access check has already failed then,
// so the entry stays disabled.
bool ClientViewControllerToolbarMenuProperties::disableRemoteInputEnabled() const
{
    return disableRemoteInputAccessAllowed() && OperatingSystem() < kMacOperatingSystem;
}

// The access check must stand before the read of m_props, because it is what rules out a missing
// session. The last condition is the test that marks the disable input entry, so the black screen
// is offered only while that entry is marked.
bool ClientViewControllerToolbarMenuProperties::showBlackScreenEnabled() const
{
    return OperatingSystem() < kMacOperatingSystem && disableRemoteInputAccessAllowed() &&
           m_props->remotePartnerInputState() != 0;
}

// remoteControlAccessAllowed is false without a session, so m_props is known to be set in the
// second half.
bool ClientViewControllerToolbarMenuProperties::remoteAudioEnabled() const
{
    return remoteControlAccessAllowed() && m_props->isRemoteAudioSupported();
}

// Enabled when control is allowed and at least one of the three entries has support. The entries'
// own getters below test support alone and leave the access check to this one.
bool ClientViewControllerToolbarMenuProperties::remoteRebootMenuEnabled() const
{
    return remoteControlAccessAllowed() && (m_props->isRemoteRebootSupported() ||
                                            m_props->isRemoteSafeRebootSupported() ||
                                            m_props->isRemoteLogOffSupported());
}

bool ClientViewControllerToolbarMenuProperties::remoteLogOffEnabled() const
{
    return m_props && m_props->isRemoteLogOffSupported();
}

bool ClientViewControllerToolbarMenuProperties::remoteRebootEnabled() const
{
    return m_props && m_props->isRemoteRebootSupported();
}

bool ClientViewControllerToolbarMenuProperties::remoteSafeRebootEnabled() const
{
    return m_props && m_props->isRemoteSafeRebootSupported();
}

bool ClientViewControllerToolbarMenuProperties::whiteboardRemoteControlEnabled() const
{
    return m_props && m_props->isWhiteboardRemoteControlSupported();
}

bool ClientViewControllerToolbarMenuProperties::screenResolutionsMenuEnabled() const
{
    return m_props && m_props->isChangeScreenResolutionSupported();
}

int ClientViewControllerToolbarMenuProperties::showRemoteCursorState() const
{
    return m_props && m_props->isRemoteCursorShown() ? 1 : 0;
}

int ClientViewControllerToolbarMenuProperties::autoLockWorkstationState() const
{
    return m_props && m_props->isAutoLockOnSessionEnd() ? 1 : 0;
}

int ClientViewControllerToolbarMenuProperties::disableRemoteInputState() const
{
    return m_props && m_props->remotePartnerInputState() != 0 ? 1 : 0;
}

int ClientViewControllerToolbarMenuProperties::showBlackScreenState() const
{
    return m_props && m_props->isBlackScreenOnDisableInput() ? 1 : 0;
}

// With a Mac partner the state is 1 whatever the stored default says.
int ClientViewControllerToolbarMenuProperties::sendKeyCombinationsState() const
{
    return UserDefault(kSendKeyCombinationsKey) || OperatingSystem() == kMacOperatingSystem ? 1 : 0;
}

int ClientViewControllerToolbarMenuProperties::sendSystemKeyCombinationsState() const
{
    return UserDefault(kSendSystemKeyCombinationsKey) ? 1 : 0;
}

int ClientViewControllerToolbarMenuProperties::remoteAudioState() const
{
    return m_props && m_props->isRemoteAudioActive() ? 1 : 0;
}

// The session answers with the new state; until then the entries show the old one again.
void ClientViewControllerToolbarMenuProperties::setShowRemoteCursorState(int state)
{
    if (m_adapter)
        m_adapter->sendShowRemoteCursor(state == 1);
    // Runs without an adapter too, so the clicked entry returns to the model's state even when
    // nothing could be sent.
    AnnounceLater();
}

// The argument is ignored: this entry stands for single window and the next setter for whole
// desktop. Clicking the entry while it is marked passes 0 but still requests single window, so a
// click cannot leave both modes off.
void ClientViewControllerToolbarMenuProperties::setShowSingleWindowState(int)
{
    if (m_adapter)
        m_adapter->sendSingleWindowActive(true);
    AnnounceLater();
}

void ClientViewControllerToolbarMenuProperties::setShowWholeDesktopState(int)
{
    if (m_adapter)
        m_adapter->sendSingleWindowActive(false);
    AnnounceLater();
}

void ClientViewControllerToolbarMenuProperties::setAutoLockWorkstationState(int state)
{
    if (m_adapter)
        m_adapter->sendAutoLockOnSessionEnd(state == 1);
    AnnounceLater();
}

// The adapter call takes no state, so the value passed in does not reach the session.
void ClientViewControllerToolbarMenuProperties::setDisableRemoteInputState(int)
{
    if (m_adapter)
        m_adapter->sendDisableServerInput();
    AnnounceLater();
}

void ClientViewControllerToolbarMenuProperties::setShowBlackScreenState(int)
{
    if (m_adapter)
        m_adapter->sendShowBlackScreen();
    AnnounceLater();
}

// Inverts the stored default and ignores the argument. A changed state can be announced at once by
// recompute. With a Mac partner the default may go from true to false while the state stays 1;
// recompute then finds no difference from this, and the queued announcement still refreshes the
// entry.
void ClientViewControllerToolbarMenuProperties::setSendKeyCombinationsState(int)
{
    rdhelper::RDUserDefaults::rdUserDefaults()->setBool(!UserDefault(kSendKeyCombinationsKey),
                                                        kSendKeyCombinationsKey);
    recompute();
    AnnounceLater();
}

// Stores nothing: the menu entry's second click handler calls the action, and this queued
// announcement then shows the resulting state.
void ClientViewControllerToolbarMenuProperties::setSendSystemKeyCombinationsState(int) { AnnounceLater(); }

void ClientViewControllerToolbarMenuProperties::setRemoteAudioState(int state)
{
    if (m_adapter)
        m_adapter->sendRemoteAudioEnabled(state == 1);
    AnnounceLater();
}

// Null once the session's properties object has been destroyed.
ClientRemoteProperties* ClientViewControllerToolbarMenuProperties::clientRemoteProperties() const { return m_props.data(); }

} // namespace rdgui
