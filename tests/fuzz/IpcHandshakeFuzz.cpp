// Arbitrary commands as the handshake messages of the local IPC, received by either end: the
// service's end of a connection (before and after a genuine authentication) or a process's link
// that has sent its challenge (with or without a genuine answer from "the service"). Each input is
// a mode byte, then records of a flag byte, a length byte and that many bytes of a serialised
// command; a set flag bit 0 makes the record a class 1 command of one of the handshake types.
// The ends may refuse, close or fail the link; nothing may escape or crash.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcHandshake.h"
#include "ipc/IpcServiceHandshake.h"
#include "../support/FakeServiceConnector.h"
#include "../support/QuietLogging.h"
#include "StrandPool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace {

using rdhelper::BCommand;
using namespace rdinterprocessbase;

constexpr std::size_t kMaxCommands = 16;
constexpr uint8_t kHandshakeTypes[] = {IpcControl::IPCAuth, IpcControl::InitIPC, IpcControl::InitIPCResponse,
                                       IpcControl::DisconnectIPC, IpcControl::TerminateProcess};

std::vector<BCommand> Commands(const uint8_t* data, std::size_t size)
{
    std::vector<BCommand> commands;
    std::size_t pos = 0;
    while (pos + 2 <= size && commands.size() < kMaxCommands) {
        const uint8_t flags = data[pos];
        const std::size_t length = std::min<std::size_t>(data[pos + 1], size - pos - 2);
        pos += 2;
        BCommand command;
        command.TryDeserialize(data + pos, static_cast<int32_t>(length));
        pos += length;
        if (flags & 1) {
            command.SetType(kHandshakeTypes[(flags >> 1) % std::size(kHandshakeTypes)]);
            command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassIpcControl);
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

void RunService(bool authenticate, uint32_t peerUid, const std::vector<BCommand>& commands)
{
    IpcServiceHandshake handshake(peerUid, authenticate ? std::optional<int32_t>(77) : std::nullopt);
    if (authenticate) {
        BCommand challenge = MakeIpcControl(IpcControl::IPCAuth);
        const auto reply = handshake.ReceiveBeforeAuthentication(challenge);
        const IpcDigest digest = IpcAuthAnswer(reply.send.at(0).GetParam(IpcAuthParam::Challenge),
                                               GetIpcAuthConstant(IpcAuthConstantKind::Client));
        BCommand answer = MakeIpcControl(IpcControl::IPCAuth);
        answer.SetParam(IpcAuthParam::Answer, digest.data(), 16);
        handshake.ReceiveBeforeAuthentication(answer);
    }
    for (const BCommand& command : commands) {
        const auto outcome = handshake.IsAuthenticated() ? handshake.ReceiveInitIpc(command)
                                                         : handshake.ReceiveBeforeAuthentication(command);
        if (outcome.close)
            return;
    }
}

// A GUI-side link as far as the handshake goes: the response reaches its handling.
class Link : public InterProcessBase {
public:
    // The port given, so that no input reads the machine's preference file.
    Link() : InterProcessBase(ProcessTypeGUI, {}, 0) {}
    using InterProcessBase::MakeEventFunction;
    using InterProcessBase::StartWithConnector;

protected:
    void ProcessControlCommand(const std::shared_ptr<BCommand>& command) override
    {
        if (command->GetType() == IpcControl::InitIPCResponse)
            ReceivedInitIpcResponse(*command);
        else
            InterProcessBase::ProcessControlCommand(command);
    }
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}
};

void WaitForWorker()
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [done] { done->set_value(); });
    finished.wait();
}

void RunLink(bool answerGenuinely, const std::vector<BCommand>& commands)
{
    auto link = std::make_shared<Link>();
    auto connector = rdtest::FakeServiceConnector::Create(link->MakeEventFunction());
    link->StartWithConnector(connector);
    connector->Connect();
    if (answerGenuinely) {
        const std::vector<BCommand> sent = connector->TakeSent();
        BCommand answer = MakeIpcControl(IpcControl::IPCAuth);
        const IpcDigest digest = IpcAuthAnswer(sent.at(0).GetParam(IpcAuthParam::Challenge),
                                               GetIpcAuthConstant(IpcAuthConstantKind::Service));
        answer.SetParam(IpcAuthParam::Answer, digest.data(), 16);
        answer.SetParam(IpcAuthParam::Challenge, "0123456789abcdef", 16);
        connector->Deliver(answer);
        WaitForWorker();
    }
    for (const BCommand& command : commands)
        connector->Deliver(command);
    WaitForWorker();
    link->StopCommunication(DisconnectReason::UserEnd);
    WaitForWorker();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::FillStrandPool();
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false); // the log lines cost more than the parsing
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const std::vector<BCommand> commands = Commands(data + 2, size - 2);
    if (mode & 1)
        RunLink((mode & 2) != 0, commands);
    else
        RunService((mode & 2) != 0, (mode & 4) ? 0 : 1000u + data[1], commands);
    return 0;
}
