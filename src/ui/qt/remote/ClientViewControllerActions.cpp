#include "ui/qt/remote/ClientViewControllerActions.h"

#include "ui/kit/RDFoundation.h"
#include "ui/qt/remote/ClientRemoteProperties.h"
#include "ui/qt/remote/ClientViewControllerToolbarActions.h"
#include "ui/qt/remote/CustomSettingsController.h"
#include "ui/qt/remote/DisplayQualitySettings.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/remote/SessionCommentViewController.h"

#include <QMessageBox>

namespace rdgui {

namespace {

QString Text(const wchar_t* key) { return stringWithWString(TLC(key)); }

QString NotAvailableWithoutControl()
{
    return Text(L"IDS_FUNCTION_NOT_AVAILABLE") + QLatin1Char('\n') +
           Text(L"IDS_FUNCTION_NOT_AVAILABLE_NO_CONTROL_PERMISSION");
}

} // namespace

ClientViewControllerActions::ClientViewControllerActions(ClientViewControllerToolbarActions* adapter,
                                                         ClientRemoteProperties* properties, Hooks hooks)
    : m_adapter(adapter), m_properties(properties), m_hooks(std::move(hooks))
{
}

ClientViewControllerActions::~ClientViewControllerActions() = default;

void ClientViewControllerActions::ShowSheet(const QString& title, const QString& message)
{
    if (m_hooks.showSheet) {
        m_hooks.showSheet(title, message);
        return;
    }
    QWidget* const window = m_hooks.window ? m_hooks.window() : nullptr;
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::Ok, window);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void ClientViewControllerActions::actionsCAD() { m_adapter->sendCtrlAltDelete(); }
void ClientViewControllerActions::actionsRebootLogoff() { m_adapter->sendRemoteLogoff(); }
void ClientViewControllerActions::actionsRebootReboot() { m_adapter->sendRemoteReboot(); }
void ClientViewControllerActions::actionsRebootRebootSafemode() { m_adapter->sendRemoteSafeReboot(); }
void ClientViewControllerActions::actionsSwitchSides() { m_adapter->requestDirectionChange(); }

void ClientViewControllerActions::actionsLockWorkstation(const QString& senderTitle)
{
    const bool inputAllowed = m_adapter->isInputAllowed();
    if (m_properties && m_properties->isLockWorkstationSupported() && inputAllowed) {
        m_adapter->sendLockWorkstation();
        return;
    }
    ShowSheet(senderTitle,
              inputAllowed ? QString() : Text(L"IDS_FUNCTION_NOT_AVAILABLE_NO_CONTROL_PERMISSION"));
}

void ClientViewControllerActions::actionsLockWorkstation_SessionEnd(const QString& senderTitle)
{
    // Where locking is possible the bound mark state has sent the change.
    const bool inputAllowed = m_adapter->isInputAllowed();
    if (m_properties && m_properties->isLockWorkstationSupported() && inputAllowed)
        return;
    ShowSheet(senderTitle,
              inputAllowed ? Text(L"IDS_FUNCTION_LOCKWORKSTATION_NOT_AVAILABLE") : NotAvailableWithoutControl());
}

void ClientViewControllerActions::actionsSendSystemKeyCombinations()
{
    if (m_hooks.toggleSendSystemKeyCombinations)
        m_hooks.toggleSendSystemKeyCombinations();
}

void ClientViewControllerActions::avChat() { m_adapter->openChatWidget(); }
void ClientViewControllerActions::avAudioConference() { m_adapter->openAudioConferenceWidget(); }
void ClientViewControllerActions::avVideo() { m_adapter->openVideoWidget(); }
void ClientViewControllerActions::avWhiteboard() { m_adapter->openWhiteboardWidget(); }
void ClientViewControllerActions::fileTransfer() { m_adapter->openFileTransfer(); }
void ClientViewControllerActions::fileShare() { m_adapter->openFileShareWidget(); }

void ClientViewControllerActions::useQuality(int mode)
{
    const auto settings = m_adapter->qualitySettings();
    if (!settings)
        return;
    settings->setMode(mode);
    m_adapter->setQualitySettings(*settings);
}

void ClientViewControllerActions::viewQualityEditCustom()
{
    const bool remoteWindows =
        m_properties && m_properties->remoteOperatingSystem() < 4096;
    const auto current = m_adapter->qualitySettings();
    if (m_hooks.editCustomQuality) {
        if (current && m_hooks.editCustomQuality(*current, remoteWindows)) {
            current->setMode(DisplayQualitySettings::kModeCustom);
            m_adapter->setQualitySettings(*current);
        }
        return;
    }
    CustomSettingsController dialog;
    dialog.setDisplayQualitySettings(current.get());
    dialog.setRemoteWindows(remoteWindows);
    if (dialog.runModal() != 1)
        return;
    DisplayQualitySettings* const edited = dialog.displayQualitySettings();
    edited->setMode(DisplayQualitySettings::kModeCustom);
    m_adapter->setQualitySettings(*edited);
}

void ClientViewControllerActions::viewRefresh() { m_adapter->refreshRemoteScreen(); }

void ClientViewControllerActions::viewRemoveWallpaper()
{
    const auto settings = m_adapter->qualitySettings();
    if (!settings)
        return;
    settings->setWallpaperRemoved(!settings->isWallpaperRemoved());
    m_adapter->setQualitySettings(*settings);
}

void ClientViewControllerActions::viewMonitor(int monitor) { m_adapter->setSelectedMonitor(monitor); }

void ClientViewControllerActions::viewNeXTMonitor()
{
    const int count = m_properties ? m_properties->countOfMonitors() : 0;
    int next = m_adapter->selectedMonitor() + 1;
    if (next >= count)
        next = 0;
    m_adapter->setSelectedMonitor(next);
}

void ClientViewControllerActions::viewScreenResolution(const NSSize& size)
{
    if (m_adapter->isInputAllowed())
        m_adapter->changeRemoteScreenResolution(size);
    else
        ShowSheet(Text(L"IDS_SCREEN_RESOLUTION"), NotAvailableWithoutControl());
}

void ClientViewControllerActions::extrasConnectionInfo()
{
    if (m_hooks.showConnectionInfo)
        m_hooks.showConnectionInfo();
}

void ClientViewControllerActions::extrasRemoteUpdate() { m_adapter->sendRemoteUpdate(); }
void ClientViewControllerActions::toolbarRequestRemoteControl() { m_adapter->requestRemoteControl(); }

void ClientViewControllerActions::toolbarSessionComment()
{
    if (!m_comment)
        m_comment = m_adapter->newSessionCommentViewController();
    if (!m_comment)
        return;
    if (!m_toolbar || !m_toolbar->findToolbarItemInToolbarWithIdentifier(QStringLiteral("comment"))) {
        m_comment.reset();
        return;
    }
    if (m_hooks.showCommentPopover)
        m_hooks.showCommentPopover(*m_comment);
}

void ClientViewControllerActions::winUIEvent(int event) { m_adapter->sendWindowsUIEvent(event); }

void ClientViewControllerActions::toolbarClicked(int tag)
{
    switch (tag) {
    case 10:
        if (m_hooks.closeView)
            m_hooks.closeView();
        break;
    case 21: actionsSwitchSides(); break;
    case 22:
    case 50: toolbarRequestRemoteControl(); break;
    case 23:
    case 90: actionsCAD(); break;
    case 24: actionsLockWorkstation(Text(L"IDS_TB_LOCK_WORKSTATION")); break;
    case 41: avAudioConference(); break;
    case 42: avVideo(); break;
    case 43: avChat(); break;
    case 80: viewNeXTMonitor(); break;
    case 110: toolbarSessionComment(); break;
    case 120: extrasRemoteUpdate(); break;
    default: break;
    }
}

} // namespace rdgui
