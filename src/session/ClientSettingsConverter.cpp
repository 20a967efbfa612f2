#include "session/ClientSettingsConverter.h"

namespace rdclientbase {

ClientSettingsConverter::ClientSettingsConverter()
{
    AddMapping("EnableHealthChecks", L"RemoteMonitoring_Activated");
    AddMapping("AcceptMessagesFromTrustedAccounts", L"ChatToThisMachine");
    AddMapping("HideOnlineStatus", L"HideOnlineStateOfRD");
    AddMapping("FullAccessThroughWindowsLogon", L"ACFullAccessOnLoginScreen");
    AddMapping("UseUDP", L"useUDP");
    AddMapping("LogOutgoingConnections", L"LogOutgoingConnections");
    AddMapping("LogIncomingConnections", L"LogIncomingConnections");
    AddMapping("ChangesRequireAdmin", L"Security_Adminrights");
}

} // namespace rdclientbase
