#include "ui/qt/remote/ClientViewControllerToolbarActionsAdapter.h"

#include "gui/client/CClient.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/client/SessionPartnerName.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidget.h"
#include "gui/remote/IRDWidgetVideo.h"
#include "gui/remote/IRDWidgetView.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "ui/qt/remote/ClientRemoteProperties.h"
#include "ui/qt/remote/ConnectionInfoController.h"
#include "ui/qt/remote/DisplayQualitySettings.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/RDLogging.h"
#include "ui/qt/remote/SessionCommentViewController.h"
#include "ui/files/IFileTransferWindowView.h"
#include "ui/remote/ClientViewMediator.h"

#include <QVariant>

namespace rdgui {

ClientViewControllerToolbarActionsAdapter::ClientViewControllerToolbarActionsAdapter(
    const std::shared_ptr<ClientViewMediator>& mediator, ClientRemoteProperties* properties)
    : m_mediator(mediator), m_mediatorIdentity(mediator.get()), m_properties(properties)
{
    // Observers are called on the posting thread; mediators are reset on the main thread.
    m_resetObserver = NamedNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(ClientViewMediator::kResetNotification),
        [this](const QString&, const QVariantMap& userInfo) {
            resetMediator(reinterpret_cast<const void*>(userInfo.value(kNotificationObjectKey).value<quintptr>()));
        });
}

ClientViewControllerToolbarActionsAdapter::~ClientViewControllerToolbarActionsAdapter()
{
    NamedNotificationCenter::defaultCenter().removeObserver(m_resetObserver);
}

void ClientViewControllerToolbarActionsAdapter::PostMediatorResetNotifications()
{
    ClientViewMediator::SetResetObserver([](const ClientViewMediator* mediator) {
        NamedNotificationCenter::defaultCenter().postNotification(
            QString::fromLatin1(ClientViewMediator::kResetNotification),
            QVariantMap{{kNotificationObjectKey, QVariant::fromValue(reinterpret_cast<quintptr>(mediator))}});
    });
}

void ClientViewControllerToolbarActionsAdapter::resetMediator(const void* mediator)
{
    if (!mediator || mediator != m_mediatorIdentity)
        return;
    m_mediator.reset();
    m_mediatorIdentity = nullptr;
}

std::shared_ptr<ClientViewMediator> ClientViewControllerToolbarActionsAdapter::Mediator() const
{
    return m_mediatorIdentity ? m_mediator.lock() : nullptr;
}

std::shared_ptr<CClient> ClientViewControllerToolbarActionsAdapter::client()
{
    const auto mediator = Mediator();
    return mediator ? mediator->GetClient() : nullptr;
}

std::shared_ptr<CRemoteDesktop> ClientViewControllerToolbarActionsAdapter::remoteDesktop()
{
    const auto mediator = Mediator();
    return mediator ? mediator->GetRemoteDesktop() : nullptr;
}

void ClientViewControllerToolbarActionsAdapter::setScaled(bool scaled)
{
    if (m_changeScalingCallback)
        m_changeScalingCallback(scaled);
}

void ClientViewControllerToolbarActionsAdapter::sendShowRemoteCursor(bool shown)
{
    if (const auto session = client()) {
        session->GetRemoteCursorShown().Set(shown);
        session->SendInfo();
    }
}

void ClientViewControllerToolbarActionsAdapter::sendSingleWindowActive(bool active)
{
    if (const auto session = client()) {
        if (active)
            session->SetSelectingSingleWindow();
        else
            session->SendSingleWindowOff();
    }
}

void ClientViewControllerToolbarActionsAdapter::sendAutoLockOnSessionEnd(bool on)
{
    const auto session = client();
    if (session && m_properties && m_properties->isLockWorkstationSupported() && session->IsInputAllowed())
        session->SendAutoLockOnSessionEnd(on);
}

void ClientViewControllerToolbarActionsAdapter::sendRemoteAudioEnabled(bool enabled)
{
    if (const auto session = client()) {
        if (enabled)
            session->ActivateRemoteAudio();
        else
            session->StopRemoteAudio();
    }
}

void ClientViewControllerToolbarActionsAdapter::sendDisableServerInput()
{
    const auto session = client();
    if (!session)
        return;
    const int state = m_properties ? m_properties->remotePartnerInputState() : 0;
    if (state != 0)
        session->SendDisableServerInput(CClient::kInputOn);
    else
        session->SendDisableServerInput(session->GetBlackScreenOnDisableInput().Get() ? CClient::kInputOffBlackScreen
                                                                                       : CClient::kInputOff);
}

void ClientViewControllerToolbarActionsAdapter::sendShowBlackScreen()
{
    const auto session = client();
    if (!session)
        return;
    auto& blackScreen = session->GetBlackScreenOnDisableInput();
    blackScreen.Set(!blackScreen.Get());
    // A disabled input switches between without and with black screen; an enabled one stays on,
    // and the choice waits for the next disabling.
    switch (m_properties ? m_properties->remotePartnerInputState() : 0) {
    case 1: session->SendDisableServerInput(CClient::kInputOffBlackScreen); break;
    case 2: session->SendDisableServerInput(CClient::kInputOff); break;
    default: session->SendDisableServerInput(CClient::kInputOn); break;
    }
}

QString ClientViewControllerToolbarActionsAdapter::nameForMonitorWithIndex(int index)
{
    if (index < 0)
        return QString();
    const auto session = client();
    return session ? stringWithWString(session->getRemote_NameForMonitor(index)) : QString();
}

void ClientViewControllerToolbarActionsAdapter::openWidget(uint32_t widgetType)
{
    const auto session = client();
    if (!session) {
        RDLogging::sharedInstance().logErrorWithFormat("%s: No valid ClientPtr pointer.",
                                                       "-[ClientViewControllerToolbarActionsAdapter openWidget:]");
        return;
    }
    const auto manager = CWidgetManager::GetInstance();
    if (!manager)
        return;
    auto widget = manager->FindWidget(widgetType, session);
    if (!widget)
        widget = manager->RequestClientWidget(widgetType, session, kWidgetCreationOptions[0], kWidgetCreationOptions[1],
                                              kWidgetCreationOptions[2], kWidgetCreationOptions[3]);
    if (!widget)
        return;
    manager->ActivateWidget(widget, kWidgetActivationFlags);
    // Picking Video here is the user's own choice to show this computer's camera.
    if (widgetType == IRDWidgetVideo::kType)
        if (const auto video = std::dynamic_pointer_cast<IRDWidgetVideo>(widget))
            video->StartOwnCamera();
    if (const auto view = widget->GetView()) {
        view->FocusView();
        view->UpdateDockedState();
    }
}

bool ClientViewControllerToolbarActionsAdapter::canOpenWidgets(uint32_t widgetType) const
{
    const auto manager = CWidgetManager::GetInstance();
    return manager && manager->MakesWidgets(widgetType);
}

// The session opens its window through its data-transceiver manager and the registered window
// factory; without either the entry would lead nowhere.
bool ClientViewControllerToolbarActionsAdapter::canOpenFileTransfer() const
{
    const auto mediator = Mediator();
    const auto session = mediator ? mediator->GetClient() : nullptr;
    return session && session->GetDataTransceiverManager() && IFileTransferWindowFactory::Get();
}

void ClientViewControllerToolbarActionsAdapter::openFileTransfer()
{
    if (const auto session = client())
        session->OpenFileTransfer();
}

void ClientViewControllerToolbarActionsAdapter::refreshRemoteScreen()
{
    if (const auto session = client())
        session->SendRefreshRemoteScreen();
}

void ClientViewControllerToolbarActionsAdapter::requestRemoteControl()
{
    if (const auto session = client())
        session->RequestRemoteControl();
}

void ClientViewControllerToolbarActionsAdapter::requestDirectionChange()
{
    // The session checks first whether the direction may change.
    if (const auto session = client())
        session->StartDirectionChange(true, session->GetPartnerParticipantId().ToUInt64());
}

void ClientViewControllerToolbarActionsAdapter::sendRemoteUpdate()
{
    if (const auto session = client())
        session->SendRemoteUpdate(true);
}

void ClientViewControllerToolbarActionsAdapter::sendCtrlAltDelete()
{
    if (const auto session = client())
        session->SendCtrlAltDelete();
}

void ClientViewControllerToolbarActionsAdapter::sendRemoteLogoff()
{
    if (const auto session = client())
        session->SendRemoteLogoff();
}

void ClientViewControllerToolbarActionsAdapter::sendRemoteReboot()
{
    if (const auto session = client())
        session->SendRemoteReboot();
}

void ClientViewControllerToolbarActionsAdapter::sendRemoteSafeReboot()
{
    if (const auto session = client())
        session->SendRemoteSafeReboot();
}

void ClientViewControllerToolbarActionsAdapter::sendLockWorkstation()
{
    if (const auto session = client())
        session->SendLockWorkstation();
}

void ClientViewControllerToolbarActionsAdapter::sendWindowsUIEvent(int event)
{
    if (const auto session = client())
        session->SendWindowsUIEvent(uint32_t(event));
}

bool ClientViewControllerToolbarActionsAdapter::isInputAllowed()
{
    const auto session = client();
    return session && session->IsInputAllowed();
}

std::unique_ptr<DisplayQualitySettings> ClientViewControllerToolbarActionsAdapter::qualitySettings()
{
    if (m_properties && m_properties->displayQualitySettings())
        return m_properties->displayQualitySettings()->copy();
    return std::make_unique<DisplayQualitySettings>();
}

void ClientViewControllerToolbarActionsAdapter::setQualitySettings(const DisplayQualitySettings& settings)
{
    const auto session = client();
    if (!session)
        return;
    // Six fields come from the object; the animations and the video codec keep the session's.
    rdshared::TQualitySettingsStruct applied = session->GetQualitySettings();
    applied.QualityMode = settings.mode();
    applied.BppSelected = settings.bitsPerPixel();
    applied.TrueColorQuality = settings.quality();
    applied.UseHooks = settings.isHooksUsed();
    applied.UseAeroGlass = settings.isAeroUsed();
    applied.RemoveWallpaper = settings.isWallpaperRemoved();
    session->ApplyQualitySettings(applied, true);
}

std::unique_ptr<ConnectionInfoController> ClientViewControllerToolbarActionsAdapter::newConnectionInfoControllerWithDelegate(
    ConnectionInfoControllerDelegate* delegate)
{
    const auto session = client();
    if (!session)
        return nullptr;
    const auto& params = session->GetConnectParam();
    const QString name = params ? stringWithWString(SessionPartnerName(*params, kPartnerNameOptions)) : QString();
    return std::make_unique<ConnectionInfoController>(session, remoteDesktop(), delegate, name);
}

std::unique_ptr<SessionCommentViewController> ClientViewControllerToolbarActionsAdapter::newSessionCommentViewController()
{
    const auto session = client();
    const auto params = session ? session->GetConnectParam() : nullptr;
    const std::wstring guid = params ? params->ConnectionGuid() : std::wstring();
    if (!params || params->CreatedByHandOver || guid.empty())
        return nullptr;
    return std::make_unique<SessionCommentViewController>(stringWithWString(guid), m_mediator);
}

std::vector<NSSize> ClientViewControllerToolbarActionsAdapter::remoteAvailableResolutions()
{
    const auto mediator = Mediator();
    return mediator ? mediator->RemoteAvailableResolutions() : std::vector<NSSize>{};
}

NSSize ClientViewControllerToolbarActionsAdapter::remoteOriginalResolution()
{
    const auto mediator = Mediator();
    return mediator ? mediator->GetRemoteOriginalResolution() : NSSize{};
}

int ClientViewControllerToolbarActionsAdapter::selectedMonitor()
{
    const auto mediator = Mediator();
    return mediator ? mediator->GetSelectedMonitor() : 0;
}

void ClientViewControllerToolbarActionsAdapter::setSelectedMonitor(int monitor)
{
    if (const auto mediator = Mediator())
        mediator->SetSelectedMonitor(monitor);
}

void ClientViewControllerToolbarActionsAdapter::changeRemoteScreenResolution(const NSSize& size)
{
    if (const auto mediator = Mediator())
        mediator->ChangeRemoteScreenResolution(size);
}

} // namespace rdgui
