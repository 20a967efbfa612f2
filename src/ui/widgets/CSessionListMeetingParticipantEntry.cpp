#include "ui/widgets/CSessionListMeetingParticipantEntry.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/MultipleSessionManager.h"
#include "gui/remote/IRDWidget.h"
#include "gui/widgets/RDWidgetType.h"
#include "gui/widgets/SidePanelWidgetManager.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/widgets/IRDWidgetChatTarget.h"

#include <boost/format.hpp>

#include <array>

namespace rdgui {

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
namespace LogLevel = rdhelper::LogLevel;

namespace {

constexpr int kDisplayNameFlags = 62;
constexpr uint32_t kSendDestinations = 1;
constexpr int32_t kStatePresenting = 1;
constexpr int32_t kSessionStatePresenter = 1;
constexpr uint32_t kOwnStateAutoStart = 2;

std::shared_ptr<rdshared::UserSettings> MeetingEntrySettings() { return rdshared::UserSettingsInstance.Get(); }

void SendThroughSocket(const std::shared_ptr<rdshared::CPseudoSocket>& socket, BCommand& command)
{
    socket->Send(command, rdshared::CPseudoSocket::SendClassSession, kSendDestinations, {}, 0);
}

// The hand-over command between participants (type 18, class 6).
BCommand HandoverCommand(const ParticipantIdentifier& to, const ParticipantIdentifier& from)
{
    using E = CSessionListMeetingParticipantEntry;
    BCommand command(E::kTypeHandover, BCommand::ClassMeeting);
    command.SetParamBuffer(E::kParamHandoverTo, to.ToBuffer());
    command.SetParamU32(E::kParamHandoverZero, 0);
    command.SetParamBuffer(E::kParamHandoverFrom, from.ToBuffer());
    return command;
}

} // namespace

CSessionListMeetingParticipantEntry::CSessionListMeetingParticipantEntry(SessionWeak session,
                                                                         const ParticipantIdentifier& participant)
    : SessionListParticipantEntryBase(std::move(session)), m_participant(participant)
{
}

uint32_t CSessionListMeetingParticipantEntry::RoleKeyOf(uint32_t index)
{
    static constexpr std::array<uint32_t, 27> kKeys = {0,  1,  2,  3, 4, 5, 6, 7, 11, 12, 2, 14, 15, 16,
                                                       17, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0, 26, 27};
    return index < kKeys.size() ? kKeys[index] : 0;
}

bool CSessionListMeetingParticipantEntry::HasRoleEntry(uint32_t index) const
{
    const auto manager = ManagerOf(LockSession());
    if (index < 1 || index > 26 || !manager)
        return false;
    return manager->GetParticipantFlag(m_participant, RoleKeyOf(index));
}

std::wstring CSessionListMeetingParticipantEntry::GetDisplayName() const
{
    return rdshared::CServerClientBase::GetParticipantDisplayNameOf(LockSession(), m_participant, kDisplayNameFlags);
}

std::wstring CSessionListMeetingParticipantEntry::GetEditName() const
{
    return rdshared::CServerClientBase::GetParticipantDisplayNameOf(LockSession(), m_participant, 0);
}

bool CSessionListMeetingParticipantEntry::HasRights(uint32_t kind, uint32_t bits) const
{
    const auto manager = ManagerOf(LockSession());
    return manager && manager->HasRights(m_participant, kind, bits);
}

void CSessionListMeetingParticipantEntry::SetRights(uint32_t kind, uint32_t bits, bool grant)
{
    const auto manager = ManagerOf(LockSession());
    if (!manager)
        return;
    if (grant)
        manager->AddParticipantRights(m_participant, kind, bits);
    else
        manager->RemoveParticipantRights(m_participant, kind, bits);
}

bool CSessionListMeetingParticipantEntry::CanClose() const
{
    const auto manager = ManagerOf(LockSession());
    return GetEntryKind() != kKindMyself && manager && manager->AmIOrganizer();
}

void CSessionListMeetingParticipantEntry::Close()
{
    const auto session = LockSession();
    if (!session)
        return;
    const uint32_t accountId = GetAccountId();
    session->SendRemoveParticipant(false, m_participant);
    if (const auto manager = ManagerOf(session)) {
        auto& pending = manager->GetPendingParticipants();
        pending.RemoveAutoAcceptEntry(uint32_t(m_participant.GetHigh()), false);
        if (accountId != 0)
            pending.RemoveAutoAcceptEntry(accountId, true);
    }
}

void CSessionListMeetingParticipantEntry::SetEditName(const std::wstring& name)
{
    const auto manager = ManagerOf(LockSession());
    if (name.empty() || !CanRename() || !manager)
        return;
    if (manager->GetParticipant(m_participant).GetName() != name)
        manager->SetParticipantName(m_participant, name);
}

bool CSessionListMeetingParticipantEntry::CanShowPreferences() const
{
    return rdhelper::GetLogLevel() < LogLevel::Info && GetEntryKind() == kKindMyself;
}

void CSessionListMeetingParticipantEntry::CheckPresenterAutoStart() const
{
    const auto manager = ManagerOf(LockSession());
    const auto settings = MeetingEntrySettings();
    if (!manager || !settings)
        return;
    const rdhelper::CParticipant own = manager->GetMyParticipant();
    if (own.GetLevel() != kOwnStateAutoStart)
        return;
    const bool sessionPresenter =
        settings->GetInt(rdshared::UserSettingsKeys::Current_Session_State) == kSessionStatePresenter;
    const bool autoStart = settings->GetBool(rdshared::UserSettingsKeys::AccessControl_AC_Pres_Autostart);
    if ((sessionPresenter && own.IsPresenter()) || (autoStart && !own.IsPresenter()))
        manager->SetParticipantStatus(m_participant, kStatePresenting);
}

bool CSessionListMeetingParticipantEntry::MayBecomePresenter(const rdshared::CParticipantManager& manager,
                                                            const ParticipantIdentifier& id)
{
    MeetingAccessControl mine(MeetingAccessControl::MeetingDenyAll);
    MeetingAccessControl theirs(MeetingAccessControl::MeetingDenyAll);
    if (!manager.GetMeetingAccessControl(manager.GetMyParticipantIdentifier(), mine) ||
        !manager.GetMeetingAccessControl(id, theirs))
        return false;
    if (mine.GetValue(1) != 0 || theirs.GetValue(0) != 0)
        return false;
    return manager.GetParticipantFlag(id, kOptionMayPresent);
}

// The own row.

bool CSessionListMyselfParticipantEntry::IsVisible() const
{
    const auto manager = ManagerOf(LockSession());
    return manager && manager->HasParticipant(m_participant);
}

bool CSessionListMyselfParticipantEntry::CanChangeRights(uint32_t group) const
{
    const auto manager = ManagerOf(LockSession());
    if (!manager || !manager->HasParticipant(m_participant))
        return false;
    return group >= 1 && group <= 3 && manager->IsOrganizer(m_participant);
}

bool CSessionListMyselfParticipantEntry::CanInvite() const
{
    const auto manager = ManagerOf(LockSession());
    return manager && manager->HasParticipant(m_participant) && manager->IsOrganizer(m_participant);
}

bool CSessionListMyselfParticipantEntry::CanChangeVisibility() const { return CanInvite(); }

bool CSessionListMyselfParticipantEntry::CanShowMeetingPassword() const
{
    const auto manager = ManagerOf(LockSession());
    return manager && manager->HasParticipant(m_participant) &&
           manager->GetParticipantFlag(m_participant, kOptionShowPassword);
}

bool CSessionListMyselfParticipantEntry::CanShowMeetingId() const
{
    const auto session = LockSession();
    const auto manager = ManagerOf(session);
    const auto& params = session ? session->GetConnectParam() : nullptr;
    return manager && params && manager->HasParticipant(m_participant) &&
           params->GetConnectionMode() == CConnectParam::ModeMeeting &&
           manager->GetParticipantFlag(m_participant, kOptionShowMeetingId);
}

bool CSessionListMyselfParticipantEntry::CanNominate(uint32_t role) const
{
    const auto manager = ManagerOf(LockSession());
    if (role != kRolePresenter || !manager)
        return false;
    return MayBecomePresenter(*manager, m_participant) && !manager->IsPresenter(m_participant) &&
           manager->IsOrganizer(m_participant);
}

void CSessionListMyselfParticipantEntry::SetEditName(const std::wstring& name)
{
    CSessionListMeetingParticipantEntry::SetEditName(name);
    if (name.empty())
        return;
    if (const auto settings = MeetingEntrySettings())
        settings->SetValue(rdshared::UserSettingsKeys::Meeting_UserName, name, false, rdhelper::ChangedByLogic);
}

void CSessionListMyselfParticipantEntry::ChangePresenter()
{
    const auto session = LockSession();
    const auto manager = ManagerOf(session);
    if (!session || !manager)
        return;
    CheckPresenterAutoStart();
    const std::shared_ptr<rdshared::CPseudoSocket> socket = session->GetSocket();
    const ParticipantIdentifier presenter = manager->GetFirstPresenter();
    if (!socket || !CheckAndSetAsPresenterNominatedId(m_participant))
        return;
    if (presenter == ParticipantIdentifier()) {
        BCommand command(kTypeNoPresenter, BCommand::ClassSessionControl);
        command.SetParamU32(kParamNoPresenter, kNoPresenterValue);
        RD_LOG(LogLevel::Info, L"DC: Initiate(client) nominate myself as presenter, while no presenter available");
        SendThroughSocket(socket, command);
        socket->SetEnabled(false);
        return;
    }
    BCommand command = HandoverCommand(m_participant, presenter);
    RD_LOG(LogLevel::Info,
           boost::wformat(L"DC: Initiate(client) presenter handover from participant \"%1%\" to myself") % presenter);
    SendThroughSocket(socket, command);
}

// Another participant's row.

CSessionListPartnerParticipantEntry::CSessionListPartnerParticipantEntry(SessionWeak session,
                                                                         const ParticipantIdentifier& participant,
                                                                         const ParticipantIdentifier& me)
    : CSessionListMeetingParticipantEntry(std::move(session), participant), m_me(me)
{
}

bool CSessionListPartnerParticipantEntry::IsVisible() const
{
    const auto manager = ManagerOf(LockSession());
    return manager && manager->HasParticipant(m_participant) && manager->IsParticipantVisible(m_participant) == 2;
}

uint32_t CSessionListPartnerParticipantEntry::GetChatState(uint32_t action) const
{
    if (action == 0)
        return kShownOn;
    if (action != 1)
        return kNotShown;
    const auto manager = ManagerOf(LockSession());
    if (!manager || !manager->HasParticipant(m_participant))
        return kNotShown;
    return manager->HasRights(m_me, kRightChat, kRightBit) ? kShownOn : kShownOff;
}

bool CSessionListPartnerParticipantEntry::CanChangeRights(uint32_t group) const
{
    const auto manager = ManagerOf(LockSession());
    if (!manager || !manager->HasParticipant(m_me))
        return false;
    const bool presenter = manager->IsPresenter(m_me);
    const bool organizer = manager->IsOrganizer(m_me);
    switch (group) {
    case 0: return presenter;
    case 1:
    case 2: return organizer;
    case 3: return presenter || organizer;
    case 4: return presenter && organizer;
    default: return false;
    }
}

uint32_t CSessionListPartnerParticipantEntry::GetRemoteControlState() const
{
    const auto manager = ManagerOf(LockSession());
    if (!manager || !manager->IsPresenter(m_me) || !manager->MayControlMyComputer(m_participant))
        return kNotShown;
    if (!manager->HasCurrentVersion(m_participant))
        return kShownOff;
    rdclientbase::CParticipantManagerBase::AudienceRule rule;
    if (!manager->GetStreamAudienceRule(m_participant, kScreenStream, 0, rule))
        return kShownOff;
    const bool admitted = (rule.mode == kPermitSelf && m_me == m_participant) ||
                          (rule.mode == kPermitListed && rule.listed.count(m_me) != 0);
    return admitted ? kShownOn : kShownOff;
}

void CSessionListPartnerParticipantEntry::SetRemoteControl(bool enable)
{
    const auto session = LockSession();
    const auto manager = ManagerOf(session);
    if (!manager || !manager->IsPresenter(m_me))
        return;
    const auto& params = session->GetConnectParam();
    if (!enable) {
        // Denied first: the access control in force must not let the withdrawn control back.
        if (params)
            params->AccessControl.setRemoteControl(RCAccessControl::Denied);
        SetRemoteControlForParticipant(false);
        return;
    }
    if (!manager->HasCurrentVersion(m_participant)) {
        ShowOldVersionBox(L"IDS_ENABLE_REMOTECONTROL_OLD_VERSION");
        return;
    }
    if (!manager->MayControlMyComputer(m_participant))
        return;
    if (params)
        params->AccessControl.setRemoteControl(RCAccessControl::Allowed);
    SetRemoteControlForParticipant(true);
}

void CSessionListPartnerParticipantEntry::SetRemoteControlForParticipant(bool grant)
{
    const auto session = LockSession();
    const auto manager = ManagerOf(session);
    if (!manager)
        return;
    // The clipboard follows the control: shared with the participant while it may control us,
    // and with nobody else for this grant.
    session->SetParticipantRemoteControl(m_participant, grant);
    if (const auto transceivers = session->GetDataTransceiverManager())
        transceivers->UpdateParticipantClipboard(m_participant, grant,
                                                 session->AccessControlForParticipant(m_participant));
    if (grant)
        manager->SetStreamAudienceRule(m_participant, kScreenStream, 0, kPermitListed, {m_me});
    else
        manager->SetStreamAudienceRule(m_participant, kScreenStream, 0, kPermitNobody, {});
    if (const auto socket = FindParticipantSocket(m_participant)) {
        BCommand command(kTypeRemoteControl, m_participant);
        command.SetParamU8(kParamRemoteControl, grant ? 0 : 1);
        SendThroughSocket(socket, command);
    }
    if (const auto widgets = std::dynamic_pointer_cast<SidePanelWidgetManager>(CWidgetManager::GetInstance()))
        widgets->RefreshSessionWidgets(WidgetTypeSessionList, session);
}

std::shared_ptr<rdshared::CPseudoSocket>
CSessionListPartnerParticipantEntry::FindParticipantSocket(const ParticipantIdentifier& id) const
{
    const auto sessions = MultipleSessionManager::FindInstance();
    return sessions ? sessions->FindSocketByParticipant(id) : nullptr;
}

void CSessionListPartnerParticipantEntry::OpenChat()
{
    if (const auto chat = std::dynamic_pointer_cast<IRDWidgetChatTarget>(FindOrCreateWidget(WidgetTypeChat)))
        chat->SetChatTarget(m_participant);
}

bool CSessionListPartnerParticipantEntry::CanNominate(uint32_t role) const
{
    const auto manager = ManagerOf(LockSession());
    if (!manager)
        return false;
    if (role == kRolePresenter)
        return MayBecomePresenter(*manager, m_participant) && manager->CanMakePresenter(m_me, m_participant);
    if (role == kRoleOrganizer) {
        MeetingAccessControl access(MeetingAccessControl::MeetingDenyAll);
        if (!manager->GetMeetingAccessControl(m_participant, access) ||
            manager->GetParticipantFlag(m_participant, kRoleFlagNoOrganizer))
            return false;
        return manager->IsOrganizer(m_me) && !manager->IsOrganizer(m_participant);
    }
    return false;
}

bool CSessionListPartnerParticipantEntry::CanRename() const
{
    const auto manager = ManagerOf(LockSession());
    return manager && manager->IsOrganizer(m_me);
}

void CSessionListPartnerParticipantEntry::NominateOrganizer()
{
    const auto manager = ManagerOf(LockSession());
    if (!manager)
        return;
    if (!manager->HasCurrentVersion(m_participant)) {
        ShowOldVersionBox(L"IDS_ASSIGN_ORGANIZER_OLD_VERSION");
        return;
    }
    rdhelper::CParticipant participant = manager->GetParticipant(m_participant);
    participant.SetOrganizer(true);
    manager->SetParticipantRole(m_participant, participant.GetRoles());
}

void CSessionListPartnerParticipantEntry::ChangePresenter()
{
    const auto session = LockSession();
    const auto manager = ManagerOf(session);
    if (!session || !manager)
        return;
    if (!manager->HasCurrentVersion(m_participant)) {
        ShowOldVersionBox(L"IDS_PRESENTER_HANDOVER_OLD_VERSION");
        return;
    }
    if (!CheckAndSetAsPresenterNominatedId(m_participant))
        return;
    CheckPresenterAutoStart();
    if (const auto incoming = std::dynamic_pointer_cast<CServerThreadInfo>(session)) {
        RD_LOG(LogLevel::Info, boost::wformat(L"DC: Initiate(presenter) presenter handover to \"%1%\"") % m_participant);
        const auto& socket = session->GetSocket();
        const uint32_t sessionId = socket ? socket->GetSessionID() : session->GetSessionID();
        if (HasOpenWaitBox(sessionId))
            return;
        incoming->AskPartnerForConfirmation(kQuestionPresenter, m_participant, ParticipantIdentifier());
        ShowWaitBox(*this, L"IDS_PRESENTER_HANDOVER", sessionId);
        return;
    }
    const ParticipantIdentifier presenter = manager->GetFirstPresenter();
    const bool noPresenter = presenter == ParticipantIdentifier();
    const auto socket = FindParticipantSocket(noPresenter ? m_participant : presenter);
    if (!socket)
        return;
    WriteParticipantSetting(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, m_participant);
    if (noPresenter) {
        BCommand command(kTypeConfirmationRequest, m_participant);
        command.SetParamU32(kParamQuestion, kQuestionPresenter);
        command.SetParamBuffer(kParamQuestionFrom, m_me.ToBuffer());
        command.SetParamU32(kParamQuestionTimeout, MsgBoxDefaultTimeout());
        SendThroughSocket(socket, command);
        RD_LOG(LogLevel::Info,
               boost::wformat(
                   L"DC: Initiate(participant) participant \"%1%\" to take over presentation while no presenter available") %
                   m_participant);
    } else {
        BCommand command = HandoverCommand(m_participant, presenter);
        SendThroughSocket(socket, command);
        RD_LOG(LogLevel::Info,
               boost::wformat(L"DC: Initiate(participant) presenter handover from participant \"%1%\" to participant \"%2%\"") %
                   presenter % m_participant);
    }
    ShowWaitBox(*this, L"IDS_PRESENTER_HANDOVER", socket->GetSessionID());
}

} // namespace rdgui
