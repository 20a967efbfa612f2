#include "settings/OutgoingAccessControl.h"

#include "settings/UserSettingsKeys.h"

namespace rdshared {
namespace {

using rdclientbase::RCAccessControl;

namespace key = UserSettingsKeys;

struct Subject {
    const wchar_t* key;
    void (RCAccessControl::*set)(RCAccessControl::AccessValue);
    RCAccessControl::AccessValue (RCAccessControl::*get)() const;
};

// In the order of the keys; the flag comes after the first three. Built on first use, as the key
// texts live in another translation unit.
struct Subjects {
    Subject beforeFlag[3];
    Subject afterFlag[7];
};

const Subjects& ClientSubjects()
{
    static const Subjects subjects = {
        {
            {key::AccessControl_AC_Client_Custom_FileTransferAccess, &RCAccessControl::setFileTransfer,
             &RCAccessControl::getFileTransfer},
            {key::AccessControl_AC_Client_Custom_RemoteControlAccess, &RCAccessControl::setRemoteControl,
             &RCAccessControl::getRemoteControl},
            {key::AccessControl_AC_Client_Custom_DisableRemoteImput, &RCAccessControl::setAllowDisableRemoteInput,
             &RCAccessControl::getAllowDisableRemoteInput},
        },
        {
            {key::AccessControl_AC_Client_Custom_ControlRemoteRD, &RCAccessControl::setControlRemoteRD,
             &RCAccessControl::getControlRemoteRD},
            {key::AccessControl_AC_Client_Custom_AllowVPN, &RCAccessControl::setAllowVPN,
             &RCAccessControl::getAllowVPN},
            {key::AccessControl_AC_Client_Custom_AllowPartnerViewDesktop, &RCAccessControl::setAllowPartnerViewDesktop,
             &RCAccessControl::getAllowPartnerViewDesktop},
            {key::AccessControl_AC_Client_Custom_ShareMyFiles, &RCAccessControl::setShareMyFiles,
             &RCAccessControl::getShareMyFiles},
            {key::AccessControl_AC_Client_Custom_ShareFilesWithMe, &RCAccessControl::setShareFilesWithMe,
             &RCAccessControl::getShareFilesWithMe},
            {key::AccessControl_AC_Client_Custom_AllowToPrintOnMyPrinters, &RCAccessControl::setPrintOnMyPrinters,
             &RCAccessControl::getPrintOnMyPrinters},
            {key::AccessControl_AC_Client_Custom_AllowToPrintOnRemotePrinters,
             &RCAccessControl::setPrintOnRemotePrinters, &RCAccessControl::getPrintOnRemotePrinters},
        },
    };
    return subjects;
}

} // namespace

int32_t LoadOutgoingAccessControlType(const IntGetter& getInt)
{
    return getInt(key::AccessControl_AC_Client_AccessControlType);
}

RCAccessControl LoadOutgoingAccessControlCustom(const IntGetter& getInt, const BoolGetter& getBool)
{
    RCAccessControl record(RCAccessControl::FullAccess);
    // The subject setters act on a Custom record only.
    record.setType(RCAccessControl::Custom);
    const Subjects& subjects = ClientSubjects();
    for (const Subject& subject : subjects.beforeFlag)
        (record.*subject.set)(static_cast<RCAccessControl::AccessValue>(getInt(subject.key)));
    record.setDisableRemoteInputAtStart(getBool(key::AccessControl_AC_Client_Custom_DisableRemoteInputAtStart));
    record.setSwitchSides(RCAccessControl::Denied);
    for (const Subject& subject : subjects.afterFlag)
        (record.*subject.set)(static_cast<RCAccessControl::AccessValue>(getInt(subject.key)));
    return record;
}

void SaveOutgoingAccessControlType(int32_t type, const IntSetter& setInt)
{
    setInt(key::AccessControl_AC_Client_AccessControlType, type);
}

void SaveOutgoingAccessControlCustom(const RCAccessControl& record, const ValueSetter& set)
{
    const Subjects& subjects = ClientSubjects();
    for (const Subject& subject : subjects.beforeFlag)
        set(subject.key, static_cast<int32_t>((record.*subject.get)()));
    set(key::AccessControl_AC_Client_Custom_DisableRemoteInputAtStart, record.getDisableRemoteInputAtStart());
    for (const Subject& subject : subjects.afterFlag)
        set(subject.key, static_cast<int32_t>((record.*subject.get)()));
}

} // namespace rdshared
