#include "network/ProxyCredentialsRequests.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/WallClock.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CProcessConnector.h"
#include "network/CProxyConfiguration.h"
#include "network/CTerminalServer.h"
#include "network/IKeepAliveProxyClient.h"
#include "network/IpcConnectionRecord.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "session/HelperFuncs.h"
#include "session/ProxyInfo.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace rdnetwork {

namespace {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;
using rdhelper::ProxyOptions;

constexpr uint32_t kGuiType = rdhelper::CProcessConnector::ProcessType_GUI;
constexpr int32_t kConnectionProtocolHttpOnly = 8;

const ProxyOptions& NoProxy()
{
    static const ProxyOptions none(L"", 0, std::nullopt, std::nullopt);
    return none;
}

// The proxy's words go to the user's screen: bounded, without control characters.
std::wstring ShownText(const std::wstring& text)
{
    std::wstring shown = text.substr(0, ProxyCredentialsRequests::kMaxTextLength);
    std::replace_if(shown.begin(), shown.end(), [](wchar_t c) { return c < 0x20 || c == 0x7f; }, L' ');
    return shown;
}

rdclientbase::ProxyInfo CurrentEntry()
{
    const auto proxies = ProxyConfigurationInstance.Get();
    return proxies ? proxies->GetCurrentProxy() : rdclientbase::UndefinedProxyInfo;
}

void CancelOnWorker(const std::shared_ptr<rdhelper::CDeadlineTimer>& timer)
{
    if (timer)
        boost::asio::post(timer->GetIOService(), [timer] { timer->Cancel(); });
}

} // namespace

// The open questions: one for each proxy asked about, answered for all that wait on it.
struct ProxyCredentialsRequests::State {
    struct Question {
        uint32_t number = 0;
        int32_t session = -1;
        // The proxy the question names: its answer is for this one alone.
        rdclientbase::ProxyInfo proxy;
        std::vector<Answer> waiting;
        std::shared_ptr<rdhelper::CDeadlineTimer> limit;
    };

    static bool SameProxy(const rdclientbase::ProxyInfo& a, const rdclientbase::ProxyInfo& b)
    {
        return a.type == b.type && a.host == b.host && a.port == b.port;
    }

    // Held.
    Question* OpenFor(const rdclientbase::ProxyInfo& proxy)
    {
        for (Question& question : open)
            if (SameProxy(question.proxy, proxy))
                return &question;
        return nullptr;
    }

    // What waited on the question of that number, which is then closed.
    std::optional<Question> Close(uint32_t number)
    {
        std::lock_guard held(lock);
        const auto found =
            std::find_if(open.begin(), open.end(), [number](const Question& question) { return question.number == number; });
        if (found == open.end())
            return std::nullopt;
        std::optional<Question> closed = std::move(*found);
        open.erase(found);
        return closed;
    }

    std::vector<Question> CloseAll()
    {
        std::lock_guard held(lock);
        return std::exchange(open, {});
    }

    mutable std::mutex lock;
    std::vector<Question> open;
};

ProxyCredentialsRequests::ProxyCredentialsRequests(IIpcConnectionServer& server, WallClock wallClock)
    : m_Server(server), m_WallClock(wallClock ? std::move(wallClock) : WallClock(rdhelper::GetTimeOfDayMicroseconds)),
      m_State(std::make_shared<State>()), m_DropLog([] { return std::wstring(L"CInterProcessNetwork"); })
{
}

ProxyCredentialsRequests::~ProxyCredentialsRequests()
{
    for (const State::Question& question : m_State->CloseAll()) {
        CancelOnWorker(question.limit);
        for (const Answer& answer : question.waiting)
            answer(false, NoProxy());
    }
}

std::wstring ProxyCredentialsRequests::AddressText(const ProxyOptions& proxy)
{
    return proxy.host + L":" + std::to_wstring(proxy.port);
}

std::wstring ProxyCredentialsRequests::ExpiryText(int64_t microsecondsSince1970)
{
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    const boost::posix_time::ptime time = epoch + boost::posix_time::seconds(microsecondsSince1970 / 1000000);
    const std::string text = boost::posix_time::to_iso_string(time);
    return std::wstring(text.begin(), text.end());
}

bool ProxyCredentialsRequests::ConsoleGuiConnected(int32_t session) const
{
    for (const auto& record : m_Server.Connections())
        if (record->established && record->type == kGuiType && record->session == session)
            return true;
    return false;
}

void ProxyCredentialsRequests::Ask(const std::wstring& text, Answer answer)
{
    if (!answer)
        return;
    const auto proxies = ProxyConfigurationInstance.Get();
    if (!proxies) {
        // Outside the network's lifetime nobody can be asked: the connection is refused, the
        // service goes on.
        RD_LOG(LogLevel::Critical, L"CInterProcessNetwork::ShowProxyDialog: Rondelmark is offline");
        answer(false, NoProxy());
        return;
    }
    const int32_t console = CTerminalServer::GetInstance()->GetConsoleSession();
    const rdclientbase::ProxyInfo entry = proxies->GetCurrentProxy();
    const std::optional<ProxyOptions> proxy = entry.GetProxyOptions();
    if (console < 0 || !ConsoleGuiConnected(console) || !proxy) {
        RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork::ShowProxyDialog: %1%; refused") %
                                   (!proxy ? L"no proxy in use" : L"no GUI of the console user to ask"));
        answer(false, NoProxy());
        return;
    }

    uint32_t number = 0;
    {
        std::lock_guard held(m_State->lock);
        if (State::Question* open = m_State->OpenFor(entry)) {
            // The question about this proxy is out: this connection waits for the same answer.
            open->waiting.push_back(std::move(answer));
            RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork::ShowProxyDialog: %1% connections wait for "
                                                  L"the answer to request %2%") %
                                       open->waiting.size() % open->number);
            return;
        }
        number = BCommand::NextRequestId();
        auto limit = std::make_shared<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService());
        m_State->open.push_back(State::Question{number, console, entry, {std::move(answer)}, limit});
        limit->ExpiresAfter(kAnswerTimeLimit);
        limit->AsyncWait([limit, weak = std::weak_ptr<State>(m_State), number](const boost::system::error_code& error) {
            const auto state = weak.lock();
            if (error || !state)
                return;
            std::optional<State::Question> question = state->Close(number);
            if (!question)
                return;
            RD_LOG(LogLevel::Warning,
                   boost::wformat(L"CInterProcessNetwork::ShowProxyDialog: no answer within %1% s; %2% waiting "
                                  L"connection(s) refused") %
                       kAnswerTimeLimit.count() % question->waiting.size());
            for (const Answer& waiting : question->waiting)
                waiting(false, NoProxy());
        });
    }

    BCommand request(kControlProxyPassword, BCommand::ClassIpcControl);
    request.SetParamString(kParamProxy, AddressText(*proxy));
    request.SetParamString(kParamText, ShownText(text));
    if (proxy->user)
        request.SetParamString(kParamUser, *proxy->user);
    request.SetParamBool(kParamHasPassword, proxy->password && !proxy->password->empty());
    request.SetParamString(kParamExpiry,
                           ExpiryText(m_WallClock() + std::chrono::microseconds(kExpiryOffset).count()));
    request.SetParamU32(BCommand::ParamRequestId, number);
    RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork::ShowProxyDialog: asking OS session %1% for the "
                                          L"credentials of proxy %2% (request %3%)") %
                               console % rdclientbase::HelperFuncs::LogField(AddressText(*proxy), kMaxTextLength) %
                               number);
    m_Server.Send(request, kGuiType, console, false);
}

void ProxyCredentialsRequests::ReceiveAnswer(const BCommand& command, const IpcConnectionRecord& sender)
{
    const uint32_t number = command.GetParamU32(BCommand::ParamAnsweredRequest).value;
    int32_t asked = -1;
    {
        std::lock_guard held(m_State->lock);
        for (const State::Question& question : m_State->open)
            if (question.number == number)
                asked = question.session;
    }
    if (asked < 0 || sender.type != kGuiType || sender.session != asked) {
        RD_LOG_LIMITED(m_DropLog, L"proxy credentials nobody asked for", LogLevel::Error,
                       boost::wformat(L"CInterProcessNetwork: proxy credentials of process %1% (type %2%, OS session "
                                      L"%3%) answer no open question (%4%); ignored") %
                           sender.pid.load() % sender.type.load() % sender.session.load() % number);
        return;
    }
    std::optional<State::Question> question = m_State->Close(number);
    if (!question)
        return;
    CancelOnWorker(question->limit);

    const std::wstring user = command.GetParamString(kParamUser).value;
    const std::wstring password = command.GetParamString(kParamPassword).value;
    const bool save = command.GetParamBool(kParamSave).value;
    bool accepted = command.GetParamU32(kParamAccepted).value != 0;
    if (user.size() > kMaxCredentialLength || password.size() > kMaxCredentialLength) {
        RD_LOG(LogLevel::Error, L"CInterProcessNetwork: proxy credentials over the bound; taken as a refusal");
        accepted = false;
    }

    // The proxy the question named, whichever is current by now.
    rdclientbase::ProxyInfo entry = question->proxy;
    const auto proxies = ProxyConfigurationInstance.Get();
    if (accepted && proxies && entry.type != rdclientbase::ProxyType::Undefined) {
        entry.user = user;
        entry.password = password;
        entry.storeCredentials = save;
        proxies->UpdateProxy(entry);
        // The keep-alive client keeps its own copy of the proxy for its master login: without the
        // credentials its next connection would ask again.
        if (const auto client = KeepAliveProxyClientInstance.Get())
            client->SetProxy(ProxyOptions(entry.host, entry.port, entry.user, entry.password));
        const auto settings = MachineSettingsInstance.Get();
        if (save && entry.type == rdclientbase::ProxyType::Manual && settings) {
            settings->SetProperty(rdhelper::Settings::kProxyUsername, user, false, rdhelper::ChangedByLogic);
            // An encrypted setting: the settings store keeps it only in its cipher form.
            settings->SetProperty(rdclientbase::ClientSettingsKeys::kProxyPasswordAES, password, false,
                                  rdhelper::ChangedByLogic);
        }
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork: proxy credentials %1%; %2% waiting connection(s) "
                                          L"go on") %
                               (accepted ? L"given" : L"refused") % question->waiting.size());
    const ProxyOptions options(entry.host, entry.port, entry.user, entry.password);
    for (const Answer& waiting : question->waiting)
        waiting(accepted, options);
}

void ProxyCredentialsRequests::ReceiveProxyInfo(const BCommand& command, rdhelper::CProcessConnector& sender)
{
    if (!command.HasParam(kInfoParamStatus))
        return;
    BCommand info(kControlProxyInfo, BCommand::ClassIpcControl, std::make_shared<const BCommand>(command));
    info.SetParamU8(kInfoParamStatus, 0);
    const auto settings = MachineSettingsInstance.Get();
    const rdclientbase::ProxyInfo entry = CurrentEntry();
    if (entry.type == rdclientbase::ProxyType::Undefined) {
        info.SetParamU32(kInfoParamType, static_cast<uint32_t>(settings ? settings->GetInt(rdhelper::Settings::kProxyType)
                                                                       : -1));
        info.SetParamString(kInfoParamAddress, settings ? settings->GetString(rdhelper::Settings::kProxyIP) : L"");
        info.SetParamString(kInfoParamUser, settings ? settings->GetString(rdhelper::Settings::kProxyUsername) : L"");
        info.SetParamBool(kParamHasPassword,
                          settings && !settings->GetString(rdclientbase::ClientSettingsKeys::kProxyPasswordAES).empty());
    } else {
        info.SetParamU32(kInfoParamType, static_cast<uint32_t>(entry.type));
        info.SetParamString(kInfoParamAddress, AddressText(ProxyOptions(entry.host, entry.port, {}, {})));
        info.SetParamString(kInfoParamUser, entry.user.value_or(L""));
        info.SetParamBool(kParamHasPassword, entry.password && !entry.password->empty());
    }
    const bool httpOnly = settings && settings->GetInt(MachineSettings::kConnectionProtocol) == kConnectionProtocolHttpOnly;
    info.SetParamU8(kInfoParamNotHttpOnly, httpOnly ? 0 : 1);
    sender.SendBCommand(info);
}

} // namespace rdnetwork
