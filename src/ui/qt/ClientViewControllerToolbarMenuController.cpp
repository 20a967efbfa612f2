#include "ui/qt/ClientViewControllerToolbarMenuController.h"

#include "ui/RDFoundation.h"
#include "ui/qt/ClientRemoteProperties.h"
#include "ui/qt/ClientViewControllerToolbarActions.h"
#include "ui/qt/ClientViewControllerToolbarMenuProperties.h"
#include "ui/qt/QtStringConversion.h"
#include "ui/qt/SessionCommentViewController.h"

#include <QAction>
#include <QMenu>

namespace rdgui {

ClientViewControllerToolbarMenuController::ClientViewControllerToolbarMenuController(
    ClientViewControllerToolbarActions* actions, ClientRemoteProperties* properties, QObject* parent)
    : QObject(parent),
      m_actions(actions),
      m_properties(properties),
      m_menuProperties(new ClientViewControllerToolbarMenuProperties(this)),
      m_actionsMenu(std::make_unique<QMenu>()),
      m_viewMenu(std::make_unique<QMenu>()),
      m_avMenu(std::make_unique<QMenu>()),
      m_extrasMenu(std::make_unique<QMenu>()),
      m_fileMenu(std::make_unique<QMenu>()),
      m_winUIEventMenu(std::make_unique<QMenu>())
{
    BuildMenus();
    FollowProperties();
}

ClientViewControllerToolbarMenuController::~ClientViewControllerToolbarMenuController() = default;

ClientViewToolbarMenus ClientViewControllerToolbarMenuController::toolbarMenus() const
{
    ClientViewToolbarMenus menus;
    menus.menuProperties = m_menuProperties;
    menus.actionsMenu = m_actionsMenu.get();
    menus.viewMenu = m_viewMenu.get();
    menus.avMenu = m_avMenu.get();
    menus.extrasMenu = m_extrasMenu.get();
    menus.fileMenu = m_fileMenu.get();
    menus.winUIEventMenu = m_winUIEventMenu.get();
    return menus;
}

QAction* ClientViewControllerToolbarMenuController::menuAction(const QString& name) const
{
    for (QMenu* menu : {m_actionsMenu.get(), m_viewMenu.get(), m_avMenu.get(), m_extrasMenu.get(), m_fileMenu.get(),
                        m_winUIEventMenu.get()})
        for (QAction* action : menu->actions())
            if (action->objectName() == name)
                return action;
    return nullptr;
}

QAction* ClientViewControllerToolbarMenuController::AddAction(QMenu* menu, const char* name, const wchar_t* textKey,
                                                              std::function<void(bool)> triggered, bool checkable)
{
    QAction* action = menu->addAction(stringWithWString(TLC(textKey)));
    action->setObjectName(QLatin1String(name));
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [triggered = std::move(triggered)](bool checked) { triggered(checked); });
    return action;
}

void ClientViewControllerToolbarMenuController::BuildMenus()
{
    ClientViewControllerToolbarActions* const actions = m_actions;
    const auto call = [actions](void (ClientViewControllerToolbarActions::*method)()) {
        return [actions, method](bool) { (actions->*method)(); };
    };
    using Actions = ClientViewControllerToolbarActions;

    AddAction(m_actionsMenu.get(), "ctrlAltDel", L"IDS_CTRL_ALT_DEL", call(&Actions::sendCtrlAltDelete));
    AddAction(m_actionsMenu.get(), "lockWorkstation", L"IDS_TB_LOCK_WORKSTATION", call(&Actions::sendLockWorkstation));
    AddAction(m_actionsMenu.get(), "remoteLogoff", L"IDS_TB_REMOTE_LOGOFF", call(&Actions::sendRemoteLogoff));
    AddAction(m_actionsMenu.get(), "remoteReboot", L"IDS_TB_REMOTE_REBOOT", call(&Actions::sendRemoteReboot));
    AddAction(m_actionsMenu.get(), "remoteSafeReboot", L"IDS_TB_REMOTE_SAFE_REBOOT", call(&Actions::sendRemoteSafeReboot));
    AddAction(m_actionsMenu.get(), "disableInput", L"IDS_ACCESS_DISABLEREMOTEINPUT",
              call(&Actions::sendDisableServerInput));
    AddAction(m_actionsMenu.get(), "blackScreen", L"IDS_TB_BLACK_SCREEN", call(&Actions::sendShowBlackScreen));
    AddAction(m_actionsMenu.get(), "changeSides", L"IDS_ACCESS_CHANGESIDESALLOWED",
              call(&Actions::requestDirectionChange));
    AddAction(m_actionsMenu.get(), "refreshScreen", L"IDS_TB_REFRESH", call(&Actions::refreshRemoteScreen));

    AddAction(m_viewMenu.get(), "scaled", L"IDS_SCALE_SCALED", [actions](bool on) { actions->setScaled(on); }, true)
        ->setChecked(true);
    AddAction(m_viewMenu.get(), "remoteCursor", L"IDS_TB_SHOW_REMOTE_CURSOR",
              [actions](bool on) { actions->sendShowRemoteCursor(on); }, true);
    AddAction(m_viewMenu.get(), "singleWindow", L"IDS_TB_SINGLE_WINDOW",
              [actions](bool on) { actions->sendSingleWindowActive(on); }, true);

    AddAction(m_avMenu.get(), "chat", L"IDS_CTRLWIN_TOOLTIP_CHAT", call(&Actions::openChatWidget));
    AddAction(m_avMenu.get(), "audioConference", L"IDS_CTRLWIN_TOOLTIP_VOIP", call(&Actions::openAudioConferenceWidget));
    AddAction(m_avMenu.get(), "video", L"IDS_CTRLWIN_TOOLTIP_VIDEO", call(&Actions::openVideoWidget));
    AddAction(m_avMenu.get(), "whiteboard", L"IDS_CTRLWIN_TOOLTIP_WHITEBOARD", call(&Actions::openWhiteboardWidget));
    AddAction(m_avMenu.get(), "remoteAudio", L"IDS_TB_REMOTE_AUDIO",
              [actions](bool on) { actions->sendRemoteAudioEnabled(on); }, true);

    AddAction(m_extrasMenu.get(), "connectionInfo", L"IDS_CONNECTIONINFO_TITLE", [this](bool) {
        if (m_showConnectionInfo)
            m_showConnectionInfo();
    });
    AddAction(m_extrasMenu.get(), "remoteUpdate", L"IDS_TB_REMOTEUPDATE_TOOLTIP", call(&Actions::sendRemoteUpdate));

    AddAction(m_fileMenu.get(), "fileTransfer", L"IDS_FTRANS", call(&Actions::openFileTransfer));
    AddAction(m_fileMenu.get(), "fileBox", L"IDS_CTRLWIN_TOOLTIP_FILES", call(&Actions::openFileShareWidget));
}

void ClientViewControllerToolbarMenuController::FollowProperties()
{
    ClientRemoteProperties* const properties = m_properties;
    if (!properties)
        return;
    for (auto signal : {&ClientRemoteProperties::ctrlAltDeleteSupportedChanged,
                        &ClientRemoteProperties::countOfMonitorsChanged,
                        &ClientRemoteProperties::remoteUpdateAvailableChanged,
                        &ClientRemoteProperties::remoteWinEventUIControlEventsChanged,
                        &ClientRemoteProperties::autoLockOnSessionEndChanged,
                        &ClientRemoteProperties::remoteCursorShownChanged})
        connect(properties, signal, this, &ClientViewControllerToolbarMenuController::UpdateVisibility);
    UpdateVisibility();
}

void ClientViewControllerToolbarMenuController::UpdateVisibility()
{
    if (!m_properties)
        return;
    m_menuProperties->setCtlrAltDelHidden(!m_properties->isCtrlAltDeleteSupported());
    m_menuProperties->setMonitorsHidden(m_properties->countOfMonitors() < 2);
    m_menuProperties->setRemoteUpdateHidden(!m_properties->isRemoteUpdateAvailable());
    m_menuProperties->setWinUIEventHidden(m_properties->remoteWinEventUIControlEvents() == 0);
    m_menuProperties->setAutolockIndicatorShown(m_properties->isAutoLockOnSessionEnd());
    // Only a session with a connection GUID takes a comment.
    m_menuProperties->setCommentHidden(m_actions->newSessionCommentViewController() == nullptr);
    if (QAction* cursor = menuAction(QStringLiteral("remoteCursor")))
        cursor->setChecked(m_properties->isRemoteCursorShown());
}

} // namespace rdgui
