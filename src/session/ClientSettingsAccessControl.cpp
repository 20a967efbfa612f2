#include "session/ClientSettingsAccessControl.h"

#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "settings/PolicyJson.h"

namespace rdclientbase {

namespace keys = ClientSettingsKeys;
using RC = RCAccessControl;

// Constant-initialised: other translation units may read it during their static initialisation.
constinit const AccessControlSubjectKey kAccessControlSubjectKeys[11] = {
    {keys::kAccessControl_AC_Server_Custom_FileTransferAccess, &RC::getFileTransfer, &RC::setFileTransfer},
    {keys::kAccessControl_AC_Server_Custom_RemoteControlAccess, &RC::getRemoteControl, &RC::setRemoteControl},
    {keys::kAccessControl_AC_Server_Custom_DisableRemoteImput, &RC::getAllowDisableRemoteInput,
     &RC::setAllowDisableRemoteInput},
    {keys::kAccessControl_AC_Client_Custom_ChangeDirAllowed, &RC::getSwitchSides, &RC::setSwitchSides},
    {keys::kAccessControl_AC_Server_Custom_ControlRemoteRD, &RC::getControlRemoteRD, &RC::setControlRemoteRD},
    {keys::kAccessControl_AC_Server_Custom_AllowVPN, &RC::getAllowVPN, &RC::setAllowVPN},
    {keys::kAccessControl_AC_Server_Custom_AllowPartnerViewDesktop, &RC::getAllowPartnerViewDesktop,
     &RC::setAllowPartnerViewDesktop},
    {keys::kAccessControl_AC_Server_Custom_AllowMeToUploadToFileBox, &RC::getShareMyFiles, &RC::setShareMyFiles},
    {keys::kAccessControl_AC_Server_Custom_AllowMeToDownloadFromFileBox, &RC::getShareFilesWithMe,
     &RC::setShareFilesWithMe},
    {keys::kAccessControl_AC_Server_Custom_AllowToPrintOnMyPrinters, &RC::getPrintOnMyPrinters,
     &RC::setPrintOnMyPrinters},
    {keys::kAccessControl_AC_Server_Custom_AllowToPrintOnRemotePrinters, &RC::getPrintOnRemotePrinters,
     &RC::setPrintOnRemotePrinters},
};

int32_t ReadAccessControlType(const AccessControlIntGetter& getInt)
{
    return getInt(keys::kAccessControl_AC_Server_AccessControlType);
}

RCAccessControl ReadCustomAccessControl(const AccessControlIntGetter& getInt)
{
    RCAccessControl record(RC::FullAccess);
    record.setType(RC::Custom);
    for (const AccessControlSubjectKey& subject : kAccessControlSubjectKeys)
        (record.*subject.set)(static_cast<RC::AccessValue>(getInt(subject.key)));
    return record;
}

void WriteAccessControlType(int32_t type, const AccessControlIntSetter& setInt)
{
    setInt(keys::kAccessControl_AC_Server_AccessControlType, type);
}

void WriteCustomAccessControl(const RCAccessControl& record, const AccessControlValueSetter& setValue)
{
    for (const AccessControlSubjectKey& subject : kAccessControlSubjectKeys)
        setValue(subject.key, rdhelper::PropertyValue(int32_t((record.*subject.get)())));
}

bool ReadAccessControlFromJson(const std::wstring& json, RCAccessControl& record)
{
    return ReadRCAccessControlJson(json, record);
}

bool ReadJsonInt(const Json::Value& object, const char* name, int32_t& value)
{
    const auto read = rdhelper::PolicyInt(object, name);
    if (read)
        value = *read;
    return read.has_value();
}

bool HasPermanentPassword(const rdhelper::ISettings& settings)
{
    return !settings.GetByteArray(keys::kPermanentPassword).empty();
}

} // namespace rdclientbase
