#include "gui/shell/ConnectParamData.h"

#include "session/CConnectParam.h"
#include "session/RCAccessControl.h"

#include <algorithm>

namespace rdgui {

void ConnectParamData::CopyText(wchar_t (&target)[kTextCapacity], const std::wstring& text)
{
    const std::size_t length = std::min(text.size(), kTextCapacity - 1);
    std::copy_n(text.begin(), length, target);
    target[length] = L'\0';
}

void ApplyConnectParamData(const ConnectParamData& data, rdshared::CConnectParam& params)
{
    params.PartnerText = data.partnerId;
    params.SetConnectionMode(data.connectionMode);
    if (data.connectionMode == rdshared::CConnectParam::ModeMeeting)
        params.Outgoing.MeetingPassword = data.password;
    else
        params.Outgoing.Password = data.password;
    if (data.qualitySettings.QualityMode != ConnectParamData::kKeepSessionQuality) {
        const rdshared::TQualitySettingsStruct before = params.QualitySettings;
        params.QualitySettings = data.qualitySettings;
        params.QualitySettingsChanged(before, data.qualitySettings);
    }
    params.AccessControl = rdclientbase::RCAccessControl(
        static_cast<rdclientbase::RCAccessControl::AccessControlType>(data.accessControlType));
    params.OpeningValue = uint32_t(data.origin);
    params.OpeningValue2 = uint32_t(data.openingValue);
    params.Window = WindowHandle(uint32_t(data.windowHandle), uint32_t(data.windowHandle >> 32));
    params.Flag1 = data.flag1;
    params.Flag2 = data.flag2;
    params.SecondText = data.secondText;
    params.ThirdText = data.thirdText;
    params.ConnectionValue = data.connectionValue;
    params.UseConnectionSettingsQuality = true;
}

} // namespace rdgui
