// The client side of the account's server-side key/value storage: requests signed with a token of
// the signed-in account, sent over the encrypted server channel, and the answers' results. The
// token follows the account's login state and is read and replaced from the login-state thread
// and from the channel's thread, so it is kept under a lock.
#pragma once

#include "core/BCommand.h"

#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdencrypt {
class AccountServiceToken;
class ISecureNetwork;
} // namespace rdencrypt

namespace rdguibackend::Account {
class IAccount;
}

namespace rdgui {

enum AccountStorageResult : uint32_t {
    NoError = 0,
    AckNotHandled = 1,
    CommandParsingFailed = 2,
    DatabaseError = 3,
    AccountAuthorizationError = 4,
    KeyTooLarge = 5,
    ValueTooLarge = 6,
    NoValueFound = 7,
    VersionMismatch = 8,
};

// Empty for a code outside the table.
std::wstring GetAccountStorageResultName(uint32_t code);

namespace accountstorage {

constexpr uint8_t kCommandClass = 31;
constexpr uint32_t kDestination = 24;
constexpr uint8_t kTypeStore = 1;
constexpr uint8_t kTypeStoreAnswer = 2;
constexpr uint8_t kTypeLoad = 3;
constexpr uint8_t kTypeLoadAnswer = 4;
constexpr uint8_t kParamSignature = 1;
constexpr uint8_t kParamTokenData = 2;
constexpr uint8_t kParamScope = 3;
constexpr uint8_t kParamNamespace = 4;
constexpr uint8_t kParamKey = 5;
constexpr uint8_t kParamValue = 6;
constexpr uint8_t kParamExpectedVersion = 7;
constexpr uint8_t kAnswerParamResult = 1;
constexpr uint8_t kAnswerParamValue = 2;
constexpr uint8_t kAnswerParamVersion = 3;
constexpr uint32_t kScopeDocument = 1;
constexpr uint32_t kScopeKey = 2;
constexpr std::size_t kMaxValueBytes = 64 * 1024;
const char* const kServiceName = "AccountStorageProvider";

using Version = boost::uuids::uuid;

struct Answer {
    uint32_t result = NoError;
    // Of a load answer with result 0; a value over 64 KiB or a version not of 16 bytes reads as
    // CommandParsingFailed.
    rdhelper::ByteArrayTuple value;
    std::optional<Version> version;
};
// A result parameter missing or not of 4 bytes reads as 0, as the servers send it.
Answer ReadAnswer(const rdhelper::BCommand& answer);

} // namespace accountstorage

class AccountStorageProviderConnector : public std::enable_shared_from_this<AccountStorageProviderConnector> {
public:
    using Callback = std::function<void(const boost::system::error_code& error, const rdhelper::BCommand& answer)>;
    using Namespace = boost::uuids::uuid;
    // Tests replace how the token and the channel are found.
    struct Links {
        // A token of the signed-in account, or empty when none is signed in.
        std::function<std::shared_ptr<rdencrypt::AccountServiceToken>()> makeToken;
        std::function<std::shared_ptr<rdencrypt::ISecureNetwork>()> channel;
    };

    static std::shared_ptr<AccountStorageProviderConnector> Create();
    static std::shared_ptr<AccountStorageProviderConnector> Create(Links links);

    // Follows the account's login state; the token is made now when it is signed in.
    void Init();
    void Init(const std::shared_ptr<rdguibackend::Account::IAccount>& account);
    void OnLoginStateChanged(int32_t state);

    // False, and no callback, when nothing was sent.
    bool StoreAccountStorageValue(const Namespace& area, const std::wstring& key, const rdhelper::ByteArrayTuple& value,
                                  Callback callback);
    bool StoreAccountStorageValueIfVersion(const Namespace& area, const std::wstring& key,
                                           const rdhelper::ByteArrayTuple& value, const accountstorage::Version& expected,
                                           Callback callback);
    bool LoadAccountStorageValue(const Namespace& area, const std::wstring& key, bool keyScope, Callback callback);
    bool LoadAccountStorageKey(const Namespace& area, const std::wstring& key, Callback callback)
    {
        return LoadAccountStorageValue(area, key, true, std::move(callback));
    }
    bool LoadAccountStorageDocument(const Namespace& area, const std::wstring& key, Callback callback)
    {
        return LoadAccountStorageValue(area, key, false, std::move(callback));
    }

    bool HasValidLoginToken();

private:
    explicit AccountStorageProviderConnector(Links links) : m_links(std::move(links)) {}
    std::shared_ptr<const rdencrypt::AccountServiceToken> EnsureLoginToken();
    bool Send(uint8_t type, uint32_t scope, const Namespace& area, const std::wstring& key,
              const rdhelper::ByteArrayTuple* value, const accountstorage::Version* expected, Callback callback);

    const Links m_links;
    std::mutex m_tokenLock;
    std::shared_ptr<const rdencrypt::AccountServiceToken> m_token; // valid whenever set
    boost::signals2::scoped_connection m_loginState;
};

// True while the contacts list exists and the user is signed in to an account.
bool IsAccountStorageAvailable();

} // namespace rdgui
