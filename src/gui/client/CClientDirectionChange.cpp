// The change of direction of a controlling session and the presenter hand-over of a meeting: the
// checks of the user's request, the type-9 request and its answer, the partner's own request (taken
// up only with the rights or the user's consent), the presenter-switch answer, and the widgets
// re-attached once the incoming side has taken the session over.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/client/ClientControlPanel.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidget.h"
#include "gui/remote/IRDWidgetView.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/IMessageBox.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "data/DataTransceiverManagerGUI.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <boost/format.hpp>

#include <sstream>

namespace rdgui {

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
using rdshared::IMessageBox;
namespace LogLevel = rdhelper::LogLevel;

namespace clientdirectionchange {

// The role bit cleared for a new presenter besides setting its presenter bit.
constexpr uint32_t kRoleClearedForPresenter = CParticipant::RoleOrganizer;
constexpr uint32_t kKnownRoles =
    CParticipant::RolePresenter | CParticipant::RoleSpectator | CParticipant::RoleOrganizer;
const ParticipantIdentifier kAllParticipants{0xFFFFFFFFu, -1};

// The roles a partner's switch gives this side: roles that exist, and organizer only when this
// side already was one.
uint32_t OwnRolesAfterSwitch(uint32_t offered, uint32_t current)
{
    uint32_t roles = offered & kKnownRoles;
    if ((current & CParticipant::RoleOrganizer) == 0)
        roles &= ~uint32_t(CParticipant::RoleOrganizer);
    return roles;
}

ParticipantIdentifier FromValue(uint64_t value)
{
    return {uint32_t(value & 0xFFFFFFFFu), int32_t(uint32_t(value >> 32))};
}

std::wstring Text(const ParticipantIdentifier& participant)
{
    std::wostringstream text;
    text << participant;
    return text.str();
}

} // namespace clientdirectionchange

using namespace clientdirectionchange;

bool CClient::StartDirectionChange(bool ask, uint64_t participant)
{
    if (ask && !CanChangeDirection())
        return false;
    RD_LOG(LogLevel::Info, L"DC: Client: starting direction change");
    BCommand command(kTypeDirectionChange, FromValue(participant));
    if (!m_pendingDirectionChange.load()) {
        command.SetParamU32(kParamDirectionConsent, 1);
        command.SetParamU8(kParamDirectionMarker, 1);
    }
    SetAllParticipantsTransferRight(false);
    m_pendingDirectionChange = true;
    if (const auto socket = GetSocket()) {
        socket->Send(command, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
        // Nothing further is read until the partner's answer is in.
        socket->SetEnabled(false);
    }
    return true;
}

bool CClient::CanChangeDirection()
{
    if (IsFileTransferWindowShown())
        return ShowDirectionChangeRefusal(L"IDS_RONDELMARK_TITLE", L"IDS_FILETRANSFERISRUNNING");
    const auto transceiver = GetDataTransceiverManager();
    const auto manager = GetParticipantManager();
    const ParticipantIdentifier presenter = manager ? manager->GetPresenterIdentifier() : ParticipantIdentifier();
    if (transceiver && presenter != ParticipantIdentifier() && transceiver->HasActiveTransfers(kTransferKindClipboard, 0))
        return ShowDirectionChangeRefusal(L"IDS_RONDELMARK_TITLE", L"IDS_CLIPBOARD_TRANSFER_RUNNING_SWITCH_SIDE");
    const auto& params = GetConnectParam();
    if (params && params->IsLegacyPartner() && params->OriginMarker != kOriginDirectionChange)
        return ShowDirectionChangeRefusal(L"IDS_PARTNER_HAS_OLD_VERSION_CAPTION",
                                          L"IDS_REMOTESUPPORT_PARTNER_OLD_VERSION_CHANGEDIR");
    return true;
}

bool CClient::ShowDirectionChangeRefusal(const wchar_t* titleKey, const wchar_t* textKey)
{
    CMessageBoxImpl box(rdshared::TextKey(titleKey), rdshared::TextKey(textKey), {1, 0, 0, 0});
    if (box.HasBox()) {
        box.GetBox()->SetIcon(kWarningIcon);
        box.ShowModal();
    }
    return false;
}

bool CClient::Received_DirectionChange(const std::shared_ptr<BCommand>& command)
{
    const auto consent = command->GetParamU32(kParamDirectionConsent);
    const bool consenting = consent.length != 0 && consent.value == 1;
    if (m_pendingDirectionChange.load()) {
        if (!consenting) {
            const auto reason = command->GetParamU32(kParamDirectionRefusalReason);
            RD_LOG_LIMITED(*m_logLimiter, L"DC: direction change refused", LogLevel::Info,
                           boost::wformat(L"DC: Client: the partner refused the direction change (reason %1%)") %
                               (reason.length != 0 ? reason.value : 0));
            if (reason.length != 0 && reason.value == kRefusalMeetingRestriction)
                ShowPresenterRestrictionBox();
            if (const auto socket = GetSocket())
                socket->SetEnabled(true);
            m_pendingDirectionChange = false;
            return false;
        }
        // Recorded only for a change that goes ahead: a refusal turns nothing around.
        MarkHistoryDirectionChange(true);
    } else {
        const ParticipantIdentifier asking = command->GetParticipantId();
        if (!consenting || asking == ParticipantIdentifier()) {
            RD_LOG_LIMITED(*m_logLimiter, L"DC: unreadable direction change", LogLevel::Warning,
                           L"DC: Client: a direction change that is neither an answer nor a request is ignored");
            return false;
        }
        RD_LOG_LIMITED(*m_logLimiter, L"Client: received direction change request", LogLevel::Info,
                       L"Client: received direction change request");
        // The partner would view this computer: only with the rights or the user's yes.
        // The effective record is the partner's word until its first record is in: this side's own
        // rule is asked as well.
        const bool allowed = GetAccessControl().getSwitchSides() == RCAccessControl::Allowed &&
                             OwnChangeSides() == RCAccessControl::Allowed;
        if (!allowed && !TakeDirectionChangeConsent(asking)) {
            RD_LOG_LIMITED(*m_logLimiter, L"DC: direction change request refused", LogLevel::Warning,
                           L"DC: Client: the partner's direction change request is refused: not allowed and not "
                           L"confirmed");
            RefuseDirectionChange(asking);
            return false;
        }
        MarkHistoryDirectionChange(false);
        if (!StartDirectionChange(false, asking.ToUInt64()))
            return false;
    }
    MakeOwnParticipantPresenter();
    return true;
}

bool CClient::TakeDirectionChangeConsent(const ParticipantIdentifier& asking)
{
    // Another participant's request leaves the yes to the one it was given to.
    uint64_t expected = asking.ToUInt64();
    return expected != 0 && m_directionChangeConsent.compare_exchange_strong(expected, 0);
}

void CClient::RefuseDirectionChange(const ParticipantIdentifier& participant)
{
    BCommand refusal(kTypeDirectionChange, participant);
    refusal.SetParamU32(kParamDirectionConsent, 0);
    refusal.SetParamU8(kParamDirectionMarker, 1);
    SendCommand(refusal);
}

void CClient::ShowPresenterRestrictionBox()
{
    CMessageBoxImpl box(rdshared::TextKey(L"IDS_PRESENTER_HANDOVER_CONFIRM"),
                        rdshared::TextKey(L"IDS_PRESENTER_HANDOVER_PARTNER_RESTRICTION_MEETING"), {1, 0, 0, 0});
    if (!box.HasBox())
        return;
    AddMessageBox(box.GetBox());
    box.Show({});
}

void CClient::MarkHistoryDirectionChange(bool startedHere)
{
    const auto& params = GetConnectParam();
    if (!params)
        return;
    if (const auto history = CConnectionHistoryManager::GetInstance())
        history->OnDirectionChange(params->PartnerID, startedHere);
}

void CClient::MakeOwnParticipantPresenter()
{
    const auto manager = GetParticipantManager();
    if (!manager)
        return;
    const CParticipant own = manager->GetMyParticipant();
    const uint32_t roles = (own.GetRoles() | CParticipant::RolePresenter) & ~kRoleClearedForPresenter;
    manager->SetParticipantRole(manager->GetMyParticipantIdentifier(), roles);
}

void CClient::WriteSessionState(bool presenter)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return;
    settings->SetValue(rdshared::UserSettingsKeys::Current_Session_State,
                       presenter ? kSessionStatePresenter : kSessionStateNotPresenter, false, rdhelper::ChangedByLogic);
    settings->SetValue(rdshared::UserSettingsKeys::SessionStateChangedOnPresenterChange, true, false,
                       rdhelper::ChangedByLogic);
}

bool CClient::SendSwitchPresenterAnswer(const std::shared_ptr<BCommand>& command)
{
    const ParticipantIdentifier destination =
        ParticipantIdentifier::FromBuffer(command->GetParam(kParamPresenterDestination));
    const ParticipantIdentifier confirming = ParticipantIdentifier::FromBuffer(command->GetParam(kParamPresenterConfirming));
    const auto manager = GetParticipantManager();
    if (!manager)
        return false;
    const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
    const bool valid = destination != ParticipantIdentifier() && destination != kAllParticipants;
    // A yes of this side grants one switch; a switch naming this side is taken only below. The
    // meeting stamps the sender as the destination: only the presenter or an organizer moves the
    // role, and another participant's switch does not use up the grant.
    const bool fromAnother = valid && destination != own && confirming != destination;
    if (fromAnother && !manager->IsPresenter(destination) && !manager->IsOrganizer(destination)) {
        RD_LOG_LIMITED(*m_logLimiter, L"CClient::SendSwitchPresenterAnswer(): switch from a participant refused",
                       LogLevel::Warning,
                       L"CClient::SendSwitchPresenterAnswer(): switch refused: its sender " + Text(destination) +
                           L" neither presents nor organizes the meeting");
        return false;
    }
    if (fromAnother && TakePresenterHandoverGranted()) {
        const CParticipant target = manager->GetParticipant(destination);
        const uint32_t flags = target.GetRoles() & ~uint32_t(CParticipant::RolePresenter);
        BCommand answer(kTypePresenterSwitchAnswer, BCommand::ClassMeeting);
        answer.SetParamU8(kParamSwitchAnswerMarker, 1);
        answer.SetParamBuffer(kParamSwitchAnswerDestination, destination.ToBuffer());
        answer.SetParamU32(kParamSwitchAnswerFlags, flags);
        answer.SetParamU32(kParamSwitchAnswerError, 0);
        const auto socket = GetSocket();
        if (socket)
            socket->Send(answer, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
        if (const auto ownFlags = command->GetParamU32(kParamPresenterFlags); ownFlags.length != 0)
            manager->SetParticipantRole(own,
                                        OwnRolesAfterSwitch(ownFlags.value, manager->GetMyParticipant().GetRoles()));
        WriteSessionState(m_presenter.load());
        manager->SetParticipantRole(destination, flags);
        if (socket)
            socket->SetEnabled(false);
        return true;
    }
    // A switch naming this side makes it present only when it asked to, or its user took the role
    // over, and the meeting really made it presenter: else the session would turn around and show
    // this computer to the meeting unasked.
    if (destination != ParticipantIdentifier() && destination == own) {
        if (CParticipant::RoleIndex(manager->GetMyParticipant().GetRoles()) != 1 ||
            !(IsAccessPending(RCAccessControl::AllowPresenterHandover) || TakePresenterHandoverGranted())) {
            RD_LOG_LIMITED(*m_logLimiter, L"CClient::SendSwitchPresenterAnswer(): switch to this side refused",
                           LogLevel::Warning,
                           L"CClient::SendSwitchPresenterAnswer(): switch to this side refused: not asked for or "
                           L"this side is no presenter");
            return false;
        }
        m_presenter = true;
        WriteSessionState(true);
        return true;
    }
    RD_LOG_LIMITED(*m_logLimiter, L"CClient::SendSwitchPresenterAnswer(): destination invalid or not confirmed",
                   LogLevel::Error,
                   L"CClient::SendSwitchPresenterAnswer(): destination invalid or not confirmed: " + Text(destination));
    return false;
}

void CClient::HandlePresenterChange(const std::shared_ptr<BCommand>& command)
{
    CServerClientBaseGUI::HandlePresenterChange(command);
    if (!command)
        return;
    // Only a meeting has presenters to switch; another session takes no such command.
    if (GetConnectionMode() != CConnectParam::ModeMeeting) {
        RD_LOG_LIMITED(*m_logLimiter, L"CClient: presenter change outside a meeting", LogLevel::Warning,
                       boost::wformat(L"CClient: session %1% presenter change ignored outside a meeting (mode %2%)") %
                           GetSessionID() % GetConnectionMode());
        return;
    }
    // The meeting's commands come on the IPC thread; an invalid one does not take back a change
    // that the client thread is already ending for.
    if (SendSwitchPresenterAnswer(command))
        m_directionChanged = true;
}

void CClient::RestoreServerWidgets(const std::vector<std::shared_ptr<IRDWidget>>& widgets)
{
    if (!GetControl().lock())
        SetControl(ClientControlPanel::Create(shared_from_this()));
    const auto manager = CWidgetManager::GetInstance();
    for (const auto& widget : widgets) {
        if (!widget)
            continue;
        if (const auto view = widget->GetView())
            view->ShowSession();
        if (widget->IsAttached())
            continue;
        const auto first = widget->GetFirstSession();
        if (!widget->CanReattach() || !first) {
            RD_LOG(LogLevel::Error,
                   L"Widget has invalid SCB Pointers. Not all widgets could be restored in RestoreServerWidgets().");
            return;
        }
        if (manager)
            manager->MoveWidget(widget, shared_from_this(), first);
    }
}

} // namespace rdgui
