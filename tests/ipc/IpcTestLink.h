// A link as the GUI-side classes make it, for the link's tests: the responses reach their
// handling, the service's refusal and a failed connect end the start, and what it handles is kept.
#pragma once

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcHandshake.h"
#include "ipc/UserIdentity.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace rdtest {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
namespace DisconnectIpcParam = rdinterprocessbase::DisconnectIpcParam;
namespace InitIpcParam = rdinterprocessbase::InitIpcParam;
namespace IpcControl = rdinterprocessbase::IpcControl;

class TestLink : public InterProcessBase {
public:
    explicit TestLink(uint32_t type = ProcessTypeGUI, std::weak_ptr<rdhelper::ISettings> settings = {})
        : InterProcessBase(type, std::move(settings))
    {
    }

    std::atomic<int> connectFailures{0};
    std::atomic<int> readFailures{0};
    std::atomic<uint32_t> claimedUid{rdhelper::GetCurrentUserID()};
    std::atomic<int> terminations{0};

    std::vector<BCommand> Received() // of class 2
    {
        std::lock_guard lock(mutex);
        return received;
    }

    using InterProcessBase::MakeEventFunction;
    using InterProcessBase::StartWithConnector;
    // Wakes a start that would otherwise wait for ever, so that a failing test ends.
    void EndStart() { SetStartResult(StartFailed); }

protected:
    void ProcessControlCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (command->GetType() == IpcControl::InitIPCResponse) {
            ReceivedInitIpcResponse(*command);
            return;
        }
        if (command->GetType() == IpcControl::DisconnectIPC &&
            command->GetParamU32(DisconnectIpcParam::ProcessType).value == ProcessTypeService) {
            ReceivedDisconnectIpc(*command);
            SetState(Idle);
            SetStartResult(StartFailed);
            return;
        }
        InterProcessBase::ProcessControlCommand(command);
    }
    void ProcessSocketCommand(const std::shared_ptr<BCommand>& command) override
    {
        std::lock_guard lock(mutex);
        received.push_back(*command);
    }
    void FillInitIpcCommand(BCommand& command) override
    {
        InterProcessBase::FillInitIpcCommand(command);
        command.SetParamU32(InitIpcParam::UserId, claimedUid.load());
    }
    void EventConnectFailed() override
    {
        ++connectFailures;
        SetState(Idle);
        SetStartResult(StartFailed);
    }
    void EventReadFailed() override { ++readFailures; }
    void TerminateProcess() override { ++terminations; }

private:
    std::mutex mutex;
    std::vector<BCommand> received;
};

} // namespace rdtest
