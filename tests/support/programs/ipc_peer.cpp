// A process of the product as another user would run it, for the tests of local trust: it drops
// to the given user (it must start as root), connects an IPC link of the given type to the
// service's port, announcing the given user ID, and on success sends one class 2 command of type
// 99 to the GUI.
//   ipc_peer --port P --uid U [--claim-uid C] [--type T]
// Exit status: 0 initialised and sent, 3 the link did not initialise, 2 bad arguments or no
// change of user.
#include "core/BCommand.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcHandshake.h"

#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, unsigned long> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values[argv[i]] = std::stoul(argv[i + 1]);
    if (!values.count("--port") || !values.count("--uid"))
        return 2;
    const auto uid = static_cast<uid_t>(values["--uid"]);
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || getuid() != uid) {
        std::perror("ipc_peer: change of user");
        return 2;
    }
    const uint32_t claimed = values.count("--claim-uid") ? uint32_t(values["--claim-uid"]) : uint32_t(uid);
    const uint32_t type = values.count("--type") ? uint32_t(values["--type"]) : InterProcessBase::ProcessTypeDesktop;
    int status = 3;
    {
        auto link = std::make_shared<PeerLink>(type, claimed);
        if (link->StartCommunication(static_cast<uint16_t>(values["--port"]), false)) {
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
    }
    rdhelper::CIOService::DestroyOnce();
    return status;
}
