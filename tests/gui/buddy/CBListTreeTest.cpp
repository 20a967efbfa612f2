// The contacts list's tree: online states of contacts from their machines, display names,
// removal by ID and type, filtered clones, the root's lookups and changes, its bound, the
// protected fields under both encryption forms, and readers of the tree beside a writer.
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListArena.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListMachine.h"
#include "gui/buddy/CBListRoot.h"

#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/StoredBytesAES.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "support/FakeInterProcess.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace cblisttreetest {
namespace {

using namespace rdgui;
using rdhelper::ByteArrayTuple;

constexpr uint32_t kOwnId = 500000001;

tGroupRecord GroupRecord(uint32_t id, std::wstring name, bool flag80 = false)
{
    tGroupRecord record;
    record.groupId = id;
    record.name = std::move(name);
    record.flag80 = flag80;
    return record;
}

tBuddyRecord Buddy(uint32_t buddyId, uint32_t groupId, uint32_t accountId, uint32_t halvornId, std::wstring alias = {})
{
    tBuddyRecord record;
    record.BuddyId = buddyId;
    record.GroupId = groupId;
    record.AccountId = accountId;
    record.HalvornId = halvornId;
    record.BuddyAlias = std::move(alias);
    return record;
}

tMachineRecord Machine(uint32_t buddyId, uint32_t halvornId, uint32_t sessionId, uint32_t clientType = 0)
{
    tMachineRecord record;
    record.BuddyId = buddyId;
    record.HalvornId = halvornId;
    record.BuddySessionId = sessionId;
    record.ClientType = clientType;
    return record;
}

std::shared_ptr<CBListMachine> MachineIn(BListContact& contact, uint32_t halvornId, int32_t state)
{
    auto machine = std::make_shared<CBListMachine>(Machine(contact.GetID(), halvornId, halvornId + 1));
    machine->SetOnlineState(state);
    contact.AddMachine(machine);
    return machine;
}

// The own computer's ID comes from the user settings.
class OwnIdFixture : public testing::Test {
protected:
    OwnIdFixture()
    {
        rdshared::UserSettingsInstance.Set(settings);
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kOwnId), false,
                              rdhelper::ChangedByLogic);
    }
    ~OwnIdFixture() override { rdshared::UserSettingsInstance.Reset(); }

    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

using ContactStateTest = OwnIdFixture;

TEST_F(ContactStateTest, AContactShowsTheLeastStateOfItsMachines)
{
    struct Case {
        std::vector<int32_t> machines;
        int32_t state;
        bool online;
    };
    for (const Case& c : std::vector<Case>{{{}, 4, false}, {{3}, 3, true}, {{3, 1}, 1, true}, {{0, 1}, 0, false},
                                           {{4, 4}, 4, false}}) {
        auto contact = std::make_shared<BListContact>(Buddy(1, 1, 77, 0));
        uint32_t id = 100;
        for (const int32_t state : c.machines)
            MachineIn(*contact, id++, state);
        EXPECT_EQ(contact->GetOnlineState(), c.state) << c.machines.size();
        EXPECT_EQ(contact->IsOnline(), c.online) << c.machines.size();
    }
}

TEST_F(ContactStateTest, TheMachineChosenForAContactIsTheOtherOne)
{
    auto contact = std::make_shared<BListContact>(Buddy(1, 1, 77, 0));
    const auto here = MachineIn(*contact, kOwnId, 1);
    EXPECT_EQ(contact->GetMachine(true), here) << "signed in only here";
    const auto elsewhere = MachineIn(*contact, 42, 1);
    EXPECT_EQ(contact->GetMachine(true), elsewhere);
    EXPECT_EQ(contact->GetMachine(false), nullptr);
    MachineIn(*contact, 43, 1);
    EXPECT_EQ(contact->GetMachine(true), nullptr) << "three machines";
}

TEST(CBListItemTest, DisplayNamesFallBackInOrder)
{
    auto contact = std::make_shared<BListContact>(Buddy(1, 1, 77, 0));
    contact->SetBuddyLogin(L"bert@example.org");
    EXPECT_EQ(contact->GetDisplayName(), L"bert@example.org");
    contact->SetDisplayName(L"Bert");
    EXPECT_EQ(contact->GetDisplayName(), L"Bert");
    contact->SetName(L"Old Bert");
    EXPECT_EQ(contact->GetDisplayName(), L"Old Bert");

    auto computer = std::make_shared<BListComputer>(Buddy(2, 1, 0, 123456789));
    EXPECT_EQ(computer->GetDisplayName(), L"123456789");
    computer->SetName(L"Office");
    EXPECT_EQ(computer->GetDisplayName(), L"Office");

    auto browser = std::make_shared<CBListMachine>(Machine(1, 123456789, 9, CBListMachine::kClientTypeBrowser));
    EXPECT_EQ(browser->GetDisplayName(), GetLocalizedWString(L"IDS_BUDDY_BROWSER"));
    browser->SetLinkedComputer(computer);
    EXPECT_EQ(browser->GetDisplayName(), L"Office");
    auto plain = std::make_shared<CBListMachine>(Machine(1, 55, 10));
    EXPECT_EQ(plain->GetDisplayName(), GetLocalizedWString(L"IDS_BUDDY_ID") + L" 55");
}

TEST(CBListItemTest, RemovingAComputerKeepsTheContactOfTheSameId)
{
    auto group = std::make_shared<CBListGroup>(GroupRecord(1, L"Friends"));
    group->AddChild(std::make_shared<BListContact>(Buddy(7, 1, 77, 0, L"contact")));
    group->AddChild(std::make_shared<BListComputer>(Buddy(7, 1, 0, 999, L"computer")));
    EXPECT_FALSE(group->RemoveChild(7, CBListItem::Machine));
    EXPECT_TRUE(group->RemoveChild(7, CBListItem::Computer));
    ASSERT_EQ(group->GetChildCount(), 1u);
    EXPECT_EQ(group->GetChild(0)->GetName(), L"contact");
    EXPECT_FALSE(group->RemoveChild(7, CBListItem::Computer));
}

TEST(CBListItemTest, AComputerSignalsOnlyAChangedState)
{
    BListComputer computer(Buddy(2, 1, 0, 5));
    int raised = 0;
    computer.stateChanged.connect([&] { ++raised; });
    computer.SetOnlineState(0);
    computer.SetOnlineState(2);
    computer.SetOnlineState(2);
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(computer.IsOnline());
    BListComputer copy(computer);
    copy.SetOnlineState(3);
    EXPECT_EQ(raised, 1) << "a copy has no connections";
}

TEST(CBListItemTest, AComputersCopyKeepsItsValuesSharesItsPasswordAndStartsWithoutSecondTextOrSubscribers)
{
    BListComputer computer(Buddy(2, 1, 0, 5, L"Office"));
    computer.SetOnlineState(2);
    computer.SetHadConnection(true);
    computer.SetNote(L"note");
    computer.SetSmartAccessRightsIncoming(6);
    computer.SetPassword(rdhelper::ByteArrayTuple::Allocate(16));
    computer.SetSecondText(L"second");
    computer.stateChanged.connect([] {});

    const BListComputer copy(computer);
    EXPECT_EQ(copy.GetSecondText(), L"");
    EXPECT_EQ(copy.stateChanged.num_slots(), 0u);
    EXPECT_EQ(copy.GetPassword().data, computer.GetPassword().data) << "the bytes are shared, not copied";
    EXPECT_EQ(copy.GetPassword().length, 16u);
    EXPECT_EQ(copy.GetOnlineState(), 2);
    EXPECT_TRUE(copy.IsOnline());
    EXPECT_TRUE(copy.GetHadConnection());
    EXPECT_EQ(copy.GetNote(), L"note");
    EXPECT_EQ(copy.GetSmartAccessRightsIncoming(), 6u);
    EXPECT_EQ(copy.GetHalvornID(), 5u);
    EXPECT_EQ(copy.GetDisplayName(), L"Office");
    EXPECT_EQ(computer.GetSecondText(), L"second");
}

TEST(CBListItemTest, ExpandStateAgainstTheStoredOne)
{
    CBListGroup group(GroupRecord(1, L"G"));
    group.SetMasterExpandState(2);
    EXPECT_FALSE(group.IsExpandStateChanged());
    group.SetExpanded(true);
    EXPECT_TRUE(group.IsExpandStateChanged());
    group.SetMasterExpandState(1);
    EXPECT_FALSE(group.IsExpandStateChanged());
}

// The list as CBListRoot holds it: group 1 with a contact (two machines) and a computer, group 2
// with a computer.
class ListRootTest : public OwnIdFixture {
protected:
    ListRootTest()
    {
        root->AddGroup(GroupRecord(1, L"Friends"));
        root->AddGroup(GroupRecord(2, L"Office", true));
        root->AddBuddy(Buddy(10, 1, 7001, 0, L"Bert"));
        root->AddMachine(Machine(10, 300000001, 501));
        root->AddMachine(Machine(10, 300000002, 502));
        root->AddBuddy(Buddy(11, 1, 0, 300000001));
        root->AddBuddy(Buddy(20, 2, 0, 300000003, L"Printer"));
    }

    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
};

TEST_F(ListRootTest, LookupsAndTheLinkOfAMachineToItsComputer)
{
    EXPECT_EQ(root->FindContact(7001)->GetID(), 10u);
    EXPECT_EQ(root->FindComputerByHalvornID(300000003, false)->GetID(), 20u);
    EXPECT_EQ(root->FindComputerByHalvornID(300000001, true), nullptr) << "group 1 is not flagged";
    EXPECT_EQ(root->FindContactByMachineHalvornID(300000002, false)->GetID(), 10u);
    EXPECT_EQ(root->GetGroupIDByBuddyID(20), 2u);
    EXPECT_EQ(root->GetGroupForNewContact()->GetID(), 2u);
    EXPECT_EQ(root->FindContactByBuddyID(11), nullptr);
    const auto machine = std::static_pointer_cast<CBListMachine>(root->FindMachineBySessionID(501));
    EXPECT_EQ(machine->GetLinkedComputer(), root->FindBuddy(11)) << "the computer came after the machine";
    EXPECT_EQ(root->GetItemCount(), 7u);

    EXPECT_EQ(root->GetGroupIDByBuddyID(99), 0u);
    EXPECT_EQ(Logged("BListRoot.GetGroupByBuddyID: Group not found for buddy ID 99"), 1);
}

TEST_F(ListRootTest, RefusedChangesLogAndLeaveTheListAlone)
{
    EXPECT_FALSE(root->AddBuddy(Buddy(30, 9, 0, 1)));
    EXPECT_FALSE(root->AddBuddy(Buddy(20, 1, 0, 1)));
    EXPECT_FALSE(root->AddGroup(GroupRecord(2, L"again")));
    EXPECT_FALSE(root->AddMachine(Machine(10, 300000009, 501))) << "a known session only updates";
    EXPECT_FALSE(root->RenameItem({1, L"x", 3}));
    EXPECT_FALSE(root->RenameItem({9, L"x", CBListRoot::kRenameGroup}));
    EXPECT_FALSE(root->MoveBuddy(20, 9));
    EXPECT_EQ(Logged("BListRoot.AddBuddy: invalid group ID 9"), 1);
    EXPECT_EQ(Logged("BListRoot.AddBuddy: buddy ID already exists: 20"), 1);
    EXPECT_EQ(Logged("BListRoot.AddGroup: group ID already exists: 2"), 1);
    EXPECT_EQ(Logged("BListRoot.RenameItem: wrong item type 3"), 1);
    EXPECT_EQ(Logged("BListRoot.RenameItem: Group with ID 9 not found"), 1);
    EXPECT_EQ(Logged("BuddyList: MoveBuddy: destination group with ID 9 does not exist"), 1);
    EXPECT_EQ(root->GetItemCount(), 7u);
    EXPECT_EQ(root->FindGroup(1)->GetChildCount(), 2u);
}

TEST_F(ListRootTest, PropertiesByIdAndByWrongValue)
{
    const std::vector<CBListRoot::ItemProperty> properties{
        {10, CBListRoot::kPropertyDisplayName, std::wstring(L"Bert B.")},
        {10, CBListRoot::kPropertyRightsIncoming, uint32_t(3)},
        {11, CBListRoot::kPropertyLogin, std::wstring(L"ignored on a computer")},
        {11, CBListRoot::kPropertyPassword, std::wstring(L"not bytes")},
        {11, 99, uint32_t(1)},
        {77, CBListRoot::kPropertyNote, std::wstring(L"nobody")},
    };
    EXPECT_EQ(root->SetItemProperties(properties), 3u);
    EXPECT_EQ(root->FindContact(7001)->GetSmartAccessRightsIncoming(), 3u);
    std::string failure;
    try {
        (void)std::get<int>(std::variant<int, float>(1.0f));
    } catch (const std::bad_variant_access& e) {
        failure = e.what();
    }
    EXPECT_EQ(Logged("SetItemProperty " + failure), 1);
    EXPECT_EQ(Logged("BListRoot.SetItemProperty: invalid parameter 99"), 1);

    EXPECT_EQ(root->SetConnectionProperties({{{0, 300000002, 0}, 70, int32_t(5)}, {{0, 0, 2}, 59, int32_t(6)},
                                             {{0, 0, 0}, 57, int32_t(1)}}),
              2u);
    EXPECT_EQ(root->FindMachineByHalvornID(300000002)->GetConnectionProperties().values[5], 5);
    EXPECT_EQ(root->FindGroup(2)->GetConnectionProperties().values[10], 6);
    EXPECT_EQ(Logged("BListRoot.GetItemForConnectionProperty: item with ID not found: 0"), 1);
}

TEST_F(ListRootTest, MachineStatesAndTheContactsTheyMake)
{
    bool changed = true;
    EXPECT_TRUE(root->ChangeMachineState({501, 1}, &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(root->ChangeMachineState({502, 3}, &changed));
    EXPECT_EQ(root->FindContact(7001)->GetOnlineState(), 1);
    EXPECT_TRUE(root->ChangeMachineState({502, 3}, &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(root->ChangeMachineState({999, 1}));
    EXPECT_EQ(Logged("BListRoot.ChangeMachineState: machine with session ID 999 not found"), 1);
}

// Case-blind by the wide-character classification of the process's locale, pinned here.
TEST_F(ListRootTest, GroupNamesMatchCaseBlindUnderTheLocale)
{
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    root->AddGroup(GroupRecord(3, L"Ärzte"));
    root->AddGroup(GroupRecord(4, L"FRIENDS", true));
    EXPECT_EQ(root->GetGroupIDByName(L"friends", false), 1u);
    EXPECT_EQ(root->GetGroupIDByName(L"friends", true), 4u) << "past a match that is not flagged";
    EXPECT_EQ(root->GetGroupIDByName(L"office", true), 2u);
    EXPECT_EQ(root->GetGroupIDByName(L"ÄRZTE", true), 0u);
    EXPECT_EQ(root->FindGroupByName(L"äRZTE")->GetID(), 3u);
    EXPECT_EQ(root->FindGroupByName(L"Friend"), nullptr);
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST_F(ListRootTest, AFilteredCloneKeepsGroupsAndContactsExpanded)
{
    root->FindGroup(2)->SetMasterExpandState(2);
    const CBListItem::Filter noComputers = [](const std::shared_ptr<CBListItem>& item) {
        return item->GetType() != CBListItem::Computer;
    };
    const auto copy = root->FindGroup(1)->Clone({}, &noComputers);
    ASSERT_EQ(copy->GetChildCount(), 1u);
    EXPECT_EQ(copy->GetChild(0)->GetChildCount(), 2u) << "the contact keeps its machines";
    EXPECT_EQ(copy->GetChild(0)->GetChild(0)->GetParent(), copy->GetChild(0));
    EXPECT_TRUE(root->FindGroup(2)->Clone({}, nullptr)->IsExpanded());
    EXPECT_EQ(root->FindGroup(1)->GetChildCount(), 2u) << "the source is untouched";
}

TEST_F(ListRootTest, HadConnectionFlagsForKnownAndOwnComputers)
{
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    CConnectionHistoryManager::Reset();
    const auto history = CConnectionHistoryManager::GetInstance();
    history->RecordConnection(300000003, 0, false, 0, L"", L"", L"");
    root->AddBuddy(Buddy(21, 2, 0, kOwnId));
    root->CheckComputers();
    std::vector<std::pair<uint32_t, bool>> requests;
    for (const auto& sent : link->sent)
        if (sent.command.GetType() == CBuddyClientSend::kTypeChangeBuddy)
            requests.emplace_back(sent.command.GetParamU32(CBuddyClientSend::kParamBuddyId).value,
                                  sent.command.GetParamBool(CBuddyClientSend::kParamHadConnection).value);
    EXPECT_EQ(requests, (std::vector<std::pair<uint32_t, bool>>{{20, true}, {21, true}}));
    rdshared::InterProcessSharedInstance.Reset();
    rdgui::CBuddyClientReceive::ResetPendingChanges();
    EXPECT_TRUE(root->FindComputerByBuddyID(20)->GetHadConnection());
    EXPECT_FALSE(root->FindComputerByBuddyID(11)->GetHadConnection());
    CConnectionHistoryManager::Reset();
}

TEST_F(ListRootTest, TheListTakesNoMoreThanItsBound)
{
    auto small = std::make_shared<CBListRoot>(3);
    EXPECT_TRUE(small->AddGroup(GroupRecord(1, L"G")));
    EXPECT_TRUE(small->AddBuddy(Buddy(10, 1, 7001, 0)));
    EXPECT_TRUE(small->AddMachine(Machine(10, 1, 1)));
    EXPECT_FALSE(small->AddMachine(Machine(10, 2, 2)));
    EXPECT_FALSE(small->AddGroup(GroupRecord(2, L"H")));
    EXPECT_EQ(Logged("BListRoot: the list holds 3 items, no more are taken"), 2);
    // Room comes back with every removal, not only with a new list.
    EXPECT_TRUE(small->FindContactByBuddyID(10)->RemoveChild(1, CBListItem::Machine));
    EXPECT_TRUE(small->AddMachine(Machine(10, 2, 2)));
    small->ClearList();
    EXPECT_EQ(small->GetItemCount(), 0u);
    EXPECT_TRUE(small->AddGroup(GroupRecord(2, L"H")));
    EXPECT_EQ(CBListRoot::kMaxItems, 100000u);
}

// The root's tables follow removals made on the items, and keys that several items share are
// answered in list order.
TEST_F(ListRootTest, LookupsFollowRemovalsAndSharedKeys)
{
    root->AddGroup(GroupRecord(3, L"Later", true));
    root->AddBuddy(Buddy(30, 3, 0, 300000003, L"Printer again"));
    root->AddBuddy(Buddy(31, 3, 7001, 0, L"Bert again"));
    EXPECT_EQ(root->FindComputerByHalvornID(300000003, false)->GetID(), 20u);
    EXPECT_EQ(root->FindContact(7001)->GetID(), 10u);
    root->FindGroup(2)->RemoveChild(20, CBListItem::Computer);
    EXPECT_EQ(root->FindComputerByHalvornID(300000003, true)->GetID(), 30u);
    EXPECT_EQ(root->FindBuddy(20), nullptr);

    root->RemoveChild(1, CBListItem::Group);
    EXPECT_EQ(root->FindGroup(1), nullptr);
    EXPECT_EQ(root->FindContact(7001)->GetID(), 31u);
    EXPECT_EQ(root->FindMachineBySessionID(501), nullptr);
    EXPECT_FALSE(root->ChangeMachineState({501, 1}));
    EXPECT_EQ(root->FindContactByMachineHalvornID(300000002, false), nullptr);

    // The freed buddy ID names a computer now.
    root->AddGroup(GroupRecord(1, L"Friends"));
    EXPECT_TRUE(root->AddBuddy(Buddy(10, 1, 0, 300000005)));
    EXPECT_EQ(root->FindContactByBuddyID(10), nullptr);
    EXPECT_EQ(root->FindComputerByBuddyID(10)->GetHalvornID(), 300000005u);
    EXPECT_EQ(root->GetGroupIDByBuddyID(31), 3u);
    EXPECT_EQ(root->GetItemCount(), 6u);
}

// The root's teardown lets go of every item only outside holders keep: those are detached and
// empty, with their own fields, and a reload of the same records into a new root reads the same.
TEST_F(ListRootTest, ItemsHeldPastTheRootAreDetachedAndTheRestGoes)
{
    const auto contact = std::static_pointer_cast<BListContact>(root->FindContact(7001));
    const auto machine = std::static_pointer_cast<CBListMachine>(root->FindMachineBySessionID(502));
    const std::weak_ptr<CBListItem> group = root->FindGroup(2);
    const std::weak_ptr<CBListItem> printer = root->FindBuddy(20);
    const std::weak_ptr<CBListItem> otherMachine = root->FindMachineBySessionID(501);
    ASSERT_TRUE(contact && machine && !group.expired() && !printer.expired() && !otherMachine.expired());
    root.reset();

    EXPECT_TRUE(group.expired());
    EXPECT_TRUE(printer.expired());
    EXPECT_TRUE(otherMachine.expired());
    EXPECT_FALSE(contact->IsAttached());
    EXPECT_EQ(contact->GetChildCount(), 0u);
    EXPECT_EQ(contact->GetDisplayName(), L"Bert");
    EXPECT_FALSE(machine->IsAttached());
    EXPECT_EQ(machine->GetSessionID(), 502u);
    EXPECT_EQ(machine->GetHalvornID(), 300000002u);

    root = std::make_shared<CBListRoot>();
    root->AddGroup(GroupRecord(1, L"Friends"));
    root->AddBuddy(Buddy(10, 1, 7001, 0, L"Bert"));
    root->AddMachine(Machine(10, 300000001, 501));
    root->AddMachine(Machine(10, 300000002, 502));
    EXPECT_EQ(root->FindContact(7001)->GetChildCount(), 2u);
    EXPECT_EQ(root->FindMachineBySessionID(502)->GetHalvornID(), 300000002u);
    EXPECT_EQ(root->GetItemCount(), 4u);
}

// Items live in their list's memory: one held past a new list and past the root keeps its texts
// and takes new ones, and a copy made from it outlives it.
TEST_F(ListRootTest, ItemsHeldPastANewListKeepTheirTextsAndTakeNewOnes)
{
    auto contact = std::static_pointer_cast<BListContact>(root->FindContact(7001));
    const auto computer = std::static_pointer_cast<BListComputer>(root->FindBuddy(20));
    auto machine = std::static_pointer_cast<CBListMachine>(root->FindMachineBySessionID(501));
    const std::wstring machineName = machine->GetDisplayName();
    root->ClearList();
    root->AddGroup(GroupRecord(1, L"Friends again"));
    root->AddBuddy(Buddy(10, 1, 7002, 0, L"Another contact with a name too long to fit inline"));
    EXPECT_EQ(root->FindContact(7002)->GetName(), L"Another contact with a name too long to fit inline");
    root.reset();

    EXPECT_EQ(contact->GetDisplayName(), L"Bert");
    EXPECT_EQ(computer->GetName(), L"Printer");
    EXPECT_EQ(machine->GetName(), L"300000001");
    EXPECT_EQ(machine->GetDisplayName(), machineName);
    const std::wstring longText(200, L'x');
    contact->SetName(L"");
    contact->SetBuddyLogin(longText);
    computer->SetNote(longText);
    EXPECT_EQ(contact->GetDisplayName(), longText);
    EXPECT_EQ(computer->GetNote(), longText);

    const auto copy = contact->Clone({}, nullptr);
    const auto copiedMachine = machine->Clone({}, nullptr);
    contact->SetBuddyLogin(L"gone");
    const std::weak_ptr<CBListItem> original = contact;
    contact.reset();
    machine.reset();
    EXPECT_TRUE(original.expired());
    EXPECT_EQ(copy->GetDisplayName(), longText);
    EXPECT_EQ(copiedMachine->GetName(), L"300000001");
}

// The list's arena: blocks of every size keep the alignment and their contents beside each
// other, a freed block is handed out again for its size, and not while a whole list goes.
TEST(ListArenaTest, BlocksKeepTheirContentsAndAreReusedByTheirSize)
{
    CBListArena arena;
    struct Block {
        unsigned char* bytes;
        size_t size;
        unsigned char fill;
    };
    std::vector<Block> blocks;
    for (const size_t size : {1, 16, 17, 48, 560, 1024, 1025, 5000}) {
        for (int i = 0; i < 40; ++i) {
            auto* bytes = static_cast<unsigned char*>(arena.allocate(size, 8));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u) << size;
            const auto fill = static_cast<unsigned char>(blocks.size());
            std::memset(bytes, fill, size);
            blocks.push_back({bytes, size, fill});
        }
    }
    for (const Block& block : blocks)
        EXPECT_TRUE(std::all_of(block.bytes, block.bytes + block.size, [&](unsigned char c) { return c == block.fill; }))
            << "a block of " << block.size << " bytes was overwritten";

    // 33 to 48 bytes share a size.
    const Block freed = blocks[3 * 40 + 7];
    arena.deallocate(freed.bytes, freed.size, 8);
    EXPECT_EQ(arena.allocate(40, 8), freed.bytes);
    {
        const CBListArena::WholeListGoes wholeList(arena);
        arena.deallocate(freed.bytes, 40, 8);
    }
    void* const fresh = arena.allocate(48, 8);
    EXPECT_NE(fresh, freed.bytes);
    arena.deallocate(fresh, 48, 8);
    // The large ones come from the system and go back to it.
    for (const Block& block : blocks)
        if (block.size > 1024)
            arena.deallocate(block.bytes, block.size, 8);
}

// The older form: the account ID's stored-data key, zero padding.
TEST_F(ListRootTest, OlderProtectedFieldsAndTheirWrongLength)
{
    root->SetLoggedInAccount(4711, 0, 0, L"anna");
    const ByteArrayTuple cipher = root->EncryptString(L"note", 1);
    EXPECT_EQ(cipher.length % 16, 0u);
    EXPECT_EQ(root->DecryptString(cipher, 1), L"note");

    const ByteArrayTuple fifteen = ByteArrayTuple::Allocate(15);
    EXPECT_EQ(CBListRoot::DecryptStringFromByteArray(fifteen, 4711), L"");
    EXPECT_EQ(Logged("BuddyClientReceive.DecryptStringFromByteArray: wrong length 15"), 1);

    uint8_t plain[32] = {'h', 0, 'i', 0};
    uint32_t length = sizeof plain;
    const auto bytes = rdhelper::EncryptStoredBytes(plain, length, 4711);
    EXPECT_EQ(CBListRoot::DecryptStringFromByteArray({length, bytes}, 4711), L"hi");

    // The key made from the public account ID has its base in the settings, not in the code alone.
    const rdhelper::StoredBytesKey shipped;
    rdhelper::StoredBytesKey replaced;
    ASSERT_TRUE(replaced.SetKeyAndIv(ByteArrayTuple(16, std::shared_ptr<uint8_t[]>(new uint8_t[16]{7})),
                                     ByteArrayTuple(16, std::shared_ptr<uint8_t[]>(new uint8_t[16]{}))));
    rdhelper::StoredBytesKey::SetCurrent(replaced);
    EXPECT_NE(root->DecryptString(cipher, 1), L"note");
    EXPECT_EQ(root->DecryptString(root->EncryptString(L"note", 1), 1), L"note");
    rdhelper::StoredBytesKey::SetCurrent(shipped);
}

// RSA generation is the slow step: one account for the file.
const rdencrypt::BuddyDataEncryption::AccountKeys& AccountKeys()
{
    static const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"account password", 0);
    return keys;
}

TEST_F(ListRootTest, AMoveReEncryptsThePasswordOrKeepsItsBytes)
{
    auto encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    encryption->SetAccountKey(AccountKeys().accountKeyByPassword);
    encryption->CreateGroupKey(1);
    encryption->CreateGroupKey(2);
    root->SetLoggedInAccount(4711, 0, CBListRoot::kAccountFlagGroupKeys, L"anna");
    root->SetEncryption(encryption);

    const auto computer = root->FindComputerByBuddyID(11);
    computer->SetPassword(root->EncryptString(L"secret", 1));
    ASSERT_TRUE(root->MoveBuddy(11, 2));
    EXPECT_EQ(root->DecryptString(computer->GetPassword(), 2), L"secret");
    EXPECT_EQ(root->GetGroupIDByBuddyID(11), 2u);

    // Group 3 has no key: its computer's password does not decrypt and moves unchanged.
    root->AddGroup(GroupRecord(3, L"No key yet"));
    root->AddBuddy(Buddy(12, 3, 0, 300000004));
    const auto keyless = root->FindComputerByBuddyID(12);
    const ByteArrayTuple foreign = root->EncryptString(L"other", 2);
    keyless->SetPassword(foreign);
    ASSERT_TRUE(root->MoveBuddy(12, 2));
    const ByteArrayTuple kept = keyless->GetPassword();
    EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.end()), std::vector<uint8_t>(foreign.begin(), foreign.end()));
    EXPECT_EQ(root->DecryptString(kept, 2), L"other");
    EXPECT_GE(Logged("Decryption of string failed: "), 1);

    root->SetEncryption(nullptr);
    EXPECT_EQ(root->EncryptString(L"x", 1).length, 0u);
    EXPECT_EQ(root->DecryptString(foreign, 2), L"");
}

// The main thread changes the list (items, names, states, properties) while other threads read
// it; run under ThreadSanitizer too.
TEST_F(ListRootTest, ReadersBesideAWriter)
{
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!done) {
                if (const auto contact = root->FindContact(7001)) {
                    (void)contact->GetOnlineState();
                    (void)contact->GetDisplayName();
                    (void)contact->GetBuddyLogin();
                    (void)contact->GetNote();
                }
                if (const auto computer = root->FindComputerByBuddyID(11)) {
                    (void)computer->IsOnline();
                    (void)computer->GetDisplayName();
                    (void)computer->GetPassword();
                    (void)computer->GetConnectionProperties();
                }
                if (const auto machine = root->FindMachineBySessionID(501)) {
                    (void)machine->IsOnline();
                    (void)machine->GetDisplayName();
                    (void)machine->GetParent();
                }
                (void)root->FindComputerByHalvornID(300000003, false);
                (void)root->FindContactByMachineHalvornID(300000002, false);
                (void)root->GetGroupIDByName(L"friends", false);
                std::vector<uint32_t> expanded, collapsed;
                root->GetExpandedGroups(expanded, collapsed);
                // A copy reads every field of every item.
                if (const auto group = root->FindGroup(1))
                    (void)group->Clone({}, nullptr);
                (void)root->GetChildCount();
            }
        });
    for (uint32_t round = 0; round < 200; ++round) {
        const uint32_t buddy = 1000 + round;
        root->AddBuddy(Buddy(buddy, 1 + round % 2, 9000 + round, 0));
        root->AddMachine(Machine(buddy, 400000000 + round, 10000 + round));
        root->MoveBuddy(buddy, 2 - round % 2);
        if (round % 3 == 0)
            root->GetGroupByBuddyID(buddy)->RemoveChild(buddy, CBListItem::Contact);
        const std::wstring text = std::to_wstring(round);
        root->ChangeMachineState({501, int32_t(1 + round % 3)});
        root->ChangeComputerState({11, int32_t(1 + round % 2), round, round});
        root->RenameItem({11, L"PC " + text, CBListRoot::kRenameBuddy});
        root->RenameItem({1, L"Friends " + text, CBListRoot::kRenameGroup});
        root->SetItemProperty({10, CBListRoot::kPropertyDisplayName, L"Bert " + text});
        root->SetItemProperty({10, CBListRoot::kPropertyLogin, L"bert" + text + L"@example.org"});
        root->SetItemProperty({10, CBListRoot::kPropertyNote, L"note " + text});
        root->SetItemProperty({11, CBListRoot::kPropertyPassword, ByteArrayTuple::Allocate(16 + round % 2 * 16)});
        root->SetConnectionProperty({{11, 0, 0}, 57, int32_t(round)});
        root->FindGroup(1)->SetMasterExpandState(int32_t(round % 3));
    }
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(root->FindGroup(1)->GetChildCount() + root->FindGroup(2)->GetChildCount(), 3u + 133u);
    EXPECT_EQ(std::static_pointer_cast<CBListMachine>(root->FindMachineBySessionID(501))->GetOnlineState(), 2);
    EXPECT_EQ(root->FindComputerByBuddyID(11)->GetDisplayName(), L"PC 199");
    EXPECT_EQ(root->FindContactByBuddyID(10)->GetContactDisplayName(), L"Bert 199");
}

} // namespace
} // namespace cblisttreetest
