// The incoming login's checks of the partner's password proofs: challenge-response digests of the
// texts both sides know, SRP exchanges with the partner for the stored passwords, and a local SRP
// run for the control password that the partner sends encrypted.
#include "login/CLoginServer.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "crypto/CEncryption.h"
#include "crypto/HashHandle.h"
#include "crypto/SRP.h"
#include "login/CAuthenticationSRP.h"
#include "session/CConnectParam.h"
#include "session/CSRPPasswordHelper.h"
#include "session/ClientSettingsKeys.h"
#include "login/LoginProtocol.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <variant>

namespace rdshared {

using rdclientbase::StoredSRPPassword;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::ByteBuffer;
namespace keys = rdclientbase::ClientSettingsKeys;

namespace passwordchecks {

bool IsSet(const StoredSRPPassword& password) { return !password.salt.empty() && !password.verifier.empty(); }

ByteBuffer BufferOf(const ByteArrayTuple& bytes) { return ByteBuffer(bytes.data, bytes.length, true); }

bool SameBytes(const ByteBuffer& a, const ByteBuffer& b)
{
    if (a.GetLength() != b.GetLength())
        return false;
    uint8_t difference = 0;
    for (uint32_t i = 0; i < a.GetLength(); ++i)
        difference |= a.GetData()[i] ^ b.GetData()[i];
    return difference == 0;
}

int32_t AccessLevel()
{
    const auto settings = UserSettingsInstance.Get();
    return settings ? settings->GetInt(keys::kSecurity_Security_Limit_Authentication_Level) : 0;
}

std::wstring OwnIdentifier()
{
    const auto settings = UserSettingsInstance.Get();
    return settings ? rdclientbase::CSRPPasswordHelper::GetMyIdentifier(*settings) : std::wstring();
}

} // namespace passwordchecks

bool CLoginServer::CheckPasswordResponse(const ByteArrayTuple& challenge, const ByteArrayTuple& response,
                                         const std::wstring& password)
{
    if (password.empty())
        return false;
    const rdhelper::HashHandle md5 = rdhelper::CreateMD5();
    rdhelper::HashUpdate(md5, challenge.data.get(), challenge.length);
    rdhelper::HashUpdateString(md5, password);
    return rdhelper::HashVerifyDigest(md5, passwordchecks::BufferOf(response));
}

int CLoginServer::CheckPasswordAuthentication(const BCommand& command, const ByteArrayTuple& challenge,
                                              uint32_t& loginKind)
{
    if ((passwordchecks::AccessLevel() & AccessPassword) == 0) {
        RD_LOG(rdhelper::LogLevel::Info, L"CLogin:The Security Limit Access Level denied incoming connection with "
                                         L"Rondelmark Password Log in");
        return rdauthentication::StepRefused;
    }
    const bool remoteControl = m_connectParam->GetConnectionMode() == CConnectParam::ModeRemoteControl;
    const bool hasResponse = command.HasParam(ParamPasswordResponse);
    const bool hasControlPassword = command.HasParam(ParamControlPassword);
    const bool hasTokens = command.HasParam(ParamTokenResponse) || command.HasParam(ParamAdditionalResponse);
    if (!hasResponse && !hasControlPassword && !(hasTokens && remoteControl)) {
        RD_LOG(rdhelper::LogLevel::Error, L"Login.AuthenticateServer: zero sized auth response");
        return rdauthentication::StepFailed;
    }
    if (remoteControl && CheckTokenResponse(command, challenge, loginKind) == rdauthentication::StepAuthenticated)
        return rdauthentication::StepAuthenticated;

    const std::vector<StoredSRPPassword> permanent = LoadPermanentPasswords();
    if (hasControlPassword)
        return ControlPasswordAuthenticationServer(command.GetParamString(ParamControlPassword).value, permanent)
                   ? rdauthentication::StepAuthenticated
                   : rdauthentication::StepRefused;

    if (rdhelper::IsOrvatineModule() && rdhelper::HasCustomDesign()) {
        const StoredSRPPassword predefined = UserSettings::GetCOVPassword();
        if (passwordchecks::IsSet(predefined)) {
            if (!AuthenticateWithStoredPassword(predefined))
                return rdauthentication::StepRefused;
            loginKind = WarnPredefinedPassword;
            return rdauthentication::StepAuthenticated;
        }
    }
    const StoredSRPPassword dynamic = UserSettings::GetDynamicPassword();
    if (passwordchecks::IsSet(dynamic) && AuthenticateWithStoredPassword(dynamic)) {
        loginKind = WarnDynamicPassword;
        return rdauthentication::StepAuthenticated;
    }
    loginKind = WarnPermanentPassword;
    for (const StoredSRPPassword& password : permanent)
        if (AuthenticateWithStoredPassword(password))
            return rdauthentication::StepAuthenticated;
    return rdauthentication::StepRefused;
}

int CLoginServer::CheckTokenResponse(const BCommand& command, const ByteArrayTuple& challenge, uint32_t& loginKind)
{
    CConnectParam& params = *m_connectParam;
    if (params.RestoreSessionToken != 0 && command.HasParam(ParamTokenResponse)) {
        // A token is tried once, whatever the outcome.
        const std::wstring token = std::to_wstring(std::exchange(params.RestoreSessionToken, 0u));
        if (!CheckPasswordResponse(challenge, command.GetParam(ParamTokenResponse), token))
            return rdauthentication::StepRefused;
        loginKind = WarnRestoreToken;
        return rdauthentication::StepAuthenticated;
    }
    if (!params.Incoming.AdditionalPassword.empty() && command.HasParam(ParamAdditionalResponse)) {
        const std::wstring password = std::exchange(params.Incoming.AdditionalPassword, std::wstring());
        if (!CheckPasswordResponse(challenge, command.GetParam(ParamAdditionalResponse), password))
            return rdauthentication::StepRefused;
        loginKind = WarnAdditionalPassword;
        return rdauthentication::StepAuthenticated;
    }
    return rdauthentication::StepRefused;
}

bool CLoginServer::AuthenticateWithStoredPassword(const StoredSRPPassword& password)
{
    if (!passwordchecks::IsSet(password))
        return false;
    BCommand announce(login::CmdAuthenticate, BCommand::ClassSession);
    announce.SetParamU8(ParamSrpFollows, 1);
    announce.SetParamString(ParamSrpIdentifier, passwordchecks::OwnIdentifier());
    if (!SendToPartner(announce))
        return false;
    SetAuthenticationMethod(
        std::make_unique<CAuthenticationSRP_Passive>(passwordchecks::BufferOf(password.verifier), passwordchecks::BufferOf(password.salt)));
    const int result = RunAuthenticationMethod({});
    SetAuthenticationMethod(nullptr);
    RD_LOG(rdhelper::LogLevel::Info, result == rdauthentication::StepAuthenticated
                                         ? L"Login.AuthenticateServer: the partner proved the stored password by SRP"
                                         : L"Login.AuthenticateServer: the partner's SRP proof of the stored password failed");
    return result == rdauthentication::StepAuthenticated;
}

bool CLoginServer::ControlPasswordAuthenticationServer(const std::wstring& encrypted,
                                                       const std::vector<StoredSRPPassword>& passwords)
{
    if (passwords.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"LoginServer.ControlPasswordAuthenticationServer: no fixed password set");
        return false;
    }
    std::wstring password;
    if (!rdhelper::CEncryption::DecryptWithPrivateKeyBlob(encrypted, password, m_controlPasswordKey.data.get(),
                                                          m_controlPasswordKey.length)) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"LoginServer.ControlPasswordAuthenticationServer: could not decrypt control password");
        return false;
    }
    if (password.empty()) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"LoginServer.ControlPasswordAuthenticationServer: decrypted control password is empty");
        return false;
    }
    const std::wstring identifier = passwordchecks::OwnIdentifier();
    rdencrypt::SRP client(password, ByteBuffer());
    const ByteBuffer clientData = client.CreateClientData();
    if (clientData.IsEmpty())
        return false;
    for (const StoredSRPPassword& stored : passwords) {
        if (!passwordchecks::IsSet(stored))
            continue;
        ByteBuffer challenge;
        ByteBuffer expected;
        if (!rdencrypt::SRP::CreateChallengeAndSecret(clientData, passwordchecks::BufferOf(stored.verifier), challenge, expected))
            continue;
        ByteBuffer proof;
        if (client.FinishLogin(challenge, passwordchecks::BufferOf(stored.salt), identifier, proof) && !proof.IsEmpty() &&
            passwordchecks::SameBytes(proof, expected))
            return true;
    }
    return false;
}

std::vector<StoredSRPPassword> CLoginServer::LoadPermanentPasswords()
{
    std::vector<StoredSRPPassword> passwords;
    const auto settings = UserSettingsInstance.Get();
    if (!settings)
        return passwords;
    const ByteArrayTuple single = settings->GetByteArray(keys::kPermanentPassword);
    if (!single.empty()) {
        try {
            passwords.push_back(rdclientbase::CSRPPasswordHelper::DeserializePassword(single));
        } catch (const rdhelper::CSerializationException&) {
            RD_LOG(rdhelper::LogLevel::Error,
                   L"LoginServer.AuthenticateServer: could not deserialize permanent password");
        }
    }
    const rdhelper::PropertyValue list = settings->GetValue(keys::kMultiPwdMgmtPwdData);
    if (const auto* entries = std::get_if<std::vector<ByteArrayTuple>>(&list)) {
        try {
            for (const ByteArrayTuple& entry : *entries)
                passwords.push_back(rdclientbase::CSRPPasswordHelper::DeserializePassword(entry));
        } catch (const rdhelper::CSerializationException&) {
            RD_LOG(rdhelper::LogLevel::Error,
                   L"LoginServer.AuthenticateServer: could not deserialize additional permanent passwords");
        }
    }
    return passwords;
}

} // namespace rdshared
