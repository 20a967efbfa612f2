// Finding a chat by its members among 1 000 chats of the chat table, beside a std::map from the
// same member sets to their chat IDs. Each chat holds the own account and one to three partners
// (accounts, computers, accounts on a computer); the queries walk all chats in a scrambled order.
#include "core/CLogging.h"
#include "gui/buddy/ChatManager.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

using ChatLogic::ChatManager;
using ChatLogic::ChatManagerTypes::ChatRecipient;
using ChatLogic::ChatManagerTypes::ChatRecipientSet;

constexpr uint32_t kChats = 1000;
constexpr uint32_t kOwnAccount = 500000;

ChatRecipient Partner(uint32_t n)
{
    switch (n % 3) {
    case 0:
        return ChatRecipient(1000 + n, 0, 0, L"Contact " + std::to_wstring(n), L"");
    case 1:
        return ChatRecipient(0, 300000000 + n, 0, L"", L"");
    default:
        return ChatRecipient(1000 + n, 300000000 + n, 0, L"Contact " + std::to_wstring(n), L"");
    }
}

struct Fixture {
    Fixture()
    {
        for (uint32_t chat = 0; chat < kChats; ++chat) {
            ChatRecipientSet members = {ChatRecipient(kOwnAccount, 0, 0, L"Me", L"")};
            for (uint32_t p = 0; p <= chat % 3; ++p)
                members.insert(Partner(chat * 7 + p * 7919));
            const uint32_t id = table.CreateChat(members, 100 + chat * 4099);
            if (id == 0)
                throw std::runtime_error("the table refused a chat");
            if (table.FindChatByRecipients(members) != id)
                throw std::runtime_error("the table does not find a chat");
            yardstick.emplace(members, id);
            sets.push_back(std::move(members));
        }
        if (yardstick.size() != kChats)
            throw std::runtime_error("member sets are not distinct");
        for (uint32_t i = 0; i < kChats; ++i)
            order.push_back((i * 389) % kChats);
    }

    // The process's table keeps fewer chats; every one of these must be in it to be found.
    ChatManager table{kChats};
    std::map<ChatRecipientSet, uint32_t> yardstick;
    std::vector<ChatRecipientSet> sets;
    std::vector<uint32_t> order;
};

void BM_FindChatPaired(benchmark::State& state)
{
    static Fixture f;
    size_t ours = 0, theirs = 0;
    uint64_t oursSum = 0, theirsSum = 0;
    rdbench::RunPairedBatches(
        state, 1000, 0,
        [&] { oursSum += f.table.FindChatByRecipients(f.sets[f.order[ours++ % kChats]]); },
        [&] {
            const auto found = f.yardstick.find(f.sets[f.order[theirs++ % kChats]]);
            theirsSum += found == f.yardstick.end() ? 0 : found->second;
        });
    benchmark::DoNotOptimize(oursSum);
    benchmark::DoNotOptimize(theirsSum);
    // Both sides walk the same queries from the same start, the yardstick twice as many.
    if (ours == 0 || theirs == 0)
        throw std::runtime_error("nothing was looked up");
    state.SetItemsProcessed(int64_t(ours));
}
BENCHMARK(BM_FindChatPaired)->Name("find-chat/paired/1000")->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    return rdbench::RunWithTargets(
        argc, argv, {{"find-chat/paired/1000", "chat found by members among 1 000 beside std::map::find", 3}});
}
