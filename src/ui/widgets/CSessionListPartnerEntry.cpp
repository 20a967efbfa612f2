#include "ui/widgets/CSessionListPartnerEntry.h"

#include "core/Logging.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/CServerControl.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/remote/IRDWidget.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/widgets/RDWidgetType.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/widgets/IRDWidgetChatTarget.h"

#include <boost/format.hpp>

namespace rdgui {

using rdclientbase::RCAccessControl;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
namespace LogLevel = rdhelper::LogLevel;

namespace {

constexpr int kNameFlags = 60;

bool IsIncomingSession(const std::shared_ptr<CServerClientBaseGUI>& session)
{
    return session && session->GetSessionSide() == int(CServerClientBaseGUI::kSideIncoming);
}

} // namespace

CSessionListPartnerEntry::CSessionListPartnerEntry(SessionWeak session, const ParticipantIdentifier& partner)
    : SessionListParticipantEntryBase(std::move(session)), m_partner(partner)
{
}

bool CSessionListPartnerEntry::IsVisible() const { return !GetSession().expired(); }

std::wstring CSessionListPartnerEntry::GetDisplayName() const
{
    return rdshared::CServerClientBase::GetParticipantDisplayNameOf(LockSession(), m_partner, kNameFlags);
}

uint32_t CSessionListPartnerEntry::GetChatState(uint32_t) const
{
    const auto session = LockSession();
    const auto& params = session ? session->GetConnectParam() : nullptr;
    return params && params->GetConnectionMode() != CConnectParam::ModeRemoteControl ? kNotShown : kShownOn;
}

uint32_t CSessionListPartnerEntry::GetRemoteControlState() const
{
    const auto session = LockSession();
    const auto incoming = IsIncomingSession(session) ? std::dynamic_pointer_cast<CServerThreadInfo>(session) : nullptr;
    if (!incoming)
        return kNotShown;
    const auto a = incoming->GetOwnAccessControl().getRemoteControl();
    const auto b = incoming->GetPartnerAccessControl().getRemoteControl();
    const bool possible = (a == RCAccessControl::Allowed && b == RCAccessControl::Allowed) ||
                          (b == RCAccessControl::AfterConfirmation &&
                           (a == RCAccessControl::Allowed || a == RCAccessControl::AfterConfirmation));
    if (!possible)
        return kNotShown;
    return incoming->IsRemoteControlBlocked() ? kShownOff : kShownOn;
}

void CSessionListPartnerEntry::SetRemoteControl(bool enable)
{
    const auto session = LockSession();
    const auto incoming = IsIncomingSession(session) ? std::dynamic_pointer_cast<CServerThreadInfo>(session) : nullptr;
    if (!incoming)
        return;
    if (incoming->IsRemoteControlBlocked())
        if (const auto control = CServerControl::GetInstanceIfCreated())
            control->NotifyServerControlEntries(true);
    incoming->RequestRemoteControlChange(!enable, int(incoming->GetSessionID()));
}

bool CSessionListPartnerEntry::CanClose() const
{
    const auto session = LockSession();
    const auto manager = ManagerOf(session);
    if (!session || !session->GetConnectParam() || !manager)
        return false;
    return manager->AmIPresenter() || manager->GetFirstPresenter() == m_partner;
}

bool CSessionListPartnerEntry::CanChangeDirection() const
{
    const auto session = LockSession();
    const auto& params = session ? session->GetConnectParam() : nullptr;
    if (!params || (params->IsLegacyPartner() && params->DirectionState != CConnectParam::DirectionChanged))
        return false;
    const auto manager = ManagerOf(session);
    if (manager && manager->GetParticipantCount() > 2)
        return false;
    switch (session->GetSessionSide()) {
    case int(CServerClientBaseGUI::kSideControlling): {
        const auto client = std::dynamic_pointer_cast<CClient>(session);
        if (!client || client->GetOwnAccessControl().getSwitchSides() == RCAccessControl::Denied)
            return false;
        return manager && manager->GetFirstPresenter() == m_partner;
    }
    case int(CServerClientBaseGUI::kSideIncoming):
        return params->AccessControl.getSwitchSides() != RCAccessControl::Denied;
    default:
        return false;
    }
}

bool CSessionListPartnerEntry::CanInvite() const
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(rdshared::UserSettingsKeys::PresentationRunning) && IsIncomingSession(LockSession());
}

bool CSessionListPartnerEntry::CanShowPreferences() const
{
    if (rdhelper::GetLogLevel() < rdhelper::LogLevel::Info)
        return true;
    const auto manager = ManagerOf(LockSession());
    return manager && manager->IsPresenter(m_partner);
}

void CSessionListPartnerEntry::NominateOrganizer()
{
    const auto manager = ManagerOf(LockSession());
    if (!manager)
        return;
    rdhelper::CParticipant partner = manager->GetParticipant(m_partner);
    partner.SetOrganizer(true);
    manager->SetParticipantRole(m_partner, partner.GetRoles());
}

void CSessionListPartnerEntry::ChangePresenter() { ChangePresenterWithNonMeetingClient(); }

bool CSessionListPartnerEntry::ChangePresenterWithNonMeetingClient()
{
    const auto session = LockSession();
    if (!session)
        return false;
    const ParticipantIdentifier running =
        ReadParticipantSetting(rdshared::UserSettingsKeys::ParticipantStartedDirectionChange);
    if (running != ParticipantIdentifier()) {
        RD_LOG(LogLevel::Info, boost::wformat(L"CSessionListPartnerEntry::ChangePresenterWithNonMeetingClient called "
                                              L"while already a direction change is running with %1%") %
                                   running);
        return false;
    }
    bool started = false;
    switch (session->GetSessionSide()) {
    case int(CServerClientBaseGUI::kSideControlling):
        RD_LOG(LogLevel::Info,
               boost::wformat(L"DC: Initiate(client) change direction in remote control session with \"%1%\"") %
                   m_partner);
        started = session->StartDirectionChange(true, m_partner.ToUInt64());
        break;
    case int(CServerClientBaseGUI::kSideIncoming):
        RD_LOG(LogLevel::Info, L"DC: Initiate(server) change direction in remote control session");
        started = StartDirectionChangeAsHost(session);
        break;
    default:
        return false;
    }
    if (started) {
        WriteParticipantSetting(rdshared::UserSettingsKeys::ParticipantStartedDirectionChange, m_partner);
        StartDirectionChangeTimeout();
    }
    return started;
}

bool CSessionListPartnerEntry::StartDirectionChangeAsHost(const std::shared_ptr<CServerClientBaseGUI>& session)
{
    const auto incoming = std::dynamic_pointer_cast<CServerThreadInfo>(session);
    const auto& params = session->GetConnectParam();
    if (!incoming || !params)
        return false;
    const uint32_t sessionId = session->GetSessionID();
    if (params->AccessControl.getSwitchSides() == RCAccessControl::AfterConfirmation) {
        if (HasOpenWaitBox(sessionId))
            return false;
        incoming->AskPartnerForConfirmation(kQuestionDirectionChange, m_partner, ParticipantIdentifier());
        ShowWaitBox(*this, L"IDS_ACCESS_ACCESSCONTROL_CAPTION", sessionId);
        return true;
    }
    incoming->AskPartnerForConfirmation(kQuestionDirectionChangeNoWait, m_partner, ParticipantIdentifier());
    return true;
}

void CSessionListPartnerEntry::Close()
{
    const auto session = LockSession();
    if (!session)
        return;
    const uint32_t sessionId = session->GetSessionID();
    const auto servers = SessionManagerServer::getInstance();
    if (const auto incoming = servers ? servers->FindServerThreadInfo(sessionId) : nullptr) {
        incoming->SendRemoveParticipant(false, m_partner);
        return;
    }
    const auto clients = SessionManagerClient::getInstance();
    const auto client = clients ? clients->GetClientBySessionID(sessionId) : nullptr;
    if (!client)
        return;
    const auto manager = ManagerOf(client);
    const bool ends = m_partner == client->GetMyParticipantIdentifier() ||
                      (manager && manager->GetFirstPresenter() == m_partner);
    if (!ends) {
        client->SendRemoveParticipant(false, m_partner);
        return;
    }
    // As the session's window closes it: a remote-control or file-transfer session ends.
    const uint32_t mode = client->GetConnectionMode();
    if (mode == CConnectParam::ModeRemoteControl || mode == CConnectParam::ModeFileTransfer)
        client->Stop();
}

void CSessionListPartnerEntry::OpenChat()
{
    if (const auto chat = std::dynamic_pointer_cast<IRDWidgetChatTarget>(FindOrCreateWidget(WidgetTypeChat)))
        chat->SetChatTarget(m_partner);
}

} // namespace rdgui
