// A local process of the product for the tests of local trust and of the network side's IPC server.
// It may drop to another user first (it must start as root for that), connects an IPC link of the
// given type to the service's port, announcing the given user ID, and then either sends one class
// 2 command of type 99 to the GUI and leaves, or, with --record, stays as the recording stand-in of
// a GUI or desktop process: it writes "initialised" or "failed" to the record file, then one line per
// command it is sent, until SIGTERM or until the other side ends the link ("disconnected").
//   ipc_peer --port P [--uid U] [--claim-uid C] [--type T] [--record PATH]
// Exit status: 0 initialised (and sent, or recorded until the end), 3 the link did not
// initialise, 2 bad arguments or no change of user.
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
    const int status = values.count("--record") ? Record(port, type, claimed, values["--record"])
                                                : SendOnce(port, type, static_cast<uint32_t>(claimed));
    rdhelper::CIOService::DestroyOnce();
    return status;
}
