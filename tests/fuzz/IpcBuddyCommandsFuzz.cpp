// The buddy commands and Control_BuddyAccountInfo as the GUI takes them over the link: any wire
// form of a command, of any type, from any sender. Nothing may escape or crash; a buddy command
// reaches the main thread only from the service; an answer goes only back to the stamped asker
// (or where the service's own request says), carries the request's number, and a contact's name
// is never empty. The first byte picks the class and the sender, the second the contacts of the
// list; the rest is the serialised command.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/ModuleType.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/IpcBuddyCommandHandler.h"
#include "gui/shell/IpcBuddyCommandHandlerImpl.h"
#include "ipc/InterProcessBase.h"
#include "ui/kit/CMainThreadCall.h"
#include "../support/BuddyListTree.h"
#include "../support/FakeInterProcess.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace ipcbuddycommandsfuzz {
namespace {

constexpr uint32_t kSenders[] = {0, 1, 2, 4, 16, 512};

} // namespace
} // namespace ipcbuddycommandsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    rdhelper::SetModuleType(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = ipcbuddycommandsfuzz;
    using rdhelper::BCommand;
    using rdinterprocessbase::InterProcessBase;
    using Impl = rdgui::IpcBuddyCommandHandlerImpl;
    if (size < 2 || size > 1 << 16)
        return 0;
    BCommand command;
    if (command.TryDeserialize(data + 2, int32_t(size - 2)) == 0 && size > 2)
        return 0;
    switch (data[0] & 3) {
    case 0: command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount); break;
    case 1:
        command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassIpcControl);
        command.SetType(rdgui::IpcBuddyCommandHandler::kControlBuddyAccountInfo);
        break;
    default: break; // the class and type as the input has them
    }
    if (const uint32_t sender = f::kSenders[(data[0] >> 2) % std::size(f::kSenders)]; sender != 0)
        command.SetParamU32(InterProcessBase::ParamSenderType, sender);
    // The stamp as the handler reads it: the input may bring one of its own.
    const auto stamp = command.GetParamU32(InterProcessBase::ParamSenderType);

    const auto root = std::make_shared<rdgui::CBListRoot>();
    rdbuddytypes::tAccountProperties account;
    account.accountId = 4711;
    account.displayName = L"Anna";
    account.accountName = L"anna";
    root->SetAccountData(account);
    for (uint8_t i = 0; i < (data[1] & 7); ++i)
        rdtest::AddContact(*root, i % 3, uint32_t(data[1] >> 3) + i, (i & 1) ? L"" : L"Bert");

    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    const bool fromService = !stamp.length || stamp.value == InterProcessBase::ProcessTypeService;
    const auto handler = rdgui::IpcBuddyCommandHandler::Create(
        link, [fromService](const BCommand&) { return fromService; }, root);
    const auto shared = std::make_shared<BCommand>(command);
    handler->HandleCommand(shared);
    handler->HandleCommand(shared);
    const size_t ran = loop->RunPending();
    rdgui::CMainThreadCall::SetLoop(nullptr);

    const uint8_t commandClass = command.GetParamU8(BCommand::ParamCommandClass).value;
    if (ran != 0 && (commandClass != BCommand::ClassAccount || !fromService))
        std::abort();
    for (const auto& sent : link->sent) {
        const uint32_t asked = command.GetParamU32(Impl::kParamAnswerProcessType).value;
        if (sent.destinationMask != asked || (stamp.length && stamp.value != asked) || sent.hadCallback)
            std::abort();
        if (sent.command.GetParamU32(BCommand::ParamAnsweredRequest).value !=
            command.GetParamU32(BCommand::ParamRequestId).value)
            std::abort();
        if (command.GetParamU32(Impl::kParamContactAccountId).value != 0 &&
            (sent.command.GetParamString(Impl::kParamName).value.empty() || sent.command.HasParam(Impl::kParamAccountId)))
            std::abort();
    }
    return 0;
}
