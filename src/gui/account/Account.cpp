#include "gui/account/Account.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SRP.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/account/AccountCommandHandler.h"
#include "gui/account/AccountLogin.h"
#include "gui/account/CommandResponseHandler.h"
#include "gui/account/LoginKey.h"
#include "gui/buddy/AccountSession.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettingsKeys.h"
#include "session/HelperFuncs.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/IDispatcher.h"

#include <boost/format.hpp>

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <utility>

namespace rdguibackend::Detail {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::ByteBuffer;
namespace LogLevel = rdhelper::LogLevel;
namespace Public = rdguibackend::Account;
using Public::LoginState;

namespace accountobject {
namespace {

constexpr const wchar_t* kTimeoutText = L"IDS_BUDDY_RESPONSE_TIMEOUT";
constexpr const wchar_t* kUpgradeText = L"IDS_MSGBOX_WAIT_FOR_ACCOUNTUPGRADE_TEXT";

// The process's Sender behind the account's view of it.
class ProcessSender : public IAccountSender {
public:
    explicit ProcessSender(std::shared_ptr<Sender> sender) : m_sender(std::move(sender)) {}

    void SetAccountData(uint32_t accountId, uint32_t sessionId, const ByteArrayTuple& sessionToken,
                        const std::shared_ptr<rdencrypt::CryptoKeyRSA>& signatureKey) override
    {
        m_sender->SetAccountData(accountId, sessionId, sessionToken, signatureKey);
    }
    bool SendCommand(BCommand& command, uint32_t destinationMask, ReplyCallback reply) override
    {
        return m_sender->SendCommand(command, destinationMask, std::move(reply));
    }
    bool SendRequest(BCommand& command, RequestSuccess success, RequestError error, RequestTimeout timeout) override
    {
        return m_sender->SendRequest(command, std::move(success), std::move(error), std::move(timeout));
    }
    bool SendSecureNetworkCommand(BCommand& command, uint32_t destinationId, SecureSuccess success,
                                  SecureError error) override
    {
        return m_sender->SendSecureNetworkCommand(command, destinationId, std::move(success), std::move(error));
    }
    void SendProviderRequest(uint32_t value, const BCommand& command, ProviderCallback callback) override
    {
        m_sender->SendProviderRequest(value, command, std::move(callback));
    }
    void SendProviderRequest(uint32_t value, const BCommand& command, const boost::uuids::uuid& deviceId,
                             ProviderCallback callback) override
    {
        m_sender->SendProviderRequest(value, command, deviceId, std::move(callback));
    }
    void SendProviderCommand(uint32_t argument, uint32_t value, const boost::uuids::uuid& deviceId,
                             const BCommand& command, ProviderCallback callback) override
    {
        m_sender->SendProviderCommand(argument, value, deviceId, command, std::move(callback));
    }
    uint32_t GetAccountId() const override { return m_sender->GetAccountId(); }
    uint32_t GetSessionId() const override { return m_sender->GetSessionId(); }
    void CancelPendingRequests() override
    {
        if (const auto& handler = m_sender->GetResponseHandler())
            handler->CancelAll();
    }

private:
    std::shared_ptr<Sender> m_sender;
};

AccountLinks ProcessLinks(const std::shared_ptr<rdclientbase::IDispatcher>& workDispatcher)
{
    AccountLinks links;
    links.sender = std::make_shared<ProcessSender>(
        std::make_shared<Sender>(rdgui::InterProcessGUIInstance.Get(), workDispatcher));
    links.createCommandHandler = &CreateAccountCommandHandler;
    links.sendValueToService = [](uint32_t valueId, int64_t value) {
        if (const auto link = rdgui::InterProcessGUIInstance.Get())
            link->SendValueToService(valueId, value);
    };
    return links;
}

BCommand AccountRequest(uint8_t type) { return BCommand(type, BCommand::ClassAccount); }

ByteBuffer ParamBytes(const BCommand& command, uint8_t id) { return command.GetParamByteBuffer(id); }

// The decimal text of parameter 11; anything else counts as 0.
int32_t ParseValidationValue(const std::wstring& text)
{
    if (text.empty() || !(std::iswdigit(text[0]) || text[0] == L'-' || text[0] == L'+'))
        return 0;
    wchar_t* end = nullptr;
    errno = 0;
    const long long value = std::wcstoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != L'\0' || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return 0;
    return int32_t(value);
}

ErrorCode TimeoutError() { return ErrorCode(2, 1, GetLocalizedWString(kTimeoutText)); }

} // namespace
} // namespace accountobject

std::shared_ptr<Account> Account::Create(const std::shared_ptr<rdclientbase::IDispatcher>& interfaceDispatcher,
                                         const std::shared_ptr<rdclientbase::IDispatcher>& workDispatcher,
                                         const std::shared_ptr<ILegacyBuddyList>& legacyBuddyList)
{
    return Create(interfaceDispatcher, workDispatcher, legacyBuddyList, accountobject::ProcessLinks(workDispatcher));
}

std::shared_ptr<Account> Account::Create(const std::shared_ptr<rdclientbase::IDispatcher>& interfaceDispatcher,
                                         const std::shared_ptr<rdclientbase::IDispatcher>& workDispatcher,
                                         const std::shared_ptr<ILegacyBuddyList>& legacyBuddyList,
                                         AccountLinks links)
{
    std::shared_ptr<Account> account(new Account(interfaceDispatcher, workDispatcher, legacyBuddyList, std::move(links)));
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return account;
    const std::weak_ptr<Account> weak = account;
    // The settings may change on any thread; the account's fields live on its work thread. Each
    // change is judged by the network state it made, not by a later one.
    const auto changed = [weak](const std::wstring&, const rdhelper::PropertyValue&) {
        if (const auto self = weak.lock())
            self->m_workDispatcher->Post([weak, online = IsNetworkOnline()] {
                if (const auto again = weak.lock())
                    again->OnNetworkStateChanged(online);
            });
    };
    account->m_loggedInConnection = settings->ConnectChanged(rdclientbase::ClientSettingsKeys::kIs_Logged_In, changed);
    account->m_clientIdConnection =
        settings->ConnectChanged(rdclientbase::ClientSettingsKeys::kClientIdOfSession, changed);
    return account;
}

Account::Account(std::shared_ptr<rdclientbase::IDispatcher> interfaceDispatcher,
                 std::shared_ptr<rdclientbase::IDispatcher> workDispatcher,
                 const std::shared_ptr<ILegacyBuddyList>& legacyBuddyList, AccountLinks links)
    : m_interfaceDispatcher(std::move(interfaceDispatcher))
    , m_workDispatcher(std::move(workDispatcher))
    , m_legacyBuddyList(legacyBuddyList)
    , m_links(std::move(links))
    , m_sender(m_links.sender)
{
    m_loginState.store(IsNetworkOnline() ? Public::LoggedOut : Public::Offline);
}

Account::~Account() = default;

uint32_t Account::ToWireVisibility(Public::AccountVisibility visibility)
{
    return visibility >= 0 && visibility <= 3 ? uint32_t(visibility) + 1 : 0;
}

bool Account::IsNetworkOnline()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(rdclientbase::ClientSettingsKeys::kIs_Logged_In) &&
           settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession) != 0;
}

uint32_t Account::GetClientId()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? uint32_t(settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession)) : 0;
}

void Account::SetSessionClient(std::weak_ptr<IAccountSessionClient> client) { m_sessionClient = std::move(client); }

boost::signals2::connection Account::ConnectLoginStateChanged(const Public::LoginStateSlot& slot)
{
    return m_loginStateChanged.connect(slot);
}

boost::signals2::connection Account::ConnectVisibilityChanged(const Public::VisibilitySlot& slot)
{
    return m_visibilityChanged.connect(slot);
}

uint32_t Account::GetAccountId() const
{
    return IsLoggedIn() && m_sessionData ? m_sessionData->accountId : 0;
}

std::wstring Account::GetLoginName() const
{
    return IsLoggedIn() && m_sessionData ? m_sessionData->accountName : std::wstring();
}

bool Account::IsLoggedIn() const { return m_loginState.load() == Public::LoggedIn; }

bool Account::IsLoggingIn() const
{
    if (!m_loginKey)
        return false;
    switch (m_loginState.load()) {
    case Public::LoggingIn:
        return true;
    case Public::WaitingForNetwork:
        return m_loginKey->IsLoginDataAvailable();
    default:
        return false;
    }
}

std::shared_ptr<AccountSessionData> Account::GetSessionData() const
{
    return IsLoggedIn() ? m_sessionData : nullptr;
}

bool Account::IsLoginKeyTransient() const
{
    const LoginKey* key = CurrentKey();
    return !m_loginKey || (key && key->IsTransient());
}

LoginKey* Account::CurrentKey() const { return AsLoginKey(m_loginKey); }

LoginState Account::LoggedOutState() const { return IsNetworkOnline() ? Public::LoggedOut : Public::Offline; }

void Account::OnNetworkStateChanged(bool online)
{
    switch (m_loginState.load()) {
    case Public::Offline:
    case Public::LoggedOut:
        SetNewLoginState(LoggedOutState());
        break;
    case Public::WaitingForNetwork:
        if (!online)
            break;
        if (m_loginKey && m_loginKey->IsLoginDataAvailable()) {
            if (!m_loginCallback)
                m_loginCallback = std::make_shared<Public::LoginCallback>();
            LoginInternal(m_loginKey);
        } else {
            SetNewLoginState(Public::LoggedOut);
        }
        break;
    case Public::LoggingIn:
        if (online) {
            SetNewLoginState(Public::LoggedOut);
        } else if (m_loginRetryCount > kMaxLoginRetries) {
            LoginError(ErrorCode(10, 1));
        } else {
            ++m_loginRetryCount;
            SetNewLoginState(Public::WaitingForNetwork);
        }
        break;
    case Public::LoggedIn:
        if (!online)
            SetNewLoginState(Public::WaitingForNetwork);
        break;
    }
}

void Account::SetNewLoginState(LoginState state)
{
    const LoginState old = m_loginState.load();
    if (state == old)
        return;
    if (m_loginKey) {
        LoginKey* key = CurrentKey();
        if (state == Public::WaitingForNetwork || state == Public::LoggingIn || state == Public::LoggedIn) {
            if (key)
                key->SetReadOnly(true);
        } else {
            if (key)
                key->SetReadOnly(false);
            m_loginKey.reset();
        }
    }
    // The attempt may be the caller further up the stack: it is released once that has returned.
    if (old == Public::LoggingIn && m_accountLogin) {
        // Its first step may still wait on the dispatcher: it must not ask the server beside the
        // attempt that follows.
        m_accountLogin->Cancel();
        m_workDispatcher->Post([attempt = std::move(m_accountLogin)] {});
    }
    m_accountLogin.reset();

    if (old == Public::LoggedIn) {
        if (const auto list = m_legacyBuddyList.lock())
            list->OnLoggedOut();
    }
    if (old == Public::LoggedIn || (old == Public::LoggingIn && state != Public::LoggedIn)) {
        if (const auto client = m_sessionClient.lock())
            client->SessionEnded();
        m_commandHandler.reset();
        m_sessionData.reset();
        m_sender->SetAccountData(0, 0, ByteArrayTuple(), nullptr);
        m_visibilityRequestPending = false;
    }
    m_loginState.store(state);

    m_interfaceDispatcher->Post([weak = weak_from_this(), state] {
        const auto self = weak.lock();
        if (!self)
            return;
        rdhelper::Log(boost::wformat(L"Account::SetNewLoginState: %1%") % int(state), LogLevel::Info);
        self->m_loginStateChanged(state);
    });
}

void Account::LoginError(const ErrorCode& error)
{
    // Taken now so that a sign-in started meanwhile keeps its own callback.
    auto callback = std::exchange(m_loginCallback, nullptr);
    m_interfaceDispatcher->Post([self = shared_from_this(), callback, error] {
        if (callback)
            callback->CallError(error);
    });
    SetNewLoginState(LoggedOutState());
    m_loginRetryCount = 0;
}

void Account::InitCommandHandler()
{
    if (m_loginState.load() != Public::LoggingIn)
        return;
    m_commandHandler = m_links.createCommandHandler ? m_links.createCommandHandler(m_workDispatcher) : nullptr;
    if (!m_commandHandler) {
        RD_LOG(LogLevel::Error, L"Account::InitCommandHandler: initializing command handler failed");
        return;
    }
    const std::weak_ptr<Account> weak = weak_from_this();
    m_commandHandler->SetReloginHandler([weak] {
        if (const auto self = weak.lock())
            self->Relogin();
    });
    m_commandHandler->SetSessionEndedHandler([weak](const ByteArrayTuple& token) {
        if (const auto self = weak.lock())
            self->OnSessionEnded(token);
    });
}

void Account::OnSessionEnded(const ByteArrayTuple& token)
{
    if (!m_sessionData)
        return;
    const ByteBuffer received(token.data, token.length, true);
    const ByteBuffer own(m_sessionData->sessionToken.data, m_sessionData->sessionToken.length, true);
    if (!rdencrypt::IsSamePrefix(received, own, kMinSessionTokenMatch))
        return;
    if (m_loginKey) {
        if (LoginKey* key = CurrentKey()) {
            key->DeleteSecret();
            key->SetReadOnly(false);
        }
        m_loginKey.reset();
    }
    SetNewLoginState(LoggedOutState());
}

void Account::Relogin()
{
    // Once the session is being ended, further requests to end it would only repeat the logout.
    if (m_loginState.load() != Public::LoggedIn || !m_loginKey || m_logoutPending)
        return;
    const std::shared_ptr<Public::ILoginKey> key = m_loginKey;
    auto callback = std::make_shared<ResultAndErrorCallback<Success>>(
        [self = shared_from_this(), key](Success) {
            // A sign-in the user started after the logout is left alone.
            const LoginState state = self->m_loginState.load();
            if (state != Public::LoggedOut && state != Public::Offline)
                return;
            self->m_loginCallback = std::make_shared<Public::LoginCallback>();
            self->LoginInternal(key);
        },
        nullptr);
    Logout(false, std::move(callback));
}

void Account::DisconnectAll()
{
    m_clientIdConnection.disconnect();
    m_loggedInConnection.disconnect();
    m_loginStateChanged.disconnect_all_slots();
    m_visibilityChanged.disconnect_all_slots();
    // The waiting requests' callbacks own the account: dropped now, while the I/O service that
    // their timer lives on still runs, the account can end before it. A sign-in that waits for
    // its two-factor code lets go of its timer on that service, too.
    m_sender->CancelPendingRequests();
    if (m_accountLogin)
        m_accountLogin->Cancel();
}

void Account::PostError(const Public::SuccessCallback& callback, const ErrorCode& error) const
{
    if (!callback)
        return;
    m_interfaceDispatcher->Post([callback, error] { callback->CallError(error); });
}

// ---- Sign-in

void Account::TryAutoLogin(Public::LoginCallbackPtr callback, Public::AccountVisibility visibility)
{
    const LoginState state = m_loginState.load();
    if (state == Public::LoggedIn || state == Public::LoggingIn || state == Public::WaitingForNetwork) {
        RD_LOG(LogLevel::Error, L"Account::TryAutoLogin: Failed due to wrong account state.");
        return;
    }
    if (LoginKey* old = CurrentKey())
        old->SetReadOnly(false);
    const auto key = std::make_shared<LoginKey>(false);
    m_loginKey = key;

    bool enabled = false;
    if (key->IsOneTimeAutoLogin()) {
        enabled = true;
        key->SetOneTimeAutoLogin(false);
    } else {
        enabled = key->IsAutoLoginEnabled();
    }
    rdhelper::Log(boost::wformat(L"Account::TryAutoLogin: enabled: %1%") % enabled, LogLevel::Info);
    if (!enabled)
        return;

    if (key->IsLoginDataAvailable()) {
        key->SetAccountVisibility(visibility);
        m_loginCallback = std::move(callback);
        LoginInternal(m_loginKey);
        return;
    }
    const Public::LoginToken token = key->GetToken();
    rdhelper::Log(boost::wformat(L"Account::TryAutoLogin: loginName=%1% password=%2% loginToken=%3% loginTokenID=%4%") %
                      !key->GetLoginName().empty() % key->HasPassword() % !token.token.empty() % (token.tokenId != 0),
                  LogLevel::Error);
}

void Account::Login(std::shared_ptr<Public::ILoginKey> key, Public::LoginCallbackPtr callback)
{
    // A second sign-in is refused to its own caller; the running one keeps its key and callback.
    const LoginState state = m_loginState.load();
    if (state == Public::LoggingIn || state == Public::LoggedIn ||
        (state == Public::WaitingForNetwork && !IsNetworkOnline())) {
        RD_LOG(LogLevel::Error, L"Account::Login: refused, the account is signing in or signed in");
        if (callback)
            m_interfaceDispatcher->Post([callback] { callback->CallError(ErrorCode(0, 5)); });
        return;
    }
    m_loginCallback = std::move(callback);
    LoginInternal(key);
}

void Account::LoginInternal(const std::shared_ptr<Public::ILoginKey>& key)
{
    if (!m_loginCallback)
        return;
    if (!key) {
        LoginError(ErrorCode(4, 1));
        return;
    }
    const LoginState state = m_loginState.load();
    const bool startable = state == Public::LoggedOut || (state == Public::WaitingForNetwork && IsNetworkOnline());
    if (!startable && state != Public::Offline) {
        // Only the caller hears of the refusal; the live session stays as it is.
        auto callback = std::exchange(m_loginCallback, nullptr);
        m_interfaceDispatcher->Post([callback] { callback->CallError(ErrorCode(0, 5)); });
        return;
    }
    m_loginKey = key;
    if (state == Public::Offline) {
        SetNewLoginState(Public::WaitingForNetwork);
        return;
    }
    SetNewLoginState(Public::LoggingIn);
    m_workDispatcher->Post([self = shared_from_this()] { self->StartLogin(); });
}

void Account::StartLogin()
{
    // An attempt already started belongs to this sign-in (leaving it drops the attempt): a sign-in
    // job posted for an earlier one starts no second.
    if (m_loginState.load() != Public::LoggingIn || !m_loginKey || m_accountLogin)
        return;
    InitCommandHandler();
    if (const auto client = m_sessionClient.lock())
        client->LoginStarting();
    if (const LoginKey* key = CurrentKey())
        m_visibility.store(key->GetAccountVisibility());
    m_sender->SetAccountData(0, 0, ByteArrayTuple(), nullptr);

    auto attempt = std::make_shared<AccountLogin>(m_sender, m_interfaceDispatcher, m_workDispatcher, m_loginKey,
                                                  ToWireVisibility(m_visibility.load()));
    // Weak, as the account owns the attempt; only the current attempt's verdict counts.
    const AccountLogin* identity = attempt.get();
    const std::weak_ptr<Account> weak = weak_from_this();
    attempt->Start(
        [weak, identity](uint32_t sessionId, const ByteArrayTuple& token, const std::shared_ptr<BCommand>& response) {
            if (const auto self = weak.lock(); self && self->m_accountLogin.get() == identity)
                self->OnLoginSucceeded(sessionId, token, response);
        },
        [weak, identity](const ErrorCode& error) {
            if (const auto self = weak.lock(); self && self->m_accountLogin.get() == identity)
                self->LoginError(error);
        });
    m_accountLogin = std::move(attempt);
}

void Account::OnLoginSucceeded(uint32_t sessionId, const ByteArrayTuple& sessionToken,
                               const std::shared_ptr<BCommand>& response)
{
    LoginKey* key = CurrentKey();
    if (sessionId == 0 || !response) {
        if (key)
            key->DeleteSecret();
        LoginError(ErrorCode(9, 1));
        return;
    }
    // Without the account's ID every later request would speak for nobody: no half sign-in.
    if (response->GetParamU32(kParamAccountId).value == 0) {
        RD_LOG(LogLevel::Error, L"Account::LoginInternal: login response without account ID");
        LoginError(ErrorCode(9, 1));
        return;
    }
    const uint32_t accountFlags = response->GetParamU32(kParamAccountFlags).value;
    const bool v2 = (accountFlags & kAccountFlagV2) != 0;
    const bool hasToken = key && key->HasToken();
    const std::wstring secret = !key ? std::wstring() : hasToken ? key->GetToken().token : key->GetPassword();

    std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption;
    std::shared_ptr<rdencrypt::CryptoKeyRSA> signatureKey;
    if (!v2) {
        RD_LOG(LogLevel::Info, L"Account::LoginInternal: Login with V1 Account");
        const auto settings = rdshared::UserSettingsInstance.Get();
        const uint32_t features = settings ? rdclientbase::GetClientFeatureFlags(*settings) : 0;
        if ((features & kFeatureAccountUpgrade) != 0 && (accountFlags & kAccountFlagUpgraded) == 0) {
            RD_LOG(LogLevel::Info, L"CBuddyClientReceive::ReceivedLoginResponse: Continue AccountUpgrade");
            try {
                encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(secret);
            } catch (const rdhelper::CEncryptionError& e) {
                rdhelper::LogException(L"CBuddyClientReceive: could not create Upgrader: ", e);
            }
        }
    } else {
        RD_LOG(LogLevel::Info, L"Account::LoginInternal: Login with V2 Account");
        try {
            encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(secret);
        } catch (const rdhelper::CEncryptionError& e) {
            rdhelper::LogException(L"Account::LoginInternal: create encryption", e);
        }
        if (encryption) {
            const ByteBuffer accountKey = accountobject::ParamBytes(*response, kParamAccountKey);
            if (!accountKey.IsEmpty()) {
                try {
                    encryption->SetAccountKey(accountKey);
                } catch (const rdhelper::CEncryptionError& e) {
                    rdhelper::LogException(L"Account::LoginInternal: add accountkey", e);
                }
            }
            signatureKey = std::dynamic_pointer_cast<rdencrypt::CryptoKeyRSA>(encryption->GetAccountKey());
        }
    }

    auto session = std::make_shared<AccountSessionData>();
    session->accountId = response->GetParamU32(kParamAccountId).value;
    session->sessionId = sessionId;
    session->sessionToken = sessionToken;
    session->accountName = response->GetParamString(kParamAccountName).value;
    session->encryption = encryption;
    m_sessionData = session;
    m_sender->SetAccountData(session->accountId, sessionId, sessionToken, signatureKey);

    const auto list = m_legacyBuddyList.lock();
    if (!v2 && !list) {
        Logout(false, nullptr);
        LoginError(ErrorCode(1, 5));
        return;
    }
    if (list)
        list->OnLoggedIn(*response, shared_from_this(), session, hasToken ? std::wstring() : secret);

    if (key && !key->IsTransient()) {
        key->SaveOrDeleteSecret();
        if (!key->HasToken()) {
            // A token that comes after a sign-out belongs to no later key: it was made for this
            // account's verifier, and would replace another account's stored secret.
            auto tokenCallback = std::make_shared<ResultAndErrorCallback<const Public::LoginToken&>>(
                [weak = weak_from_this(), asked = std::weak_ptr<Public::ILoginKey>(m_loginKey)](
                    const Public::LoginToken& token) {
                    const auto self = weak.lock();
                    if (!self || !self->m_loginKey || self->m_loginKey != asked.lock())
                        return;
                    if (LoginKey* current = self->CurrentKey())
                        current->StoreToken(token);
                },
                [](const ErrorCode&) {
                    RD_LOG(LogLevel::Error, L"Account::LoginInternal: Creating a login token failed");
                });
            CreateLoginToken(0, m_workDispatcher, std::move(tokenCallback));
        }
    }

    if (const auto client = m_sessionClient.lock())
        client->LoggedIn(session, response);

    auto result = std::make_shared<Public::LoginResult>();
    if (response->GetParamU32(kParamServerMessage).value == kServerMessageValidation)
        result->validationValue = accountobject::ParseValidationValue(response->GetParamString(kParamValidation).value);
    auto callback = std::exchange(m_loginCallback, nullptr);
    m_interfaceDispatcher->Post([self = shared_from_this(), callback, result] {
        if (callback)
            callback->CallResult(result);
    });

    if (m_links.sendValueToService)
        m_links.sendValueToService(kServiceValueIdSignedIn, kServiceValueSignedIn);
    SetNewLoginState(Public::LoggedIn);
    m_loginRetryCount = 0;
}

// ---- Login tokens

void Account::CreateLoginToken(Public::LoginTokenCallback callback)
{
    if (m_loginState.load() != Public::LoggedIn)
        return;
    CreateLoginToken(kLoginTokenLifetime, m_interfaceDispatcher, std::move(callback));
}

void Account::CreateLoginToken(uint32_t lifetime, const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher,
                               Public::LoginTokenCallback callback)
{
    m_workDispatcher->Post([self = shared_from_this(), lifetime, dispatcher, callback = std::move(callback)] {
        self->SendLoginToken(lifetime, dispatcher, callback);
    });
}

void Account::SendLoginToken(uint32_t lifetime, const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher,
                             const Public::LoginTokenCallback& callback)
{
    const auto fail = [&callback](const ErrorCode& error) {
        if (callback)
            callback->CallError(error);
    };
    const std::shared_ptr<AccountSessionData> session = m_sessionData;
    if (!session || !session->encryption) {
        fail(ErrorCode(7, 1));
        return;
    }
    Public::LoginToken token;
    BCommand request = accountobject::AccountRequest(kRequestLoginToken);
    try {
        token.token = rdencrypt::SRP::CreateRandomString(kTokenLength);
        token.tokenSecret = rdencrypt::SRP::CreateRandomString(kTokenSecretLength);
        const ByteBuffer salt = rdencrypt::SRP::CreateSalt();
        const ByteBuffer verifier =
            rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(session->accountId), token.token);
        request.SetParamByteBuffer(kParamSalt, salt, true);
        request.SetParamByteBuffer(kParamVerifier, verifier, true);
        request.SetParamString(kParamTokenSecret, token.tokenSecret);
        request.SetParamByteBuffer(kParamAccountKey, session->encryption->ExportAccountKey(token.token), true);
        if (lifetime != 0) {
            request.SetParamU8(kParamAccountFlags, 1);
            request.SetParamU32(kParamLifetime, lifetime);
        }
    } catch (const std::exception& e) {
        rdhelper::LogException(L"Account::CreateLoginToken: ", e);
        fail(ErrorCode(6, 1));
        return;
    }
    const bool sent = m_sender->SendRequest(
        request,
        [self = shared_from_this(), dispatcher, callback, token](const std::shared_ptr<BCommand>& answer,
                                                                  const std::wstring&) {
            Public::LoginToken made = token;
            made.tokenId = answer ? answer->GetParamU32(kParamTokenId).value : 0;
            dispatcher->Post([callback, made] {
                if (callback)
                    callback->CallResult(made);
            });
        },
        [self = shared_from_this(), dispatcher, callback](const std::shared_ptr<BCommand>&, const ErrorCode& error) {
            dispatcher->Post([callback, message = error.message] {
                if (callback)
                    callback->CallError(ErrorCode(1, 1, message));
            });
        },
        [self = shared_from_this(), dispatcher, callback](uint8_t) {
            dispatcher->Post([callback] {
                if (callback)
                    callback->CallError(ErrorCode(2, 1));
            });
        });
    if (!sent)
        fail(ErrorCode(6, 1));
}

// ---- Account operations

void Account::ChangePassword(const std::wstring& newPassword, const std::wstring& oldPassword,
                             Public::SuccessCallback callback)
{
    if (m_loginState.load() != Public::LoggedIn)
        return;
    m_workDispatcher->Post([self = shared_from_this(), newPassword, oldPassword, callback] {
        const std::weak_ptr<Account> weak = self;
        BCommand request = accountobject::AccountRequest(kRequestPasswordSalt);
        const bool sent = self->m_sender->SendRequest(
            request,
            [weak, newPassword, oldPassword, callback](const std::shared_ptr<BCommand>& answer, const std::wstring&) {
                if (const auto account = weak.lock())
                    account->SendNewPassword(answer, newPassword, oldPassword, callback);
            },
            [weak, callback](const std::shared_ptr<BCommand>&, const ErrorCode& error) {
                if (const auto account = weak.lock())
                    account->PostError(callback, error);
            },
            [weak, callback](uint8_t) {
                if (const auto account = weak.lock())
                    account->PostError(callback, accountobject::TimeoutError());
            });
        // A refused request would otherwise never answer the caller.
        if (!sent)
            self->PostError(callback, ErrorCode(6, 1));
    });
}

void Account::SendNewPassword(const std::shared_ptr<BCommand>& saltResponse, const std::wstring& newPassword,
                              const std::wstring& oldPassword, const Public::SuccessCallback& callback)
{
    const std::shared_ptr<AccountSessionData> session = m_sessionData;
    if (!session || !session->encryption || !saltResponse) {
        PostError(callback, ErrorCode(7, 1));
        return;
    }
    BCommand request = accountobject::AccountRequest(kRequestSetPassword);
    try {
        const std::wstring identity = std::to_wstring(session->accountId);
        const ByteBuffer serverSalt = accountobject::ParamBytes(*saltResponse, kParamSalt);
        const ByteBuffer newSalt = rdencrypt::SRP::CreateSalt();
        request.SetParamU32(kParamAccountFlags, 1);
        request.SetParamByteBuffer(kParamVerifier, rdencrypt::SRP::CreatePasswordVerifier(newSalt, identity, newPassword),
                                   true);
        request.SetParamByteBuffer(kParamSalt, newSalt, true);
        request.SetParamByteBuffer(kParamOldVerifier,
                                   rdencrypt::SRP::CreatePasswordVerifier(serverSalt, identity, oldPassword), true);
        request.SetParamByteBuffer(kParamAccountKey, session->encryption->ExportAccountKey(newPassword), true);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"Account::ChangePassword: encryption error ", e);
        PostError(callback, ErrorCode(7, 1));
        return;
    }
    const std::weak_ptr<Account> weak = weak_from_this();
    const bool sent = m_sender->SendRequest(
        request,
        [weak, newPassword, callback](const std::shared_ptr<BCommand>&, const std::wstring&) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (!self->m_loginKey) {
                RD_LOG(LogLevel::Error, L"Account::ChangePassword: Accoutn logged in, but no loginKey set");
            } else if (LoginKey* key = self->CurrentKey(); key && !key->HasToken()) {
                key->StorePassword(newPassword);
            }
            if (callback)
                self->m_interfaceDispatcher->Post([callback] { callback->CallResult(Success{}); });
        },
        [weak, callback](const std::shared_ptr<BCommand>&, const ErrorCode& error) {
            if (const auto self = weak.lock())
                self->PostError(callback, error);
        },
        [weak, callback](uint8_t) {
            if (const auto self = weak.lock())
                self->PostError(callback, accountobject::TimeoutError());
        });
    if (!sent)
        PostError(callback, ErrorCode(6, 1));
}

void Account::Logout(bool deleteToken, Public::SuccessCallback callback)
{
    const LoginState state = m_loginState.load();
    if (state != Public::LoggedIn && state != Public::LoggingIn) {
        PostError(callback, ErrorCode(0, 5));
        return;
    }
    if (const auto list = m_legacyBuddyList.lock()) {
        if (list->IsUpgrading()) {
            PostError(callback, ErrorCode(1, 1, GetLocalizedWString(accountobject::kUpgradeText)));
            return;
        }
        list->UpdateExpandedGroupsOnMaster();
    }
    if (const auto client = m_sessionClient.lock())
        client->LogoutStarting();

    BCommand request = accountobject::AccountRequest(kRequestLogout);
    request.SetParamU32(kParamClientId, GetClientId());
    request.SetParamU8(kParamKeepToken, deleteToken ? 0 : 1);
    const std::weak_ptr<Account> weak = weak_from_this();
    m_sender->SendRequest(
        request,
        [weak, callback](const std::shared_ptr<BCommand>&, const std::wstring&) {
            RD_LOG(LogLevel::Info, L"Account::Logout: Account session terminated successfully");
            if (const auto self = weak.lock(); self && callback)
                self->m_interfaceDispatcher->Post([callback] { callback->CallResult(Success{}); });
        },
        [weak, callback](const std::shared_ptr<BCommand>&, const ErrorCode& error) {
            rdhelper::Log(boost::wformat(L"Account::Logout: Failed with error: %1%") % error.code, LogLevel::Error);
            if (const auto self = weak.lock())
                self->PostError(callback, error);
        },
        [weak, callback](uint8_t) {
            RD_LOG(LogLevel::Error, L"Account::Logout: timeout");
            if (const auto self = weak.lock())
                self->PostError(callback, accountobject::TimeoutError());
        });

    m_logoutPending = true;
    m_workDispatcher->Post([self = shared_from_this(), deleteToken] {
        self->m_logoutPending = false;
        if (deleteToken) {
            if (LoginKey* key = self->CurrentKey())
                key->DeleteSecret();
        }
        self->SetNewLoginState(self->LoggedOutState());
    });
}

void Account::SetVisibility(Public::AccountVisibility visibility, Public::SuccessCallback callback)
{
    m_workDispatcher->Post([self = shared_from_this(), visibility, callback] {
        if (self->m_loginState.load() != Public::LoggedIn) {
            RD_LOG(LogLevel::Critical, L"Account::SetVisibility: not logged in");
            return;
        }
        if (self->m_visibilityRequestPending) {
            RD_LOG(LogLevel::Error, L"Account::SetVisibility: Already waiting for response.");
            return;
        }
        if (visibility == self->m_visibility.load())
            return;
        BCommand request = accountobject::AccountRequest(kRequestVisibility);
        request.SetParamU32(kParamClientId, GetClientId());
        request.SetParamU32(kParamVisibility, ToWireVisibility(visibility));
        self->m_visibilityRequestPending = true;
        const bool sent = self->m_sender->SendRequest(
            request,
            [self, visibility, callback](const std::shared_ptr<BCommand>&, const std::wstring&) {
                self->m_visibilityRequestPending = false;
                self->m_visibility.store(visibility);
                if (LoginKey* key = self->CurrentKey())
                    key->StoreVisibility(visibility);
                self->m_interfaceDispatcher->Post([self, callback] {
                    if (callback)
                        callback->CallResult(Success{});
                    self->m_visibilityChanged(self->m_visibility.load());
                });
            },
            [self, callback](const std::shared_ptr<BCommand>& response, const ErrorCode& error) {
                self->OnVisibilityError(response, error, callback);
            },
            [self, callback](uint8_t) {
                self->m_visibilityRequestPending = false;
                RD_LOG(LogLevel::Error, L"Account::SetVisibility: setting visibility timed out");
                self->PostError(callback, accountobject::TimeoutError());
            });
        // A refused request is never answered: left set, the flag would refuse every later change.
        if (!sent)
            self->m_visibilityRequestPending = false;
    });
}

void Account::OnVisibilityError(const std::shared_ptr<BCommand>& response, const ErrorCode& error,
                                const Public::SuccessCallback& callback)
{
    m_visibilityRequestPending = false;
    PostError(callback, error);
    const uint32_t message = response ? response->GetParamU32(kParamServerMessage).value : 0;
    rdhelper::Log(boost::wformat(L"Account::SetVisibility: setting visibility failed: %1%") % message,
                  LogLevel::Error);
    if (message == kServerMessageRelogin)
        Relogin();
}

void Account::DeleteLoginSecret(std::shared_ptr<Public::ILoginKey> key)
{
    LoginKey* loginKey = AsLoginKey(key);
    if (!loginKey)
        return;
    const Public::LoginToken token = loginKey->GetToken();
    if (token.tokenId != 0) {
        BCommand request = accountobject::AccountRequest(kRequestDeleteToken);
        request.SetParamU32(kParamTokenId, token.tokenId);
        request.SetParamString(kParamTokenSecret, token.tokenSecret);
        m_sender->SendRequest(
            request,
            [](const std::shared_ptr<BCommand>&, const std::wstring&) {
                RD_LOG(LogLevel::Verbose, L"Account::DeleteLoginSecret: Deleting token succeeded");
            },
            [](const std::shared_ptr<BCommand>&, const ErrorCode& error) {
                rdhelper::Log(boost::wformat(L"Account::DeleteLoginSecret: Deleting token failed: %1%") %
                                  rdclientbase::HelperFuncs::LogField(error.message, ErrorCode::kMaxLoggedMessageLength),
                              LogLevel::Error);
            },
            [](uint8_t) { RD_LOG(LogLevel::Error, L"Account::DeleteLoginSecret: Deleting token failed (timeout)"); });
    }
    loginKey->DeleteSecret();
}

void Account::SaveForOneTimeAutologin()
{
    if (m_loginState.load() != Public::LoggedIn)
        return;
    m_workDispatcher->Post([self = shared_from_this()] {
        RD_LOG(LogLevel::Verbose, L"Account::SaveForOneTimeAutologin: saving data for update");
        if (LoginKey* key = self->CurrentKey()) {
            key->SetOneTimeAutoLogin(true);
            key->SaveOrDeleteSecret();
        }
    });
}

} // namespace rdguibackend::Detail
