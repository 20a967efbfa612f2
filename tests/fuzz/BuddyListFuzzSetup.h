// What the contacts list's fuzz targets share: one account encryption for every input (an RSA
// pair per input would be most of the run), a count of the view's blocking, which every handled
// command must leave balanced, and the small tree they run over.
#pragma once

#include "core/BCommand.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rdfuzz {

// The account command of an input: its first byte picks the type among `types`, its second is the
// target's own, the rest are the command's parameters. Null for an input that is none.
template <std::size_t N>
std::shared_ptr<rdhelper::BCommand> AccountCommandOfInput(const uint8_t* data, size_t size, const uint8_t (&types)[N])
{
    using rdhelper::BCommand;
    if (size < 2 || size > 1 << 14)
        return nullptr;
    auto command = std::make_shared<BCommand>();
    if (size > 2 && command->TryDeserialize(data + 2, int32_t(size - 2)) <= 0)
        return nullptr;
    command->SetType(types[data[0] % N]);
    command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);
    return command;
}

inline const std::shared_ptr<rdencrypt::BuddyDataEncryption>& BuddyFuzzEncryption()
{
    static const auto encryption = [] {
        const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"fuzz", 0);
        auto made = std::make_shared<rdencrypt::BuddyDataEncryption>(L"fuzz");
        made->SetAccountKey(keys.accountKeyByPassword);
        return made;
    }();
    return encryption;
}

// Each block raised adds one, each release takes one away.
inline void CountViewBlocking(int& blocked)
{
    rdgui::s_BuddyCommandReceived.connect([&blocked](rdgui::CBuddyClientReceive::eCmd event, void* payload) {
        if (event == rdgui::CBuddyClientReceive::eBlockRefresh)
            blocked += *static_cast<bool*>(payload) ? 1 : -1;
    });
}

constexpr uint32_t kFuzzAccountId = 4711;
constexpr uint32_t kFuzzMaxItems = 64;
// The contact's machine and a computer of the same ID; a computer of no contact.
constexpr uint32_t kSharedId = 300000002;
constexpr uint32_t kComputerOnlyId = 300000003;

// Two groups; a contact signed in on one machine, a computer of the same ID and one more.
inline std::shared_ptr<rdgui::CBListRoot> FixedBuddyTree(bool groupKeys)
{
    using namespace rdgui;
    auto root = std::make_shared<CBListRoot>(kFuzzMaxItems);
    root->SetLoggedInAccount(kFuzzAccountId, 0, groupKeys ? CBListRoot::kAccountFlagGroupKeys : 0, L"fuzz");
    if (groupKeys)
        root->SetEncryption(BuddyFuzzEncryption());
    for (uint32_t id : {1u, 2u}) {
        tGroupRecord group;
        group.groupId = id;
        group.name = id == 1 ? L"Friends" : L"Work";
        root->AddGroup(group);
    }
    tBuddyRecord contact;
    contact.BuddyId = 10;
    contact.GroupId = 1;
    contact.AccountId = 900;
    contact.BuddyAlias = L"Anna";
    root->AddBuddy(contact);
    tMachineRecord machine;
    machine.BuddyId = 10;
    machine.HalvornId = kSharedId;
    machine.BuddySessionId = 77;
    machine.OnlineState = 1;
    root->AddMachine(machine);
    for (uint32_t id : {11u, 12u}) {
        tBuddyRecord computer;
        computer.BuddyId = id;
        computer.GroupId = id - 10;
        computer.HalvornId = id == 11 ? kSharedId : kComputerOnlyId;
        computer.BuddyAlias = id == 11 ? L"Office PC" : L"Laptop";
        root->AddBuddy(computer);
    }
    return root;
}

} // namespace rdfuzz
