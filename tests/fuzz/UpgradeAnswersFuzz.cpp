// Any bytes as the account server's answers to a running list upgrade, through the receiver's
// answer reader. The first byte of each answer picks whether it names the job's outstanding
// request, the next two its length; the rest is the serialised answer. Beside not crashing: at
// most one of the job's requests waits for an answer at any time, nothing leaves after an error
// answer, and a matched answer of success lets exactly the next request leave.
#include "core/BCommand.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/UpgradeAccount.h"
#include "gui/shell/GuiSingletons.h"
#include "BuddyListFuzzSetup.h"
#include "../support/FakeInterProcess.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace upgradeanswersfuzz {
namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

// The job's requests that wait for an answer.
std::size_t Outstanding()
{
    std::size_t count = 0;
    for (const auto& [number, change] : rdgui::CBuddyClientReceive::GetPendingChanges())
        count += change.commandType >= 102 && change.commandType <= 105;
    return count;
}

} // namespace
} // namespace upgradeanswersfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    (void)rdfuzz::BuddyFuzzEncryption();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = upgradeanswersfuzz;
    using rdhelper::BCommand;
    if (size > 1 << 14)
        return 0;
    const auto root = std::make_shared<rdgui::CBListRoot>();
    root->SetLoggedInAccount(rdfuzz::kFuzzAccountId, 0, 0, L"account");
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    rdgui::ListRootInstance.Set(root);

    const auto upgrade =
        std::make_shared<rdgui::UpgradeAccount>(rdfuzz::kFuzzAccountId, rdfuzz::BuddyFuzzEncryption(), 1);
    root->SetUpgradeAccount(upgrade);
    upgrade->Start();
    upgrade->AddGroup(1);
    upgrade->AddGroup(2);
    upgrade->AddBuddy(10, 1, L"", L"");
    upgrade->Finish();

    bool stopped = false;
    std::size_t at = 0;
    while (at + 3 <= size) {
        const bool matched = (data[at] & 1) != 0;
        const std::size_t length = std::min<std::size_t>(size - at - 3, data[at + 1] | (data[at + 2] << 8));
        auto answer = std::make_shared<BCommand>();
        if (length > 0 && answer->TryDeserialize(data + at + 3, int32_t(length)) <= 0)
            answer = std::make_shared<BCommand>();
        at += 3 + length;
        answer->SetType(1);
        answer->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);
        const auto pending = rdgui::CBuddyClientReceive::GetPendingChanges();
        if (matched && !pending.empty())
            answer->SetParamU32(1, uint32_t(pending.begin()->first));
        const bool answersJob = !pending.empty() && pending.begin()->second.commandType != 105 &&
                                answer->GetParamU32(1).value == uint32_t(pending.begin()->first);
        const bool error = answersJob && answer->GetParamU32(2).value != 0;
        const std::size_t sentBefore = link->sent.size();

        rdgui::CBuddyClientReceive::ProcessCommand(answer);

        f::Check(f::Outstanding() <= 1);
        if (stopped || error)
            f::Check(link->sent.size() == sentBefore);
        else if (answersJob)
            f::Check(link->sent.size() == sentBefore + 1);
        stopped = stopped || error;
        f::Check(upgrade->IsStopped() == stopped);
    }

    rdgui::ListRootInstance.Reset();
    rdshared::InterProcessSharedInstance.Reset();
    rdgui::CBuddyClientReceive::ResetPendingChanges();
    return 0;
}
