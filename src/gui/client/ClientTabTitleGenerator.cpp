#include "gui/client/ClientTabTitleGenerator.h"

#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "gui/host/CServerGUI.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/client/PartnerText.h"
#include "gui/client/SessionPartnerName.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"

#include <boost/format.hpp>

namespace rdgui {

using rdhelper::LogLevel::Error;
using rdhelper::ParticipantIdentifier;
using rdshared::CServerClientBase;

std::wstring ClientTabTitleGenerator::Generate(uint32_t tabType, const std::shared_ptr<CServerClientBase>& session,
                                               const std::wstring* givenText)
{
    std::wstring title;
    if (session || tabType == kNewConnection) {
        switch (tabType) {
        case kNewConnection:
            title = GetLocalizedWString(L"IDS_CLIENTTAB_NEWCONN_TITLE");
            break;
        case kRemoteControl:
        case kRemoteControlWithoutLink:
            title = ForRemoteControl(session);
            break;
        case kMeeting:
            title = ForMeeting(session);
            break;
        case kGivenText:
            title = ForText(givenText);
            break;
        case kVideoCall:
            title = ForVideoCall(session);
            break;
        default:
            break;
        }
    } else if (tabType == kGivenText) {
        title = ForText(givenText);
    }
    title = PartnerText(title, kMaxTitleLength);
    return title.empty() ? kNoTitle : title;
}

std::wstring ClientTabTitleGenerator::ForRemoteControl(const std::shared_ptr<CServerClientBase>& session)
{
    const std::shared_ptr<rdshared::CConnectParam> params = session ? session->GetConnectParam() : nullptr;
    if (!params) {
        RD_LOG(Error, L"CClientWindow::GenerateWindowTitle: pConnParam is null");
        return {};
    }
    const std::shared_ptr<rdshared::CParticipantManager> manager = session->GetParticipantManager();
    if (!manager) {
        RD_LOG(Error, L"CClientWindow::GenerateWindowTitle: pPartMgr is null");
        return {};
    }
    ParticipantIdentifier partner;
    if (manager->GetSyncState() == rdshared::CParticipantManager::SyncDone) {
        partner = manager->FindFirstParticipantWithFlag();
        if (partner == ParticipantIdentifier() && params->GetConnectionMode() == rdshared::CConnectParam::ModeRemoteSupport)
            partner = manager->GetPresenterIdentifier();
    }
    if (partner != ParticipantIdentifier())
        return CServerClientBase::GetParticipantDisplayNameOf(session, partner, kRemoteControlNameOptions);
    // Before the partner is listed: its name by its client ID, when the ID is known, else the ID
    // as the user gave it. A partner listed by neither is named as its own information names it.
    if (params->PartnerID != 0) {
        const auto byId = ParticipantIdentifier::FromClientAndSession(int32_t(params->PartnerID), 0);
        if (!manager->HasParticipant(byId) && !params->PartnerName.empty())
            return SessionPartnerName(*params, kPartnerNameOptions);
        const std::wstring name = CServerClientBase::GetParticipantDisplayNameOf(session, byId, kPartnerNameOptions);
        if (!name.empty() && name != kNoTitle)
            return name;
    }
    return params->PartnerText;
}

std::wstring ClientTabTitleGenerator::ForMeeting(const std::shared_ptr<CServerClientBase>& session)
{
    const std::shared_ptr<CServerGUI> server = ServerGUIInstance.Get();
    if (!server)
        return {};
    const CServerGUI::MeetingRecord record = server->GetMeetingRecord(session ? session->GetSessionID() : 0);
    return record.hasSubject ? record.subject : GetLocalizedWString(L"IDS_WAITING_ROOM_INSTANT_MEETING_SUBJECT");
}

std::wstring ClientTabTitleGenerator::ForVideoCall(const std::shared_ptr<CServerClientBase>& session)
{
    const std::shared_ptr<rdshared::CParticipantManager> manager = session ? session->GetParticipantManager() : nullptr;
    if (!manager)
        return {};
    const unsigned count = manager->GetParticipantCount();
    if (count <= 1)
        return GetLocalizedWString(L"IDS_VIDEOCHAT_TITLE");
    if (count == 2) {
        const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
        for (const ParticipantIdentifier& id : manager->GetParticipantIdentifiers())
            if (id != own)
                return manager->GetParticipantDisplayName(id, kPartnerNameOptions);
        return {};
    }
    try {
        return (boost::wformat(GetLocalizedWString(L"IDS_VIDEOCHAT_N_PARTNERS_TITLE_P1")) % count).str();
    } catch (const boost::io::format_error&) {
        RD_LOG(Error, L"ClientTabTitleGenerator::ForVideoCall: Format error");
        return {};
    }
}

std::wstring ClientTabTitleGenerator::ForText(const std::wstring* givenText)
{
    return givenText ? *givenText : std::wstring();
}

} // namespace rdgui
