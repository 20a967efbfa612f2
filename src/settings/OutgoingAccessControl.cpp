#include "settings/OutgoingAccessControl.h"

namespace rdshared {
namespace {

using rdclientbase::RCAccessControl;

constexpr const wchar_t* kTypeKey = L"AccessControl\\AC_Client_AccessControlType";
constexpr const wchar_t* kDisableAtStartKey = L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart";

struct Subject {
    const wchar_t* key;
    void (RCAccessControl::*set)(RCAccessControl::AccessValue);
    RCAccessControl::AccessValue (RCAccessControl::*get)() const;
};

// In the order of the keys; the flag comes after the first three.
constexpr Subject kBeforeFlag[] = {
    {L"AccessControl\\AC_Client_Custom_FileTransferAccess", &RCAccessControl::setFileTransfer,
     &RCAccessControl::getFileTransfer},
    {L"AccessControl\\AC_Client_Custom_RemoteControlAccess", &RCAccessControl::setRemoteControl,
     &RCAccessControl::getRemoteControl},
    {L"AccessControl\\AC_Client_Custom_DisableRemoteImput", &RCAccessControl::setAllowDisableRemoteInput,
     &RCAccessControl::getAllowDisableRemoteInput},
};
constexpr Subject kAfterFlag[] = {
    {L"AccessControl\\AC_Client_Custom_ControlRemoteRD", &RCAccessControl::setControlRemoteRD,
     &RCAccessControl::getControlRemoteRD},
    {L"AccessControl\\AC_Client_Custom_AllowVPN", &RCAccessControl::setAllowVPN, &RCAccessControl::getAllowVPN},
    {L"AccessControl\\AC_Client_Custom_AllowPartnerViewDesktop", &RCAccessControl::setAllowPartnerViewDesktop,
     &RCAccessControl::getAllowPartnerViewDesktop},
    {L"AccessControl\\AC_Client_Custom_ShareMyFiles", &RCAccessControl::setShareMyFiles,
     &RCAccessControl::getShareMyFiles},
    {L"AccessControl\\AC_Client_Custom_ShareFilesWithMe", &RCAccessControl::setShareFilesWithMe,
     &RCAccessControl::getShareFilesWithMe},
    {L"AccessControl\\AC_Client_Custom_AllowToPrintOnMyPrinters", &RCAccessControl::setPrintOnMyPrinters,
     &RCAccessControl::getPrintOnMyPrinters},
    {L"AccessControl\\AC_Client_Custom_AllowToPrintOnRemotePrinters", &RCAccessControl::setPrintOnRemotePrinters,
     &RCAccessControl::getPrintOnRemotePrinters},
};

} // namespace

int32_t LoadOutgoingAccessControlType(const IntGetter& getInt)
{
    return getInt(kTypeKey);
}

RCAccessControl LoadOutgoingAccessControlCustom(const IntGetter& getInt, const BoolGetter& getBool)
{
    RCAccessControl record(RCAccessControl::FullAccess);
    // The subject setters act on a Custom record only.
    record.setType(RCAccessControl::Custom);
    for (const Subject& subject : kBeforeFlag)
        (record.*subject.set)(static_cast<RCAccessControl::AccessValue>(getInt(subject.key)));
    record.setDisableRemoteInputAtStart(getBool(kDisableAtStartKey));
    record.setSwitchSides(RCAccessControl::Denied);
    for (const Subject& subject : kAfterFlag)
        (record.*subject.set)(static_cast<RCAccessControl::AccessValue>(getInt(subject.key)));
    return record;
}

void SaveOutgoingAccessControlType(int32_t type, const IntSetter& setInt)
{
    setInt(kTypeKey, type);
}

void SaveOutgoingAccessControlCustom(const RCAccessControl& record, const ValueSetter& set)
{
    for (const Subject& subject : kBeforeFlag)
        set(subject.key, static_cast<int32_t>((record.*subject.get)()));
    set(kDisableAtStartKey, record.getDisableRemoteInputAtStart());
    for (const Subject& subject : kAfterFlag)
        set(subject.key, static_cast<int32_t>((record.*subject.get)()));
}

} // namespace rdshared
