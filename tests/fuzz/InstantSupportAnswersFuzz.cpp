// Any bytes as the account server's answers to a session-code request and its pushes of session
// records: the input is a sequence of commands, each preceded by one byte that makes it the answer
// to one of the requests waiting (or, odd, a pushed record). Nothing may escape; the result is
// reported at most once, and only as the session asked for or one the server created; a pushed
// record of another session never renames or ends the case's own.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/InstantSupportData.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/CProcessBuddyCOV.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/support/InstantSupportCase.h"
#include "gui/support/RequestInstantSupportSessionLogic.h"
#include "BuddyListFuzzSetup.h"
#include "../support/FakeAccountBackend.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>

namespace instantsupportanswersfuzz {
namespace {

constexpr uint32_t kLastSession = 4444;
constexpr uint8_t kPushType = 141;

std::shared_ptr<rdhelper::BCommand> NextCommand(const uint8_t*& data, size_t& size, uint8_t& selector)
{
    if (size < 3)
        return nullptr;
    selector = data[0];
    const size_t length = std::min<size_t>(size - 1, size_t(data[1]) | (size_t(data[2]) << 8));
    auto command = std::make_shared<rdhelper::BCommand>();
    if (length > 2 && command->TryDeserialize(data + 3, int32_t(std::min(length, size - 3))) <= 0)
        command = std::make_shared<rdhelper::BCommand>();
    const size_t used = std::min(size, length + 3);
    data += used;
    size -= used;
    return command;
}

} // namespace
} // namespace instantsupportanswersfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    (void)rdfuzz::BuddyFuzzEncryption();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = instantsupportanswersfuzz;
    using rdhelper::BCommand;
    if (size > 1 << 15)
        return 0;
    const auto root = rdfuzz::FixedBuddyTree(false);
    rdgui::ListRootInstance.Set(root);
    rdgui::CBuddyClientReceive::ResetPendingChanges();

    // The case of session 4444, signed in as its custom account.
    auto account = std::make_shared<rdtest::FakeAccountBackend>();
    account->accountId = 1;
    account->SetState(rdguibackend::Account::LoggedIn);
    rdgui::InstantSupportCase::Links links;
    links.account = account;
    links.bundleSessionCode = f::kLastSession;
    links.sendToService = [](BCommand&) {};
    auto supportCase = std::make_shared<rdgui::InstantSupportCase>(links);
    supportCase->Initialize({});

    int results = 0;
    int32_t reported = -1;
    std::set<int32_t> created;
    auto machine = std::make_shared<rdgui::RequestInstantSupportSessionLogic>(
        L"Support", f::kLastSession,
        [&](const rdhelper::SupportSessionIdentifier& id, const rdhelper::InstantSupportData&) {
            ++results;
            reported = id.GetNumber();
        });
    machine->Step0_QueryGroupInfo();

    while (size > 0) {
        uint8_t selector = 0;
        std::shared_ptr<BCommand> command = f::NextCommand(data, size, selector);
        if (!command)
            break;
        command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);
        if (selector & 1) {
            command->SetType(f::kPushType);
            const bool own = command->GetParamU32(rdhelper::InstantSupportData::ParamSessionNumber).value ==
                             f::kLastSession;
            const std::wstring name = supportCase->GetName();
            const int32_t number = int32_t(supportCase->SessionIdentifier());
            rdgui::CBuddyClientReceive::ProcessCommand(command);
            if (!own && (supportCase->GetName() != name || supportCase->SessionIdentifier() != number))
                std::abort();
            continue;
        }
        // The answer to one of the requests waiting.
        const auto pending = rdgui::CBuddyClientReceive::GetPendingChanges();
        if (pending.empty())
            continue;
        auto entry = pending.begin();
        std::advance(entry, (selector >> 1) % pending.size());
        command->SetType(1);
        command->SetParamU32(1, uint32_t(entry->first));
        if (entry->second.commandType == rdgui::CBuddyClientSend::kTypeCreateInstantSupport &&
            command->GetParamU32(2).value == 0)
            created.insert(int32_t(command->GetParamU32(200).value));
        rdgui::CBuddyClientReceive::ProcessCommand(command);
    }
    if (results > 1)
        std::abort();
    if (results == 1 && reported != 0 && reported != int32_t(f::kLastSession) && !created.contains(reported))
        std::abort();

    machine.reset();
    supportCase.reset();
    rdgui::CProcessBuddyCOV::Reset();
    rdgui::CBuddyClientReceive::ResetPendingChanges();
    rdgui::ListRootInstance.Reset();
    return 0;
}
