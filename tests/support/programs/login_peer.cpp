// Either side of a session login as a local process of the network side it links to (of the type
// --type gives: 2 the GUI, the default, or 4 the desktop process), the login's commands travelling
// through the session's pseudo socket only.
//   --role incoming: every incoming connection the network side announces gets the incoming login,
//     with the session password of --session-password set as the dynamic password. The network side
//     sends an incoming session's login to the desktop process, so this role links as type 4. With
//     --clock-ms the process runs on a manual monotonic clock that stands at that reading: the
//     block times of its logins then do not run out while a test waits, whatever the load.
//   --role controlling: asks for a session to the partner text under --session and logs in as the
//     test controlling peer: it answers each challenge with the next of the comma-separated
//     --passwords (a response, then the SRP exchanges the incoming side announces) until the
//     verdict, a still-blocked answer or the end of the passwords; after a verdict of 1 it sends the
//     connection mode.
// Both run until the end of the link or SIGTERM. Lines in the record file:
//   initialised | failed | disconnected
//   incoming session=<S> partner=<ID>                      (incoming)
//   login session=<S> succeeded=<0|1>                      (incoming, when its login ended)
//   answer <result text> session=<S>                       (controlling)
//   greeting session=<S> result=<login::GreetingResult>    (controlling)
//   challenge session=<S> reason=<param 14 or -> left=<param 3 or ->
//   verdict session=<S> value=<V> exchanges=<SRP exchanges run>[ seconds=<the block it starts>]
//   refused session=<S> reason=<param 4> seconds=<param 5 or ->  (still blocked: reason 1, seconds left)
//   ended session=<S>                                      (no verdict: the socket closed or no password left)
//   login_peer --port P --type 4 --role incoming --session-password PW [--clock-ms MS] --record PATH
//   login_peer --port P [--type 2] --role controlling --connect PARTNER --session S --passwords A,B
//              --record PATH
// Exit status: 0, 3 the link did not initialise, 2 bad arguments.
#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessShared.h"
#include "ipc/IpcHandshake.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "login/CLoginServer.h"
#include "session/CPseudoSocket.h"
#include "session/CSRPPasswordHelper.h"
#include "session/ClientSettingsKeys.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "settings/UserSettingsKeys.h"
#include "support/SessionRequestLink.h"
#include "support/TestControllingPeer.h"
#include "support/TestUserSettings.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
namespace login = rdshared::login;

constexpr uint8_t kConnectType = rdtest::SessionRequestLink::kConnectType;
constexpr uint8_t kParamPartner = 1;
constexpr uint8_t kParamMode = 13;
constexpr uint8_t kTerminateType = 4;
constexpr uint8_t kParamChallenge = 0;
constexpr uint8_t kParamAttemptsLeft = 3;
constexpr uint8_t kParamRefusal = rdshared::CLoginServer::ParamRefusalReason;
constexpr uint8_t kParamBlockSeconds = 5;
constexpr uint8_t kParamRejection = 14;
constexpr uint8_t kParamAuthenticationType = 26;
constexpr uint32_t kTypePasswordResponse = 1;

std::mutex g_recordLock;
std::string g_record;

void Append(const std::string& line)
{
    std::lock_guard lock(g_recordLock);
    if (std::FILE* file = std::fopen(g_record.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

std::string Session(uint32_t id) { return "session=" + std::to_string(id); }

class SessionManager : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>) override { return true; }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
};

// The incoming login, which records how it ended.
class RecordingLogin : public rdshared::CLoginServer {
public:
    using CLoginServer::CLoginServer;

    void runServer() override
    {
        CLoginServer::runServer();
        Append("login " + Session(GetSessionId()) + " succeeded=" + std::to_string(int(Succeeded())));
    }
};

// The local process's end of the link. It keeps the answers to its session requests, by request
// number, and in the incoming role starts the login of each announced connection.
class PeerLink : public rdtest::SessionRequestLink {
public:
    PeerLink(uint32_t type, bool incoming, std::shared_ptr<SessionManager> manager)
        : SessionRequestLink(type), m_Incoming(incoming), m_Manager(std::move(manager))
    {
    }

    void StopLogins()
    {
        std::vector<std::shared_ptr<RecordingLogin>> logins;
        {
            std::lock_guard lock(m_LoginsLock);
            logins.swap(m_Logins);
        }
        for (const auto& running : logins) {
            if (const auto socket = running->GetSocket())
                socket->Close(false);
            running->Stop();
        }
    }

protected:
    void ProcessSocketCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (m_Incoming && command->GetType() == login::IpcIncomingConnection) {
            const uint32_t session = command->GetParamU32(CPseudoSocket::ParamSessionID).value;
            Append("incoming " + Session(session) + " partner=" + std::to_string(command->GetParamU32(1).value));
            auto started = std::make_shared<RecordingLogin>(m_Manager);
            started->SetSelf(started);
            started->ConnectionIncoming(*command, session);
            std::lock_guard lock(m_LoginsLock);
            m_Logins.push_back(std::move(started));
            return;
        }
        SessionRequestLink::ProcessSocketCommand(command);
    }

private:
    const bool m_Incoming;
    const std::shared_ptr<SessionManager> m_Manager;
    std::mutex m_LoginsLock;
    std::vector<std::shared_ptr<RecordingLogin>> m_Logins;
};

std::vector<std::wstring> Split(const std::string& list)
{
    std::vector<std::wstring> items;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        items.push_back(rdhelper::Utf8ToWString(item));
    return items;
}

std::string ParamText(const BCommand& command, uint8_t id)
{
    const auto value = command.GetParamU32(id);
    return value.length ? std::to_string(value.value) : std::string("-");
}

// The controlling login up to its outcome.
void LogIn(rdtest::TestControllingPeer& peer, uint32_t session, const std::vector<std::wstring>& passwords)
{
    const int greeting = peer.Greeting();
    Append("greeting " + Session(session) + " result=" + std::to_string(greeting));
    if (greeting != login::GreetingOk || !peer.Information(CConnectParam::ModeRemoteControl))
        return Append("ended " + Session(session));
    std::size_t next = 0;
    std::shared_ptr<BCommand> command = peer.Read();
    while (command) {
        if (command->GetType() != login::CmdAuthenticate) {
            command = peer.Read();
            continue;
        }
        // A verdict may carry the block that it starts; an attempt while blocked gets the block alone.
        if (const auto verdict = command->GetParamU32(2); verdict.length) {
            Append("verdict " + Session(session) + " value=" + std::to_string(verdict.value) +
                   " exchanges=" + std::to_string(peer.storedPasswordExchanges) +
                   (command->HasParam(kParamBlockSeconds) ? " seconds=" + ParamText(*command, kParamBlockSeconds) : ""));
            if (verdict.value == 1)
                peer.ConnectionMode(CConnectParam::ModeRemoteControl);
            return;
        }
        if (command->HasParam(kParamRefusal)) {
            Append("refused " + Session(session) + " reason=" + ParamText(*command, kParamRefusal) +
                   " seconds=" + ParamText(*command, kParamBlockSeconds));
            return;
        }
        const rdhelper::ByteArrayTuple challenge = command->GetParam(kParamChallenge);
        if (challenge.length == 0) {
            command = peer.Read();
            continue;
        }
        Append("challenge " + Session(session) + " reason=" + ParamText(*command, kParamRejection) +
               " left=" + ParamText(*command, kParamAttemptsLeft));
        if (next == passwords.size())
            break;
        const std::wstring& password = passwords[next++];
        BCommand response(login::CmdAuthenticate, BCommand::ClassSession);
        response.SetParamU32(kParamAuthenticationType, kTypePasswordResponse);
        response.SetParamBuffer(rdshared::CLoginServer::ParamPasswordResponse,
                                rdtest::TestControllingPeer::PasswordResponse(challenge, password).GetTuple());
        if (!peer.SendAuthenticate(response))
            break;
        command = peer.ProveStoredPassword(password);
    }
    Append("ended " + Session(session));
}

void PrepareIncomingSettings(const std::wstring& sessionPassword)
{
    namespace keys = rdclientbase::ClientSettingsKeys;
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    const auto set = [&](const std::wstring& key, const rdhelper::PropertyValue& value) {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    };
    set(L"Version", std::wstring(L"15.0.1"));
    set(keys::kSecurity_AcceptIncoming, true);
    set(keys::kSecurity_Security_Limit_Authentication_Level, int32_t(rdshared::CLoginServer::AccessUsual));
    set(rdshared::UserSettingsKeys::SessionPasswordData,
        rdclientbase::CSRPPasswordHelper::StorePassword(sessionPassword, *settings));
    rdshared::UserSettingsInstance.Set(settings);
}

// The process type of --type: 2 the GUI, 4 the desktop process (where the network side sends an
// incoming session's login).
uint32_t ProcessType(const std::map<std::string, std::string>& values)
{
    const auto type = values.find("--type");
    return type != values.end() && type->second == "4" ? InterProcessBase::ProcessTypeDesktop
                                                       : InterProcessBase::ProcessTypeGUI;
}

int Run(const std::map<std::string, std::string>& values)
{
    g_record = values.at("--record");
    const bool incoming = values.at("--role") == "incoming";
    if (!incoming && (!values.count("--connect") || !values.count("--session") || !values.count("--passwords")))
        return 2;
    if (incoming && !values.count("--session-password"))
        return 2;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    rdhelper::SetModuleType(1);
    if (const auto clock = values.find("--clock-ms"); incoming && clock != values.end())
        rdplatform::MonotonicClock::InstallManual(std::stoull(clock->second));
    if (incoming)
        PrepareIncomingSettings(rdhelper::Utf8ToWString(values.at("--session-password")));
    const auto manager = std::make_shared<SessionManager>();
    auto link = std::make_shared<PeerLink>(ProcessType(values), incoming, manager);
    rdshared::InterProcessSharedInstance.Set(link);
    link->SetPseudoSocketTable(CPseudoSocket::Table());
    link->ProcessQueuedCommands(true);
    if (!link->StartCommunication(static_cast<uint16_t>(std::stoul(values.at("--port"))), false)) {
        Append("failed");
        return 3;
    }
    Append("initialised");

    std::unique_ptr<rdtest::TestControllingPeer> peer;
    std::thread controlling;
    uint32_t session = 0;
    if (!incoming) {
        session = uint32_t(std::stoul(values.at("--session")));
        // The socket exists before the request, so that nothing for the session is dropped.
        peer = std::make_unique<rdtest::TestControllingPeer>(session);
        BCommand request(kConnectType, BCommand::ClassSessionControl);
        const uint32_t number = 5000 + session % 1000;
        request.SetParamU32(BCommand::ParamRequestId, number);
        request.SetParamString(kParamPartner, rdhelper::Utf8ToWString(values.at("--connect")));
        request.SetParamU32(kParamMode, 1);
        request.SetParamU32(CPseudoSocket::ParamSessionID, session);
        link->SendCommand(request, InterProcessBase::ProcessTypeService, {}, 0, false);
        const std::optional<std::wstring> answer = link->WaitForAnswer(number);
        const std::string text = answer ? rdhelper::WStringToUtf8(*answer) : std::string("none");
        Append("answer " + text + " " + Session(session));
        if (text == "Success")
            controlling = std::thread(
                [&, passwords = Split(values.at("--passwords"))] { LogIn(*peer, session, passwords); });
    }

    // Until the end of the link or SIGTERM.
    const timespec tick{0, 50 * 1000 * 1000};
    while (!link->Lost())
        if (sigtimedwait(&stop, nullptr, &tick) > 0)
            break;
    if (link->Lost())
        Append("disconnected");
    if (peer) {
        BCommand terminate(kTerminateType, BCommand::ClassSessionControl);
        terminate.SetParamU32(CPseudoSocket::ParamSessionID, session);
        link->SendCommand(terminate, InterProcessBase::ProcessTypeService, {}, 0, false);
        // A closed socket ends the login's waiting read.
        if (const auto socket = CPseudoSocket::Find(session))
            socket->Close(false);
    }
    if (controlling.joinable())
        controlling.join();
    link->StopLogins();
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values[argv[i]] = argv[i + 1];
    for (const char* required : {"--port", "--role", "--record"})
        if (!values.count(required))
            return 2;
    const int status = Run(values);
    rdhelper::CIOService::DestroyOnce();
    return status;
}
