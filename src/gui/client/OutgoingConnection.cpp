#include "gui/client/OutgoingConnection.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/client/CLoginClient.h"
#include "gui/client/ConnectFailureReasons.h"
#include "gui/client/LoginStatusWords.h"
#include "gui/client/PasswordDialogStatus.h"
#include "gui/client/SessionPasswordFile.h"
#include "ipc/InterProcessBase.h"
#include "platform/UserDefaults.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/ISessionManager.h"
#include "login/LoginRegistry.h"

#include <boost/format.hpp>

#include <algorithm>
#include <ctime>
#include <cwctype>
#include <random>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;

namespace {

// The password of the last attempt, wiped when the login lets go of it, and why the login ends
// when no new one comes.
struct TriedPassword {
    explicit TriedPassword(std::wstring first) : password(std::move(first)) {}
    ~TriedPassword() { Wipe(); }
    void Replace(const std::wstring& next)
    {
        Wipe();
        password = next;
    }
    void Wipe() { WipePassword(password); }
    std::wstring password;
    std::string ending;
};

} // namespace

OutgoingConnection::FromDefaults OutgoingConnection::ReadUserDefaults(const rdplatform::UserDefaults& defaults)
{
    FromDefaults result;
    const std::optional<std::wstring> partner = defaults.StringForKey(kConnectToKey);
    if (!partner || partner->empty())
        return result;
    const std::optional<std::wstring> file = defaults.StringForKey(kPasswordFileKey);
    if (!file || file->empty()) {
        result.problem = std::string("-") + kConnectToKey + " needs the session password in a file of mode 0600, named by -" +
                         kPasswordFileKey;
        return result;
    }
    const std::string path = rdhelper::WStringToUtf8(*file);
    SessionPasswordFileResult password = ReadSessionPasswordFile(path);
    if (!password.password) {
        result.problem = password.problem;
        return result;
    }
    result.request =
        Request{*partner, rdshared::CConnectParam::ModeRemoteControl, std::move(*password.password), path, {}, {}};
    return result;
}

OutgoingConnection::OutgoingConnection(std::shared_ptr<rdinterprocessbase::InterProcessBase> link,
                                       std::weak_ptr<rdshared::ISessionManager> sessionManager, Report report)
    : m_link(std::move(link)), m_sessionManager(std::move(sessionManager)), m_report(std::move(report)),
      m_alive(std::make_shared<bool>(true))
{
}

OutgoingConnection::~OutgoingConnection() { Stop(); }

std::shared_ptr<CLoginClient> OutgoingConnection::GetLogin() const
{
    std::lock_guard lock(m_lock);
    return m_login;
}

uint32_t OutgoingConnection::Start(Request request)
{
    if (!m_link)
        return 0;
    auto params = rdshared::CConnectParam::CreateForOutgoing(request.partner, request.mode, m_sessionManager.lock());
    if (!params)
        params = std::make_shared<rdshared::CConnectParam>();
    params->PartnerText = request.partner;
    params->SetConnectionMode(request.mode);
    // After a rejection the file is the answer to the question for a new password: only a password
    // that has not just failed is worth an attempt, since each costs one of the few the partner
    // allows before it blocks this side. An unchanged file, or one that is gone or refused, ends the
    // login at once.
    const auto tried = std::make_shared<TriedPassword>(request.password);
    CLoginClient::PasswordSource retry =
        [report = m_report, path = request.passwordFile, askAgain = request.askAgain,
         tried](const std::wstring& retryKey) -> std::optional<std::wstring> {
            if (askAgain) {
                std::optional<std::wstring> next = askAgain(retryKey);
                if (!next || *next == tried->password) {
                    tried->ending = "wrong password";
                    return std::nullopt;
                }
                tried->Replace(*next);
                return next;
            }
            if (path.empty()) {
                tried->ending = "wrong password";
                return std::nullopt;
            }
            SessionPasswordFileResult again = ReadSessionPasswordFile(path);
            if (!again.password) {
                tried->ending = "the password file cannot be read again: " + again.problem;
                return std::nullopt;
            }
            if (*again.password == tried->password) {
                tried->ending = "wrong password";
                return std::nullopt;
            }
            tried->Replace(*again.password);
            if (report)
                report("the partner asks for the password again; trying the new one from the file");
            return std::move(again.password);
        };
    const auto login = CLoginClient::Create(m_sessionManager, params, std::move(request.password), std::move(retry));
    const uint32_t sessionId = params->SessionID;
    const std::wstring partner = request.partner;
    {
        std::lock_guard lock(m_lock);
        m_sessionId = sessionId;
        m_partner = rdhelper::WStringToUtf8(partner);
        m_login = login;
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"OutgoingConnection: asking for session %1% to %2%, mode %3%") % sessionId %
                               partner % request.mode);
    login->SetConnectAnswered(
        [report = m_report, failed = request.failed, partner, end = m_end,
         alive = std::weak_ptr<bool>(m_alive)](const std::wstring& result) {
            if (!alive.lock())
                return;
            std::string text = "answered " + rdhelper::WStringToUtf8(result);
            if (result.empty())
                text = "got no answer";
            if (result != CLoginClient::kConnectSuccess) {
                std::lock_guard lock(end->lock);
                end->refused = true;
            }
            // The reason word in the sentence the window shows for it.
            if (!result.empty() && result != CLoginClient::kConnectSuccess) {
                const std::wstring why = ConnectFailureReasons::MessageFor(result, partner, std::time(nullptr)).text;
                text = "failed: " + (why.empty() ? std::string("The partner could not be reached.")
                                                 : rdhelper::WStringToUtf8(why));
            }
            if (report)
                report("session request to " + rdhelper::WStringToUtf8(partner) + " " + text);
            if (result != CLoginClient::kConnectSuccess && failed)
                failed();
        });
    // The login's end is one line; a session that ends after it another. The end report comes
    // before the socket closes, so a login that the session's end stops can say why.
    login->SetFinished([report = m_report, failed = request.failed, partner, tried,
                        end = m_end](const CLoginClient& ended) {
        const std::string whom = rdhelper::WStringToUtf8(partner);
        {
            std::lock_guard lock(end->lock);
            if (end->told)
                return;
            if (ended.Succeeded()) {
                end->loggedIn = true;
                if (report)
                    report("logged in to " + whom);
                if (end->ended) {
                    end->told = true;
                    if (report)
                        report("session with " + whom + " ended: " + *end->ended);
                }
                return;
            }
            end->told = true;
            // A request the network side refused was told with its answer.
            if (end->refused)
                return;
            if (report && ended.GetRefusalReason() != 0)
                // The detail of a block is the seconds it lasts.
                report("login to " + whom + " refused: " + LoginStatusWords(L"IDS_STATUS_AUTHENTICATIONFAILED") +
                       " (" + LoginStatusWords(ended.GetLastStatus()) + ")" +
                       (ended.GetRefusalDetail() != 0 ? " (" + std::to_string(ended.GetRefusalDetail()) + " s)" : "") +
                       " (reason " + std::to_string(ended.GetRefusalReason()) + ")" +
                       (ended.GetPartnerNotice().empty()
                            ? std::string()
                            : ": " + rdhelper::WStringToUtf8(ended.GetPartnerNotice())));
            else if (report && !tried->ending.empty())
                report("login to " + whom + " failed: " + tried->ending);
            else if (report && end->ended)
                report("login to " + whom + " failed: the session ended: " + *end->ended);
            else if (report)
                report("login to " + whom + " failed: " + LoginStatusWords(ended.GetLastStatus()));
        }
        // After its line, and outside the lock: it may end the program.
        if (failed)
            failed();
    });
    const auto registry = rdshared::LoginRegistry::GetInstance();
    if (registry)
        registry->Add(login);
    if (!login->Connect({})) {
        if (registry)
            registry->Remove(login);
        return 0;
    }
    return sessionId;
}

bool OutgoingConnection::Running() const
{
    {
        std::lock_guard lock(m_lock);
        if (m_sessionId == 0 || !m_alive)
            return false;
    }
    std::lock_guard lock(m_end->lock);
    if (m_end->refused || m_end->ended)
        return false;
    return !m_end->told || m_end->loggedIn;
}

void OutgoingConnection::Stop()
{
    std::shared_ptr<CLoginClient> login;
    {
        std::lock_guard lock(m_lock);
        m_alive.reset();
        login = m_login;
    }
    {
        std::lock_guard lock(m_end->lock);
        m_end->told = true;
    }
    if (login && !login->Succeeded())
        login->CloseAfterFailure();
    else if (login)
        login->Stop();
}

void OutgoingConnection::SessionEnded(uint32_t sessionId, const BCommand& report)
{
    std::string partner;
    {
        std::lock_guard lock(m_lock);
        if (sessionId == 0 || sessionId != m_sessionId || !m_alive)
            return;
        partner = m_partner;
    }
    const std::optional<std::string> words = EndWords(report);
    if (!words)
        return;
    RD_LOG(LogLevel::Info, boost::wformat(L"OutgoingConnection: session %1% ended: %2%") % sessionId %
                               rdhelper::Utf8ToWString(*words));
    std::lock_guard lock(m_end->lock);
    if (m_end->told || m_end->ended)
        return;
    m_end->ended = *words;
    // Before the login's end its line says it.
    if (!m_end->loggedIn)
        return;
    m_end->told = true;
    if (m_report)
        m_report("session with " + partner + " ended: " + *words);
}

std::optional<std::string> OutgoingConnection::EndWords(const BCommand& report)
{
    if (report.GetParamU8(kParamEndMoved).value != 0)
        return std::nullopt;
    if (report.GetParamU8(kParamEndedHere).value != 0)
        return std::string("ended here");
    return std::string("the partner ended it");
}

} // namespace rdgui
