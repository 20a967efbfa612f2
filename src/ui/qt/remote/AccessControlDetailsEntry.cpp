#include "ui/qt/remote/AccessControlDetailsEntry.h"

#include "ui/kit/RDFoundation.h"
#include "ui/qt/remote/AccessControlWrapper.h"
#include "ui/qt/kit/QtStringConversion.h"

namespace rdgui {

AccessControlDetailsEntry::AccessControlDetailsEntry(const std::wstring& titleKey, const QString& valueString,
                                                     const QStringList& possibleValues)
    : m_title(stringWithWString(TLC(titleKey))), m_valueString(valueString), m_possibleValues(possibleValues)
{
}

QString AccessControlDetailsEntry::FullText() { return stringWithWString(TLC(L"IDS_ACCESS_FULLACCESS")); }
QString AccessControlDetailsEntry::ConfirmText() { return stringWithWString(TLC(L"IDS_ACCESS_CONFIRMALL")); }
QString AccessControlDetailsEntry::DenyText() { return stringWithWString(TLC(L"IDS_ACCESS_DENYALL")); }
QString AccessControlDetailsEntry::AtStartText() { return stringWithWString(TLC(L"IDS_ACCESS_DISABLEINPUTATSTART")); }

CommonAccessControlEntry::CommonAccessControlEntry(const std::wstring& titleKey, const QString& valueString,
                                                   const QStringList& possibleValues,
                                                   AccessControlWrapper* accessControl)
    : AccessControlDetailsEntry(titleKey, valueString, possibleValues), m_accessControl(accessControl)
{
}

std::wstring CommonAccessControlEntry::TitleKey(const AccessControlWrapper& accessControl, const wchar_t* server,
                                                const wchar_t* client)
{
    return accessControl.isServer() ? server : client;
}

QStringList CommonAccessControlEntry::FullConfirmDeny() { return {FullText(), ConfirmText(), DenyText()}; }

QStringList CommonAccessControlEntry::FullDeny() { return {FullText(), DenyText()}; }

// A row whose shown value is none of its choices (a value this dialog cannot show, left as it
// was by the user) writes nothing, rather than a value the user never chose.

std::unique_ptr<AccessControlDetailsEntry> AllowPartnerViewDesktopEntry::entryWithAccessControl(AccessControlWrapper* a)
{
    return std::make_unique<AllowPartnerViewDesktopEntry>(
        TitleKey(*a, L"IDS_ACCESS_VIEW_DESKTOP_SERVER", L"IDS_ACCESS_VIEW_DESKTOP_CLIENT"),
        a->allowPartnerViewDesktopString(), FullConfirmDeny(), a);
}

void AllowPartnerViewDesktopEntry::writeToAccessControl()
{
    if (selectedIndex() >= 0)
        accessControl()->setAllowPartnerViewDesktopAccess(static_cast<unsigned>(selectedIndex()));
}

std::unique_ptr<AccessControlDetailsEntry> AllowRemoteControlEntry::entryWithAccessControl(AccessControlWrapper* a)
{
    return std::make_unique<AllowRemoteControlEntry>(
        TitleKey(*a, L"IDS_ACCESS_REMOTECONTROL_SERVER", L"IDS_ACCESS_REMOTECONTROL_CLIENT"), a->remoteControlString(),
        FullConfirmDeny(), a);
}

void AllowRemoteControlEntry::writeToAccessControl()
{
    if (selectedIndex() >= 0)
        accessControl()->setRemoteControlAccess(static_cast<unsigned>(selectedIndex()));
}

std::unique_ptr<AccessControlDetailsEntry> AllowFileTransferEntry::entryWithAccessControl(AccessControlWrapper* a)
{
    return std::make_unique<AllowFileTransferEntry>(
        TitleKey(*a, L"IDS_ACCESS_FILETRANSFER_SERVER", L"IDS_ACCESS_FILETRANSFER_CLIENT"), a->fileTransferString(),
        FullConfirmDeny(), a);
}

void AllowFileTransferEntry::writeToAccessControl()
{
    if (selectedIndex() >= 0)
        accessControl()->setFileTransferAccess(static_cast<unsigned>(selectedIndex()));
}

std::unique_ptr<AccessControlDetailsEntry> DisableRemoteInputEntry::entryWithAccessControl(AccessControlWrapper* a)
{
    if (a->isServer())
        return std::make_unique<DisableRemoteInputEntry>(L"IDS_ACCESS_DISABLEINPUT_SERVER",
                                                         a->disableRemoteInputString(), FullConfirmDeny(), a);
    QStringList choices = FullConfirmDeny();
    choices.append(AtStartText());
    const QString shown = a->isDisableRemoteInputAtStart() ? AtStartText() : a->disableRemoteInputString();
    return std::make_unique<DisableRemoteInputEntry>(L"IDS_ACCESS_DISABLEINPUT_CLIENT", shown, choices, a);
}

void DisableRemoteInputEntry::writeToAccessControl()
{
    const int index = selectedIndex();
    if (index < 0)
        return;
    // The at-start choice is the fourth, after full, confirm and deny.
    const bool atStart = index == 3;
    accessControl()->setDisableRemoteInputAccess(atStart ? 0u : static_cast<unsigned>(index));
    accessControl()->setDisableRemoteInputAtStart(atStart);
}

std::unique_ptr<AccessControlDetailsEntry> ControlRemoteRondelmarkEntry::entryWithAccessControl(AccessControlWrapper* a)
{
    return std::make_unique<ControlRemoteRondelmarkEntry>(
        TitleKey(*a, L"IDS_ACCESS_CONTROLREMOTERD_SERVER", L"IDS_ACCESS_CONTROLREMOTERD_CLIENT"),
        a->controlRemoteRDString(), FullConfirmDeny(), a);
}

void ControlRemoteRondelmarkEntry::writeToAccessControl()
{
    if (selectedIndex() >= 0)
        accessControl()->setControlRemoteRDAccess(static_cast<unsigned>(selectedIndex()));
}

std::unique_ptr<AccessControlDetailsEntry> AllowFileTransferWidgetEntry::entryWithAccessControl(AccessControlWrapper* a)
{
    return std::make_unique<AllowFileTransferWidgetEntry>(
        TitleKey(*a, L"IDS_ACCESS_FILETRANSFERWIDGET_SERVER", L"IDS_ACCESS_FILETRANSFERWIDGET_CLIENT"),
        a->shareMyFilesString(), FullDeny(), a);
}

void AllowFileTransferWidgetEntry::writeToAccessControl()
{
    if (selectedIndex() < 0)
        return;
    const unsigned value = selectedIndex() == 0 ? 0u : 2u;
    accessControl()->setShareFilesWithMeAccess(value);
    accessControl()->setShareMyFilesAccess(value);
}

std::unique_ptr<AccessControlDetailsEntry> ChangeDirectionAllowedEntry::entryWithAccessControl(AccessControlWrapper* a)
{
    return std::make_unique<ChangeDirectionAllowedEntry>(L"IDS_ACCESS_CHANGE_SIDES", a->changeDirectionString(),
                                                         FullDeny(), a);
}

void ChangeDirectionAllowedEntry::writeToAccessControl()
{
    if (selectedIndex() >= 0)
        accessControl()->setChangeDirectionAccess(selectedIndex() == 0 ? 0u : 2u);
}

} // namespace rdgui
