#include "gui/account/AccountLogin.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "crypto/HashHandle.h"
#include "crypto/SRP.h"
#include "gui/LocalizedStrings.h"
#include "gui/account/LoginKey.h"
#include "gui/account/Sender.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/IDispatcher.h"

#include <boost/format.hpp>

#include <exception>
#include <string>
#include <utility>

namespace rdguibackend::Detail {
namespace {

using rdhelper::BCommand;

constexpr uint8_t kParamErrorText = 11;
constexpr uint8_t kParamLoginName = 4;
constexpr uint8_t kParamPasswordDigest = 5;
constexpr uint8_t kParamAccountId = 6;
constexpr uint8_t kParamClientId = 16;
constexpr uint8_t kParamSessionId = 22;
constexpr uint8_t kParamVisibility = 39;
constexpr uint8_t kParamFeatures = 40;
constexpr uint8_t kParamLoginMarker = 47;
constexpr uint8_t kParamLanguage = 54;
constexpr uint8_t kParamSessionToken = 93;
constexpr uint8_t kParamSalt = 97;
constexpr uint8_t kParamTokenId = 100;
constexpr uint8_t kParamExtendedFeatures = 113;
constexpr uint8_t kParamPublicValue = 200;
constexpr uint8_t kParamStep = 201;
constexpr uint8_t kParamKeyKind = 208;
constexpr uint8_t kParamTfaCode = 212;
constexpr uint8_t kParamDeliveryMode = 249;

constexpr uint8_t kStepIdentity = 1;
constexpr uint8_t kStepSessionKey = 2;
constexpr uint8_t kStepLegacyDigest = 3;
constexpr uint8_t kStepTfaCode = 6;

constexpr uint8_t kResponseChallenge = 1;
constexpr uint8_t kResponseLegacy = 3;
constexpr uint8_t kResponseAuthenticated = 4;
constexpr uint8_t kResponseTfa = 5;

constexpr uint32_t kDeliveryMode = 3;
constexpr uint32_t kKeyKindPersistent = 2047;
constexpr uint32_t kKeyKindTransient = 1;
constexpr uint32_t kKeyKindTransientPelloquin = 129;

constexpr int32_t kCategoryClient = 1;
constexpr int32_t kCategoryServer = 2;

const ErrorCode kNoTfaKey{1, kCategoryClient};
const ErrorCode kTimedOut{2, kCategoryClient};
const ErrorCode kCannotStart{3, kCategoryClient};
const ErrorCode kNoLoginData{4, kCategoryClient};
const ErrorCode kNotSent{6, kCategoryClient};
const ErrorCode kFailed{7, kCategoryClient};

struct ClientIdentity {
    uint32_t clientId = 0;
    uint32_t features = 0;
    uint32_t extendedFeatures = 0;
    std::wstring language;
};

// What every login request says of this client, read afresh for each request.
ClientIdentity ReadClientIdentity()
{
    ClientIdentity identity;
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
std::wstring Insert(const std::wstring& text, const std::wstring& value)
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

template <class Step>
void AccountLogin::Guarded(const wchar_t* context, Step&& step)
{
    try {
        step();
    } catch (const rdhelper::CEncryptionError& e) {
        rdhelper::LogException(context, e);
        Error(kFailed);
    } catch (const std::exception& e) {
        rdhelper::LogException(context, e);
        Error(kFailed);
    }
}

void AccountLogin::FirstStep()
{
    if (m_finished)
        return;
    LoginKey* key = AsLoginKey(m_loginKey);
    if (!m_sender || !m_loginKey || m_visibilityCode == 0)
        return Error(kCannotStart);

    const ClientIdentity identity = ReadClientIdentity();
    if (identity.clientId == 0) {
        RD_LOG(rdhelper::LogLevel::Critical, L"AccountLogin::Start: AccountHalvorn ID is 0");
        return Error(kFailed);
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
        return Error(kNoLoginData);
    }

    const std::wstring loginName = m_loginKey->GetLoginName();
    const uint32_t accountId = loginName.empty() ? m_loginKey->GetAccountId() : 0;
    if (loginName.empty() && accountId == 0)
        return Error(kNoLoginData);

    BCommand request = NewBareLoginRequest();
    request.SetParamU32(kParamDeliveryMode, kDeliveryMode);
    request.SetParamU8(kParamStep, kStepIdentity);
    if (!loginName.empty())
        request.SetParamString(kParamLoginName, loginName);
    else
        request.SetParamU32(kParamAccountId, accountId);
    request.SetParamU32(kParamClientId, identity.clientId);
    request.SetParamU32(kParamFeatures, identity.features);
    request.SetParamU32(kParamExtendedFeatures, identity.extendedFeatures);
    request.SetParamString(kParamLanguage, identity.language);
    request.SetParamU8(kParamLoginMarker, 1);
    if (m_tokenId != 0)
        request.SetParamU32(kParamTokenId, m_tokenId);

    bool made = false;
    Guarded(L"AccountLogin::Start: encryption error ", [&] {
        auto srp = std::make_shared<rdencrypt::SRP>(secret, rdhelper::ByteBuffer());
        const rdhelper::ByteBuffer publicValue = srp->CreateClientData();
        m_srp = std::move(srp);
        request.SetParamByteBuffer(kParamPublicValue, publicValue, true);
        made = true;
    });
    std::fill(secret.begin(), secret.end(), L'\0');
    if (made)
        SendLoginCommand(request);
}

void AccountLogin::SendLoginCommand(BCommand& request)
{
    m_lastStep = request.GetParamU8(kParamStep).value;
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
            self->Error(kTimedOut);
    };
    if (!m_sender->SendRequest(request, std::move(onAnswer), std::move(onError), std::move(onTimeout)))
        Error(kNotSent);
}

void AccountLogin::OnResponseSuccess(const std::shared_ptr<BCommand>& response)
{
    if (m_finished)
        return;
    const uint8_t step = response ? response->GetParamU8(kParamStep).value : 0;
    switch (step) {
    case kResponseChallenge:
        return HandleChallenge(response);
    case kResponseLegacy:
        return HandleLegacyLogin(response);
    case kResponseAuthenticated:
        RD_LOG(rdhelper::LogLevel::Info, L"AccountLogin::OnResponseSuccess: Authentication successful");
        m_sessionId = response->GetParamU32(kParamSessionId).value;
        return Succeed(m_sessionId, m_sessionToken, response);
    case kResponseTfa:
        return HandleTfaChallenge(response);
    default:
        return Error(kFailed);
    }
}

void AccountLogin::HandleChallenge(const std::shared_ptr<BCommand>& response)
{
    const uint32_t accountId = response->GetParamU32(kParamAccountId).value;
    m_sessionId = response->GetParamU32(kParamSessionId).value;
    const rdhelper::ByteArrayTuple serverValue = response->GetParam(kParamPublicValue);
    const rdhelper::ByteArrayTuple salt = response->GetParam(kParamSalt);
    RD_LOG(rdhelper::LogLevel::Info, L"AccountLogin::HandleChallenge: Try V2Login");
    // A challenge is the answer to the first request only: later it would restart the exchange.
    if (!m_srp || m_lastStep != kStepIdentity)
        return Error(kFailed);

    rdhelper::ByteBuffer key;
    bool computed = false;
    Guarded(L"AccountLogin::HandleChallenge: encryption error ", [&] {
        computed = m_srp->FinishLogin(rdhelper::ByteBuffer(serverValue.data, serverValue.length, true),
                                      rdhelper::ByteBuffer(salt.data, salt.length, true),
                                      std::to_wstring(accountId), key);
        if (!computed)
            Error(kFailed);
    });
    if (!computed)
        return;

    const ClientIdentity identity = ReadClientIdentity();
    LoginKey* loginKey = AsLoginKey(m_loginKey);
    uint32_t keyKind = kKeyKindPersistent;
    if (!loginKey || loginKey->IsTransient())
        keyKind = rdhelper::IsPelloquinModule() ? kKeyKindTransientPelloquin : kKeyKindTransient;

    BCommand request = NewBareLoginRequest();
    request.SetParamU32(kParamClientId, identity.clientId);
    if (m_tokenId != 0)
        request.SetParamU32(kParamTokenId, m_tokenId);
    request.SetParamU32(kParamFeatures, identity.features);
    request.SetParamU32(kParamExtendedFeatures, identity.extendedFeatures);
    request.SetParamU32(kParamVisibility, m_visibilityCode);
    request.SetParamU8(kParamStep, kStepSessionKey);
    request.SetParamByteBuffer(kParamSessionToken, key, true);
    request.SetParamU8(kParamLoginMarker, 1);
    request.SetParamString(kParamLanguage, identity.language);
    request.SetParamU32(kParamSessionId, m_sessionId);
    request.SetParamU32(kParamKeyKind, keyKind);
    request.SetParamU32(kParamDeliveryMode, kDeliveryMode);

    m_sessionToken = key.GetTuple();
    SendLoginCommand(request);
}

void AccountLogin::HandleTfaChallenge(const std::shared_ptr<BCommand>&)
{
    if (!m_loginKey)
        return Error(kNoTfaKey);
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

    const ClientIdentity identity = ReadClientIdentity();
    BCommand request = NewBareLoginRequest();
    request.SetParamU32(kParamClientId, identity.clientId);
    request.SetParamU32(kParamFeatures, identity.features);
    request.SetParamU32(kParamExtendedFeatures, identity.extendedFeatures);
    request.SetParamU32(kParamVisibility, m_visibilityCode);
    request.SetParamU8(kParamStep, kStepTfaCode);
    request.SetParamBuffer(kParamSessionToken, m_sessionToken);
    request.SetParamU32(kParamTfaCode, uint32_t(code));
    request.SetParamU8(kParamLoginMarker, 1);
    request.SetParamString(kParamLanguage, identity.language);
    request.SetParamU32(kParamSessionId, m_sessionId);
    request.SetParamU32(kParamDeliveryMode, kDeliveryMode);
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
    Error(kTimedOut);
}

void AccountLogin::HandleLegacyLogin(const std::shared_ptr<BCommand>&)
{
    RD_LOG(rdhelper::LogLevel::Info, L"AccountLogin::HandleLegacyLogin: Try LegacyLogin");
    if (!m_loginKey)
        return Error(kFailed);
    // The digest stands for the password itself: it is given only in place of the SRP
    // exchange, never after the exchange began, and never for a key without a password.
    if (m_lastStep != kStepIdentity) {
        RD_LOG(rdhelper::LogLevel::Warning,
               L"AccountLogin::HandleLegacyLogin: legacy login refused after the first step");
        return Error(kFailed);
    }
    LoginKey* key = AsLoginKey(m_loginKey);
    if (!key || !key->HasPassword() || m_tokenId != 0) {
        RD_LOG(rdhelper::LogLevel::Warning, L"AccountLogin::HandleLegacyLogin: legacy login refused without a password");
        return Error(kNoLoginData);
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
            Error(kFailed);
    });
    if (!made)
        return;

    const ClientIdentity identity = ReadClientIdentity();
    BCommand request = NewBareLoginRequest();
    request.SetParamBuffer(kParamPasswordDigest, digest);
    request.SetParamString(kParamLoginName, m_loginKey->GetLoginName());
    request.SetParamU32(kParamClientId, identity.clientId);
    request.SetParamU32(kParamVisibility, m_visibilityCode);
    request.SetParamU8(kParamLoginMarker, 1);
    request.SetParamU32(kParamFeatures, identity.features);
    request.SetParamU32(kParamExtendedFeatures, identity.extendedFeatures);
    request.SetParamString(kParamLanguage, identity.language);
    request.SetParamU8(kParamStep, kStepLegacyDigest);
    request.SetParamU32(kParamDeliveryMode, kDeliveryMode);
    SendLoginCommand(request);
}

void AccountLogin::OnResponseError(const std::shared_ptr<BCommand>& response, const ErrorCode& error)
{
    if (m_finished)
        return;
    ErrorCode copy = error;
    if (copy.category == kCategoryServer) {
        switch (copy.code) {
        case 24:
        case 60:
        case 66:
            break;
        case 34:
            copy.message = Insert(GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_34"),
                                  GetLocalizedWString(L"IDS_RESEND_VALIDATION_MAIL"));
            break;
        case 40:
        case 41: {
            const std::wstring detail = response ? response->GetParamString(kParamErrorText).value : std::wstring();
            copy.message =
                Insert(GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_" + std::to_wstring(copy.code)), detail);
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
