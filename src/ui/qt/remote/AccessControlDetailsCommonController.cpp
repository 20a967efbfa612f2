#include "ui/qt/remote/AccessControlDetailsCommonController.h"

#include "ui/kit/RDFoundation.h"
#include "ui/qt/remote/AccessControlDetailsEntry.h"
#include "ui/qt/remote/AccessControlWrapper.h"
#include "ui/qt/kit/QtStringConversion.h"

namespace rdgui {

AccessControlDetailsCommonController::AccessControlDetailsCommonController(QObject* parent)
    : AccessControlDetailsBaseController(parent),
      m_accessControl(std::make_unique<AccessControlWrapper>(AccessControlWrapper::Outgoing))
{
    Watch();
}

AccessControlDetailsCommonController::~AccessControlDetailsCommonController() = default;

void AccessControlDetailsCommonController::setAccessControl(const AccessControlWrapper& accessControl)
{
    m_accessControl = accessControl.copy();
    Watch();
    emit viewOnlyChanged();
}

void AccessControlDetailsCommonController::Watch()
{
    // viewOnly follows the record: its type may become custom or stop being custom.
    connect(m_accessControl.get(), &AccessControlWrapper::accessControlChanged, this,
            &AccessControlDetailsCommonController::viewOnlyChanged);
    connect(m_accessControl.get(), &AccessControlWrapper::customChanged, this,
            &AccessControlDetailsCommonController::viewOnlyChanged);
    viewOnlyDidChange();
}

AccessControlDetailsBaseController::Entries AccessControlDetailsCommonController::createEntries()
{
    AccessControlWrapper* a = commonAccessControl();
    Entries entries;
    entries.push_back(AllowPartnerViewDesktopEntry::entryWithAccessControl(a));
    entries.push_back(AllowRemoteControlEntry::entryWithAccessControl(a));
    entries.push_back(AllowFileTransferEntry::entryWithAccessControl(a));
    entries.push_back(DisableRemoteInputEntry::entryWithAccessControl(a));
    entries.push_back(ControlRemoteRondelmarkEntry::entryWithAccessControl(a));
    entries.push_back(AllowFileTransferWidgetEntry::entryWithAccessControl(a));
    if (a->isServer())
        entries.push_back(ChangeDirectionAllowedEntry::entryWithAccessControl(a));
    return entries;
}

void AccessControlDetailsCommonController::viewOnlyDidChange()
{
    if (!viewOnly()) {
        setDescriptionCaptionValue(stringWithWString(TLC(L"IDS_ACCESS_CONTROL_EDIT_DESCRIPTION")));
        return;
    }
    switch (m_accessControl->accessControlType()) {
    case 0:
        setDescriptionCaptionValue(stringWithWString(TLC(L"IDS_ACCESS_DETAILS_CAPTION_FULLACCESS")));
        break;
    case 1:
        setDescriptionCaptionValue(stringWithWString(TLC(L"IDS_ACCESS_DETAILS_CAPTION_CONFIRMALL")));
        break;
    case 2:
        setDescriptionCaptionValue(stringWithWString(TLC(L"IDS_ACCESS_DETAILS_CAPTION_VIEWANDSHOW")));
        break;
    case 3:
        setDescriptionCaptionValue(stringWithWString(TLC(L"IDS_ACCESS_FOLLOWINGSETTINGS")));
        break;
    default:
        // The other presets have no caption; a type beyond them leaves the caption as it was.
        if (m_accessControl->accessControlType() <= 10)
            setDescriptionCaptionValue(QString());
        break;
    }
}

} // namespace rdgui
