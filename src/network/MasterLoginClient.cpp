#include "network/MasterLoginClient.h"

#include "core/Logging.h"
#include "core/MasterResponse.h"
#include "crypto/CEncryption.h"
#include "network/CMasterConnector.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkToConnectionProtocol.h"
#include "settings/Settings.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "transport/TransportSettings.h"

#include <boost/format.hpp>

namespace rdnetwork {

namespace {

using Connector = MasterLoginClient::Connector;

constexpr const wchar_t* kUDPPingdestination1 = L"UDPPingdestination1";
constexpr const wchar_t* kUDPPingdestination2 = L"UDPPingdestination2";
constexpr const wchar_t* kDemoAvailable = L"Demo_Available";

void SendUnencrypted(const rdhelper::MasterCommand& command,
                     std::function<void(const rdhelper::MasterResponse&)> callback,
                     Connector::ConnectionProtocol protocol, const Connector::Proxy& proxy)
{
    rdasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(std::move(callback), command, protocol, proxy,
                                                                        false);
}

MasterLoginClient::Environment WithDefaults(MasterLoginClient::Environment environment)
{
    if (!environment.login)
        environment.login = &Connector::LoginUser;
    if (!environment.send)
        environment.send = &SendUnencrypted;
    if (!environment.recordClientID)
        environment.recordClientID = [](uint32_t) { CTerminalServer::GetInstance()->UpdateClientID(false); };
    return environment;
}

} // namespace

void MasterLoginClient::StartMasterLogin(Completion completion, const Connector::Proxy& proxy, Environment environment)
{
    Connector::SetLoginUserCommandBuilder(&CMasterConnector::LoginUser);
    Create(std::move(completion), proxy, std::move(environment))->Start();
}

std::shared_ptr<MasterLoginClient> MasterLoginClient::Create(Completion completion, const Connector::Proxy& proxy,
                                                             Environment environment)
{
    return std::shared_ptr<MasterLoginClient>(new MasterLoginClient(std::move(completion), proxy, std::move(environment)));
}

MasterLoginClient::MasterLoginClient(Completion completion, const Connector::Proxy& proxy, Environment environment)
    : m_environment(WithDefaults(std::move(environment))), m_completion(std::move(completion)), m_proxy(proxy)
{
    m_answer.code = Connector::Login_UnexpectedWhatNow;
}

int32_t MasterLoginClient::KeyChecksum()
{
    return rdhelper::CEncryption::GetPublicKeyChecksum();
}

Connector::ConnectionProtocol MasterLoginClient::Protocol() const
{
    const auto settings = rdasiolib::GetTransportSettings();
    const int32_t network = settings ? settings->GetInt(MachineSettings::kConnectionProtocol) : 0;
    return NetworkToConnectionProtocol(static_cast<uint32_t>(network));
}

void MasterLoginClient::Start()
{
    if (!rdhelper::CEncryption::GetMasterKeysChanged()) {
        Login();
        return;
    }
    auto self = shared_from_this();
    UpdateKeys([self](bool uploaded) {
        if (uploaded) {
            rdhelper::CEncryption::SetMasterKeysChanged(false);
            self->Login();
            return;
        }
        self->m_answer.code = kCodeKeyUploadFailed;
        self->Complete();
    });
}

void MasterLoginClient::UpdateKeys(BoolCallback callback)
{
    auto self = shared_from_this();
    SetPublicKey([self, callback = std::move(callback)](const SetPublicKeyResponse& response) {
        self->HandleSetPublicKey(response, callback);
    });
}

void MasterLoginClient::HandleSetPublicKey(const SetPublicKeyResponse& response, BoolCallback callback)
{
    if (response.result != kKeyAccepted) {
        callback(false);
        return;
    }
    SetSignatureKey([callback = std::move(callback)](const SetSignatureKeyResponse& signature) {
        callback(signature.result == kKeyAccepted);
    });
}

void MasterLoginClient::SetPublicKey(std::function<void(const SetPublicKeyResponse&)> callback)
{
    SendKey(0, L"SetPublicKey",
            [callback = std::move(callback)](uint32_t result) { callback(SetPublicKeyResponse{result}); });
}

void MasterLoginClient::SetSignatureKey(std::function<void(const SetSignatureKeyResponse&)> callback)
{
    SendKey(rdhelper::CEncryption::KeyKindSignature, L"SetSignatureKey",
            [callback = std::move(callback)](uint32_t result) { callback(SetSignatureKeyResponse{result}); });
}

void MasterLoginClient::SendKey(int keyKind, const wchar_t* function, std::function<void(uint32_t)> callback)
{
    rdhelper::MasterCommand command;
    command.SetParameter(L"F", std::wstring(function));
    auto blob = std::make_unique<uint8_t[]>(kKeyBufferSize);
    uint32_t length = kKeyBufferSize;
    if (!rdhelper::CEncryption::ExportPublicKey(keyKind, blob.get(), length)) {
        callback(kKeyNotExported);
        return;
    }
    command.payload = std::move(blob);
    command.payloadLength = length;
    auto self = shared_from_this();
    m_environment.send(
        command,
        [self, callback = std::move(callback)](const rdhelper::MasterResponse& response) {
            callback(response.code == 0 && response.text == L"OK" ? kKeyAccepted : kKeyRefused);
        },
        Protocol(), m_proxy);
}

void MasterLoginClient::Login()
{
    auto self = shared_from_this();
    m_environment.login([self](const LoginUserResponse& answer) { self->HandleLogin(answer); }, Protocol(), m_proxy);
}

void MasterLoginClient::HandleLogin(const LoginUserResponse& answer)
{
    m_answer = answer;
    if (answer.code != Connector::Login_KeepAliveServerGiven) {
        Complete();
        return;
    }
    ApplyAnswerSettings(answer);
    if (answer.masterClientID == 0) {
        Complete();
        return;
    }
    if (m_environment.recordClientID)
        m_environment.recordClientID(static_cast<uint32_t>(answer.masterClientID));

    const int32_t own = KeyChecksum();
    if (answer.keyChecksum != 0 && answer.keyChecksum == own) {
        Complete();
        return;
    }
    if (m_keyUpdateAllowed) {
        m_keyUpdateAllowed = false;
        RD_LOG(rdhelper::LogLevel::Info, L"Updating Keys on Login");
        auto self = shared_from_this();
        UpdateKeys([self](bool uploaded) {
            if (uploaded)
                self->Login();
            else
                self->Complete();
        });
        return;
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"MC.Login.WrongKey SH=%1% MH=%2%") % answer.keyChecksum % own);
    m_answer.code = kCodeWrongKey;
    Complete();
}

void MasterLoginClient::ApplyAnswerSettings(const LoginUserResponse& answer)
{
    const auto settings = rdasiolib::GetTransportSettings();
    if (!settings)
        return;
    const auto set = [&settings](const wchar_t* key, const rdhelper::PropertyValue& value) {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    };
    if (!answer.masterServerName.empty() && settings->GetBool(MachineSettings::kUsesCustomServer))
        set(rdhelper::Settings::kGatewayname, answer.masterServerName);
    if (!answer.udpPingDestination1.empty())
        set(kUDPPingdestination1, answer.udpPingDestination1);
    if (!answer.udpPingDestination2.empty())
        set(kUDPPingdestination2, answer.udpPingDestination2);
    if (answer.demoAvailable != 0)
        set(kDemoAvailable, answer.demoAvailable);
}

void MasterLoginClient::Complete()
{
    // Exactly once per run, even if a late answer came after all.
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion)
        completion(m_answer);
}

} // namespace rdnetwork
