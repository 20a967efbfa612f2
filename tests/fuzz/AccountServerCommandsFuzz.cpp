// The account server's commands as the account back end takes them: re-login and session ended
// through the command handler, and answers through the response matcher, from any wire form.
// Nothing may escape or crash; the session-ended handler gets exactly the command's token bytes;
// each pending request ends at most once. The first byte picks the route and the type, the rest
// is the serialised command.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "gui/account/AccountCommandHandler.h"
#include "gui/account/CommandResponseHandler.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "../support/QueuedDispatcher.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace accountservercommandsfuzz {
namespace {

constexpr uint32_t kPendingRequests = 4;

} // namespace
} // namespace accountservercommandsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = accountservercommandsfuzz;
    using rdhelper::BCommand;
    if (size < 1 || size > 1 << 16)
        return 0;
    auto command = std::make_shared<BCommand>();
    if (size > 1 && command->TryDeserialize(data + 1, int32_t(size - 1)) <= 0)
        return 0;
    command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);
    const auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();

    if ((data[0] & 3) != 3) {
        if ((data[0] & 3) == 0)
            command->SetType(rdguibackend::Detail::AccountCommandHandler::kTypeSessionEnded);
        else if ((data[0] & 3) == 1)
            command->SetType(rdguibackend::Detail::AccountCommandHandler::kTypeRelogin);
        using rdguibackend::Detail::AccountCommandHandler;
        auto handler = rdinterprocessbase::MakeIpcCommandHandler<AccountCommandHandler>(dispatcher);
        int calls = 0;
        handler->SetReloginHandler([&] { ++calls; });
        handler->SetSessionEndedHandler([&](const rdhelper::ByteArrayTuple& token) {
            ++calls;
            if (!(token == command->GetParam(93)))
                std::abort();
        });
        if (!handler->HandleIpcCommand(command))
            std::abort();
        dispatcher->RunAll();
        const uint8_t type = command->GetType();
        const bool known = type == rdguibackend::Detail::AccountCommandHandler::kTypeSessionEnded ||
                           type == rdguibackend::Detail::AccountCommandHandler::kTypeRelogin;
        if (calls != (known ? 1 : 0))
            std::abort();
        return 0;
    }

    // The matcher without an I/O service wait: the requests are answered or left pending.
    auto matcher = rdinterprocessbase::MakeIpcCommandHandler<rdguibackend::Detail::CommandResponseHandler>(dispatcher);
    std::map<uint32_t, int> ended;
    for (uint32_t number = 1; number <= f::kPendingRequests; ++number) {
        BCommand request(uint8_t(30 + number), BCommand::ClassAccount);
        request.SetParamU32(BCommand::ParamRequestId, number);
        matcher->RegisterRequest(
            request, [&ended, number](const std::shared_ptr<BCommand>&, const std::wstring&) { ++ended[number]; },
            [&ended, number](const std::shared_ptr<BCommand>& answer, const rdguibackend::ErrorCode& error) {
                ++ended[number];
                if (error.category != 2 || !answer)
                    std::abort();
            },
            [&ended, number](uint8_t) { ++ended[number]; });
    }
    matcher->HandleIpcCommand(command);
    matcher->HandleIpcCommand(command);
    dispatcher->RunAll();
    const uint32_t answered = command->GetParamU32(1).value;
    for (const auto& [number, count] : ended)
        if (count != 1 || number != answered)
            std::abort();
    if (matcher->GetPendingCount() != f::kPendingRequests - ended.size())
        std::abort();
    matcher->CancelAll();
    return 0;
}
