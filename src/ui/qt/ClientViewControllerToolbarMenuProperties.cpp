#include "ui/qt/ClientViewControllerToolbarMenuProperties.h"

namespace rdgui {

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

void ClientViewControllerToolbarMenuProperties::setCtlrAltDelHidden(bool value)
{
    if (m_ctlrAltDelHidden == value)
        return;
    m_ctlrAltDelHidden = value;
    emit ctlrAltDelHiddenChanged();
}

void ClientViewControllerToolbarMenuProperties::setFiletransferHidden(bool value)
{
    if (m_filetransferHidden == value)
        return;
    m_filetransferHidden = value;
    emit filetransferHiddenChanged();
}

void ClientViewControllerToolbarMenuProperties::setMonitorsHidden(bool value)
{
    if (m_monitorsHidden == value)
        return;
    m_monitorsHidden = value;
    emit monitorsHiddenChanged();
}

void ClientViewControllerToolbarMenuProperties::setRemoteUpdateHidden(bool value)
{
    if (m_remoteUpdateHidden == value)
        return;
    m_remoteUpdateHidden = value;
    emit remoteUpdateHiddenChanged();
}

void ClientViewControllerToolbarMenuProperties::setRequestRemoteControlHidden(bool value)
{
    if (m_requestRemoteControlHidden == value)
        return;
    m_requestRemoteControlHidden = value;
    emit requestRemoteControlHiddenChanged();
}

void ClientViewControllerToolbarMenuProperties::setToolsHidden(bool value)
{
    if (m_toolsHidden == value)
        return;
    m_toolsHidden = value;
    emit toolsHiddenChanged();
}

void ClientViewControllerToolbarMenuProperties::setWinUIEventHidden(bool value)
{
    if (m_winUIEventHidden == value)
        return;
    m_winUIEventHidden = value;
    emit winUIEventHiddenChanged();
}

void ClientViewControllerToolbarMenuProperties::setAutolockIndicatorShown(bool value)
{
    if (m_autolockIndicatorShown == value)
        return;
    m_autolockIndicatorShown = value;
    emit autolockIndicatorShownChanged();
}

void ClientViewControllerToolbarMenuProperties::setIdLabel(const QString& text)
{
    if (m_idLabel == text)
        return;
    m_idLabel = text;
    emit idLabelChanged();
}

} // namespace rdgui
