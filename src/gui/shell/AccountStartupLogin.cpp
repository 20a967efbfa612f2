#include "gui/shell/AccountStartupLogin.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/account/LoginKey.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/client/PasswordDialogStatus.h"
#include "gui/client/SessionPasswordFile.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/TerminalReports.h"
#include "platform/UserDefaults.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <utility>

namespace rdgui {

namespace AccountApi = rdguibackend::Account;
namespace LogLevel = rdhelper::LogLevel;

namespace {

// More digits than a two-factor code has cannot be one, and would not fit the answer.
constexpr std::size_t kMaxTfaCodeDigits = 9;

// The reader names the file as a session password's; here it is the account's.
std::string AccountFileProblem(const char* what, const std::string& problem)
{
    static const std::string reader = "session password file ";
    const std::string rest = problem.rfind(reader, 0) == 0 ? problem.substr(reader.size()) : problem;
    return std::string(what) + " " + rest;
}

std::string AccountText(const std::wstring& text) { return rdhelper::WStringToUtf8(text); }

// The server's texts and names go to the user's terminal: a control character there would steer
// it (escape sequences) or start a line of the server's own.
std::string TerminalText(std::wstring text)
{
    for (wchar_t& c : text)
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            c = L'?';
    return AccountText(text);
}

std::string NothingStoredLine(const std::wstring& name)
{
    return "rondelmark: no stored sign-in for " + AccountText(name) + "; -" + AccountStartupLogin::kPasswordFileKey +
           " F signs in with the password";
}

void CountAccountListItems(const CBListItem& item, std::map<uint32_t, std::size_t>& counts)
{
    for (uint32_t i = 0, n = item.GetChildCount(); i < n; ++i)
        if (const std::shared_ptr<CBListItem> child = item.GetChild(i)) {
            ++counts[child->GetType()];
            CountAccountListItems(*child, counts);
        }
}

std::string DescribeAccountList(const CBListItem& root)
{
    std::map<uint32_t, std::size_t> counts;
    CountAccountListItems(root, counts);
    return std::to_string(counts[CBListItem::Group]) + " groups, " + std::to_string(counts[CBListItem::Computer]) +
           " computers, " + std::to_string(counts[CBListItem::Contact]) + " contacts and " +
           std::to_string(counts[CBListItem::Machine]) + " machines";
}

} // namespace

AccountStartupLogin::Request AccountStartupLogin::ReadUserDefaults(const rdplatform::UserDefaults& defaults)
{
    Request request;
    request.loginName = defaults.StringForKey(kLoginNameKey).value_or(std::wstring());
    request.passwordFile = AccountText(defaults.StringForKey(kPasswordFileKey).value_or(std::wstring()));
    request.codeFile = AccountText(defaults.StringForKey(kCodeFileKey).value_or(std::wstring()));
    return request;
}

AccountStartupLogin::Services AccountStartupLogin::ProgramServices()
{
    Services services;
    services.makeKey = [] { return std::make_shared<rdguibackend::Detail::LoginKey>(false); };
    services.say = [](const std::string& line) { Say(line); };
    services.complain = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
    services.post = [](std::function<void()> function) { CMainThreadCall::Post(std::move(function)); };
    services.describeList = [] {
        const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
        return root ? DescribeAccountList(*root) : std::string("nothing: there is no list");
    };
    return services;
}

AccountStartupLogin::AccountStartupLogin(std::shared_ptr<AccountApi::IAccount> account, Services services)
    : m_account(std::move(account)), m_services(std::move(services))
{
}

AccountStartupLogin::~AccountStartupLogin() { Stop(); }

bool AccountStartupLogin::Start(const Request& request)
{
    if (!m_account || m_stopped)
        return false;
    if (!request.passwordFile.empty())
        return StartWithPassword(request);
    return StartAutomatically(request);
}

void AccountStartupLogin::Stop()
{
    m_stopped = true;
    m_stateConnection.disconnect();
}

bool AccountStartupLogin::StartWithPassword(const Request& request)
{
    if (request.loginName.empty()) {
        m_services.complain(std::string("rondelmark: -") + kPasswordFileKey + " needs the account's login name, -" +
                            kLoginNameKey + "; no sign-in");
        return false;
    }
    SessionPasswordFileResult read = ReadSessionPasswordFile(request.passwordFile);
    if (!read.password) {
        m_services.complain("rondelmark: " + AccountFileProblem("account password file", read.problem) + "; no sign-in");
        return false;
    }
    const std::shared_ptr<AccountApi::ILoginKey> key = m_services.makeKey();
    key->SetLoginName(request.loginName);
    key->SetAccountVisibility(kVisibility);
    key->SetTfaHandler(MakeTfaHandler(request.codeFile));
    // Automatic sign-in is turned on only after the password is in the key, so that the password
    // is kept in the settings only once a sign-in with it has succeeded (and then only until the
    // login token it creates replaces it).
    key->SetAutoLoginEnabled(false);
    key->SetPassword(*read.password);
    WipePassword(*read.password);
    key->SetAutoLoginEnabled(true);
    RD_LOG(LogLevel::Info, L"rondelmark: signing in to the account with the password of its file");
    Report();
    m_account->Login(key, MakeCallback());
    return true;
}

bool AccountStartupLogin::StartAutomatically(const Request& request)
{
    if (!request.loginName.empty()) {
        const std::wstring stored = m_services.makeKey()->GetLoginName();
        if (stored != request.loginName) {
            m_services.complain(NothingStoredLine(request.loginName));
            return false;
        }
    }
    m_account->TryAutoLogin(MakeCallback(), kVisibility);
    const AccountApi::LoginState state = m_account->GetLoginState();
    const bool started = state == AccountApi::LoggingIn || state == AccountApi::WaitingForNetwork;
    if (started) {
        RD_LOG(LogLevel::Info, L"rondelmark: signing in to the account automatically");
        // The state's signal is posted, so it is heard from here on.
        Report();
    } else if (!request.loginName.empty()) {
        m_services.complain(NothingStoredLine(request.loginName));
    }
    return started;
}

void AccountStartupLogin::Report()
{
    if (m_stateConnection.connected())
        return;
    m_stateConnection = m_account->ConnectLoginStateChanged(
        [weak = weak_from_this(), account = std::weak_ptr<AccountApi::IAccount>(m_account)](AccountApi::LoginState state) {
            const auto self = weak.lock();
            const auto held = account.lock();
            if (!self || self->m_stopped || !held)
                return;
            self->m_services.say(StateLine(state, state == AccountApi::LoggedIn ? held->GetLoginName() : L""));
            // The login response's list is in the tree by the time the state says so.
            if (state == AccountApi::LoggedIn && self->m_services.describeList)
                RD_LOG(LogLevel::Info, L"rondelmark: the account's list holds " +
                                           rdhelper::Utf8ToWString(self->m_services.describeList()));
        });
}

AccountApi::LoginCallbackPtr AccountStartupLogin::MakeCallback()
{
    const std::weak_ptr<AccountStartupLogin> weak = weak_from_this();
    return std::make_shared<AccountApi::LoginCallback>(
        [](std::shared_ptr<AccountApi::LoginResult>) { RD_LOG(LogLevel::Info, L"rondelmark: signed in to the account"); },
        [weak](const rdguibackend::ErrorCode& error) {
            const auto self = weak.lock();
            if (!self || self->m_stopped)
                return;
            RD_LOG(LogLevel::Warning, boost::wformat(L"rondelmark: the sign-in failed: error %1% of category %2%") %
                                          error.code % error.category);
            self->m_services.say(FailureLine(error));
        });
}

AccountApi::TfaHandler AccountStartupLogin::MakeTfaHandler(const std::string& codeFile)
{
    const std::weak_ptr<AccountStartupLogin> weak = weak_from_this();
    return [weak, codeFile](AccountApi::TfaAnswer answer) {
        const auto self = weak.lock();
        if (!self || !answer)
            return;
        std::string problem;
        std::optional<int> code;
        if (codeFile.empty())
            problem = std::string("the account asks for a two-factor code, and no -") + kCodeFileKey + " names one";
        else
            code = ReadCodeFile(codeFile, problem);
        if (!code)
            self->m_services.complain("rondelmark: " + problem + "; the sign-in is abandoned");
        else
            RD_LOG(LogLevel::Info, L"rondelmark: the two-factor code is taken from its file");
        // Answered from the dispatcher's loop, not from inside the request for it.
        self->m_services.post([answer, code] { answer(code.value_or(0), !code.has_value()); });
    };
}

std::string AccountStartupLogin::StateLine(AccountApi::LoginState state, const std::wstring& name)
{
    switch (state) {
    case AccountApi::Offline:
        return "rondelmark: account: offline";
    case AccountApi::WaitingForNetwork:
        return "rondelmark: account: waiting for the network";
    case AccountApi::LoggedOut:
        return "rondelmark: account: logged out";
    case AccountApi::LoggingIn:
        return "rondelmark: account: logging in";
    case AccountApi::LoggedIn:
        return name.empty() ? std::string("rondelmark: account: logged in")
                            : "rondelmark: account: logged in as " + TerminalText(name);
    }
    return "rondelmark: account: state " + std::to_string(int(state));
}

std::string AccountStartupLogin::FailureLine(const rdguibackend::ErrorCode& error)
{
    const std::string prefix = "rondelmark: account: sign-in failed: ";
    if (!error.message.empty())
        return prefix + TerminalText(error.message);
    struct Known {
        int32_t code;
        int32_t category;
        const char* text;
    };
    static constexpr Known known[] = {
        {2, 1, "the server did not answer"},
        {4, 1, "no login name or secret"},
        {7, 1, "the sign-in could not be computed"},
        {9, 1, "the sign-in was abandoned"},
        {10, 1, "the network went away"},
        {0, 5, "a sign-in runs already"},
    };
    for (const Known& k : known)
        if (k.code == error.code && k.category == error.category)
            return prefix + k.text;
    return prefix + "error " + std::to_string(error.code) + " of category " + std::to_string(error.category);
}

std::optional<int> AccountStartupLogin::ReadCodeFile(const std::string& path, std::string& problem)
{
    SessionPasswordFileResult read = ReadSessionPasswordFile(path);
    if (!read.password) {
        problem = AccountFileProblem("two-factor code file", read.problem);
        return std::nullopt;
    }
    std::wstring& text = *read.password;
    const bool digits = !text.empty() && text.size() <= kMaxTfaCodeDigits &&
                        std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    std::optional<int> code;
    if (digits)
        code = std::accumulate(text.begin(), text.end(), 0, [](int value, wchar_t c) { return value * 10 + (c - L'0'); });
    else
        problem = "two-factor code file " + path + ": its first line is not a number";
    WipePassword(text);
    return code;
}

} // namespace rdgui
