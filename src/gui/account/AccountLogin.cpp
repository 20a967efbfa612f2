#include "gui/account/AccountLogin.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "crypto/HashHandle.h"
#include "crypto/SRP.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/account/LoginKey.h"
#include "gui/account/Sender.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/IDispatcher.h"

#include <boost/format.hpp>

#include <exception>
#include <string>
#include <utility>

namespace rdguibackend::Detail {
namespace accountlogin {
namespace {

using rdhelper::BCommand;

constexpr uint8_t kLoginParamErrorText = 11;
constexpr uint8_t kLoginParamLoginName = 4;
constexpr uint8_t kLoginParamPasswordDigest = 5;
constexpr uint8_t kLoginParamAccountId = 6;
constexpr uint8_t kLoginParamClientId = 16;
constexpr uint8_t kLoginParamSessionId = 22;
constexpr uint8_t kLoginParamVisibility = 39;
constexpr uint8_t kLoginParamFeatures = 40;
constexpr uint8_t kLoginParamLoginMarker = 47;
constexpr uint8_t kLoginParamLanguage = 54;
constexpr uint8_t kLoginParamSessionToken = 93;
constexpr uint8_t kLoginParamSalt = 97;
constexpr uint8_t kLoginParamTokenId = 100;
constexpr uint8_t kLoginParamExtendedFeatures = 113;
constexpr uint8_t kLoginParamPublicValue = 200;
constexpr uint8_t kLoginParamStep = 201;
constexpr uint8_t kLoginParamKeyKind = 208;
constexpr uint8_t kLoginParamTfaCode = 212;
constexpr uint8_t kLoginParamDeliveryMode = 249;

constexpr uint8_t kLoginStepIdentity = 1;
constexpr uint8_t kLoginStepSessionKey = 2;
constexpr uint8_t kLoginStepLegacyDigest = 3;
constexpr uint8_t kLoginStepTfaCode = 6;

constexpr uint8_t kLoginResponseChallenge = 1;
constexpr uint8_t kLoginResponseLegacy = 3;
constexpr uint8_t kLoginResponseAuthenticated = 4;
constexpr uint8_t kLoginResponseTfa = 5;

constexpr uint32_t kLoginDeliveryMode = 3;
constexpr uint32_t kLoginKeyKindPersistent = 2047;
constexpr uint32_t kLoginKeyKindTransient = 1;
constexpr uint32_t kLoginKeyKindTransientPelloquin = 129;

constexpr int32_t kLoginCategoryClient = 1;
constexpr int32_t kLoginCategoryServer = 2;

const ErrorCode kLoginNoTfaKey{1, kLoginCategoryClient};
const ErrorCode kLoginTimedOut{2, kLoginCategoryClient};
const ErrorCode kLoginCannotStart{3, kLoginCategoryClient};
const ErrorCode kLoginNoLoginData{4, kLoginCategoryClient};
const ErrorCode kLoginNotSent{6, kLoginCategoryClient};
const ErrorCode kLoginFailed{7, kLoginCategoryClient};

struct LoginClientIdentity {
    uint32_t clientId = 0;
    uint32_t features = 0;
    uint32_t extendedFeatures = 0;
    std::wstring language;
};

// What every login request says of this client, read afresh for each request.
LoginClientIdentity ReadLoginClientIdentity()
{
    LoginClientIdentity identity;
    identity.language = GetLocalizedWString(L"IDS_LNG");
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return identity;
    const auto link = rdshared::InterProcessSharedInstance.Get();
    identity.clientId = uint32_t(settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession));
    identity.features = rdclientbase::GetClientFeatureFlags(*settings);
    identity.extendedFeatures = rdclientbase::GetExtendedFeatureFlags(*settings, link && link->IsConnectedToService());
    return identity;
}

// The sender adds the class and the request number.
BCommand NewBareLoginRequest() { return BCommand(AccountLogin::kCommandType); }

// `text` with its one placeholder filled; a text that is no format (a missing table entry, a
// stray percent sign) stays as it is.
std::wstring InsertLoginText(const std::wstring& text, const std::wstring& value)
{
    try {
        boost::wformat format(text);
        format.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
        return (format % value).str();
    } catch (const boost::io::format_error&) {
        return text;
    }
}

} // namespace
} // namespace accountlogin

using namespace accountlogin;

AccountLogin::AccountLogin(std::shared_ptr<ISender> sender, std::shared_ptr<rdclientbase::IDispatcher> interfaceDispatcher,
                           std::shared_ptr<rdclientbase::IDispatcher> workDispatcher,
                           std::shared_ptr<rdguibackend::Account::ILoginKey> loginKey, uint32_t visibilityCode)
    : m_sender(std::move(sender)),
      m_interfaceDispatcher(std::move(interfaceDispatcher)),
      m_workDispatcher(std::move(workDispatcher)),
      m_loginKey(std::move(loginKey)),
      m_visibilityCode(visibilityCode)
{
}

AccountLogin::~AccountLogin() = default;

void AccountLogin::Start(SuccessCallback success, ErrorCallback error)
{
    m_success = std::move(success);
    m_error = std::move(error);
    RD_LOG(rdhelper::LogLevel::Info, L"AccountLogin::Start: Trying account authentication");
    if (m_workDispatcher)
        m_workDispatcher->Post([self = shared_from_this()] { self->FirstStep(); });
}

void AccountLogin::Cancel()
{
    m_finished = true;
    m_waitingForTfa = false;
    StopTfaTimer();
}

template <class Step>
void AccountLogin::Guarded(const wchar_t* context, Step&& step)
{
    try {
        step();
    } catch (const rdhelper::CEncryptionError& e) {
        rdhelper::LogException(context, e);
        Error(kLoginFailed);
    } catch (const std::exception& e) {
        rdhelper::LogException(context, e);
        Error(kLoginFailed);
    }
}

void AccountLogin::FirstStep()
{
    if (m_finished)
        return;
    LoginKey* key = AsLoginKey(m_loginKey);
    if (!m_sender || !m_loginKey || m_visibilityCode == 0)
        return Error(kLoginCannotStart);

    const LoginClientIdentity identity = ReadLoginClientIdentity();
    if (identity.clientId == 0) {
        RD_LOG(rdhelper::LogLevel::Critical, L"AccountLogin::Start: AccountHalvorn ID is 0");
        return Error(kLoginFailed);
    }

    std::wstring secret;
    m_tokenId = 0;
    if (key && key->HasToken()) {
        const rdguibackend::Account::LoginToken token = key->GetToken();
        secret = token.token;
        m_tokenId = token.tokenId;
    } else if (key && key->HasPassword()) {
        secret = key->GetPassword();
    } else {
        return Error(kLoginNoLoginData);
    }

    const std::wstring loginName = m_loginKey->GetLoginName();
    const uint32_t accountId = loginName.empty() ? m_loginKey->GetAccountId() : 0;
    if (loginName.empty() && accountId == 0)
        return Error(kLoginNoLoginData);

    BCommand request = NewBareLoginRequest();
    request.SetParamU32(kLoginParamDeliveryMode, kLoginDeliveryMode);
    request.SetParamU8(kLoginParamStep, kLoginStepIdentity);
    if (!loginName.empty())
        request.SetParamString(kLoginParamLoginName, loginName);
    else
        request.SetParamU32(kLoginParamAccountId, accountId);
    request.SetParamU32(kLoginParamClientId, identity.clientId);
    request.SetParamU32(kLoginParamFeatures, identity.features);
    request.SetParamU32(kLoginParamExtendedFeatures, identity.extendedFeatures);
    request.SetParamString(kLoginParamLanguage, identity.language);
    request.SetParamU8(kLoginParamLoginMarker, 1);
    if (m_tokenId != 0)
        request.SetParamU32(kLoginParamTokenId, m_tokenId);

    bool made = false;
    Guarded(L"AccountLogin::Start: encryption error ", [&] {
        auto srp = std::make_shared<rdencrypt::SRP>(secret, rdhelper::ByteBuffer());
        const rdhelper::ByteBuffer publicValue = srp->CreateClientData();
        m_srp = std::move(srp);
        request.SetParamByteBuffer(kLoginParamPublicValue, publicValue, true);
        made = true;
    });
    std::fill(secret.begin(), secret.end(), L'\0');
    if (made)
        SendLoginCommand(request);
}

void AccountLogin::SendLoginCommand(BCommand& request)
{
    m_lastStep = request.GetParamU8(kLoginParamStep).value;
    const std::weak_ptr<AccountLogin> weak = weak_from_this();
    RequestSuccess onAnswer = [weak](const std::shared_ptr<BCommand>& answer, const std::wstring&) {
        if (const auto self = weak.lock())
            self->OnResponseSuccess(answer);
    };
    RequestError onError = [weak](const std::shared_ptr<BCommand>& answer, const ErrorCode& error) {
        if (const auto self = weak.lock())
            self->OnResponseError(answer, error);
    };
    RequestTimeout onTimeout = [weak](uint8_t) {
        if (const auto self = weak.lock())
            self->Error(kLoginTimedOut);
    };
    if (!m_sender->SendRequest(request, std::move(onAnswer), std::move(onError), std::move(onTimeout)))
        Error(kLoginNotSent);
}

void AccountLogin::OnResponseSuccess(const std::shared_ptr<BCommand>& response)
{
    if (m_finished)
        return;
    const uint8_t step = response ? response->GetParamU8(kLoginParamStep).value : 0;
    switch (step) {
    case kLoginResponseChallenge:
        return HandleChallenge(response);
    case kLoginResponseLegacy:
        return HandleLegacyLogin(response);
    case kLoginResponseAuthenticated:
        if (!AnswersAProof())
            return RefuseSkippedProof(step);
        RD_LOG(rdhelper::LogLevel::Info, L"AccountLogin::OnResponseSuccess: Authentication successful");
        m_sessionId = response->GetParamU32(kLoginParamSessionId).value;
        return Succeed(m_sessionId, m_sessionToken, response);
    case kLoginResponseTfa:
        if (!AnswersAProof())
            return RefuseSkippedProof(step);
        return HandleTfaChallenge(response);
    default:
        return Error(kLoginFailed);
    }
}

// A verdict or the two-factor step follows the proof (the session key, the digest or a code),
// never the first request: there the client has proved nothing yet.
bool AccountLogin::AnswersAProof() const
{
    return m_lastStep == kLoginStepSessionKey || m_lastStep == kLoginStepLegacyDigest ||
           m_lastStep == kLoginStepTfaCode;
}

void AccountLogin::RefuseSkippedProof(uint8_t step)
{
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Warning)
        rdhelper::Log(boost::wformat(L"AccountLogin::OnResponseSuccess: answer %1% to step %2% refused") %
                          unsigned(step) % unsigned(m_lastStep),
                      rdhelper::LogLevel::Warning);
    Error(kLoginFailed);
}

void AccountLogin::HandleChallenge(const std::shared_ptr<BCommand>& response)
{
    const uint32_t accountId = response->GetParamU32(kLoginParamAccountId).value;
    m_sessionId = response->GetParamU32(kLoginParamSessionId).value;
    const rdhelper::ByteArrayTuple serverValue = response->GetParam(kLoginParamPublicValue);
    const rdhelper::ByteArrayTuple salt = response->GetParam(kLoginParamSalt);
    RD_LOG(rdhelper::LogLevel::Info, L"AccountLogin::HandleChallenge: Try V2Login");
    // A challenge is the answer to the first request only: later it would restart the exchange.
    if (!m_srp || m_lastStep != kLoginStepIdentity)
        return Error(kLoginFailed);

    rdhelper::ByteBuffer key;
    bool computed = false;
    Guarded(L"AccountLogin::HandleChallenge: encryption error ", [&] {
        computed = m_srp->FinishLogin(rdhelper::ByteBuffer(serverValue.data, serverValue.length, true),
                                      rdhelper::ByteBuffer(salt.data, salt.length, true),
                                      std::to_wstring(accountId), key);
        if (!computed)
            Error(kLoginFailed);
    });
    if (!computed)
        return;

    const LoginClientIdentity identity = ReadLoginClientIdentity();
    LoginKey* loginKey = AsLoginKey(m_loginKey);
    uint32_t keyKind = kLoginKeyKindPersistent;
    if (!loginKey || loginKey->IsTransient())
        keyKind = rdhelper::IsPelloquinModule() ? kLoginKeyKindTransientPelloquin : kLoginKeyKindTransient;

    BCommand request = NewBareLoginRequest();
    request.SetParamU32(kLoginParamClientId, identity.clientId);
    if (m_tokenId != 0)
        request.SetParamU32(kLoginParamTokenId, m_tokenId);
    request.SetParamU32(kLoginParamFeatures, identity.features);
    request.SetParamU32(kLoginParamExtendedFeatures, identity.extendedFeatures);
    request.SetParamU32(kLoginParamVisibility, m_visibilityCode);
    request.SetParamU8(kLoginParamStep, kLoginStepSessionKey);
    request.SetParamByteBuffer(kLoginParamSessionToken, key, true);
    request.SetParamU8(kLoginParamLoginMarker, 1);
    request.SetParamString(kLoginParamLanguage, identity.language);
    request.SetParamU32(kLoginParamSessionId, m_sessionId);
    request.SetParamU32(kLoginParamKeyKind, keyKind);
    request.SetParamU32(kLoginParamDeliveryMode, kLoginDeliveryMode);

    m_sessionToken = key.GetTuple();
    SendLoginCommand(request);
}

void AccountLogin::HandleTfaChallenge(const std::shared_ptr<BCommand>&)
{
    if (!m_loginKey)
        return Error(kLoginNoTfaKey);
    // A server that asks after every code would keep a handler that answers at once busy for ever.
    if (++m_tfaPrompts > kMaxTfaPrompts) {
        RD_LOG(rdhelper::LogLevel::Warning, L"AccountLogin::HandleTfaChallenge: asked for a code too often");
        return Error(kLoginFailed);
    }
    RD_LOG(rdhelper::LogLevel::Info, L"AccountLogin::HandleTfaChallenge: trying TFA Code");
    LoginKey* key = AsLoginKey(m_loginKey);
    rdguibackend::Account::TfaHandler handler = key ? key->GetTfaHandler() : rdguibackend::Account::TfaHandler();
    const std::weak_ptr<AccountLogin> weak = weak_from_this();
    rdguibackend::Account::TfaAnswer answer = [weak](int code, bool abort) {
        if (const auto self = weak.lock())
            self->RespondToTfaChallenge(code, abort);
    };
    m_waitingForTfa = true;
    ArmTfaTimer();
    if (!m_interfaceDispatcher)
        return answer(0, true);
    m_interfaceDispatcher->Post([handler = std::move(handler), answer = std::move(answer)] {
        // Nobody to ask: the same as the user cancelling.
        if (!handler)
            return answer(0, true);
        handler(answer);
    });
}

void AccountLogin::RespondToTfaChallenge(int code, bool abort)
{
    if (!m_workDispatcher)
        return;
    m_workDispatcher->Post([self = shared_from_this(), code, abort] { self->AnswerTfaChallenge(code, abort); });
}

void AccountLogin::AnswerTfaChallenge(int code, bool abort)
{
    // Late (after the time-out or the verdict) or repeated answers change nothing.
    if (!m_waitingForTfa || m_finished)
        return;
    m_waitingForTfa = false;
    StopTfaTimer();
    if (abort)
        return Succeed(0, {}, nullptr);

    const LoginClientIdentity identity = ReadLoginClientIdentity();
    BCommand request = NewBareLoginRequest();
    request.SetParamU32(kLoginParamClientId, identity.clientId);
    request.SetParamU32(kLoginParamFeatures, identity.features);
    request.SetParamU32(kLoginParamExtendedFeatures, identity.extendedFeatures);
    request.SetParamU32(kLoginParamVisibility, m_visibilityCode);
    request.SetParamU8(kLoginParamStep, kLoginStepTfaCode);
    request.SetParamBuffer(kLoginParamSessionToken, m_sessionToken);
    request.SetParamU32(kLoginParamTfaCode, uint32_t(code));
    request.SetParamU8(kLoginParamLoginMarker, 1);
    request.SetParamString(kLoginParamLanguage, identity.language);
    request.SetParamU32(kLoginParamSessionId, m_sessionId);
    request.SetParamU32(kLoginParamDeliveryMode, kLoginDeliveryMode);
    SendLoginCommand(request);
}

void AccountLogin::ArmTfaTimer()
{
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service)
        return;
    m_tfaTimer = std::make_shared<rdhelper::CDeadlineTimer>(*service);
    m_tfaTimer->ExpiresAfter(std::chrono::seconds(kTfaAnswerSeconds));
    const std::weak_ptr<AccountLogin> weak = weak_from_this();
    m_tfaTimer->AsyncWait([weak](const boost::system::error_code& error) {
        if (error)
            return;
        const auto self = weak.lock();
        if (self && self->m_workDispatcher)
            self->m_workDispatcher->Post([self] { self->TfaTimedOut(); });
    });
}

void AccountLogin::StopTfaTimer()
{
    if (m_tfaTimer)
        m_tfaTimer->Cancel();
    m_tfaTimer.reset();
}

void AccountLogin::TfaTimedOut()
{
    if (!m_waitingForTfa || m_finished)
        return;
    m_waitingForTfa = false;
    m_tfaTimer.reset();
    RD_LOG(rdhelper::LogLevel::Warning, L"AccountLogin::TfaTimedOut: no two-factor answer in time");
    Error(kLoginTimedOut);
}

void AccountLogin::HandleLegacyLogin(const std::shared_ptr<BCommand>&)
{
    RD_LOG(rdhelper::LogLevel::Info, L"AccountLogin::HandleLegacyLogin: Try LegacyLogin");
    if (!m_loginKey)
        return Error(kLoginFailed);
    // The digest stands for the password itself: it is given only in place of the SRP
    // exchange, never after the exchange began, and never for a key without a password.
    if (m_lastStep != kLoginStepIdentity) {
        RD_LOG(rdhelper::LogLevel::Warning,
               L"AccountLogin::HandleLegacyLogin: legacy login refused after the first step");
        return Error(kLoginFailed);
    }
    LoginKey* key = AsLoginKey(m_loginKey);
    if (!key || !key->HasPassword() || m_tokenId != 0) {
        RD_LOG(rdhelper::LogLevel::Warning, L"AccountLogin::HandleLegacyLogin: legacy login refused without a password");
        return Error(kLoginNoLoginData);
    }
    RD_LOG(rdhelper::LogLevel::Warning,
           L"AccountLogin::HandleLegacyLogin: the server asks for the legacy login; sending the password digest");

    rdhelper::ByteArrayTuple digest;
    bool made = false;
    Guarded(L"AccountLogin::HandleLegacyLogin: encryption error ", [&] {
        const rdhelper::HashHandle hash = rdhelper::CreateMD5();
        std::wstring password = key->GetPassword();
        rdhelper::HashUpdateString(hash, password);
        std::fill(password.begin(), password.end(), L'\0');
        uint32_t length = 0;
        std::shared_ptr<uint8_t[]> bytes = rdhelper::HashFinal(hash, length);
        digest = rdhelper::ByteArrayTuple(length, std::move(bytes));
        made = digest.length == rdhelper::kMD5DigestLength;
        if (!made)
            Error(kLoginFailed);
    });
    if (!made)
        return;

    const LoginClientIdentity identity = ReadLoginClientIdentity();
    BCommand request = NewBareLoginRequest();
    request.SetParamBuffer(kLoginParamPasswordDigest, digest);
    request.SetParamString(kLoginParamLoginName, m_loginKey->GetLoginName());
    request.SetParamU32(kLoginParamClientId, identity.clientId);
    request.SetParamU32(kLoginParamVisibility, m_visibilityCode);
    request.SetParamU8(kLoginParamLoginMarker, 1);
    request.SetParamU32(kLoginParamFeatures, identity.features);
    request.SetParamU32(kLoginParamExtendedFeatures, identity.extendedFeatures);
    request.SetParamString(kLoginParamLanguage, identity.language);
    request.SetParamU8(kLoginParamStep, kLoginStepLegacyDigest);
    request.SetParamU32(kLoginParamDeliveryMode, kLoginDeliveryMode);
    SendLoginCommand(request);
}

void AccountLogin::OnResponseError(const std::shared_ptr<BCommand>& response, const ErrorCode& error)
{
    if (m_finished)
        return;
    ErrorCode copy = error;
    if (copy.category == kLoginCategoryServer) {
        switch (copy.code) {
        case 24:
        case 60:
        case 66:
            break;
        case 34:
            copy.message = InsertLoginText(GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_34"),
                                  GetLocalizedWString(L"IDS_RESEND_VALIDATION_MAIL"));
            break;
        case 40:
        case 41: {
            const std::wstring detail = response ? response->GetParamString(kLoginParamErrorText).value : std::wstring();
            copy.message =
                InsertLoginText(GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_" + std::to_wstring(copy.code)), detail);
            break;
        }
        default:
            RD_LOG(rdhelper::LogLevel::Critical, L"AccountLogin::OnResponseError: Unexpected error code");
            break;
        }
    } else {
        RD_LOG(rdhelper::LogLevel::Critical, L"AccountLogin::OnResponseError: Unexpected error category");
    }
    Error(copy);
}

void AccountLogin::Succeed(uint32_t sessionId, const rdhelper::ByteArrayTuple& sessionToken,
                           const std::shared_ptr<BCommand>& response)
{
    if (m_finished)
        return;
    m_finished = true;
    m_waitingForTfa = false;
    StopTfaTimer();
    const rdhelper::ByteArrayTuple token = sessionToken.empty()
                                               ? rdhelper::ByteArrayTuple()
                                               : rdhelper::ByteArrayTuple(sessionToken.length, sessionToken.data);
    if (m_success)
        m_success(sessionId, token, response);
}

void AccountLogin::Error(const ErrorCode& error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_waitingForTfa = false;
    StopTfaTimer();
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
        rdhelper::Log(boost::wformat(L"AccountLogin::Error: Authentication failed with error %1%") % error.code,
                      rdhelper::LogLevel::Error);
    if (m_error)
        m_error(error);
}

} // namespace rdguibackend::Detail
