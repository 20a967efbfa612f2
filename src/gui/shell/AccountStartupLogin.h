// The account sign-in that the program's start asks for. The user default "AccountLoginName"
// names the account and "AccountPasswordFile" a file of mode 0600 whose first line is its
// password: a password never travels on the command line, in the environment or into the log.
// That sign-in turns automatic sign-in on, so the login token the account then creates is kept;
// a later start without a password file signs in with it. When the server asks for a two-factor
// code, it is read from the file "AccountCodeFile" names (same rules); without a readable code
// the two-factor step is abandoned. Once a sign-in has started, every change of the login state
// is one line on the terminal, and a refused sign-in the server's text.
#pragma once

#include "gui/account/IAccount.h"

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rdplatform {
class UserDefaults;
}

namespace rdgui {

class AccountStartupLogin : public std::enable_shared_from_this<AccountStartupLogin> {
public:
    static constexpr const char* kLoginNameKey = "AccountLoginName";
    static constexpr const char* kPasswordFileKey = "AccountPasswordFile";
    static constexpr const char* kCodeFileKey = "AccountCodeFile";
    // The interactive sign-in's visibility.
    static constexpr rdguibackend::Account::AccountVisibility kVisibility = 0;

    struct Request {
        std::wstring loginName;
        std::string passwordFile;
        std::string codeFile;
    };
    static Request ReadUserDefaults(const rdplatform::UserDefaults& defaults);

    struct Services {
        // A login key kept in the settings.
        std::function<std::shared_ptr<rdguibackend::Account::ILoginKey>()> makeKey;
        // One line for the terminal, and one for its error stream.
        std::function<void(const std::string&)> say;
        std::function<void(const std::string&)> complain;
        // Runs the function later on the thread of the account's interface.
        std::function<void(std::function<void()>)> post;
        // What the contacts list holds, for the log once signed in.
        std::function<std::string()> describeList;
    };

    // The process's own services: persistent login keys, the terminal, the main thread.
    static Services ProgramServices();

    AccountStartupLogin(std::shared_ptr<rdguibackend::Account::IAccount> account, Services services);
    ~AccountStartupLogin();
    AccountStartupLogin(const AccountStartupLogin&) = delete;
    AccountStartupLogin& operator=(const AccountStartupLogin&) = delete;

    // Signs in as asked: with the password of the file, or else automatically with what an
    // earlier run stored. True when a sign-in started.
    bool Start(const Request& request);
    // No further line, no answer to the server; before the account shuts down.
    void Stop();

    // The terminal's line for a login state; the name is the signed-in account's.
    static std::string StateLine(rdguibackend::Account::LoginState state, const std::wstring& name);
    static std::string FailureLine(const rdguibackend::ErrorCode& error);
    // The number of a code file's first line; empty with the problem when there is none.
    static std::optional<int> ReadCodeFile(const std::string& path, std::string& problem);

private:
    bool StartWithPassword(const Request& request);
    bool StartAutomatically(const Request& request);
    rdguibackend::Account::LoginCallbackPtr MakeCallback();
    rdguibackend::Account::TfaHandler MakeTfaHandler(const std::string& codeFile);
    void Report();

    std::shared_ptr<rdguibackend::Account::IAccount> m_account;
    Services m_services;
    boost::signals2::scoped_connection m_stateConnection;
    bool m_stopped = false;
};

} // namespace rdgui
