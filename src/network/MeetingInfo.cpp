#include "network/MeetingInfo.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "network/CCommandReceiver.h"
#include "network/IPCHandler.h"
#include "network/RDSessionInformation.h"
#include "session/ClientBaseHelpers.h"

namespace rdnetwork {

namespace {

constexpr uint32_t kConferenceModeFlag = 1;

void CopyParam(const rdhelper::BCommand& from, uint8_t fromId, rdhelper::BCommand& to, uint8_t toId)
{
    if (from.HasParam(fromId))
        to.SetParamBuffer(toId, from.GetParam(fromId));
}

} // namespace

void MeetingInfo::SendMeetingState(uint32_t state)
{
    Log.Record("SendMeetingState");
    rdhelper::BCommand command(kTypeMeetingState, rdhelper::BCommand::ClassSessionControl);
    command.SetParamU32(kParamMeetingState, state);
    rdhelper::ByteArrayTuple information;
    {
        std::lock_guard held(m_BytesLock);
        information = m_Session.MeetingBlock.MeetingInfoBytes;
    }
    if (information.length != 0)
        command.SetParamBuffer(kParamMeetingInformation, information);
    // The password reaches the GUI only where the session allows it, for state 7 as for state 5.
    const bool credentialsState = state == kStateHandedOver || state == kStateOrganizerPresent;
    if (credentialsState && m_Session.MeetingBlock.CredentialsReportFlag) {
        command.SetParamString(kParamPassword, m_Session.MeetingBlock.Password);
        command.SetParamU32(kParamMeetingNumber, m_Session.MeetingBlock.MeetingNumber());
    }
    if (m_Session.IPCHandlerMember)
        m_Session.IPCHandlerMember->SendCommand(command, IPCHandler::kGuiProcess, false);
}

void MeetingInfo::Received_MeetingInfo(const rdhelper::BCommand& cmd)
{
    Log.Record("Received_MeetingInfo");
    {
        std::lock_guard held(m_BytesLock);
        m_Session.MeetingBlock.MeetingInfoBytes = cmd.GetParam(kParamInfoBytes);
    }
    if (!firstInfoSeen.exchange(true))
        SendMeetingState((m_Session.Direction & IPCHandler::kDesktopProcess) != 0 ? kStateFirstInfoWithDesktop
                                                                                   : kStateFirstInfo);
    SendMeetingState(cmd.GetParamBool(kParamInfoUpdate).value ? kStateInfoUpdate : kStateInfo);
}

void MeetingInfo::Received_ConferenceInfo(const rdhelper::BCommand& cmd)
{
    Log.Record("Received_ConferenceInfo");
    rdhelper::BCommand toGui(kTypeConferenceInfo, rdhelper::BCommand::ClassSessionControl);
    CopyParam(cmd, kParamPhoneNumbers, toGui, kGuiParamPhoneNumbers);
    CopyParam(cmd, kParamConferenceText, toGui, kGuiParamText);
    if (cmd.HasParam(kParamConferenceMode)) {
        uint32_t mode = rdclientbase::ConvertConferenceMode(cmd.GetParamU32(kParamConferenceMode).value,
                                                            kConferenceModeFlag);
        if (cmd.HasParam(kParamInnerCommand)) {
            try {
                rdhelper::BCommand inner;
                inner.Deserialize(cmd.GetParam(kParamInnerCommand));
                if (inner.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == kInnerModeClass &&
                    inner.GetType() == kInnerModeType)
                    mode = inner.GetParamU32(kInnerParamMode).value;
            } catch (const rdhelper::CException&) {
                // The router can send these once per command: through the command receiver's limiter.
                RD_LOG_LIMITED_IF(m_Session.CCommandReceiverMember ? &m_Session.CCommandReceiverMember->GetLogLimiter()
                                                                    : nullptr,
                                  L"Received_ConferenceInfo(): inner command", rdhelper::LogLevel::Error,
                                  std::wstring(L"CGatewaySession::Received_ConferenceInfo: Unable to deserialize "
                                               L"inner command."));
            }
        } else {
            toGui.SetParamBool(kGuiParamNoInnerCommand, true);
            mode = kModeWithoutInnerCommand;
        }
        toGui.SetParamU32(kGuiParamMode, mode);
    }
    CopyParam(cmd, kParamConferenceText2, toGui, kGuiParamText2);
    if (m_Session.IPCHandlerMember)
        m_Session.IPCHandlerMember->SendCommand(toGui, IPCHandler::kGuiProcess, false);
}

} // namespace rdnetwork
