// The incoming session's half of the access-control exchange: this side's record goes to the
// partner once its Info has named it, the partner's questions are answered from this side's own
// record (at once, or by the local user in one box a subject, the partner's input held meanwhile), a
// local grant of remote control lifts the block at the desktop process, and the partner's wish to switch this side's input is logged.
// Only the partner that the network side named in its Info is answered: the commands' own claims
// are never taken for who sent them.
#include "gui/host/CServerThreadInfo.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/RDWidgetType.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/IMessageBox.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/widgets/CRDWidgetSessionList.h"
#include "ui/widgets/SessionListParticipantEntryBase.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdgui {

using rdclientbase::RCAccessControl;
using rdshared::CConnectParam;
using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdshared::IMessageBox;
namespace LogLevel = rdhelper::LogLevel;

namespace serverthreadinfoaccess {

// The subjects a partner may ask this side about.
bool IsAnsweredSubject(uint32_t subject)
{
    switch (subject) {
    case RCAccessControl::FileTransfer:
    case RCAccessControl::RemoteControl:
    case RCAccessControl::DisableRemoteInput:
    case RCAccessControl::ControlRemoteRD:
    case RCAccessControl::AllowVPN:
    case RCAccessControl::AllowPartnerViewDesktop:
    case RCAccessControl::PrintOnRemotePrinter:
    case RCAccessControl::PrintOnMyPrinter:
        return true;
    default:
        return false;
    }
}

bool FieldFits(const BCommand& command, uint8_t id, uint32_t length)
{
    return !command.HasParam(id) || command.GetParam(id).length == length;
}

// How long a box for the local user waits before it answers no: this side's setting, never the
// partner's, which could hold the box open as long as it liked.
uint32_t LocalBoxTimeout()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const int64_t value = settings ? settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout) : 0;
    return value > 0 ? uint32_t(value) : 0;
}

} // namespace serverthreadinfoaccess

using namespace serverthreadinfoaccess;

ParticipantIdentifier CServerThreadInfo::GetPartnerParticipant() const
{
    const uint64_t value = partnerParticipant.load();
    return ParticipantIdentifier::FromClientAndSession(int32_t(uint32_t(value >> 32)), uint32_t(value));
}

bool CServerThreadInfo::IsAccessQuestionOpen(RCAccessControl::WhatAccess subject) const
{
    if (subject < 0 || subject >= 32)
        return false;
    std::lock_guard lock(accessControlLock);
    return (openAccessQuestions & (1u << uint32_t(subject))) != 0;
}

bool CServerThreadInfo::IsRemoteControlGranted() const
{
    std::lock_guard lock(accessControlLock);
    return remoteControlGranted;
}

RCAccessControl::AccessValue CServerThreadInfo::RemoteControlInForceLocked() const
{
    // A partner that has sent no record yet has restricted nothing.
    const bool partnerSaid = partnerAccessControl.getType() != RCAccessControl::Undefined;
    const RCAccessControl::AccessValue value =
        partnerSaid ? std::max(ownAccessControl.getRemoteControl(), partnerAccessControl.getRemoteControl())
                    : ownAccessControl.getRemoteControl();
    // The local user's yes stands in for the confirmation that the record asks for.
    return value == RCAccessControl::AfterConfirmation && remoteControlGranted ? RCAccessControl::Allowed : value;
}

void CServerThreadInfo::RememberPartner(const BCommand& info)
{
    // The first sender that the network side names in full is the partner; a later Info of
    // another participant does not take its place.
    const ParticipantIdentifier sender = info.GetParticipantId();
    if (sender.GetHigh() == 0)
        return;
    uint64_t none = 0;
    partnerParticipant.compare_exchange_strong(none, sender.ToUInt64());
}

void CServerThreadInfo::SendConnectionAccessSettings()
{
    const ParticipantIdentifier partner = GetPartnerParticipant();
    const auto& socket = GetSocket();
    if (!socket || partner == ParticipantIdentifier())
        return;
    const RCAccessControl own = GetOwnAccessControl();
    BCommand command(kTypeAccessControlSettings, partner);
    rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(own, command);
    socket->Send(command, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {},
                 0);
    RD_LOG_LIMITED(*m_log, L"ConnectionAccessSettings", LogLevel::Info,
                   boost::wformat(L"ConnectionAccessSettings: %1%") % RCAccessControl::ToString(own));
}

void CServerThreadInfo::Received_AccessConfirmation(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return;
    const auto subject = command->GetParamU32(kParamQuestionKind);
    if (subject.length != sizeof(uint32_t) || !FieldFits(*command, kParamQuestionAnswer, 1) ||
        !FieldFits(*command, kParamQuestionTimeout, sizeof(uint32_t)) ||
        !FieldFits(*command, kParamQuestionAbout, ParticipantIdentifier::BufferSize)) {
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: confirmation unreadable", LogLevel::Error,
                       L"CServerThreadInfo: RDCmdAskConfirmation with a missing field or one of the wrong length "
                       L"dropped");
        return;
    }
    const ParticipantIdentifier asking = command->GetParticipantId();
    // In a meeting the nominee may be any participant, not only the one this session first heard:
    // its answer counts when it is the one nominated, as the session stamps the sender.
    if (command->HasParam(kParamQuestionAnswer) && subject.value == kQuestionPresenterHandover &&
        PresenterAnswerExpected(asking)) {
        PresenterHandoverAnswered();
        if (command->GetParamBool(kParamQuestionAnswer).value)
            HandPresentationTo(asking);
        return;
    }
    const ParticipantIdentifier partner = GetPartnerParticipant();
    if (partner == ParticipantIdentifier() || asking != partner) {
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: confirmation from another", LogLevel::Warning,
                       boost::wformat(L"CServerThreadInfo: RDCmdAskConfirmation from %1%, not from the partner %2%, "
                                      L"dropped") %
                           asking % partner);
        return;
    }
    if (command->HasParam(kParamQuestionAnswer)) {
        // The answers to this side's own questions (the presenter hand-over) are the meeting's.
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: confirmation answer", LogLevel::Info,
                       boost::wformat(L"CServerThreadInfo: answer to RDCmdAskConfirmation for %1% not handled") %
                           subject.value);
        return;
    }
    if (!IsAnsweredSubject(subject.value)) {
        RD_LOG_LIMITED(*m_log, L"Unexpected RDCmdAskConfirmation", LogLevel::Warning,
                       boost::wformat(L"Unexpected RDCmdAskConfirmation: %1%") % subject.value);
        return;
    }
    const auto what = static_cast<RCAccessControl::WhatAccess>(subject.value);
    const RCAccessControl::AccessValue value = GetOwnAccessControl().getAccess(what);
    RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: confirmation asked", LogLevel::Info,
                   boost::wformat(L"CServerThreadInfo: partner asks for %1%, this side's access is %2%") %
                       RCAccessControl::SubjectText(what) % RCAccessControl::AccessValueLogText(value));
    if (value == RCAccessControl::AfterConfirmation && what == RCAccessControl::AllowPartnerViewDesktop) {
        // The desktop process asks the local user itself before any of the screen leaves, and ends
        // the session on a no: a second box for the same question would only ask twice.
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: view desktop left to the desktop process", LogLevel::Info,
                       L"CServerThreadInfo: the view of the desktop is confirmed by the desktop process");
        AnswerAccessQuestion(what, true, asking, false);
        return;
    }
    if (value == RCAccessControl::AfterConfirmation) {
        AskLocalUserForAccess(what, asking);
        return;
    }
    // Remote control that this side has blocked is not promised to the partner.
    const bool granted =
        value == RCAccessControl::Allowed && (what != RCAccessControl::RemoteControl || !IsRemoteControlBlocked());
    AnswerAccessQuestion(what, granted, asking, false);
}

// The session list asked through this session and noted whom it nominated: the answer is one to
// this side's question only from that participant of this session, as the session stamped it.
bool CServerThreadInfo::PresenterAnswerExpected(const ParticipantIdentifier& answering) const
{
    const auto manager = GetParticipantManager();
    if (!manager)
        return false;
    const ParticipantIdentifier nominated =
        SessionListParticipantEntryBase::ReadParticipantSetting(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter);
    return nominated != ParticipantIdentifier() && nominated == answering && manager->HasParticipant(nominated);
}

// As on the controlling side: the list's box waiting for this session closes, its nomination
// time-out ends and the nomination is forgotten, so that a later hand-over may be asked.
void CServerThreadInfo::PresenterHandoverAnswered()
{
    RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: presenter hand-over answered", LogLevel::Info,
                   L"CServerThreadInfo: the partner answered the presenter hand-over");
    const auto socket = GetSocket();
    const uint32_t id = socket ? socket->GetSessionID() : GetSessionID();
    CMainThreadCall::RunOrPost([id] {
        const auto widgets = CWidgetManager::GetInstance();
        if (const auto list = std::dynamic_pointer_cast<CRDWidgetSessionList>(
                widgets ? widgets->FindWidget(WidgetTypeSessionList, nullptr) : nullptr))
            list->CloseDirectionChangeBoxes(id);
    });
    SessionListParticipantEntryBase::WriteParticipantSetting(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter,
                                                             ParticipantIdentifier());
}

// The nominee's yes answers this side's question, so this side, which presents or organizes the
// meeting, completes the hand-over: the presenter change tells the nominee to turn its session
// around (its confirmation turns this one), and the role moves in the meeting's registry, which
// takes such a change only from the presenter or an organizer. The change goes first, so that the
// nominee still finds this side presenting when it checks who sent it.
void CServerThreadInfo::HandPresentationTo(const ParticipantIdentifier& nominee)
{
    const auto manager = GetParticipantManager();
    const auto socket = GetSocket();
    if (!manager || !socket)
        return;
    const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
    if (nominee == own || !manager->HasParticipant(nominee) ||
        !(manager->IsPresenter(own) || manager->IsOrganizer(own))) {
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: presentation not handed over", LogLevel::Warning,
                       boost::wformat(L"CServerThreadInfo: the presentation is not handed to %1%: this side neither "
                                      L"presents nor organizes, or the nominee is no other participant") %
                           nominee);
        return;
    }
    const uint32_t roles = manager->GetParticipant(nominee).GetRoles() | CParticipant::RolePresenter;
    BCommand change(kTypePresenterChange, BCommand::ClassMeeting);
    change.SetParamU32(kParamPresenterChangeRoles, roles);
    change.SetParamBool(kParamPresenterGranted, true);
    change.SetParamBuffer(kParamPresenterChangeSender, own.ToBuffer());
    change.SetParamBuffer(kParamPresenterChangeTarget, nominee.ToBuffer());
    change.SetParamU32(kParamMeetingError, 0);
    RD_LOG_LIMITED(*m_log, L"DC: presentation handed over", LogLevel::Info,
                   boost::wformat(L"DC: presenter handover to \"%1%\" accepted, the presenter change goes to it") %
                       nominee);
    socket->Send(change, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {},
                 0);
    manager->SetParticipantRole(nominee, roles);
    manager->SetParticipantRole(own, manager->GetMyParticipant().GetRoles() & ~uint32_t(CParticipant::RolePresenter));
}

void CServerThreadInfo::Received_SwitchSidesRequest(const std::shared_ptr<BCommand>& command)
{
    const ParticipantIdentifier asking = command->GetParticipantId();
    const ParticipantIdentifier partner = GetPartnerParticipant();
    const auto& params = GetConnectParam();
    const bool request = command->GetParamU32(kParamSwitchSidesValue).value == 1 &&
                         command->GetParamBool(kParamSwitchSidesRequest).value;
    // Only the partner that logged in, of a remote-control session, turns it around; an answer
    // here asked for nothing.
    if (partner == ParticipantIdentifier() || asking != partner || !request || !params ||
        params->GetConnectionMode() != rdshared::CConnectParam::ModeRemoteControl) {
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: switch of sides dropped", LogLevel::Warning,
                       boost::wformat(L"CServerThreadInfo: a switch of sides from %1% (partner %2%, request %3%, "
                                      L"mode %4%) dropped") %
                           asking % partner % request % (params ? params->GetConnectionMode() : 0));
        return;
    }
    const RCAccessControl::AccessValue value = GetOwnAccessControl().getSwitchSides();
    RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: switch of sides asked", LogLevel::Info,
                   boost::wformat(L"CServerThreadInfo: the partner asks to switch sides, this side's access is %1%") %
                       RCAccessControl::AccessValueLogText(value));
    if (value == RCAccessControl::AfterConfirmation)
        AskLocalUserForAccess(RCAccessControl::ChangeSides, asking);
    else
        AnswerAccessQuestion(RCAccessControl::ChangeSides, value == RCAccessControl::Allowed, asking, false);
}

void CServerThreadInfo::AnswerSwitchSides(bool granted, const ParticipantIdentifier& asking)
{
    const std::shared_ptr<rdshared::CPseudoSocket> socket = GetSocket();
    if (!socket)
        return;
    // A consent names no request of this side: this side is the one that comes to control.
    BCommand answer(kTypeSwitchSides, asking);
    answer.SetParamU32(kParamSwitchSidesValue, granted ? 1 : 0);
    if (!granted)
        answer.SetParamU8(kParamSwitchSidesRequest, 1);
    socket->Send(answer, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {},
                 0);
}

void CServerThreadInfo::AskLocalUserForAccess(RCAccessControl::WhatAccess subject, const ParticipantIdentifier& asking)
{
    const uint32_t bit = 1u << uint32_t(subject);
    bool refusedOften = false;
    {
        // Tested and marked in one step: a repeated question while the box is open shows no
        // second one, so the partner holds at most one box a subject.
        std::lock_guard lock(accessControlLock);
        if (openAccessQuestions & bit) {
            RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: repeated confirmation", LogLevel::Info,
                           L"CServerThreadInfo: a further RDCmdAskConfirmation while its box is open is not shown");
            return;
        }
        refusedOften = localDenials[std::size_t(subject)].RefusedOften();
        if (!refusedOften)
            openAccessQuestions |= bit;
    }
    if (refusedOften) {
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: confirmation refused often", LogLevel::Info,
                       boost::wformat(L"CServerThreadInfo: %1% was refused %2% times within %3% seconds, answered no "
                                      L"without asking") %
                           RCAccessControl::SubjectText(subject) % QuestionRefusals::kMaxRefusals %
                           (QuestionRefusals::kWindowMilliseconds / 1000));
        AnswerAccessQuestion(subject, false, asking, false);
        return;
    }
    const auto self = std::static_pointer_cast<CServerThreadInfo>(LockSelf());
    const auto clear = [this, bit] {
        std::lock_guard lock(accessControlLock);
        openAccessQuestions &= ~bit;
    };
    CMessageBoxImpl impl(rdshared::TextKey(L"IDS_ACCESS_CONFIRMFOR"),
                         rdshared::TextKey(L"IDS_ACCESS_ASKCONFIRMATION_INCOMING"), {0, 0, 0, 0});
    const std::shared_ptr<IMessageBox> box = impl.GetBox();
    if (!self || !box) {
        // Nobody can be asked: the question is answered no rather than left open.
        clear();
        AnswerAccessQuestion(subject, false, asking, true);
        return;
    }
    box->SetTitle(GetLocalizedWString(L"IDS_ACCESS_CONFIRMFOR") + RCAccessControl::SubjectText(subject));
    box->SetReplacements({RCAccessControl::SubjectText(subject)});
    box->SetDefaultButton(rdshared::TextKey(L"IDS_ALLOW"), {});
    box->SetAlternateButton(rdshared::TextKey(L"IDS_DENY"), {});
    // The partner's question: it waits, and no key that was meant for another window answers it.
    box->SetFocusButton(IMessageBox::NoButton);
    box->SetCancelButton(IMessageBox::AlternateButton);
    if (const uint32_t timeout = LocalBoxTimeout())
        box->SetTimer(timeout, IMessageBox::AlternateButton);
    AddMessageBox(box);
    // The partner's input is held before the box shows, until the answer gives it back.
    RequestRemoteControlChange(IsRemoteControlBlocked(), static_cast<int>(GetSessionID()));
    // The box is in the session's list: it holds the session only weakly, or neither would go.
    const std::weak_ptr<CServerThreadInfo> weakSelf = self;
    const std::weak_ptr<IMessageBox> weakBox = box;
    box->Show([weakSelf, weakBox, subject, bit, asking](IMessageBox::MessageBoxButton button, bool) {
        const auto session = weakSelf.lock();
        if (!session)
            return;
        const bool granted = button == IMessageBox::DefaultButton;
        {
            std::lock_guard lock(session->accessControlLock);
            session->openAccessQuestions &= ~bit;
            if (!granted)
                session->localDenials[std::size_t(subject)].NoteRefusal();
        }
        if (const auto closed = weakBox.lock())
            session->RemoveMessageBox(closed);
        session->AnswerAccessQuestion(subject, granted, asking, true);
    });
}

void CServerThreadInfo::AnswerAccessQuestion(RCAccessControl::WhatAccess subject, bool granted,
                                             const ParticipantIdentifier& asking, bool byLocalUser)
{
    RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: confirmation answered", LogLevel::Info,
                   boost::wformat(L"CServerThreadInfo: the partner's request for %1% was %2%") %
                       RCAccessControl::SubjectText(subject) % (granted ? L"granted" : L"denied"));
    if (subject == RCAccessControl::RemoteControl && byLocalUser) {
        {
            std::lock_guard lock(accessControlLock);
            remoteControlGranted = granted;
        }
        // The rights in force follow the answer, so that the partner's next record does not block
        // again what the local user allowed.
        if (const auto& params = GetConnectParam(); params && granted &&
                                                    params->AccessControl.getRemoteControl() ==
                                                        RCAccessControl::AfterConfirmation) {
            RCAccessControl inForce = params->AccessControl;
            inForce.setType(RCAccessControl::Custom);
            inForce.setRemoteControl(RCAccessControl::Allowed);
            params->AccessControl = inForce;
        }
        // Lifted before the partner hears yes, so that its first input finds the desktop process
        // injecting; a no blocks there.
        RequestRemoteControlChange(!granted, static_cast<int>(GetSessionID()));
    } else if (byLocalUser) {
        // The hold of the partner's input while the box was open ends as the rights in force say.
        RequestRemoteControlChange(IsRemoteControlBlocked(), static_cast<int>(GetSessionID()));
    }
    // The local user's answer about file transfer is the confirmation that the classic file
    // transfer's session waits for: handed over here, on the session-control path it accepts.
    if (subject == RCAccessControl::FileTransfer && byLocalUser)
        if (const auto manager = GetDataTransceiverManager()) {
            const auto confirmation = std::make_shared<BCommand>(kTypeTransceiverControl, BCommand::ClassSessionControl);
            confirmation->SetParamBool(kParamControlValue, granted);
            if (asking != ParticipantIdentifier())
                confirmation->SetParticipantId(asking);
            manager->ReceiveControlCommand(confirmation, 0);
        }
    if (subject == RCAccessControl::ChangeSides)
        AnswerSwitchSides(granted, asking);
    else
        SendAnswer(subject, granted, asking);
}

void CServerThreadInfo::ReportRemoteControlState(bool off)
{
    const ParticipantIdentifier partner = GetPartnerParticipant();
    const auto& socket = GetSocket();
    if (!socket || partner == ParticipantIdentifier())
        return;
    BCommand state(kTypeRemoteControlStateNotice, partner);
    state.SetParamBool(kParamRemoteControlOff, off);
    socket->Send(state, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

void CServerThreadInfo::Received_DisableServerInput(const BCommand& command)
{
    const auto permission = command.GetParamU32(kParamDisablePermission);
    if (permission.length != sizeof(uint32_t) || permission.value > 2) {
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: DisableServerInput unreadable", LogLevel::Error,
                       L"CServerThreadInfo: DisableServerInput without a readable permission dropped");
        return;
    }
    // This display's own keyboard and mouse cannot be switched off from here: the wish is noted.
    RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: DisableServerInput", LogLevel::Info,
                   boost::wformat(L"CServerThreadInfo: the partner asks to switch this side's input to %1%, which is "
                                  L"not possible on this display") %
                       permission.value);
}

} // namespace rdgui
