// The account back end's shared vocabulary: its errors, the two-function callback of its
// asynchronous operations, the login states and visibilities, login tokens and the login key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdguibackend {

// Category 1: found on the client; 2: reported by the server (code = its message number);
// 5: the account object's own refusals.
struct ErrorCode {
    // How much of the server's text a log line holds.
    static constexpr std::size_t kMaxLoggedMessageLength = 256;

    int32_t category = 0;
    std::wstring message;
    int32_t code = 0;

    ErrorCode() = default;
    ErrorCode(int32_t errorCode, int32_t errorCategory, std::wstring text = {})
        : category(errorCategory), message(std::move(text)), code(errorCode)
    {
    }
    bool operator==(const ErrorCode& other) const { return category == other.category && code == other.code; }
    bool operator!=(const ErrorCode& other) const { return !(*this == other); }
};

struct Success {};

// Either function may be empty; an empty one is not called.
template <typename T>
struct ResultAndErrorCallback {
    std::function<void(T)> result;
    std::function<void(const ErrorCode&)> error;

    ResultAndErrorCallback() = default;
    ResultAndErrorCallback(std::function<void(T)> onResult, std::function<void(const ErrorCode&)> onError)
        : result(std::move(onResult)), error(std::move(onError))
    {
    }
    void CallResult(T value) const
    {
        if (result)
            result(std::forward<T>(value));
    }
    void CallError(const ErrorCode& code) const
    {
        if (error)
            error(code);
    }
};

namespace Account {

enum LoginState : int32_t {
    Offline = 0,
    WaitingForNetwork = 1,
    LoggedOut = 2,
    LoggingIn = 3,
    LoggedIn = 4,
};

// Sent as the value plus one (parameter 39); see ToWireVisibility.
using AccountVisibility = int32_t;

struct LoginToken {
    uint32_t tokenId = 0;
    std::wstring token;
    std::wstring tokenSecret;
};

struct LoginResult {
    // The number the server asks the user to confirm by mail (error 33), else 0.
    int32_t validationValue = 0;
};

using LoginCallback = ResultAndErrorCallback<std::shared_ptr<LoginResult>>;

// The answer to a two-factor request: the code, or abort.
using TfaAnswer = std::function<void(int code, bool abort)>;
using TfaHandler = std::function<void(TfaAnswer answer)>;

class ILoginKey {
public:
    virtual void SetAutoLoginEnabled(bool enabled) = 0;
    virtual bool IsAutoLoginEnabled() const = 0;
    virtual void SetLoginName(const std::wstring& name) = 0;
    virtual std::wstring GetLoginName() const = 0;
    virtual void SetAccountId(uint32_t accountId) = 0;
    virtual uint32_t GetAccountId() const = 0;
    virtual void SetPassword(const std::wstring& password) = 0;
    virtual void SetTfaHandler(TfaHandler handler) = 0;
    virtual std::wstring GetPasswordPlaceholder() const = 0;
    virtual void SetToken(const LoginToken& token) = 0;
    virtual bool IsLoginDataAvailable() const = 0;
    virtual void SetAccountVisibility(AccountVisibility visibility) = 0;
    virtual ~ILoginKey() = default;
};

} // namespace Account

} // namespace rdguibackend
