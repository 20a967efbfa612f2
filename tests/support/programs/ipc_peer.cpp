// A local process of the product for the tests of local trust and of the network side's IPC server.
// It may drop to another user first (it must start as root for that), connects an IPC link of the
// given type to the service's port, announcing the given user ID, and then either sends one class
// 2 command of type 99 to the GUI and leaves, or, with --record, stays as the recording stand-in of
// a GUI or desktop process: it writes "initialised" or "failed" to the record file, then one line per
// command it is sent, until SIGTERM or until the other side ends the link ("disconnected").
// With --connect it is a GUI (unless --type says otherwise) that asks the network side for a
// session to the partner text (connection mode 1 unless --mode says otherwise, the action ID of
// --action when given), prints "answer=<result text>" and, with --record, writes "answer <result
// text>" there too and goes on recording.
//   ipc_peer --port P [--uid U] [--claim-uid C] [--type T] [--record PATH]
//   ipc_peer --port P --connect PARTNER [--mode M] [--action A] [--record PATH]
// Exit status: 0 initialised (and sent, or recorded until the end; with --connect: answered
// "Success"), 1 answered anything else, 4 no answer in time, 3 the link did not initialise, 2 bad
// arguments or no change of user.
#include "core/BCommand.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcHandshake.h"
#include "support/RecordingLocalProcess.h"

#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <map>
#include <optional>
#include <string>

namespace {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

class PeerLink : public InterProcessBase {
public:
    PeerLink(uint32_t type, uint32_t claimedUid) : InterProcessBase(type, {}), m_claimedUid(claimedUid) {}

protected:
    void ProcessControlCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (command->GetType() == rdinterprocessbase::IpcControl::InitIPCResponse)
            ReceivedInitIpcResponse(*command);
        else if (command->GetType() == rdinterprocessbase::IpcControl::DisconnectIPC)
            SetStartResult(StartFailed);
        else
            InterProcessBase::ProcessControlCommand(command);
    }
    void FillInitIpcCommand(BCommand& command) override
    {
        InterProcessBase::FillInitIpcCommand(command);
        command.SetParamU32(rdinterprocessbase::InitIpcParam::UserId, m_claimedUid);
    }
    void EventConnectFailed() override { SetStartResult(StartFailed); }
    void EventReadFailed() override {}
    void TerminateProcess() override {}

private:
    const uint32_t m_claimedUid;
};

void Append(const std::string& path, const std::string& line)
{
    if (std::FILE* file = std::fopen(path.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

int SendOnce(uint16_t port, uint32_t type, uint32_t claimed)
{
    int status = 3;
    auto link = std::make_shared<PeerLink>(type, claimed);
    if (link->StartCommunication(port, false)) {
        BCommand command(99, BCommand::ClassSessionControl);
        link->SendCommand(command, InterProcessBase::ProcessTypeGUI, {}, 0, false);
        status = 0;
    }
    // The service closes the connection once it has read the disconnect, and with it all before.
    auto closed = std::make_shared<std::promise<void>>();
    link->ConnectOnConnectionLost([closed] { closed->set_value(); });
    const bool connected = link->GetNetworkConnector() != nullptr;
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
    if (connected && status == 0)
        closed->get_future().wait_for(std::chrono::seconds(20));
    return status;
}

// Until SIGTERM (blocked, and taken with a bounded wait) or the end of the link.
int Record(uint16_t port, uint32_t type, int64_t claimed, const std::string& path)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    rdtest::RecordingLocalProcess process(type, path, claimed);
    if (!process.Connect(port)) {
        Append(path, "failed");
        return 3;
    }
    Append(path, "initialised type=" + std::to_string(type));
    const timespec tick{0, 50 * 1000 * 1000};
    while (!process.IsDisconnected())
        if (sigtimedwait(&stop, nullptr, &tick) > 0)
            return 0;
    Append(path, "disconnected");
    return 0;
}

// The connect request's number and its parameters.
constexpr uint32_t kConnectRequestNumber = 4711;
constexpr uint8_t kConnectType = 2;
constexpr uint8_t kParamPartner = 1;
constexpr uint8_t kParamAnswerResult = 8;
constexpr uint8_t kParamMode = 13;
constexpr uint8_t kParamAction = 24;

std::optional<std::wstring> AnswerOf(const rdtest::RecordingLocalProcess& process)
{
    for (const auto& received : process.ReceivedCommands()) {
        const BCommand& command = received.command;
        if (command.GetType() == kConnectType &&
            command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSessionControl &&
            command.GetParamU32(BCommand::ParamAnsweredRequest).value == kConnectRequestNumber)
            return command.GetParamString(kParamAnswerResult).value;
    }
    return std::nullopt;
}

int Connect(uint16_t port, uint32_t type, const std::wstring& partner, uint32_t mode, uint32_t action,
            const std::string& path)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    rdtest::RecordingLocalProcess process(type, path);
    if (!process.Connect(port)) {
        if (!path.empty())
            Append(path, "failed");
        return 3;
    }
    BCommand request(kConnectType, BCommand::ClassSessionControl);
    request.SetParamU32(BCommand::ParamRequestId, kConnectRequestNumber);
    request.SetParamString(kParamPartner, partner);
    request.SetParamU32(kParamMode, mode);
    if (action != 0)
        request.SetParamU32(kParamAction, action);
    process.SendToService(request);

    const timespec tick{0, 50 * 1000 * 1000};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<std::wstring> answer;
    while (!(answer = AnswerOf(process)) && !process.IsDisconnected() && std::chrono::steady_clock::now() < deadline)
        if (sigtimedwait(&stop, nullptr, &tick) > 0)
            return 4;
    if (!answer)
        return 4;
    const std::string text(answer->begin(), answer->end());
    std::printf("answer=%s\n", text.c_str());
    std::fflush(stdout);
    if (path.empty())
        return *answer == L"Success" ? 0 : 1;
    Append(path, "answer " + text);
    while (!process.IsDisconnected())
        if (sigtimedwait(&stop, nullptr, &tick) > 0)
            break;
    return *answer == L"Success" ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values[argv[i]] = argv[i + 1];
    if (!values.count("--port"))
        return 2;
    const auto number = [&](const char* name) { return std::stoul(values[name]); };
    if (values.count("--uid")) {
        const auto uid = static_cast<uid_t>(number("--uid"));
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || getuid() != uid) {
            std::perror("ipc_peer: change of user");
            return 2;
        }
    }
    const auto port = static_cast<uint16_t>(number("--port"));
    const uint32_t type = values.count("--type") ? uint32_t(number("--type")) : InterProcessBase::ProcessTypeDesktop;
    const int64_t claimed = values.count("--claim-uid") ? int64_t(number("--claim-uid")) : int64_t(getuid());
    int status = 0;
    if (values.count("--connect")) {
        const std::string& partner = values["--connect"];
        status = Connect(port, values.count("--type") ? type : InterProcessBase::ProcessTypeGUI,
                         std::wstring(partner.begin(), partner.end()),
                         values.count("--mode") ? uint32_t(number("--mode")) : 1u,
                         values.count("--action") ? uint32_t(number("--action")) : 0u, values["--record"]);
    } else {
        status = values.count("--record") ? Record(port, type, claimed, values["--record"])
                                          : SendOnce(port, type, static_cast<uint32_t>(claimed));
    }
    rdhelper::CIOService::DestroyOnce();
    return status;
}
