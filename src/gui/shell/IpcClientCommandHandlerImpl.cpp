#include "gui/shell/IpcClientCommandHandlerImpl.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "session/CConnectParam.h"
#include "session/ISessionManager.h"
#include "session/LoginProtocol.h"
#include "session/LoginRegistry.h"
#include "session/LoginServerBase.h"

#include <boost/format.hpp>

namespace rdgui {

using rdhelper::BCommand;

IpcClientCommandHandlerImpl::IpcClientCommandHandlerImpl(std::weak_ptr<rdshared::ISessionManager> sessionManager,
                                                         IncomingLoginFactory factory, PartnerArrived partnerArrived)
    : m_sessionManager(std::move(sessionManager)), m_factory(std::move(factory)),
      m_partnerArrived(std::move(partnerArrived))
{
}

bool IpcClientCommandHandlerImpl::HandleCommand(const BCommand& command)
{
    if (command.GetParamU8(BCommand::ParamCommandClass).value != rdshared::login::IpcClassSession)
        return false;
    switch (command.GetType()) {
    case TypeIncomingConnection:
        ConnectionIncoming(command);
        return true;
    case TypeSessionInformation:
        SessionInformation(command);
        return true;
    default:
        return false;
    }
}

void IpcClientCommandHandlerImpl::ConnectionIncoming(const BCommand& command)
{
    const uint32_t sessionId = command.GetParamU32(252).value;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Connection incoming, sessionID = %1%") % sessionId);
    const auto registry = rdshared::LoginRegistry::GetInstance();
    if (!registry || registry->IsAborted())
        return;
    const auto meeting = command.GetParamBool(14);
    if (meeting.length && meeting.value) {
        if (registry->Find(sessionId) || !m_factory)
            return;
        if (registry->Count() >= kMaxRunningLogins) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"Connection incoming, sessionID = %1%: %2% logins running, connection not taken") %
                       sessionId % kMaxRunningLogins);
            return;
        }
        const std::shared_ptr<rdshared::LoginServerBase> login = m_factory(m_sessionManager);
        if (!login)
            return;
        login->SetSelf(login);
        login->ConnectionIncoming(command, sessionId);
        registry->Add(login);
        return;
    }
    if (command.GetParamU32(19).value != 0 && m_partnerArrived)
        if (const auto login = registry->Find(sessionId))
            m_partnerArrived(login);
}

void IpcClientCommandHandlerImpl::SessionInformation(const BCommand& command)
{
    const auto manager = m_sessionManager.lock();
    if (!manager)
        return;
    const auto params = manager->GetConnectParam(command.GetParamU32(252).value);
    if (!params)
        return;
    rdshared::SessionInformationValues& info = params->SessionInformation;
    params->PartnerID = command.GetParamU32(1).value;
    info.Value6 = command.GetParamU32(6).value;
    info.Value7 = command.GetParamU32(7).value;
    info.Value18 = command.GetParamU32(18).value;
    info.Value9 = command.GetParamU32(9).value;
    params->DirectLAN = command.GetParamU8(8).value != 0;
    info.Text11 = command.GetParamString(11).value;
    info.Text12 = command.GetParamString(12).value;
    info.Flag13 = command.GetParamU8(13).value != 0;
    const auto value14 = command.GetParamU32(14);
    info.Value14 = value14.length ? value14.value : command.GetParamU8(14).value;
    const auto meetingText = command.GetParamString(16);
    if (meetingText.length)
        params->MeetingID = rdhelper::MeetingIdentifier(meetingText.value);
    info.Text17 = command.GetParamString(17).value;
    info.PartnerCapabilityFlags = command.GetParamU32(22).value;
    params->SendFileFlag = command.GetParamU8(21).value != 0;
}

} // namespace rdgui
