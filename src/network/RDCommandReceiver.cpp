#include "network/RDCommandReceiver.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/Logging.h"
#include "core/WallClock.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/ConnectionGuard.h"
#include "network/IPCHandler.h"
#include "network/NetworkSingletons.h"
#include "network/RDCommandSender.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"

#include <boost/format.hpp>

#include <chrono>

namespace rdnetwork {

namespace {

constexpr uint32_t kReceiverGui = IPCHandler::kGuiProcess;
constexpr uint32_t kReceiverBoth = IPCHandler::kBothProcesses;

// Types that only the GUI process takes, whatever the direction.
bool IsGuiOnlyType(uint8_t type)
{
    switch (type) {
    case 6:
    case 11:
    case 15:
    case 35:
    case 50:
    case 54:
    case 70:
    case 73:
    case 74:
    case 81:
        return true;
    default:
        return (type >= 41 && type <= 48) || (type >= 60 && type <= 63) || (type >= 84 && type <= 88);
    }
}

void StoreRemoteLogoffTime(const RDSessionInformation& session, std::chrono::system_clock::time_point time)
{
    CTerminalServer::GetInstance()->SetRemoteLogoffTime(session.OSSessionID, time);
}

} // namespace

void RDCommandReceiver::HandleBCommandInternal(rdhelper::BCommand& command)
{
    const uint32_t mask = RouteCommand(command);
    if (mask != 0 && m_Session.IPCHandlerMember)
        m_Session.IPCHandlerMember->SendCommand(command, mask, false);
}

uint32_t RDCommandReceiver::RouteCommand(rdhelper::BCommand& command)
{
    const uint8_t type = command.GetType();
    const uint32_t direction = m_Session.Direction;
    if (IsGuiOnlyType(type))
        return kReceiverGui;
    switch (type) {
    case kTypeInfo:
        ReceivedInfo(command);
        return direction | kReceiverGui;
    case 23:
        return direction | kReceiverGui;
    case kTypeLogoffPending:
    case kTypeLogoffCancelled:
        StoreRemoteLogoffTime(m_Session, std::chrono::system_clock::time_point::min());
        return kReceiverGui;
    case kTypeLogoffNow:
        StoreRemoteLogoffTime(m_Session, std::chrono::system_clock::time_point(
                                           std::chrono::microseconds(rdhelper::GetTimeOfDayMicroseconds())));
        return kReceiverGui;
    case kTypeSessionKind:
        ReceivedSessionKind(command);
        return direction;
    case kTypeConnectionMode:
        ReceivedConnectionMode(command);
        return direction;
    case 65:
    case 66:
        return kReceiverBoth;
    default:
        break;
    }
    if (type >= kFirstFileTransferType) {
        // A refusal is never answered with another: two sides without a GUI would send them to
        // each other without end.
        if (type != kTypeFileTransferRefused)
            CheckFileTransferTaker();
        return kReceiverGui;
    }
    // Not held back until a login: the login runs between the partner and the desktop process,
    // which alone knows its outcome and must refuse input before it.
    return direction;
}

void RDCommandReceiver::ReceivedInfo(const rdhelper::BCommand& command)
{
    RDSessionInformation& s = m_Session;
    s.PartnerInfoReceived = true;
    // A text that is there counts, empty or not.
    if (command.HasParam(38))
        s.PartnerTexts[0] = command.GetParamString(38).value;
    if (command.HasParam(39))
        s.PartnerTexts[1] = command.GetParamString(39).value;
    if (command.HasParam(28))
        s.PartnerTexts[2] = command.GetParamString(28).value;
    else if (command.HasParam(5))
        s.PartnerTexts[2] = command.GetParamString(5).value;
    // A partner without a display name is named by its user's names.
    for (const std::wstring* name : {&s.PartnerTexts[1], &s.PartnerTexts[0]})
        if (s.PartnerTexts[2].empty())
            s.PartnerTexts[2] = *name;
    // 0 names no client: a partner that does not know its ID keeps the one its connection named.
    const auto dialled = command.GetParamU32(0);
    s.DialledPartnerID = dialled.length && dialled.value != 0 ? dialled.value : s.PartnerID;

    if (s.IsMeeting || !s.ParticipantManagerMember)
        return;
    const rdhelper::CParticipant partner(
        rdhelper::ParticipantIdentifier::FromClientAndSession(static_cast<int32_t>(s.DialledPartnerID), s.RDSessionID),
        rdhelper::CParticipant::RolePresenter | rdhelper::CParticipant::RoleSpectator, s.PartnerTexts[2], std::nullopt,
        false, 0, {}, 0, std::string());
    s.ParticipantManagerMember->SetUpClassicSession(partner);
}

void RDCommandReceiver::ReceivedConnectionMode(const rdhelper::BCommand& command)
{
    // The first the partner names, as the login takes it; kept apart from ConnectionMode, which
    // decides roles and desktop switches and is not the partner's to set.
    RDSessionInformation& s = m_Session;
    const auto mode = command.GetParamU32(0);
    if (!s.IsOutgoing && s.PartnerConnectionMode == 0 && mode.length)
        s.PartnerConnectionMode = mode.value;
}

void RDCommandReceiver::ReceivedSessionKind(const rdhelper::BCommand& command)
{
    RDSessionInformation& s = m_Session;
    // Every partner's information command says 1 here: it makes a meeting only of a session this
    // side runs as one, else a remote-control session would lose its UDP acknowledgements.
    constexpr uint32_t kMeetingConnectionMode = 9;
    s.IsMeeting = command.GetParamBool(9).value && (s.IsMeeting || s.ConnectionMode == kMeetingConnectionMode);
    if (const auto word = command.GetParamU32(12); s.RouteWord1 == 0 && word.length)
        s.RouteWord1 = word.value;
    if (!command.GetParamBool(27).value || !s.LocalConnectionGuardMember)
        return;

    const rdhelper::MeetingIdentifier videoCall = s.LocalConnectionGuardMember->GetVideoCallIdentifier();
    if (videoCall.GetNumber() != 0) {
        RDSessionInformationManager::CreateInstance();
        const auto registry = RDSessionInformationManager::GetInstance();
        const auto other = registry->FindSessionByRDMeetingID(static_cast<uint32_t>(videoCall.GetNumber())).first;
        // The partner names no session: only the video call of this session's own OS session can
        // be taken over, never this session itself.
        if (other && other.get() != &s && other->OSSessionID == s.OSSessionID && other->ParticipantManagerMember &&
            other->ParticipantManagerMember->GetParticipantCount() == 1) {
            if (other->SessionControlMember)
                other->SessionControlMember->EndSession(kReasonVideoCallTakenOver);
            if (other->LocalConnectionGuardMember)
                other->LocalConnectionGuardMember->Release();
        }
    }
    s.LocalConnectionGuardMember->JoinedToVideoCall();
}

void RDCommandReceiver::CheckFileTransferTaker()
{
    const auto network = InterProcessNetworkInstance.Get();
    if (network && (network->GetProcessTypesOfOSSession(m_Session.OSSessionID) & kReceiverGui) != 0)
        return;
    // Class 4, as the file-transfer side's own refusal travels: the partner routes no other class
    // of partner data to its processes.
    rdhelper::BCommand refused(kTypeFileTransferRefused, rdhelper::BCommand::ClassSession);
    refused.SetParamU32(0, 2);
    refused.SetParamU32(1, kFileTransferRefusedCode);
    refused.SetParamU32(7, 1);
    if (m_Session.RDCommandSenderMember)
        m_Session.RDCommandSenderMember->ProcessBCommand(refused);
}

} // namespace rdnetwork
