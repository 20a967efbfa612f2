// How participants and the partner are named: the registered or cached name, decorated by the
// caller's flags with the ID text and the role.
#include "session/CParticipantManager.h"

#include "core/CParticipant.h"
#include "core/LocalAddress.h"
#include "core/ModuleType.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "screen/CNameCache.h"
#include "session/ClientTextHelpers.h"

#include <string>

namespace rdshared {

using rdhelper::ParticipantIdentifier;

namespace participantdisplaynames {

const wchar_t* const kUnknownPartner = L"IDS_UNKNOWN_REMOTE_PARTNER_NAME";
const wchar_t* const kBrowser = L"IDS_BUDDY_BROWSER";
const wchar_t* const kPresenter = L"IDS_MEETING_INFO_PRESENTER";
const wchar_t* const kOrganizer = L"IDS_MEETING_INFO_ORGANIZER";

// The participant's ID as a user reads it: partner IDs are unsigned 32-bit numbers, shown in
// groups of three digits.
std::wstring IdText(uint32_t id, uint32_t flags, const CConnectParam* params)
{
    if (params && params->DirectLAN)
        return rdhelper::IPv4ToString(id);
    if ((flags & CParticipantManager::NameBrowserParticipant) &&
        id == static_cast<uint32_t>(CParticipantManager::kBrowserParticipantId))
        return GetLocalizedWString(kBrowser);
    return rdclientbase::GroupDigits(std::to_wstring(id));
}

// Support sessions of the full version show the partner as its support session names it.
bool NamesSupportPartner(const CConnectParam* params)
{
    return rdhelper::IsFullVersionOrModule23() && params && params->SupportSessionValue != 0;
}

} // namespace participantdisplaynames

namespace names = participantdisplaynames;

std::wstring CParticipantManager::GetParticipantDisplayName(const ParticipantIdentifier& id, uint32_t flags) const
{
    return DisplayNameOf(id, flags, LockConnectParams());
}

std::wstring CParticipantManager::DisplayNameOf(const ParticipantIdentifier& id, uint32_t flags,
                                                const std::shared_ptr<CConnectParam>& params) const
{
    std::wstring result = GetLocalizedWString(names::kUnknownPartner);
    const CConnectParam* p = params.get();
    if (id == ParticipantIdentifier()) {
        if (names::NamesSupportPartner(p) && !p->PartnerName.empty())
            result = p->PartnerName;
        return result;
    }

    const bool isOwn = id == GetMyParticipantIdentifier();
    const uint32_t number = static_cast<uint32_t>(id.GetHigh());
    std::wstring idText;
    bool idKnown = false;
    bool cacheLookup = false;
    bool partnerForm = false;
    bool roleSuffix = (flags & NameWithRole) != 0;
    bool idSuffix = (flags & NameWithId) != 0;

    const bool otherAsSpecial = (flags & NameOtherAsSpecialPartner) && !isOwn;
    if (otherAsSpecial && !p) {
        // No ID text without the session's parameters; the suffixes stay as the flags say.
    } else {
        if (otherAsSpecial && p->SpecialPartner)
            idText = std::to_wstring(CConnectParam::kSpecialPartnerID);
        else
            idText = names::IdText(number, flags, p);
        idKnown = true;
        result = idText;
        if (p && p->GetConnectionMode() == CConnectParam::ModeMeeting) {
            roleSuffix = (flags & (NameWithRole | NameWithRoleInMeetings)) != 0;
        } else if (p) {
            idSuffix = (flags & (NameWithId | NameWithIdOutsideMeetings)) != 0;
            cacheLookup = (flags & NameFromCacheOutsideMeetings) != 0;
        }
    }
    if (names::NamesSupportPartner(p) && !isOwn) {
        cacheLookup = true;
        partnerForm = true;
        roleSuffix = false;
        idSuffix = false;
    }

    const rdhelper::CParticipant participant = GetParticipant(id);
    const bool registered = participant.GetId() != ParticipantIdentifier();
    std::wstring name;
    if (cacheLookup)
        if (const auto cache = CNameCache::GetInstance())
            name = cache->GetName(number, partnerForm);
    if (name.empty() && registered)
        name = participant.GetName();
    if (name.empty())
        return result;

    result = name;
    if (idSuffix && idKnown)
        result += L" (" + idText + L")";
    if (roleSuffix && registered) {
        const uint32_t roles = participant.GetRoles();
        if (roles & rdhelper::CParticipant::RolePresenter)
            result += L" (" + GetLocalizedWString(names::kPresenter) + L")";
        else if (roles & rdhelper::CParticipant::RoleOrganizer)
            result += L" (" + GetLocalizedWString(names::kOrganizer) + L")";
    }
    return result;
}

std::wstring CParticipantManager::GetPartnerDisplayName(uint32_t flags) const
{
    const auto params = LockConnectParams();
    if (!params)
        return GetLocalizedWString(names::kUnknownPartner);
    if (params->GetConnectionMode() == CConnectParam::ModeMeeting)
        return params->MeetingID.ToString();
    const ParticipantIdentifier partner = GetPartnerIdentifier();
    if (partner != ParticipantIdentifier())
        return DisplayNameOf(partner, flags, params);
    std::lock_guard lock(ManagerLock());
    return m_lastRemovedName.empty() ? GetLocalizedWString(names::kUnknownPartner) : m_lastRemovedName;
}

} // namespace rdshared
