#include "support/RecordingLocalProcess.h"

#include "ipc/InterProcessBase.h"
#include "ipc/IpcHandshake.h"
#include "ipc/UserIdentity.h"
#include "support/Eventually.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace rdtest {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
namespace IpcControl = rdinterprocessbase::IpcControl;

struct RecordingLocalProcess::Link : InterProcessBase {
    static constexpr uint8_t kSettingsCommand = 3;

    Link(uint32_t type, std::string path, int64_t claimed)
        : InterProcessBase(type, {}), recordPath(std::move(path)), claimedUid(claimed)
    {
    }

    void Record(const std::shared_ptr<BCommand>& command)
    {
        Received received{GetOwnProcessType(), static_cast<int64_t>(rdhelper::GetCurrentUserID()), *command};
        const std::string line = Describe(received);
        std::lock_guard held(lock);
        received.command = *command;
        commands.push_back(std::move(received));
        if (recordPath.empty())
            return;
        if (std::FILE* file = std::fopen(recordPath.c_str(), "a")) {
            std::fputs((line + "\n").c_str(), file);
            std::fclose(file);
        }
    }

    void ProcessControlCommand(const std::shared_ptr<BCommand>& command) override
    {
        switch (command->GetType()) {
        case IpcControl::InitIPCResponse:
            ReceivedInitIpcResponse(*command);
            return;
        case IpcControl::DisconnectIPC:
            // The service's notice that another process of the OS session left; otherwise its
            // refusal of this one.
            if (command->GetParamU32(rdinterprocessbase::DisconnectIpcParam::ProcessType).value !=
                ProcessTypeService) {
                InterProcessBase::ProcessControlCommand(command);
                Record(command);
                return;
            }
            disconnected = true;
            SetStartResult(StartFailed);
            return;
        case IpcControl::InitIPC:
        case IpcControl::IPCConnected:
            InterProcessBase::ProcessControlCommand(command);
            return;
        case kSettingsCommand:
            // The machine settings that the network side pushes while the link starts are for a
            // real process's settings; the record starts with the link.
            if (GetState() == Initialized)
                Record(command);
            return;
        default:
            Record(command);
        }
    }
    void ProcessSocketCommand(const std::shared_ptr<BCommand>& command) override { Record(command); }
    void ProcessBuddyCommand(const std::shared_ptr<BCommand>& command) override { Record(command); }
    void ProcessPartnerCommand(const std::shared_ptr<BCommand>& command) override { Record(command); }
    void ProcessMeetingCommand(const std::shared_ptr<BCommand>& command) override { Record(command); }
    void FillInitIpcCommand(BCommand& command) override
    {
        InterProcessBase::FillInitIpcCommand(command);
        if (claimedUid >= 0) {
            command.SetParamU32(rdinterprocessbase::InitIpcParam::UserId, static_cast<uint32_t>(claimedUid));
            // A process that announces a user other than root does not claim root either.
            if (claimedUid != 0)
                command.SetParamU8(rdinterprocessbase::InitIpcParam::RunsAsRoot, 0);
        }
        for (const auto& [id, value] : initIpcStrings)
            command.SetParamString(id, value);
    }
    void EventConnectFailed() override { SetStartResult(StartFailed); }
    void EventReadFailed() override { disconnected = true; }
    void OnConnectionClosed() override
    {
        disconnected = true;
        InterProcessBase::OnConnectionClosed();
    }
    void TerminateProcess() override {}
    // A product process would link again to a service that closed its link; a stand-in records one
    // link only, and its end is the end of the recording.
    void RetryCommunication() override
    {
        if (GetState() == Initialized) {
            disconnected = true;
            return;
        }
        InterProcessBase::RetryCommunication();
    }

    const std::string recordPath;
    const int64_t claimedUid;
    std::vector<std::pair<uint8_t, std::wstring>> initIpcStrings;
    mutable std::mutex lock;
    std::vector<Received> commands;
    std::atomic<bool> disconnected{false};
};

RecordingLocalProcess::RecordingLocalProcess(uint32_t processType, std::string recordPath, int64_t claimedUid)
    : m_link(std::make_shared<Link>(processType, std::move(recordPath), claimedUid))
{
    m_link->ProcessQueuedCommands(true);
}

void RecordingLocalProcess::AddInitIpcString(uint8_t id, const std::wstring& value)
{
    m_link->initIpcStrings.emplace_back(id, value);
}

RecordingLocalProcess::~RecordingLocalProcess()
{
    m_link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
}

bool RecordingLocalProcess::Connect(uint16_t port)
{
    return m_link->StartCommunication(port, false);
}

void RecordingLocalProcess::SendToService(BCommand& command)
{
    m_link->SendCommand(command, InterProcessBase::ProcessTypeService, {}, 0, false);
}

std::shared_ptr<InterProcessBase> RecordingLocalProcess::GetLink() const
{
    return m_link;
}

void RecordingLocalProcess::Disconnect()
{
    m_link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
}

std::vector<RecordingLocalProcess::Received> RecordingLocalProcess::ReceivedCommands() const
{
    std::lock_guard held(m_link->lock);
    return m_link->commands;
}

bool RecordingLocalProcess::WaitForCommands(std::size_t count, std::chrono::seconds limit) const
{
    return Eventually([&] { return ReceivedCommands().size() >= count; }, limit);
}

bool RecordingLocalProcess::IsDisconnected() const
{
    return m_link->disconnected;
}

std::vector<uint8_t> RecordingLocalProcess::ParameterIds(const BCommand& command)
{
    // The wire form: type, count, then per parameter its ID, a 4-byte length and the bytes.
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    std::vector<uint8_t> ids;
    uint32_t at = BCommand::HeaderSize;
    while (at + BCommand::EntryHeaderSize <= bytes.length) {
        const uint8_t* entry = bytes.data.get() + at;
        const uint32_t length = uint32_t(entry[1]) | uint32_t(entry[2]) << 8 | uint32_t(entry[3]) << 16 |
                                uint32_t(entry[4]) << 24;
        ids.push_back(entry[0]);
        at += BCommand::EntryHeaderSize + length;
    }
    return ids;
}

std::string RecordingLocalProcess::Describe(const Received& received)
{
    const BCommand& command = received.command;
    const auto session = command.GetParamU32(252);
    std::string line = "recv mask=" + std::to_string(received.mask) + " session=" + std::to_string(received.session) +
                       " CC=" + std::to_string(command.GetParamU8(BCommand::ParamCommandClass).value) +
                       " CT=" + std::to_string(command.GetType()) +
                       " 252=" + (session.length ? std::to_string(session.value) : std::string("-")) + " params=";
    bool first = true;
    for (const uint8_t id : ParameterIds(command)) {
        if (!first)
            line += ',';
        line += std::to_string(id);
        first = false;
    }
    return line;
}

} // namespace rdtest
