// The direct connection to a support session's code.
#include "gui/host/ServerGUIInterface.h"

#include "core/GenericSessionIdentifier.h"
#include "core/Logging.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/support/InstantSupportCase.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CGUIStateBeacon.h"
#include "session/CGUIStateBeaconCommon.h"
#include "session/OutgoingConnectionValues.h"
#include "session/HelperFuncs.h"

#include <algorithm>

namespace rdgui {

namespace {

constexpr int32_t kModeRemoteControl = 1;
constexpr int32_t kBeaconConnecting = 9;

void Fail(InstantSupportStartError* error, int code)
{
    if (!error)
        return;
    error->code = code;
    error->description = GetLocalizedWString(L"IDS_RONDELMARK_TITLE");
    error->recoverySuggestion = GetLocalizedWString(L"IDS_COV_REQUEST_INSTANTSUPPORT_SESSION_FAILED");
}

} // namespace

bool ServerGUIInterface::IsSessionCodeText(const std::wstring& text)
{
    if (text.empty() || (text[0] != L's' && text[0] != L'S'))
        return false;
    std::size_t digits = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] >= L'0' && text[i] <= L'9')
            ++digits;
        else if (text[i] != L'-')
            return false;
    }
    return digits >= 1 && digits <= 10 && rdhelper::SupportSessionIdentifier(text).GetNumber() > 0;
}

bool ServerGUIInterface::startInstantSupportSession(const std::wstring& code, const std::optional<std::wstring>& password,
                                                    bool showWaitingRoom, InstantSupportStartError* error)
{
    // Letters or too many digits name no session: they would reach another one's number.
    const rdhelper::SupportSessionIdentifier identifier(code);
    if (!IsSessionCodeText(code) || identifier.GetNumber() <= 0) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"-[ServerGUIInterface startInstantSupportSession:password:showWaitingRoom:error:]: invalid sessionId " +
                   rdclientbase::HelperFuncs::LogField(code, 32));
        Fail(error, InstantSupportStartError::kInvalidCode);
        return false;
    }
    if (!password) {
        // Provider of the code: the master forwards the connection requests for it here.
        rdhelper::BCommand registration =
            InstantSupportCase::ProviderRegistration(InstantSupportCase::kRegister, identifier.GetNumber());
        if (const auto link = rdshared::InterProcessSharedInstance.Get())
            link->SendCommand(registration, CBuddyClientSend::kMaskNetwork, {}, 0, false);
        return true;
    }
    const auto manager = SessionManagerClient::getInstance();
    std::shared_ptr<rdshared::CConnectParam> params =
        manager ? rdshared::CConnectParam::CreateForOutgoing(identifier.ToString(), kModeRemoteControl, manager) : nullptr;
    bool started = false;
    if (params) {
        params->SupportSessionID = identifier;
        params->Outgoing.IdentifierFlags =
            1 | (showWaitingRoom ? rdshared::OutgoingConnectionValues::kIdentifierWaitingRoom : 0);
        const auto beacon = std::make_shared<rdshared::CGUIStateBeaconCommon>(
            kBeaconConnecting, rdclientbase::CGUIStateBeacon::GetSBPConnectingDetail(params->GetConnectionMode()), true);
        SessionManagerClient::LoginOptions options;
        // The login alone holds the password.
        options.password = *password;
        started = manager->StartLogin(params, beacon, {}, std::move(options));
    }
    if (!started) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"-[ServerGUIInterface startInstantSupportSession:password:showWaitingRoom:error:]: serverGUI->CreateLogin");
        Fail(error, InstantSupportStartError::kLoginNotStarted);
        return false;
    }
    return true;
}

} // namespace rdgui
