// Arbitrary commands as the interface's link receives them from the service once the handshake
// is done: the routing by class to the dispatchers (control, session control, account, meeting),
// the link's own types before and after them, the three commands only the service may give, and
// the session commands. Each input is records of a class byte, a type byte, a flag byte (bit 0:
// marked with a sender type, bits 1 to 3 choose it), a length byte and that many bytes of a
// serialised command whose class and type are then set. Nothing may escape or crash.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/CIOService.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "ipc/IpcHandshake.h"
#include "../support/FakeServiceConnector.h"
#include "../support/QuietLogging.h"
#include "StrandPool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdhelper::BCommand;
using namespace rdinterprocessbase;

constexpr std::size_t kMaxCommands = 16;
constexpr uint8_t kClasses[] = {1, 2, 3, 4, 6, 12, 13, 0, 15};
constexpr uint32_t kSenders[] = {1, 2, 4, 8, 16, 32, 512, 0};

class IntakeLink : public rdgui::InterProcessGUI {
public:
    static std::shared_ptr<IntakeLink> Make()
    {
        auto link = std::make_shared<IntakeLink>();
        link->RegisterBuiltInHandlers();
        // Nothing of the machine: no agent, no helper, no proxy variables, no quit.
        link->SetSystemActions({.launchPrivilegedHelper = [](const rdhelper::HelperArguments&) { return false; },
                                .runsAsAgent = [] { return false; },
                                .proxyEnvironment = [](const std::string&) { return std::optional<std::string>(); },
                                .runsAsRoot = [] { return true; }});
        link->SetQuitHandler([] {});
        return link;
    }
    using InterProcessGUI::MakeEventFunction;
    using InterProcessGUI::StartWithConnector;
};

// Takes some types of each dispatched class, claiming those with an even type.
class IntakeHandler : public IpcCommandHandlerBase {
public:
    bool HandleIpcCommand(const std::shared_ptr<BCommand>& command) override { return command->GetType() % 2 == 0; }
    void GetCommandsToRegister(IpcCommandTable& table) override
    {
        for (const uint8_t commandClass : {1, 2, 3, 4, 6})
            table[commandClass][4] = {3, 4, 9, 21, 76, 110, 111};
    }
};

std::vector<BCommand> Commands(const uint8_t* data, std::size_t size)
{
    std::vector<BCommand> commands;
    std::size_t pos = 0;
    while (pos + 4 <= size && commands.size() < kMaxCommands) {
        const uint8_t commandClass = kClasses[data[pos] % std::size(kClasses)];
        const uint8_t type = data[pos + 1];
        const uint8_t flags = data[pos + 2];
        const std::size_t length = std::min<std::size_t>(data[pos + 3], size - pos - 4);
        pos += 4;
        BCommand command;
        command.TryDeserialize(data + pos, static_cast<int32_t>(length));
        pos += length;
        command.SetType(type);
        command.SetParamU8(BCommand::ParamCommandClass, commandClass);
        if (flags & 1)
            command.SetParamU32(InterProcessBase::ParamSenderType, kSenders[(flags >> 1) % std::size(kSenders)]);
        commands.push_back(std::move(command));
    }
    return commands;
}

void WaitForWorker()
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [done] { done->set_value(); });
    finished.wait();
}

void Run(const std::vector<BCommand>& commands)
{
    auto link = IntakeLink::Make();
    auto handler = MakeIpcCommandHandler<IntakeHandler>();
    IpcCommandHandlerBase::RegisterForCommands(handler, link);
    auto connector = rdtest::FakeServiceConnector::Create(link->MakeEventFunction());
    link->StartWithConnector(connector);
    connector->Connect();
    const std::vector<BCommand> sent = connector->TakeSent();
    BCommand answer = MakeIpcControl(IpcControl::IPCAuth);
    const IpcDigest digest = IpcAuthAnswer(sent.at(0).GetParam(IpcAuthParam::Challenge),
                                           GetIpcAuthConstant(IpcAuthConstantKind::Service));
    answer.SetParam(IpcAuthParam::Answer, digest.data(), 16);
    answer.SetParam(IpcAuthParam::Challenge, "0123456789abcdef", 16);
    connector->Deliver(answer);
    BCommand response = MakeInitIpcResponse(InterProcessBase::ProcessTypeService, 4242, true);
    response.SetParamU32(InitIpcResponseParam::RunningProcesses,
                         InterProcessBase::ProcessTypeService | InterProcessBase::ProcessTypeGUI);
    connector->Deliver(response);
    WaitForWorker();
    link->EnableCommandProcessing(true);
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
    rdhelper::CLogging::Instance().SetState(false); // the log lines cost more than the routing
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Run(Commands(data, size));
    return 0;
}
