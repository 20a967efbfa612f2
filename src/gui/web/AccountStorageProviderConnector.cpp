#include "gui/web/AccountStorageProviderConnector.h"

#include "crypto/AccountServiceToken.h"
#include "crypto/ISecureNetwork.h"
#include "gui/account/IAccount.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/sessionwidgets/BackendRoot.h"

#include <cstring>

namespace rdgui {

namespace as = accountstorage;

std::wstring GetAccountStorageResultName(uint32_t code)
{
    static const wchar_t* const names[] = {L"NoError",
                                           L"AckNotHandled",
                                           L"CommandParsingFailed",
                                           L"DatabaseError",
                                           L"AccountAuthorizationError",
                                           L"KeyTooLarge",
                                           L"ValueTooLarge",
                                           L"NoValueFound",
                                           L"VersionMismatch"};
    return code < std::size(names) ? names[code] : L"";
}

namespace accountstorage {

Answer ReadAnswer(const rdhelper::BCommand& command)
{
    Answer answer;
    const rdhelper::ByteArrayTuple result = command.GetParam(kAnswerParamResult);
    if (result.length == 4)
        answer.result = command.GetParamU32(kAnswerParamResult).value;
    if (answer.result != NoError || command.GetType() != kTypeLoadAnswer)
        return answer;
    const rdhelper::ByteArrayTuple value = command.GetParam(kAnswerParamValue);
    const rdhelper::ByteArrayTuple version = command.GetParam(kAnswerParamVersion);
    if (value.length > kMaxValueBytes || (!version.empty() && version.length != sizeof(Version))) {
        answer.result = CommandParsingFailed;
        return answer;
    }
    answer.value = value;
    if (!version.empty()) {
        Version read;
        std::memcpy(read.data, version.begin(), sizeof(Version));
        answer.version = read;
    }
    return answer;
}

} // namespace accountstorage

namespace {

std::shared_ptr<rdencrypt::AccountServiceToken> MakeAccountToken()
{
    const auto root = ListRootInstance.Get();
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!root || !settings || !IsAccountLoggedIn())
        return nullptr;
    const rdbuddytypes::tAccountProperties account = root->GetAccountData();
    const auto clientId = static_cast<uint32_t>(settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession));
    return std::make_shared<rdencrypt::AccountServiceToken>(account.accountId, clientId, account.sessionId,
                                                            as::kServiceName, account.commandToken);
}

std::shared_ptr<rdencrypt::ISecureNetwork> GuiChannel()
{
    const auto gui = std::dynamic_pointer_cast<InterProcessGUI>(rdshared::InterProcessSharedInstance.Get());
    return gui ? gui->GetSecureNetwork() : nullptr;
}

} // namespace

std::shared_ptr<AccountStorageProviderConnector> AccountStorageProviderConnector::Create()
{
    return Create({MakeAccountToken, GuiChannel});
}

std::shared_ptr<AccountStorageProviderConnector> AccountStorageProviderConnector::Create(Links links)
{
    return std::shared_ptr<AccountStorageProviderConnector>(new AccountStorageProviderConnector(std::move(links)));
}

void AccountStorageProviderConnector::Init() { Init(rdviewmodel::GetAccount()); }

void AccountStorageProviderConnector::Init(const std::shared_ptr<rdguibackend::Account::IAccount>& account)
{
    if (!account)
        return;
    const std::weak_ptr<AccountStorageProviderConnector> weak = weak_from_this();
    m_loginState = account->ConnectLoginStateChanged([weak](rdguibackend::Account::LoginState state) {
        if (const auto self = weak.lock())
            self->OnLoginStateChanged(state);
    });
    if (account->IsLoggedIn())
        EnsureLoginToken();
}

void AccountStorageProviderConnector::OnLoginStateChanged(int32_t state)
{
    if (state == rdguibackend::Account::LoggedIn) {
        EnsureLoginToken();
        return;
    }
    std::lock_guard held(m_tokenLock);
    m_token.reset();
}

// A token never changes, so only a valid one is kept. It is made outside the lock and put in
// only if nobody put one in meanwhile; a request holds its own reference, so a sign-out during a
// send cannot free it.
std::shared_ptr<const rdencrypt::AccountServiceToken> AccountStorageProviderConnector::EnsureLoginToken()
{
    {
        std::lock_guard held(m_tokenLock);
        if (m_token)
            return m_token;
    }
    std::shared_ptr<const rdencrypt::AccountServiceToken> made = m_links.makeToken();
    if (!made || !made->IsValid())
        return nullptr;
    std::lock_guard held(m_tokenLock);
    if (!m_token)
        m_token = std::move(made);
    return m_token;
}

bool AccountStorageProviderConnector::HasValidLoginToken() { return EnsureLoginToken() != nullptr; }

bool AccountStorageProviderConnector::Send(uint8_t type, uint32_t scope, const Namespace& area, const std::wstring& key,
                                           const rdhelper::ByteArrayTuple* value, const as::Version* expected,
                                           Callback callback)
{
    if (value && value->length > as::kMaxValueBytes)
        return false;
    const auto token = EnsureLoginToken();
    if (!token)
        return false;
    const auto channel = m_links.channel();
    if (!channel)
        return false;
    rdhelper::BCommand command(type, as::kCommandClass);
    command.ReserveParams(8);
    command.SetParamBuffer(as::kParamSignature, token->GetTokenSignature());
    command.SetParamBuffer(as::kParamTokenData, token->GetTokenData());
    command.SetParamU32(as::kParamScope, scope);
    // The channel is done with the command when SendBCommand returns (a channel that keeps it
    // keeps a copy, which never borrows): it may borrow the caller's namespace and version.
    command.SetParam(as::kParamNamespace, area.data, sizeof(area.data), false);
    command.SetParamString(as::kParamKey, key);
    if (value)
        command.SetParamBuffer(as::kParamValue, *value);
    if (expected)
        command.SetParam(as::kParamExpectedVersion, expected->data, sizeof(expected->data), false);
    channel->SendBCommand(as::kDestination, command, std::move(callback));
    return true;
}

bool AccountStorageProviderConnector::StoreAccountStorageValue(const Namespace& area, const std::wstring& key,
                                                               const rdhelper::ByteArrayTuple& value, Callback callback)
{
    return Send(as::kTypeStore, as::kScopeDocument, area, key, &value, nullptr, std::move(callback));
}

bool AccountStorageProviderConnector::StoreAccountStorageValueIfVersion(const Namespace& area, const std::wstring& key,
                                                                        const rdhelper::ByteArrayTuple& value,
                                                                        const as::Version& expected, Callback callback)
{
    return Send(as::kTypeStore, as::kScopeKey, area, key, &value, &expected, std::move(callback));
}

bool AccountStorageProviderConnector::LoadAccountStorageValue(const Namespace& area, const std::wstring& key,
                                                              bool keyScope, Callback callback)
{
    return Send(as::kTypeLoad, keyScope ? as::kScopeKey : as::kScopeDocument, area, key, nullptr, nullptr,
                std::move(callback));
}

bool IsAccountStorageAvailable() { return ListRootInstance.Get() && IsAccountLoggedIn(); }

} // namespace rdgui
