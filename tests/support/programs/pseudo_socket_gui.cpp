// A GUI-side process whose sessions talk to their partners through pseudo sockets, as the GUI's
// do: it links to the network side as the GUI (the GUI end of the IPC link, with the process's
// pseudo-socket table), asks for a session to the partner text under each given session ID in
// turn, and then, through that session's pseudo socket only, greets the partner, waits for its
// greeting, sends one partner command of --command's type and waits for the partner's answer of
// the same type. A session marked "local" is then ended from here (the socket closed and the
// network side told); one marked "remote" waits until the network side reports it closed. Lines
// in the record file:
//   initialised | failed
//   answer <result text> session=<S>
//   socket session=<S> CT=<type> [text=<text of parameter 1>]     (each command the socket took)
//   closed session=<S> by=local | closed session=<S> by=remote result=<Receive code> flag=<0|1>
//   timeout session=<S> | disconnected
//   pseudo_socket_gui --port P --connect PARTNER --sessions S1:local,S2:remote --command T --record PATH
// Exit status: 0 all sessions ran to their close, 1 a session was not answered "Success" or timed
// out, 3 the link did not initialise, 2 bad arguments.
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessShared.h"
#include "ipc/IpcHandshake.h"
#include "session/CPseudoSocket.h"
#include "support/SessionRequestLink.h"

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
using rdshared::CGeneralSocket;
using rdshared::CPseudoSocket;

constexpr uint8_t kConnectType = rdtest::SessionRequestLink::kConnectType;
constexpr uint8_t kParamPartner = 1;
constexpr uint8_t kParamMode = 13;
constexpr uint8_t kTerminateType = 4;
constexpr uint8_t kGreetingType = 53;
constexpr uint8_t kParamText = 1;
constexpr auto kLimit = rdtest::SessionRequestLink::kLimit;

void Append(const std::string& path, const std::string& line)
{
    if (std::FILE* file = std::fopen(path.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

// The GUI end of the link; it keeps the answers to its session requests, by request number.
class GuiLink : public rdtest::SessionRequestLink {
public:
    GuiLink() : SessionRequestLink(ProcessTypeGUI) {}
};

// What Waker delivers: no class, type 0; the network side sends nothing of the kind.
bool IsWakeUp(const BCommand& command)
{
    return command.GetType() == 0 && !command.HasParam(BCommand::ParamCommandClass);
}

// Takes what the socket has until one command of the type has come, or the socket closed or the
// limit passed; records each. The Receive code that ended the wait (1 when the type came).
int ReceiveUntil(CPseudoSocket& socket, uint8_t type, const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::shared_ptr<BCommand> command;
        const int result = socket.Receive(command, true);
        if (result == CGeneralSocket::Closing || result == CGeneralSocket::Closed)
            return result;
        if (result != CGeneralSocket::Received || IsWakeUp(*command))
            continue;
        std::string line =
            "socket session=" + std::to_string(socket.GetSessionID()) + " CT=" + std::to_string(command->GetType());
        if (command->GetType() != kGreetingType) // its parameter 1 is bytes, not text
            line += " text=" + rdhelper::WStringToUtf8(command->GetParamString(kParamText).value);
        Append(path, line);
        if (command->GetType() == type)
            return result;
    }
    return CGeneralSocket::NothingYet;
}

// Wakes a waiting Receive now and then, so that the limit is looked at.
class Waker {
public:
    explicit Waker(std::shared_ptr<CPseudoSocket> socket) : m_Socket(std::move(socket))
    {
        m_Thread = std::thread([this] {
            std::unique_lock lock(m_Mutex);
            while (!m_Stop) {
                m_Changed.wait_for(lock, std::chrono::milliseconds(200));
                m_Socket->Deliver(std::make_shared<BCommand>(0, 0));
            }
        });
    }
    ~Waker()
    {
        {
            std::lock_guard lock(m_Mutex);
            m_Stop = true;
            m_Changed.notify_all();
        }
        m_Thread.join();
    }

private:
    std::shared_ptr<CPseudoSocket> m_Socket;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Stop = false;
    std::thread m_Thread;
};

bool RunSession(GuiLink& link, const std::wstring& partner, uint32_t session, bool closeHere, uint8_t type,
                const std::string& path)
{
    // The socket exists before the request, so that nothing for the session is dropped.
    const auto socket = CPseudoSocket::GetOrCreate(session);
    // Receive waits without a limit of its own; the wake-ups let this side look at its own.
    Waker waker(socket);
    BCommand request(kConnectType, BCommand::ClassSessionControl);
    const uint32_t number = 5000 + session % 1000;
    request.SetParamU32(BCommand::ParamRequestId, number);
    request.SetParamString(kParamPartner, partner);
    request.SetParamU32(kParamMode, 1);
    request.SetParamU32(CPseudoSocket::ParamSessionID, session);
    link.SendCommand(request, InterProcessBase::ProcessTypeService, {}, 0, false);
    const std::optional<std::wstring> answer = link.WaitForAnswer(number);
    const std::string text = answer ? rdhelper::WStringToUtf8(*answer) : std::string("none");
    Append(path, "answer " + text + " session=" + std::to_string(session));
    if (text != "Success")
        return false;

    static constexpr uint8_t kGreeting[12] = {'R', 'D', 'M', 'K', 15, 0, 0, 0, 1, 0, 0, 0};
    BCommand greeting(kGreetingType, BCommand::ClassSession);
    greeting.SetParam(1, kGreeting, int32_t(sizeof kGreeting));
    socket->Send(greeting, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
    if (ReceiveUntil(*socket, kGreetingType, path) != CGeneralSocket::Received)
        return Append(path, "timeout session=" + std::to_string(session)), false;
    BCommand command(type, 0); // the socket makes it a partner command
    command.SetParamString(kParamText, L"through the pseudo socket");
    socket->Send(command, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
    if (ReceiveUntil(*socket, type, path) != CGeneralSocket::Received)
        return Append(path, "timeout session=" + std::to_string(session)), false;

    if (closeHere) {
        BCommand terminate(kTerminateType, BCommand::ClassSessionControl);
        terminate.SetParamU32(CPseudoSocket::ParamSessionID, session);
        link.SendCommand(terminate, InterProcessBase::ProcessTypeService, {}, 0, false);
        socket->Close(false);
        Append(path, "closed session=" + std::to_string(session) + " by=local");
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    std::shared_ptr<BCommand> ignored;
    while (!socket->IsClosed() && std::chrono::steady_clock::now() < deadline)
        socket->Receive(ignored, true);
    if (!socket->IsClosed())
        return Append(path, "timeout session=" + std::to_string(session)), false;
    int result = CGeneralSocket::NothingYet;
    while ((result = socket->Receive(ignored, false)) == CGeneralSocket::Received) {
    }
    Append(path, "closed session=" + std::to_string(session) + " by=remote result=" + std::to_string(result) +
                     " flag=" + std::to_string(int(socket->GetCloseFlag())));
    return true;
}

int Run(const std::map<std::string, std::string>& values)
{
    const std::string& path = values.at("--record");
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto link = std::make_shared<GuiLink>();
    rdshared::InterProcessSharedInstance.Set(link);
    link->SetPseudoSocketTable(CPseudoSocket::Table());
    link->ProcessQueuedCommands(true);
    if (!link->StartCommunication(static_cast<uint16_t>(std::stoul(values.at("--port"))), false)) {
        Append(path, "failed");
        return 3;
    }
    Append(path, "initialised");
    const std::string& partnerText = values.at("--connect");
    const std::wstring partner(partnerText.begin(), partnerText.end());
    const auto type = static_cast<uint8_t>(std::stoul(values.at("--command")));
    int status = 0;
    std::stringstream sessions(values.at("--sessions"));
    for (std::string item; status == 0 && std::getline(sessions, item, ',');) {
        const auto colon = item.find(':');
        if (colon == std::string::npos)
            return 2;
        if (!RunSession(*link, partner, uint32_t(std::stoul(item.substr(0, colon))), item.substr(colon + 1) == "local",
                        type, path))
            status = 1;
    }
    // Until the end of the link or SIGTERM.
    const timespec tick{0, 50 * 1000 * 1000};
    while (!link->Lost())
        if (sigtimedwait(&stop, nullptr, &tick) > 0)
            break;
    if (link->Lost())
        Append(path, "disconnected");
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
    rdshared::InterProcessSharedInstance.Reset();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values[argv[i]] = argv[i + 1];
    for (const char* required : {"--port", "--connect", "--sessions", "--command", "--record"})
        if (!values.count(required))
            return 2;
    const int status = Run(values);
    rdhelper::CIOService::DestroyOnce();
    return status;
}
