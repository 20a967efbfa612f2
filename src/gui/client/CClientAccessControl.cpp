// The access control of a controlling session: the own, the partner's and the effective record,
// the confirmation requests to the partner and its answers, the partner's own requests, and the
// switch of the partner's local input. The client thread (the partner's commands) and the main
// thread (toolbar, box answers) both change this state: it is kept under m_accessLock and only
// copies leave it; signals, boxes and commands run outside the lock.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/client/ClientRemoteState.h"
#include "gui/client/PartnerText.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/widgets/RDWidgetType.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/IMessageBox.h"
#include "session/RCAccessControlSettings.h"
#include "settings/CConnectionSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/kit/ShowOkMessageBox.h"
#include "ui/widgets/CRDWidgetSessionList.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdgui {

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using rdshared::IMessageBox;
namespace LogLevel = rdhelper::LogLevel;

namespace clientaccesscontrol {

// The partner-input toggle of a partner that reports its input back on (shared by all sessions).
std::atomic<bool> g_partnerInputToggle{false};

std::shared_ptr<rdshared::UserSettings> Settings() { return rdshared::UserSettingsInstance.Get(); }

uint32_t MsgBoxDefaultTimeout()
{
    const auto settings = Settings();
    const int64_t value = settings ? settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout) : 0;
    return value > 0 ? uint32_t(value) : 0;
}

// A parameter that is present must have the length of its kind: anything else makes the command
// unreadable, and it is dropped as a whole.
bool FieldFits(const BCommand& command, uint8_t id, uint32_t length)
{
    return !command.HasParam(id) || command.GetParam(id).length == length;
}

RCAccessControl::AccessValue Larger(RCAccessControl::AccessValue a, RCAccessControl::AccessValue b)
{
    return std::max(a, b);
}

bool IsAccessValue(int32_t value) { return value >= RCAccessControl::Allowed && value <= RCAccessControl::Denied; }

} // namespace clientaccesscontrol

using namespace clientaccesscontrol;

int CClient::PendingIndex(WhatAccess subject)
{
    const auto found = std::find(kPendingSubjects.begin(), kPendingSubjects.end(), subject);
    return found == kPendingSubjects.end() ? -1 : int(found - kPendingSubjects.begin());
}

void CClient::SetAccessPending(WhatAccess subject, bool pending)
{
    const int index = PendingIndex(subject);
    if (index < 0)
        return;
    std::lock_guard lock(m_accessLock);
    m_accessPending[std::size_t(index)] = pending;
}

bool CClient::TakeAccessPending(WhatAccess subject)
{
    const int index = PendingIndex(subject);
    if (index < 0)
        return false;
    std::lock_guard lock(m_accessLock);
    return std::exchange(m_accessPending[std::size_t(index)], false);
}

bool CClient::IsAccessPending(WhatAccess subject) const
{
    const int index = PendingIndex(subject);
    if (index < 0)
        return false;
    std::lock_guard lock(m_accessLock);
    return m_accessPending[std::size_t(index)];
}

bool CClient::IsPartnerInputPermissionSent() const
{
    std::lock_guard lock(m_accessLock);
    return m_permissionSent;
}

bool CClient::IsViewDesktopConfirmationShown() const
{
    std::lock_guard lock(m_accessLock);
    return m_viewDesktopConfirmationShown;
}

RCAccessControl CClient::GetOwnAccessControl() const
{
    std::lock_guard lock(m_accessLock);
    return m_accessControl;
}

RCAccessControl CClient::GetPartnerAccessControl() const
{
    std::lock_guard lock(m_accessLock);
    return m_partnerAccessControl;
}

void CClient::EmitAccessControl(const RCAccessControl& effective) { m_accessControlChanged(effective); }

bool CClient::AllowInEffectiveRecord(RCAccessControl::AccessValue (RCAccessControl::*getter)() const,
                                     void (RCAccessControl::*setter)(RCAccessControl::AccessValue))
{
    RCAccessControl effective(RCAccessControl::Custom);
    {
        std::lock_guard lock(m_accessLock);
        // The partner's yes stands in for a confirmation, never for this side's own denial.
        if ((m_accessControl.*getter)() == RCAccessControl::Denied)
            return false;
        // Only a custom record takes a single subject.
        m_effectiveAccessControl.setType(RCAccessControl::Custom);
        (m_effectiveAccessControl.*setter)(RCAccessControl::Allowed);
        effective = m_effectiveAccessControl;
    }
    EmitAccessControl(effective);
    return true;
}

void CClient::ApplyInputAllowed(bool allowed)
{
    m_inputAllowed = allowed;
    SetAllParticipantsTransferRight(allowed);
}

bool CClient::ReadPartnerAccessControl(const BCommand& command)
{
    // Every field the command carries must read, and every subject must be one of the three
    // values: a partner's record never holds a value that the rules would take for "allowed".
    for (uint8_t id = 0; id <= 11; ++id)
        if (!FieldFits(command, id, sizeof(uint32_t))) {
            RD_LOG_LIMITED(*m_logLimiter, L"CClient: access-control settings unreadable", LogLevel::Error,
                           boost::wformat(L"CClient: partner's access-control settings dropped, parameter %1% has "
                                          L"the wrong length") %
                               uint32_t(id));
            return false;
        }
    const auto type = command.GetParamInt32(0);
    if (type.length != 0 && type.value == RCAccessControl::Custom)
        for (uint8_t id = 1; id <= 11; ++id)
            if (const auto value = command.GetParamInt32(id); value.length != 0 && !IsAccessValue(value.value)) {
                RD_LOG_LIMITED(*m_logLimiter, L"CClient: access-control settings unreadable", LogLevel::Error,
                               boost::wformat(L"CClient: partner's access-control settings dropped, parameter %1% "
                                              L"holds %2%") %
                                   uint32_t(id) % value.value);
                return false;
            }
    std::lock_guard lock(m_accessLock);
    RCAccessControl read = m_partnerAccessControl;
    if (rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand(read, command) ==
        RCAccessControl::Undefined)
        return true;
    m_partnerAccessControl = read;
    return true;
}

void CClient::ReceivedAccessControlSettings(const std::shared_ptr<BCommand>& command)
{
    if (!ReadPartnerAccessControl(*command))
        return;
    UpdateAccessControl();
    SendConnectionAccessSettings();
    UpdateClientTabs();
    RequestViewDesktopAtStart();
    SwitchInputAtStart();
    if (GetConnectionMode() != CConnectParam::ModeFileTransfer)
        return;
    {
        // The partner sends its record as often as it likes; the session's file transfer opens
        // once.
        std::lock_guard lock(m_accessLock);
        if (std::exchange(m_fileTransferOpened, true))
            return;
    }
    RunOpenFileTransferOnMainThread();
}

void CClient::RunOpenFileTransferOnMainThread()
{
    CMainThreadCall::RunAndWait([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->OpenFileTransfer();
    });
}

RCAccessControl::AccessValue CClient::OwnChangeSides()
{
    const RCAccessControl incoming = rdshared::RCAccessControlSettings::Load(rdshared::RCAccessControlSettings::Server);
    const auto settings = Settings();
    if (settings && settings->GetBool(rdclientbase::ClientSettingsKeys::kSecurity_AcceptIncoming) &&
        incoming.getAllowPartnerViewDesktop() != RCAccessControl::Denied &&
        incoming.getSwitchSides() != RCAccessControl::Denied)
        // The partner of this side's session never logged in here: turning the session around
        // shows this screen only after the user's yes, whatever incoming partners are allowed.
        return Larger(Larger(incoming.getAllowPartnerViewDesktop(), incoming.getSwitchSides()),
                      RCAccessControl::AfterConfirmation);
    return RCAccessControl::Denied;
}

void CClient::UpdateAccessControl()
{
    const RCAccessControl::AccessValue changeSides = OwnChangeSides();
    const bool supported = m_remoteState->remoteAccessControlSupported.Get();
    const bool supported2 = m_remoteState->remoteAccessControl2Supported.Get();
    const auto& params = GetConnectParam();
    const bool fromDirectionChange = GetConnectionMode() == CConnectParam::ModeRemoteControl && params &&
                                     params->OriginMarker == kOriginDirectionChange;
    RCAccessControl effective(RCAccessControl::Custom);
    {
        std::lock_guard lock(m_accessLock);
        m_accessControl.setType(RCAccessControl::Custom);
        m_accessControl.setSwitchSides(changeSides);
        if (!supported) {
            m_effectiveAccessControl = m_accessControl;
        } else {
            effective = RCAccessControl::MostRestrictive(m_accessControl, m_partnerAccessControl);
            if (!supported2)
                effective.setAllowPartnerViewDesktop(m_accessControl.getAllowPartnerViewDesktop());
            // A session turned around keeps the user's rights: a denied change of sides is asked
            // for at most, and viewing this desktop is never allowed beyond what the user set.
            if (fromDirectionChange && effective.getSwitchSides() == RCAccessControl::Denied)
                effective.setSwitchSides(RCAccessControl::AfterConfirmation);
            m_effectiveAccessControl = effective;
        }
        effective = m_effectiveAccessControl;
    }
    if (!supported) {
        RD_LOG_LIMITED(*m_logLimiter, L"The partner does not support AccessControl.", LogLevel::Info,
                       L"The partner does not support AccessControl.");
        EmitAccessControl(effective);
        return;
    }
    if (!supported2)
        RD_LOG_LIMITED(*m_logLimiter, L"The partner does not support AccessControl2.", LogLevel::Info,
                       L"The partner does not support AccessControl2.");
    EmitAccessControl(effective);
    ApplyInputAllowed(effective.getRemoteControl() == RCAccessControl::Allowed);
}

void CClient::SendConnectionAccessSettings()
{
    const RCAccessControl record = GetAccessControl();
    BCommand command = PartnerCommand(rdclientbase::RDCommandAccessControlHelper::RDCmdSendAccessControl);
    rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(record, command);
    SendToPartner(command);
    RD_LOG_LIMITED(*m_logLimiter, L"ConnectionAccessSettings", LogLevel::Info,
                   boost::wformat(L"ConnectionAccessSettings: %1%") % RCAccessControl::ToString(record));
}

bool CClient::RequestAccess(WhatAccess subject)
{
    if (GetConnectionMode() == CConnectParam::ModeRemoteSupport)
        return false;
    {
        // Tested and marked in one step: two requests from two threads send one question.
        std::lock_guard lock(m_accessLock);
        if (const int index = PendingIndex(subject); index >= 0) {
            if (m_accessPending[std::size_t(index)])
                return false;
            m_accessPending[std::size_t(index)] = true;
        } else if (subject == RCAccessControl::PrintOnRemotePrinter) {
            if (std::exchange(m_printOnRemotePrinterAsked, true))
                return false;
        } else if (subject == RCAccessControl::PrintOnMyPrinter) {
            if (std::exchange(m_printOnMyPrinterAsked, true))
                return false;
        }
    }
    BCommand ask = PartnerCommand(kTypeAccessConfirmation);
    ask.SetParamU32(kParamAskSubject, uint32_t(subject));
    ask.SetParamU32(kParamAskTimeout, MsgBoxDefaultTimeout());
    return SendToPartner(ask);
}

bool CClient::RequestRemoteControl()
{
    RD_LOG(LogLevel::Info, L"Try to get RemoteControlAccess...");
    // No yes of the partner lifts the own denial: there is nothing to ask then.
    if (GetOwnAccessControl().getRemoteControl() == RCAccessControl::Denied) {
        RD_LOG_LIMITED(*m_logLimiter, L"RemoteControlAccess: denied by the own record", LogLevel::Info,
                       L"RemoteControlAccess: not asked, the own access control denies it");
        return false;
    }
    RequestAccess(RCAccessControl::RemoteControl);
    SetAccessPending(RCAccessControl::RemoteControl, true);
    return false;
}

bool CClient::Received_AccessConfirmation(const std::shared_ptr<BCommand>& command)
{
    if (!command || GetConnectionMode() == CConnectParam::ModeRemoteSupport)
        return false;
    const auto subject = command->GetParamU32(kParamAskSubject);
    if (subject.length == 0)
        return false;
    if (!FieldFits(*command, kParamAskAnswer, 1) || !FieldFits(*command, kParamAskReason, sizeof(uint32_t)) ||
        !FieldFits(*command, kParamAskTimeout, sizeof(uint32_t)) ||
        !FieldFits(*command, kParamAskCandidate, ParticipantIdentifier::BufferSize)) {
        RD_LOG_LIMITED(*m_logLimiter, L"CClient: confirmation unreadable", LogLevel::Error,
                       L"CClient: RDCmdAskConfirmation with a field of the wrong length dropped");
        return false;
    }
    const auto what = static_cast<WhatAccess>(subject.value);
    if (command->HasParam(kParamAskAnswer)) {
        // The questions go to the partner alone: an answer stamped by anyone else answers none.
        const ParticipantIdentifier sender = command->GetParticipantId();
        const ParticipantIdentifier partner = GetPartnerParticipantId();
        if (partner == ParticipantIdentifier() || sender != partner) {
            RD_LOG_LIMITED(*m_logLimiter, L"CClient: confirmation answer from another", LogLevel::Warning,
                           boost::wformat(L"CClient: answer to RDCmdAskConfirmation from %1%, not from the partner "
                                          L"%2%, dropped") %
                               sender % partner);
            return false;
        }
    }
    if (command->HasParam(kParamAskAnswer))
        HandleAccessAnswer(*command, what, command->GetParamBool(kParamAskAnswer).value);
    else
        HandleAccessRequest(*command, what);
    return true;
}

void CClient::CloseNewestMessageBox() { CloseNewestShownMessageBox(); }

void CClient::HandleAccessAnswer(const BCommand& command, WhatAccess subject, bool yes)
{
    const uint32_t mode = GetConnectionMode();
    const auto unexpected = [this](const wchar_t* text) {
        RD_LOG_LIMITED(*m_logLimiter, text, LogLevel::Info, text);
    };
    if (!yes && command.GetParamU32(kParamAskReason).value == kReasonNotAsked) {
        if (subject != RCAccessControl::AllowPresenterHandover)
            return;
        if (!TakeAccessPending(subject))
            return unexpected(L"AllowPresenterHandover: Unexpected Answer");
        CMessageBoxImpl box(rdshared::TextKey(L"IDS_PRESENTER_HANDOVER_CONFIRM"),
                            rdshared::TextKey(L"IDS_OUTGOING_CONNECTION_ON_MEETING_FORBIDDEN"), {1, 0, 0, 0});
        if (box.HasBox()) {
            AddMessageBox(box.GetBox());
            box.Show({});
        }
        ClearPresenterSettings();
        if (const auto socket = GetSocket())
            socket->SetEnabled(true);
        return;
    }
    bool granted = false;
    switch (subject) {
    case RCAccessControl::FileTransfer:
        if (!TakeAccessPending(subject))
            return unexpected(L"FileTransferAccess: Unexpected Answer");
        if (mode == CConnectParam::ModeFileTransfer)
            CloseNewestMessageBox();
        if (yes) {
            std::lock_guard lock(m_accessLock);
            m_fileTransferGranted = true;
        } else if (!CloseFileTransferWindow() && mode == CConnectParam::ModeFileTransfer) {
            if (const auto socket = GetSocket())
                socket->Close(false);
        }
        granted = yes;
        break;
    case RCAccessControl::RemoteControl:
        if (!TakeAccessPending(subject))
            return unexpected(L"RemoteControlAccess: Unexpected Answer");
        if (yes) {
            if (!AllowInEffectiveRecord(&RCAccessControl::getRemoteControl, &RCAccessControl::setRemoteControl))
                return unexpected(L"RemoteControlAccess: a grant against the own denial refused");
            // Input follows the effective record: remote control granted is remote control.
            ApplyInputAllowed(true);
            UpdateClientTabs();
        }
        granted = yes;
        break;
    case RCAccessControl::DisableRemoteInput:
        if (!TakeAccessPending(subject))
            return unexpected(L"DisableRemoteInput: Unexpected Answer");
        if (yes) {
            std::lock_guard lock(m_accessLock);
            m_disableInputGranted = true;
        }
        UpdateClientTabs();
        granted = yes;
        break;
    case RCAccessControl::ControlRemoteRD:
        if (!TakeAccessPending(subject))
            return unexpected(L"ControlRemoteRD: Unexpected Answer");
        if (yes && !AllowInEffectiveRecord(&RCAccessControl::getControlRemoteRD, &RCAccessControl::setControlRemoteRD))
            return unexpected(L"ControlRemoteRD: a grant against the own denial refused");
        granted = yes;
        break;
    case RCAccessControl::AllowVPN:
        if (!TakeAccessPending(subject))
            return unexpected(L"AllowVPN: Unexpected Answer");
        if (mode == CConnectParam::ModeVPN)
            CloseNewestMessageBox();
        if (yes) {
            std::lock_guard lock(m_accessLock);
            m_vpnGranted = true;
        }
        granted = yes;
        break;
    case RCAccessControl::AllowPartnerViewDesktop:
        if (!TakeAccessPending(subject))
            return unexpected(L"Unexpected Answer");
        CloseNewestMessageBox();
        if (yes) {
            if (!AllowInEffectiveRecord(&RCAccessControl::getAllowPartnerViewDesktop,
                                        &RCAccessControl::setAllowPartnerViewDesktop))
                return unexpected(L"AllowPartnerViewDesktop: a grant against the own denial refused");
            UpdateClientTabs();
        } else if (const auto socket = GetSocket()) {
            socket->Close(false);
        }
        granted = yes;
        break;
    case RCAccessControl::AllowPresenterHandover: {
        // The session list asks through this session and notes whom it nominated: a participant of
        // this session noted there is a question of this side's, as is one this session asked.
        const auto settings = Settings();
        const auto manager = GetParticipantManager();
        const auto bits =
            settings ? uint64_t(settings->GetInt64(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter)) : 0;
        const ParticipantIdentifier nominated(uint32_t(bits), int32_t(uint32_t(bits >> 32)));
        const bool asked = TakeAccessPending(subject);
        if (!asked && (nominated == ParticipantIdentifier() || !manager || !manager->HasParticipant(nominated)))
            return unexpected(L"AllowPresenterHandover: Unexpected Answer");
        // The session list's waiting box and its nomination time-out end with the answer.
        if (const auto widgets = CWidgetManager::GetInstance())
            if (const auto list = std::dynamic_pointer_cast<CRDWidgetSessionList>(
                    widgets->FindWidget(WidgetTypeSessionList, LockSelf()))) {
                const auto socket = GetSocket();
                list->CloseDirectionChangeBoxes(socket ? socket->GetSessionID() : GetSessionID());
            }
        if (settings)
            settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter,
                               static_cast<int64_t>(ParticipantIdentifier().ToUInt64()), false,
                               rdhelper::ChangedByLogic);
        granted = yes;
        break;
    }
    case RCAccessControl::PrintOnRemotePrinter:
    case RCAccessControl::PrintOnMyPrinter: {
        bool asked = false;
        {
            std::lock_guard lock(m_accessLock);
            asked = subject == RCAccessControl::PrintOnRemotePrinter ? m_printOnRemotePrinterAsked
                                                                      : m_printOnMyPrinterAsked;
        }
        if (!asked)
            return unexpected(L"Printing: Unexpected Answer");
        // Printing is never confirmed from here, whatever the answer.
        ShowAccessDenied(subject);
        return;
    }
    default:
        // Nothing of this side asks about these subjects.
        RD_LOG_LIMITED(*m_logLimiter, L"Unexpected answer to RDCmdAskConfirmation", LogLevel::Info,
                       boost::wformat(L"Unexpected answer to RDCmdAskConfirmation for %1%") % uint32_t(subject));
        return;
    }
    if (!granted) {
        ShowAccessDenied(subject);
        return;
    }
    RD_LOG_LIMITED(*m_logLimiter, L"The AccessControl request was granted", LogLevel::Info,
                   L"The AccessControl request for " + RCAccessControl::SubjectText(subject) + L" was granted");
    if (mode != CConnectParam::ModeMeeting)
        SendConnectionAccessSettings();
    if (subject == RCAccessControl::DisableRemoteInput)
        SendDisableServerInput(kInputOff);
    else if (subject == RCAccessControl::FileTransfer)
        CMainThreadCall::RunOrPost([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->ShowFiletransfer();
        });
}

void CClient::HandleAccessRequest(const BCommand& command, WhatAccess subject)
{
    switch (subject) {
    case RCAccessControl::ControlRemoteRD:
        // The partner's own question: it is the partner's to answer, and it leaves this side's
        // requests as they are, or the partner's next yes would answer a question never asked.
        RD_LOG_LIMITED(*m_logLimiter, L"ControlRemoteRD: partner's question", LogLevel::Info,
                       L"ControlRemoteRD: the partner's own question is not a request of this side");
        return;
    case RCAccessControl::ChangeSides:
        RD_LOG_LIMITED(*m_logLimiter, L"DC: direction change question", LogLevel::Info,
                       L"DC: Received ask confirmation for direction change in remote control");
        AskDirectionChangeConfirmation(command);
        return;
    case RCAccessControl::AllowPresenterHandover:
        RD_LOG_LIMITED(*m_logLimiter, L"DC: presenter handover question", LogLevel::Info,
                       L"DC: Received ask confirmation for presenter handover in meeting");
        AskPresenterHandoverConfirmation(command);
        return;
    default:
        RD_LOG_LIMITED(*m_logLimiter, L"Unexpected RDCmdAskConfirmation", LogLevel::Error,
                       L"Unexpected RDCmdAskConfirmation");
        return;
    }
}

namespace clientaccesscontrol {

std::wstring AskingName(const std::shared_ptr<CClient>& self, const ParticipantIdentifier& asking)
{
    return PartnerText(rdshared::CServerClientBase::GetParticipantDisplayNameOf(self, asking, 0),
                       CClient::kMaxAskingNameLength);
}

uint32_t BoxTimeout(const BCommand& command)
{
    const auto timeout = command.GetParamU32(CClient::kParamAskTimeout);
    return timeout.length != 0 ? timeout.value : MsgBoxDefaultTimeout();
}

// A box of the partner's question is still waiting for its answer.
bool StillAsking(const std::weak_ptr<IMessageBox>& box)
{
    const auto open = box.lock();
    return open && (open->IsShown() || !open->IsIdle());
}

} // namespace clientaccesscontrol

bool CClient::RefusedOften(const QuestionRefusals& refusals, WhatAccess subject)
{
    {
        std::lock_guard lock(m_accessLock);
        if (!refusals.RefusedOften())
            return false;
    }
    RD_LOG_LIMITED(*m_logLimiter, L"DC: question refused often", LogLevel::Info,
                   boost::wformat(L"DC: the partner's question for %1% was refused %2% times within %3% seconds, "
                                  L"answered no without asking") %
                       RCAccessControl::SubjectText(subject) % QuestionRefusals::kMaxRefusals %
                       (QuestionRefusals::kWindowMilliseconds / 1000));
    return true;
}

void CClient::AskDirectionChangeConfirmation(const BCommand& command)
{
    const auto self = shared_from_this();
    const ParticipantIdentifier asking = command.GetParticipantId();
    {
        std::lock_guard lock(m_accessLock);
        if (StillAsking(m_directionChangeBox)) {
            RD_LOG_LIMITED(*m_logLimiter, L"DC: repeated direction change question", LogLevel::Info,
                           L"DC: a further direction change question while one is open is not shown");
            return;
        }
    }
    if (RefusedOften(m_directionChangeRefusals, RCAccessControl::ChangeSides)) {
        SendAnswer(RCAccessControl::ChangeSides, false, asking);
        return;
    }
    CMessageBoxImpl impl(rdshared::TextKey(L"IDS_ACCESS_CONFIRMFOR"), rdshared::TextKey(L"IDS_ACCESS_CONFIRMDIRCHANGE"),
                         {0, 0, 0, 0});
    const std::shared_ptr<IMessageBox> box = impl.GetBox();
    if (!box)
        return;
    box->SetTitle(GetLocalizedWString(L"IDS_ACCESS_CONFIRMFOR") + AskingName(self, asking));
    box->SetDefaultButton(rdshared::TextKey(L"IDS_SHOW_SCREEN"), {});
    box->SetAlternateButton(rdshared::TextKey(L"IDS_DENY"), {});
    // The partner's question: it waits, and no key typed for the remote screen answers it.
    box->SetFocusButton(IMessageBox::NoButton);
    box->SetCancelButton(IMessageBox::AlternateButton);
    box->SetTimer(BoxTimeout(command), IMessageBox::AlternateButton);
    {
        std::lock_guard lock(m_accessLock);
        m_directionChangeBox = box;
    }
    AddMessageBox(box);
    const std::weak_ptr<CClient> weak = self;
    box->Show([weak, asking](IMessageBox::MessageBoxButton button, bool) {
        if (const auto session = weak.lock()) {
            const bool yes = button == IMessageBox::DefaultButton;
            if (!yes) {
                std::lock_guard lock(session->m_accessLock);
                session->m_directionChangeRefusals.NoteRefusal();
            }
            session->NoteDirectionChangeAnswer(asking, yes);
            session->SendAnswer(RCAccessControl::ChangeSides, yes, asking);
        }
    });
}

void CClient::AskPresenterHandoverConfirmation(const BCommand& command)
{
    const auto self = shared_from_this();
    const ParticipantIdentifier asking = command.GetParticipantId();
    ParticipantIdentifier candidate = command.HasParam(kParamAskCandidate)
                                          ? ParticipantIdentifier::FromBuffer(command.GetParam(kParamAskCandidate))
                                          : ParticipantIdentifier();
    if (candidate == ParticipantIdentifier())
        candidate = asking;
    const auto manager = GetParticipantManager();
    const ParticipantIdentifier own = manager ? manager->GetMyParticipantIdentifier() : ParticipantIdentifier();
    const uint32_t ownState = manager ? manager->GetParticipant(own).GetLevel() : 1;
    // Yes at once only to this side's own request to present; a question the partner made up
    // for this side goes to the user like any other.
    if (manager && candidate == own && IsAccessPending(RCAccessControl::AllowPresenterHandover)) {
        SendAnswer(RCAccessControl::AllowPresenterHandover, true, asking, candidate);
        return;
    }
    {
        std::lock_guard lock(m_accessLock);
        if (StillAsking(m_presenterHandoverBox)) {
            RD_LOG_LIMITED(*m_logLimiter, L"DC: repeated presenter handover question", LogLevel::Info,
                           L"DC: a further presenter handover question while one is open is not shown");
            return;
        }
    }
    if (RefusedOften(m_presenterHandoverRefusals, RCAccessControl::AllowPresenterHandover)) {
        SendAnswer(RCAccessControl::AllowPresenterHandover, false, asking, candidate);
        return;
    }
    CMessageBoxImpl impl(rdshared::TextKey(L"IDS_REQUEST_TO_BECOME_PRESENTER"),
                         rdshared::TextKey(L"IDS_CONFIRM_PRESENTER_HANDOVER"), {0, 0, 0, 0});
    const std::shared_ptr<IMessageBox> box = impl.GetBox();
    if (!box)
        return;
    box->SetReplacements({AskingName(self, asking)});
    box->SetAdditionalCheckButtonTitle(GetLocalizedWString(L"IDS_PRESENTER_HANDOVER_SHOW_MY_DESKTOP"));
    box->SetAdditionalCheckButtonState(ownState == 1 || ownState == 2);
    box->SetDefaultButton(rdshared::TextKey(L"IDS_TAKE_OVER_PRESENTER_ROLE"), {});
    box->SetAlternateButton(rdshared::TextKey(L"IDS_PRESENTER_HANDOVER_REJECT"), {});
    box->SetFocusButton(IMessageBox::NoButton);
    box->SetCancelButton(IMessageBox::AlternateButton);
    box->SetTimer(BoxTimeout(command), IMessageBox::AlternateButton);
    {
        std::lock_guard lock(m_accessLock);
        m_presenterHandoverBox = box;
    }
    AddMessageBox(box);
    const std::weak_ptr<CClient> weak = self;
    const std::weak_ptr<IMessageBox> weakBox = box;
    box->Show([weak, weakBox, asking, candidate](IMessageBox::MessageBoxButton button, bool) {
        const auto session = weak.lock();
        if (!session)
            return;
        const bool yes = button == IMessageBox::DefaultButton;
        if (!yes) {
            std::lock_guard lock(session->m_accessLock);
            session->m_presenterHandoverRefusals.NoteRefusal();
        }
        session->SendAnswer(RCAccessControl::AllowPresenterHandover, yes, asking, candidate, weakBox.lock());
    });
}

void CClient::ShowAccessDenied(WhatAccess subject)
{
    const wchar_t* key = nullptr;
    switch (subject) {
    case RCAccessControl::FileTransfer: key = L"IDS_ACCESS_NOCONFIRMATION_TOSTARTFT"; break;
    case RCAccessControl::RemoteControl: key = L"IDS_ACCESS_NOCONFIRMATION_FORREMOTECONTROL"; break;
    case RCAccessControl::DisableRemoteInput: key = L"IDS_ACCESS_NOCONFIRMATION_TODISABLEINPUT"; break;
    case RCAccessControl::ChangeSides: key = L"IDS_ACCESS_NOCONFIRMATION_TOCHANGESIDES"; break;
    case RCAccessControl::ControlRemoteRD: key = L"IDS_ACCESS_NOCONFIRMATION_TOCONTROLREMOTERD"; break;
    case RCAccessControl::AllowVPN: key = L"IDS_ACCESS_NOCONFIRMATION_TOSTARTVPN"; break;
    case RCAccessControl::AllowPartnerViewDesktop: key = L"IDS_ACCESS_NOCONFIRMATION_TOVIEWDESKTOP"; break;
    case RCAccessControl::AllowPresenterHandover: key = L"IDS_PRESENTER_HANDOVER_PARTNER_DID_NOT_CONFIRM"; break;
    case RCAccessControl::PrintOnRemotePrinter: key = L"IDS_ACCESS_NOCONFIRMATION_PRINTONREMOTEPRINTER_CLIENT"; break;
    case RCAccessControl::PrintOnMyPrinter: key = L"IDS_ACCESS_NOCONFIRMATION_PRINTONMYPRINTER_SERVER"; break;
    default:
        RD_LOG_LIMITED(*m_logLimiter, L"Wrong Access :", LogLevel::Error,
                       L"Wrong Access :" + RCAccessControl::SubjectText(subject));
        break;
    }
    const std::wstring message = key ? GetLocalizedWString(key) : std::wstring();
    // One denial box a subject while it is open, however often the partner says no.
    const bool tracked = subject >= 0 && std::size_t(subject) < m_deniedBoxes.size();
    if (tracked) {
        std::lock_guard lock(m_accessLock);
        if (StillAsking(m_deniedBoxes[std::size_t(subject)]))
            return;
    }
    const auto remember = [this, subject, tracked](const std::shared_ptr<IMessageBox>& shown) {
        if (!tracked || !shown)
            return;
        std::lock_guard lock(m_accessLock);
        m_deniedBoxes[std::size_t(subject)] = shown;
    };
    const uint32_t mode = GetConnectionMode();
    if (mode == CConnectParam::ModeFileTransfer || mode == CConnectParam::ModeVPN ||
        subject == RCAccessControl::AllowPartnerViewDesktop) {
        // The application's box outlives the session that the denial ends.
        remember(ShowOkMessageBox(MessageBoxHandlerInstance.Get(), message,
                                  GetLocalizedWString(L"IDS_ACCESS_ACCESSCONTROL_CAPTION_CONFIRMATION")));
        return;
    }
    CMessageBoxImpl box(GetLocalizedWString(L"IDS_ACCESS_ACCESSCONTROL_CAPTION"), message, L"");
    if (!box.HasBox())
        return;
    box.SetButton(IMessageBox::DefaultButton, GetLocalizedWString(L"IDS_OK"), {}, 0);
    AddMessageBox(box.GetBox());
    remember(box.GetBox());
    box.Show({});
}

void CClient::ShowWaitForConfirmationBox()
{
    CMessageBoxImpl box(rdshared::TextKey(L"IDS_ACCESS_ACCESSCONTROL_CAPTION"),
                        rdshared::TextKey(L"IDS_ACCESS_WAITFORCONFIRMATION"), {1, 0, 0, 0});
    if (!box.HasBox())
        return;
    AddMessageBox(box.GetBox());
    box.Show({});
}

bool CClient::SendDisableServerInput(uint32_t permission)
{
    RCAccessControl::AccessValue value = RCAccessControl::Allowed;
    bool grantedBefore = false;
    {
        std::lock_guard lock(m_accessLock);
        value = m_effectiveAccessControl.getAllowDisableRemoteInput();
        grantedBefore = m_disableInputGranted;
    }
    if (permission > kInputOn && value == RCAccessControl::Denied) {
        SetAccessPending(RCAccessControl::DisableRemoteInput, true);
        BCommand denial(kTypeAccessConfirmation, BCommand::ClassSession);
        denial.SetParamU32(kParamAskSubject, RCAccessControl::DisableRemoteInput);
        denial.SetParamBool(kParamAskAnswer, false);
        denial.SetParamU32(kParamAskReason, 0);
        HandleAccessAnswer(denial, RCAccessControl::DisableRemoteInput, false);
        return false;
    }
    RD_LOG_LIMITED(*m_logLimiter, L"DisableServerInput: NewPermission", LogLevel::Info,
                   boost::wformat(L"DisableServerInput: NewPermission: %1%") % permission);
    if (permission > kInputOn && value == RCAccessControl::AfterConfirmation &&
        m_remoteState->remoteAccessControlSupported.Get() && !grantedBefore &&
        m_remoteState->remotePartnerInputState.Get() == int32_t(kInputOn)) {
        RequestAccess(RCAccessControl::DisableRemoteInput);
        SetAccessPending(RCAccessControl::DisableRemoteInput, true);
        return true;
    }
    {
        std::lock_guard lock(m_accessLock);
        m_disableInputGranted = false;
        m_permissionSent = true;
    }
    BCommand command = PartnerCommand(kTypeDisableServerInput);
    command.SetParamU32(kParamDisableServerInputPermission, permission);
    SendToPartner(command);
    return true;
}

void CClient::SetRemotePartnerInputState(int32_t state)
{
    bool permissionSent = false;
    {
        std::lock_guard lock(m_accessLock);
        permissionSent = m_permissionSent;
    }
    if (!IsInfoParameter40Set() && !permissionSent &&
        m_remoteState->remotePartnerInputState.Get() == int32_t(kInputOffBlackScreen) && state == int32_t(kInputOn)) {
        // Every second time the partner turns its input back on by itself, it is sent black and
        // then on again.
        if (!g_partnerInputToggle.load()) {
            SendDisableServerInput(kInputOffBlackScreen);
            SendDisableServerInput(kInputOn);
        }
        g_partnerInputToggle = !g_partnerInputToggle.load();
    }
    {
        std::lock_guard lock(m_accessLock);
        m_permissionSent = false;
    }
    m_remoteState->remotePartnerInputState.Set(state);
    m_blackScreenOnDisableInput.Set(state == int32_t(kInputOffBlackScreen));
}

void CClient::Received_RemoteControlState(bool off)
{
    RCAccessControl effective(RCAccessControl::Custom);
    bool inputAllowed = !off;
    bool changed = false;
    {
        std::lock_guard lock(m_accessLock);
        const RCAccessControl combined = RCAccessControl::MostRestrictive(m_accessControl, m_partnerAccessControl);
        if (!off && m_accessControl.getRemoteControl() == RCAccessControl::Denied) {
            // The partner switching remote control on cannot lift this side's own denial.
            inputAllowed = false;
        } else if (!off || combined.getRemoteControl() == RCAccessControl::AfterConfirmation) {
            m_effectiveAccessControl.setType(RCAccessControl::Custom);
            m_effectiveAccessControl.setRemoteControl(off ? RCAccessControl::AfterConfirmation
                                                          : RCAccessControl::Allowed);
            effective = m_effectiveAccessControl;
            changed = true;
        }
    }
    if (changed) {
        EmitAccessControl(effective);
        UpdateClientTabs();
    }
    ApplyInputAllowed(inputAllowed);
}

void CClient::OnViewDesktopConfirmation(WhatAccess subject, bool yes)
{
    if (subject != RCAccessControl::AllowPartnerViewDesktop)
        return;
    SetAccessPending(subject, false);
    if (!yes) {
        if (const auto socket = GetSocket())
            socket->Close(false);
        return;
    }
    AllowInEffectiveRecord(&RCAccessControl::getAllowPartnerViewDesktop, &RCAccessControl::setAllowPartnerViewDesktop);
    UpdateClientTabs();
}

bool CClient::NeedsViewDesktopConfirmation() const
{
    const auto& params = GetConnectParam();
    if (GetConnectionMode() != CConnectParam::ModeRemoteControl || !params ||
        params->OriginMarker == kOriginDirectionChange)
        return false;
    {
        std::lock_guard lock(m_accessLock);
        if (m_effectiveAccessControl.getAllowPartnerViewDesktop() != RCAccessControl::AfterConfirmation)
            return false;
    }
    return m_remoteState->remoteAccessControl2Supported.Get() &&
           GetPartnerLogonState() != rdshared::windowssessionevent::LoggedOff;
}

void CClient::RequestViewDesktopAtStart()
{
    if (!NeedsViewDesktopConfirmation())
        return;
    {
        std::lock_guard lock(m_accessLock);
        if (std::exchange(m_viewDesktopConfirmationShown, true))
            return;
    }
    RequestAccess(RCAccessControl::AllowPartnerViewDesktop);
    SetAccessPending(RCAccessControl::AllowPartnerViewDesktop, true);
    ShowWaitForConfirmationBox();
}

void CClient::AskOldPartnerForViewDesktop()
{
    const auto& params = GetConnectParam();
    if (GetConnectionMode() != CConnectParam::ModeRemoteControl || !params ||
        params->OriginMarker == kOriginDirectionChange ||
        GetOwnAccessControl().getAllowPartnerViewDesktop() != RCAccessControl::AfterConfirmation)
        return;
    SetAccessPending(RCAccessControl::AllowPartnerViewDesktop, true);
    CMessageBoxImpl box(rdshared::TextKey(L"IDS_PARTNER_HAS_OLD_VERSION_CAPTION"),
                        rdshared::TextKey(L"IDS_ACCESS_PARTNER_NOT_SUPPORTS_VIEWDESKTOP"), {0, 0, 0, 0});
    if (!box.HasBox())
        return;
    box.GetBox()->SetDefaultButton(rdshared::TextKey(L"IDS_CONTINUE"), {});
    box.GetBox()->SetAlternateButton(rdshared::TextKey(L"IDS_CANCEL"), {});
    AddMessageBox(box.GetBox());
    box.Show([weak = weak_from_this()](IMessageBox::MessageBoxButton button, bool) {
        if (const auto self = weak.lock())
            self->OnViewDesktopConfirmation(RCAccessControl::AllowPartnerViewDesktop,
                                            button == IMessageBox::DefaultButton);
    });
}

void CClient::SwitchInputAtStart()
{
    if (GetConnectionMode() == CConnectParam::ModeFileTransfer)
        return;
    const auto& params = GetConnectParam();
    const int32_t c = params && params->ConnectionSettings ? params->ConnectionSettings->BlackScreenMode : 0;
    const bool flag = NeedsViewDesktopConfirmation() || !IsInfoStartWithoutInputAllowed() || (c != 2 && c != 3);
    bool atStart = false;
    {
        std::lock_guard lock(m_accessLock);
        atStart = m_accessControl.getDisableRemoteInputAtStart();
    }
    if (!atStart && flag)
        return;
    const auto settings = Settings();
    const bool blackScreen =
        flag ? (settings && settings->GetBool(rdshared::UserSettingsKeys::Remote_BlackScreen)) : c == 3;
    SendDisableServerInput(blackScreen ? kInputOffBlackScreen : kInputOff);
}

} // namespace rdgui
