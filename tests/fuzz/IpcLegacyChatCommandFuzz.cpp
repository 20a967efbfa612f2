// Arbitrary chat commands as the link hands them over: the first byte picks the edition and
// whether the account is signed in, the rest is the serialised command, given class 3 and type 31.
// Whatever the handler takes runs through the receiver into a table of its own; nothing may escape
// or crash, and the table and the receiver keep their bounds.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/ModuleType.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/IpcLegacyChatCommandHandler.h"
#include "gui/buddy/ReceiveLegacyChatCommands.h"
#include "../support/QueuedDispatcher.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdhelper::BCommand;
    if (size < 1 || size > 1 << 18)
        return 0;
    auto command = std::make_shared<BCommand>();
    if (size > 1 && command->TryDeserialize(data + 1, int32_t(size - 1)) <= 0)
        return 0;
    command->SetType(ChatLogic::IpcLegacyChatCommandHandler::kCommandType);
    command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);

    static const uint32_t kModules[] = {1, 2, 4, 6};
    rdhelper::SetModuleType(kModules[data[0] & 3]);
    const bool signedIn = (data[0] & 4) != 0;
    auto access = std::make_shared<ChatLogic::LegacyBuddyListAccessFuncs>();
    access->GetOwnAccountInfo = [signedIn](ChatLogic::OwnAccountInfo& info) {
        info = {4711, 0, L"Anna", L""};
        return signedIn;
    };
    const auto chats = std::make_shared<ChatLogic::ChatManager>();
    // A few chats the command may name, rename into or change.
    chats->CreateChat({ChatLogic::ChatManagerTypes::ChatRecipient(4711, 0, 0, L"", L""),
                       ChatLogic::ChatManagerTypes::ChatRecipient(2, 0, 0, L"", L"")},
                      12);
    chats->CreateChat({ChatLogic::ChatManagerTypes::ChatRecipient(0, 300000002, 0, L"", L"")}, 77);
    int events = 0;
    const auto receiver = ChatLogic::ReceiveLegacyChatCommands::Create(
        access, [&](ChatLogic::eLegacyChatEvent, const void* record) {
            if (!record)
                std::abort();
            ++events;
        },
        chats);
    const auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    const auto handler = rdinterprocessbase::MakeIpcCommandHandler<ChatLogic::IpcLegacyChatCommandHandler>(
        receiver, std::weak_ptr<rdclientbase::IDispatcher>(dispatcher), [](const BCommand&) { return true; });
    const bool taken = handler->HandleIpcCommand(command);
    if (dispatcher->RunAll() != (taken ? 1 : 0))
        std::abort();
    // One command raises at most the new chat, a rename or member events of its own list.
    if (events > 2 + int(ChatLogic::ChatManager::MaxMembers))
        std::abort();
    if (chats->GetRecipientSet(12).size() > ChatLogic::ChatManager::MaxMembers)
        std::abort();
    return 0;
}
