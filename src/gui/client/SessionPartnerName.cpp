#include "gui/client/SessionPartnerName.h"

#include "core/LocalAddress.h"
#include "gui/client/CLoginClient.h"
#include "gui/client/PartnerText.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/ClientTextHelpers.h"

namespace rdgui {

namespace sessionpartnername {

// The partner number a LAN session's answer names.
constexpr uint32_t kLanPartnerPlaceholder = CLoginClient::kLanPartnerId;

// On the LAN the partner has no ID: the supporter dialled its address (the ID the answer gives is
// the LAN's placeholder), and the incoming side knows the supporter by its address as a number.
std::wstring IdText(const rdshared::CConnectParam& params)
{
    if (params.DirectLAN) {
        const std::wstring dialled = rdhelper::GetHostPart(params.PartnerText);
        if (rdhelper::ParseIPv4(dialled) != 0)
            return dialled;
        return params.PartnerID == 0 || params.PartnerID == kLanPartnerPlaceholder
                   ? std::wstring()
                   : rdhelper::IPv4ToString(params.PartnerID);
    }
    if (params.PartnerID == 0)
        return {};
    return rdclientbase::GroupDigits(std::to_wstring(params.PartnerID));
}

} // namespace sessionpartnername

std::wstring SessionPartnerName(const rdshared::CConnectParam& params, uint32_t nameFlags)
{
    using rdshared::CParticipantManager;
    const std::wstring unknown = GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
    if (const auto& participants = params.ParticipantManager) {
        const std::wstring listed = PartnerText(participants->GetPartnerDisplayName(nameFlags),
                                                kMaxSessionPartnerNameLength);
        if (!listed.empty() && listed != unknown)
            return listed;
    }
    // Until the list holds the partner (a plain remote-control session never lists it): what the
    // session itself knows. The name is cleaned before the ID follows it, so that no direction
    // control in it turns the ID around.
    const std::wstring id = sessionpartnername::IdText(params);
    const std::wstring given = PartnerText(params.PartnerName, kMaxSessionPartnerNameLength);
    const bool withId =
        (nameFlags & (CParticipantManager::NameWithId | CParticipantManager::NameWithIdOutsideMeetings)) != 0;
    std::wstring name;
    if (!given.empty())
        name = withId && !id.empty() ? given + L" (" + id + L")" : given;
    else
        name = id;
    name = PartnerText(name, kMaxSessionPartnerNameLength);
    return name.empty() ? unknown : name;
}

} // namespace rdgui
