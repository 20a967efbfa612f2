// The incoming login's authentication of the partner, in its smallest form: the verifier the
// network side supplied for a support session, and a meeting without a password.
#include "session/CLoginServer.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "session/CConnectParam.h"
#include "session/IAuthenticationMethod.h"
#include "session/LoginProtocol.h"

namespace rdshared {

using rdhelper::BCommand;

int CLoginServer::AuthenticateServer()
{
    RD_LOG(rdhelper::LogLevel::Info, L"CLogin::AuthenticateServer()");
    int result = rdauthentication::StepRefused;
    if (HasAuthenticationMethod())
        result = RunAuthenticationMethod({});
    else if (m_connectParam->GetConnectionMode() == CConnectParam::ModeMeeting &&
             m_connectParam->Incoming.MeetingPassword.empty())
        result = rdauthentication::StepAuthenticated;
    BCommand verdict(login::CmdAuthenticate, BCommand::ClassSession);
    verdict.SetParamU32(2, result == rdauthentication::StepAuthenticated ? 1 : 0);
    SendToPartner(verdict);
    if (result == rdauthentication::StepAuthenticated)
        SendStatusProgress(L"IDS_STATUS_AUTHENTICATED");
    return result;
}

} // namespace rdshared
