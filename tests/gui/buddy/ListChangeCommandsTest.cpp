// The server's changes of single list items: a computer's state, a contact's machines coming and
// going, groups added, shared and given keys, buddies removed, moved and changed. Each change
// reaches the tree and the listeners; one that names an item the list does not hold is logged
// and leaves the tree as it was.
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListMachine.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/shell/GuiSingletons.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace listchangecommandstest {
namespace {

using namespace rdgui;
using Receive = CBuddyClientReceive;

constexpr uint32_t kAccountId = 4711;
constexpr uint32_t kContact = 10;
constexpr uint32_t kComputer = 11;
constexpr uint32_t kSession = 77;

std::string Utf8(const std::wstring& text) { return rdhelper::WStringToUtf8(text); }

// Each event with what its payload says, as one line.
std::string EventLine(Receive::eCmd event, void* payload)
{
    const auto u32 = [payload] { return std::to_string(*static_cast<uint32_t*>(payload)); };
    switch (event) {
    case Receive::eRemoveBuddy: return "RemoveBuddy " + u32();
    case Receive::eContactDeleted: return "ContactDeleted " + u32();
    case Receive::eComputerDeleted: return "ComputerDeleted " + u32();
    case Receive::eGroupSharedStatus: return "GroupShared " + u32();
    case Receive::eInsertGroup: return "InsertGroup " + u32();
    case Receive::eClear: return payload ? "Clear with payload" : "Clear";
    case Receive::eState: {
        const auto& r = *static_cast<CBListRoot::ComputerState*>(payload);
        return "State " + std::to_string(r.buddyId) + " " + std::to_string(r.state) + " features " +
               (r.supportedFeatures ? std::to_string(*r.supportedFeatures) : "-");
    }
    case Receive::eAddMachine:
    case Receive::eRemoveMachine: {
        const auto& r = *static_cast<tMachineRecord*>(payload);
        return std::string(event == Receive::eAddMachine ? "AddMachine " : "RemoveMachine ") +
               std::to_string(r.BuddyId) + " " + std::to_string(r.HalvornId) + " " + std::to_string(r.BuddySessionId) +
               " type " + std::to_string(r.ClientType) + " features " +
               (r.SupportedFeatures ? std::to_string(*r.SupportedFeatures) : "-");
    }
    case Receive::eMoveBuddy: {
        const auto& r = *static_cast<Receive::MoveRecord*>(payload);
        return "MoveBuddy " + std::to_string(r.buddyId) + " " + std::to_string(r.groupId);
    }
    case Receive::eMachineState: {
        const auto& r = *static_cast<CBListRoot::MachineState*>(payload);
        return "MachineState " + std::to_string(r.sessionId) + " " + std::to_string(r.state);
    }
    case Receive::eChangeProperties:
        return "Property " + std::to_string(static_cast<CBListRoot::ItemProperty*>(payload)->propertyId);
    default: return "event " + std::to_string(int(event));
    }
}

// Groups, buddies, machines and their states, as one text to compare before and after.
std::string Describe(const CBListRoot& root)
{
    std::string text;
    for (uint32_t g = 0; g < root.GetChildCount(); ++g) {
        const auto group = std::static_pointer_cast<CBListGroup>(root.GetChild(g));
        text += "group " + std::to_string(group->GetID()) + " " + Utf8(group->GetName()) + " shared " +
                std::to_string(group->IsShared()) + " permission " +
                std::to_string(group->GetSharedGroupPermission()) + " cp " +
                std::to_string(group->GetConnectionProperties().values[0]) + "{";
        for (uint32_t b = 0; b < group->GetChildCount(); ++b) {
            const auto buddy = group->GetChild(b);
            text += std::to_string(buddy->GetID()) + " " + Utf8(buddy->GetName());
            if (const auto computer = std::dynamic_pointer_cast<BListComputer>(buddy))
                text += " state " + std::to_string(computer->GetOnlineState()) + " rights " +
                        std::to_string(computer->GetSmartAccessRightsOutgoing()) + " password " +
                        std::to_string(computer->GetPassword().length) + " note " + Utf8(computer->GetNote());
            for (uint32_t m = 0; m < buddy->GetChildCount(); ++m) {
                const auto machine = std::static_pointer_cast<CBListMachine>(buddy->GetChild(m));
                text += " machine " + std::to_string(machine->GetID()) + " state " +
                        std::to_string(machine->GetOnlineState());
            }
            text += ";";
        }
        text += "}";
    }
    return text;
}

std::shared_ptr<rdhelper::BCommand> Command(uint8_t type)
{
    return std::make_shared<rdhelper::BCommand>(type, rdhelper::BCommand::ClassAccount);
}

const rdencrypt::BuddyDataEncryption::AccountKeys& AccountKeys()
{
    static const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"account password", 0);
    return keys;
}

// The account's key store as the sign-in leaves it; group 1 has its key.
std::shared_ptr<rdencrypt::BuddyDataEncryption> AccountEncryption()
{
    auto encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    encryption->SetAccountKey(AccountKeys().accountKeyByPassword);
    encryption->CreateGroupKey(1);
    return encryption;
}

bool HasGroupKey(rdencrypt::BuddyDataEncryption& encryption, uint32_t groupId)
{
    try {
        return !encryption.EncryptString(groupId, L"probe").IsEmpty();
    } catch (const rdhelper::CEncryptionError&) {
        return false;
    }
}

// Two groups; contact 10 (account 900) online on machine session 77, computer 11 in group 2.
class ListChangeCommandsTest : public testing::Test {
protected:
    ListChangeCommandsTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        ListRootInstance.Set(root);
        root->SetLoggedInAccount(kAccountId, 0, 0, L"owner");
        for (const uint32_t id : {1u, 2u}) {
            tGroupRecord group;
            group.groupId = id;
            group.name = id == 1 ? L"Friends" : L"Work";
            root->AddGroup(group);
        }
        tBuddyRecord contact;
        contact.BuddyId = kContact;
        contact.GroupId = 1;
        contact.AccountId = 900;
        contact.BuddyAlias = L"Anna";
        root->AddBuddy(contact);
        tMachineRecord machine;
        machine.BuddyId = kContact;
        machine.HalvornId = 300000002;
        machine.BuddySessionId = kSession;
        root->AddMachine(machine);
        root->ChangeMachineState({kSession, 1});
        tBuddyRecord computer;
        computer.BuddyId = kComputer;
        computer.GroupId = 2;
        computer.HalvornId = 300000001;
        computer.BuddyAlias = L"Office PC";
        root->AddBuddy(computer);
        connection = s_BuddyCommandReceived.connect(
            [this](Receive::eCmd event, void* payload) { events.push_back(EventLine(event, payload)); });
    }
    ~ListChangeCommandsTest() override
    {
        connection.disconnect();
        ListRootInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
    std::vector<std::string> events;
    boost::signals2::scoped_connection connection;
};

TEST_F(ListChangeCommandsTest, BuddyStateChangesAComputerOrAContactsMachines)
{
    const auto state = [](uint32_t buddyId, uint32_t accountId, uint32_t sessionId, uint32_t value) {
        auto command = Command(9);
        command->SetParamU32(18, buddyId);
        if (accountId)
            command->SetParamU32(24, accountId);
        command->SetParamU32(7, 300000009);
        command->SetParamU32(26, sessionId);
        command->SetParamU32(25, value);
        command->SetParamU32(40, 0x21);
        command->SetParamU32(45, 3);
        return command;
    };

    // A computer: only a change of its state is reported; its features follow in any case.
    Receive::ProcessCommand(state(kComputer, 0, 0, 2));
    Receive::ProcessCommand(state(kComputer, 0, 0, 2));
    EXPECT_EQ(Take(), (std::vector<std::string>{"State 11 2 features 33"}));
    EXPECT_EQ(root->FindComputerByBuddyID(kComputer)->GetOnlineState(), 2);
    EXPECT_EQ(root->FindComputerByBuddyID(kComputer)->GetSupportedFeatures(), 0x21u);

    // A contact's machine going away is only reported: the listeners take it out.
    const std::string before = Describe(*root);
    Receive::ProcessCommand(state(kContact, 900, kSession, 1));
    EXPECT_EQ(Take(), (std::vector<std::string>{"RemoveMachine 10 300000009 77 type 0 features -"}));
    EXPECT_EQ(Describe(*root), before);

    // A new machine joins the contact online; one the contact already has is not added again.
    Receive::ProcessCommand(state(kContact, 900, 78, 2));
    Receive::ProcessCommand(state(kContact, 900, 78, 2));
    EXPECT_EQ(Take(), (std::vector<std::string>{"AddMachine 10 300000009 78 type 3 features 33"}));
    const auto machine = std::static_pointer_cast<CBListMachine>(root->FindContactByBuddyID(kContact)->FindMachineBySessionID(78));
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->GetOnlineState(), 1);
    EXPECT_EQ(root->FindContactByBuddyID(kContact)->GetChildCount(), 2u);
}

TEST_F(ListChangeCommandsTest, GroupKeysArriveWithNewGroupsOnlyForAnEncryptingAccount)
{
    struct Case {
        uint8_t type;
        bool accountEncrypts;
        bool imported;
    };
    for (const Case c : {Case{93, false, true}, Case{93, true, true}, Case{10, false, false}, Case{10, true, true},
                         Case{112, true, true}}) {
        SCOPED_TRACE(std::to_string(c.type) + (c.accountEncrypts ? " encrypting" : " not encrypting"));
        const auto encryption = AccountEncryption();
        root->SetEncryption(encryption);
        root->SetLoggedInAccount(kAccountId, 0, c.accountEncrypts ? CBListRoot::kAccountFlagGroupKeys : 0, L"owner");
        const rdhelper::ByteBuffer key = encryption->CreateNewGroupKey();
        auto command = Command(c.type);
        command->SetParamU32(17, 5);
        command->SetParamString(10, L"New");
        command->SetParam(89, key.GetData().get(), int32_t(key.GetLength()));
        Receive::ProcessCommand(command);
        EXPECT_EQ(HasGroupKey(*encryption, 5), c.imported);
    }
    root->SetEncryption(nullptr);
}

TEST_F(ListChangeCommandsTest, AGroupKeyThatCannotBeTakenIsLoggedAndTheGroupStillAdded)
{
    root->SetLoggedInAccount(kAccountId, 0, CBListRoot::kAccountFlagGroupKeys, L"owner");
    auto key = Command(93);
    key->SetParamU32(17, 1);
    key->SetParamU32(89, 12345);
    Receive::ProcessCommand(key);
    EXPECT_EQ(Logged("CBuddyClientReceive::ReceivedSetGroupKey: enc is NULL!"), 1);

    root->SetEncryption(AccountEncryption());
    Receive::ProcessCommand(key);
    EXPECT_EQ(Logged("CBuddyClientReceive::ReceivedSetGroupKey:  exception: "), 1);
    auto group = Command(10);
    group->SetParamU32(17, 6);
    group->SetParamString(10, L"Broken key");
    group->SetParamBool(80, true);
    group->SetParamU32(89, 12345);
    Receive::ProcessCommand(group);
    EXPECT_EQ(Logged("CBuddyClientReceive::ReceivedAddGroup: add groupKey: exception: "), 1);
    ASSERT_TRUE(root->FindGroup(6));
    EXPECT_EQ(root->FindGroup(6)->GetName(), L"Broken key");
    EXPECT_TRUE(root->FindGroup(6)->GetFlag80());

    // A group the list holds already is reported again and keeps its name.
    auto again = Command(112);
    again->SetParamU32(17, 1);
    again->SetParamString(10, L"Other");
    Receive::ProcessCommand(again);
    EXPECT_EQ(Take(), (std::vector<std::string>{"InsertGroup 6", "InsertGroup 1"}));
    EXPECT_EQ(root->FindGroup(1)->GetName(), L"Friends");
    root->SetEncryption(nullptr);
}

TEST_F(ListChangeCommandsTest, ARemovedBuddyIsReportedAsContactOrComputer)
{
    for (const uint32_t buddyId : {kContact, kComputer}) {
        auto removed = Command(7);
        removed->SetParamU32(18, buddyId);
        Receive::ProcessCommand(removed);
    }
    EXPECT_EQ(Take(), (std::vector<std::string>{"RemoveBuddy 10", "ContactDeleted 900", "RemoveBuddy 11",
                                                "ComputerDeleted 300000001"}));

    // Without a list the listeners still hear of the removal.
    ListRootInstance.Reset();
    auto removed = Command(7);
    removed->SetParamU32(18, kContact);
    Receive::ProcessCommand(removed);
    EXPECT_EQ(Take(), (std::vector<std::string>{"RemoveBuddy 10"}));
}

TEST_F(ListChangeCommandsTest, MovesMachineStatesSharingAndClearing)
{
    auto move = Command(11);
    move->SetParamU32(18, kComputer);
    move->SetParamU32(17, 1);
    Receive::ProcessCommand(move);
    EXPECT_EQ(root->GetGroupIDByBuddyID(kComputer), 1u);

    auto online = Command(33);
    online->SetParamU32(26, kSession);
    online->SetParamU32(39, 3);
    Receive::ProcessCommand(online);
    Receive::ProcessCommand(online);

    auto sharing = Command(70);
    sharing->SetParamU32(17, 2);
    sharing->SetParamBool(79, true);
    sharing->SetParamU32(57, 9);
    Receive::ProcessCommand(sharing);
    auto shared = Command(86);
    shared->SetParamU32(17, 1);
    Receive::ProcessCommand(shared);
    auto permission = Command(87);
    permission->SetParamU32(17, 1);
    permission->SetParamU32(76, 4);
    Receive::ProcessCommand(permission);
    EXPECT_EQ(Describe(*root), "group 1 Friends shared 1 permission 4 cp 0{10 Anna machine 77 state 3;11 Office PC "
                               "state 0 rights 0 password 0 note ;}group 2 Work shared 1 permission 0 cp 9{}");

    Receive::ProcessCommand(Command(19));
    EXPECT_EQ(root->GetChildCount(), 0u);
    EXPECT_EQ(root->GetItemCount(), 0u);
    EXPECT_FALSE(root->FindBuddy(kContact));
    EXPECT_EQ(Take(), (std::vector<std::string>{"MoveBuddy 11 1", "MachineState 77 3", "GroupShared 2", "GroupShared 1",
                                                "Clear"}));
}

TEST_F(ListChangeCommandsTest, PropertyChangesReachTheBuddyAndUnreadablePasswordsAreDropped)
{
    const rdhelper::ByteArrayTuple note = root->EncryptString(L"Second floor", 2);
    const rdhelper::ByteArrayTuple password = root->EncryptString(L"secret", 2);
    ASSERT_NE(note.length, 0u);
    const auto change = [&](const rdhelper::ByteArrayTuple& passwordBytes) {
        auto command = Command(25);
        command->SetParamU32(18, kComputer);
        command->SetParamU32(27, 6);
        command->SetParamBool(50, true);
        command->SetParamU32(28, 2);
        command->SetParam(35, passwordBytes.data.get(), int32_t(passwordBytes.length));
        command->SetParam(36, note.data.get(), int32_t(note.length));
        command->SetParamString(33, L"Office");
        command->SetParamByteString(114, "https://pictures.example/pc");
        command->SetParamU32(57, 8);
        Receive::ProcessCommand(command);
    };
    change(password);
    const auto computer = root->FindComputerByBuddyID(kComputer);
    EXPECT_EQ(computer->GetSmartAccessRightsOutgoing(), 6u);
    EXPECT_EQ(computer->GetSmartAccessRightsIncoming(), 2u);
    EXPECT_TRUE(computer->GetHadConnection());
    EXPECT_EQ(computer->GetPassword().length, password.length);
    EXPECT_EQ(computer->GetNote(), L"Second floor");
    EXPECT_EQ(computer->GetConnectionProperties().values[0], 8);
    EXPECT_EQ(Take(), (std::vector<std::string>{"Property 27", "Property 50", "Property 28", "Property 35", "Property 36",
                                                "Property 33", "Property 114"}));

    // The account now uses group keys and has none for the computer's group: the bytes are
    // unreadable and not kept, and the note reads empty.
    root->SetLoggedInAccount(kAccountId, 0, CBListRoot::kAccountFlagGroupKeys, L"owner");
    root->SetEncryption(AccountEncryption());
    change(password);
    EXPECT_EQ(computer->GetPassword().length, 0u);
    EXPECT_EQ(computer->GetNote(), L"");
    root->SetEncryption(nullptr);
}

TEST_F(ListChangeCommandsTest, PushesNamingUnknownItemsAreLoggedAndChangeNothing)
{
    struct Case {
        const char* what;
        uint8_t type;
        std::vector<std::pair<uint8_t, uint32_t>> u32;
        const char* logged;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"removed buddy", 7, {{18, 99}}, "ReceivedRemoveBuddy: buddy not found: 99", {"RemoveBuddy 99"}},
        {"computer state", 9, {{18, 99}, {25, 2}}, "ChangeComputerState: invalid buddy ID 99", {}},
        {"state of a contact that is a computer", 9, {{18, kComputer}, {24, 900}, {26, 5}, {25, 2}},
         "AddMachine: invalid buddy ID 11", {}},
        {"moved buddy", 11, {{18, 99}, {17, 1}}, "ReceivedMoveBuddy: MoveBuddy failed", {}},
        {"move to an unknown group", 11, {{18, kComputer}, {17, 99}}, "destination group with ID 99 does not exist", {}},
        {"renamed group", 12, {{17, 99}}, "RenameGroup failed", {}},
        {"renamed buddy", 13, {{18, 99}}, "RenameBuddy failed", {}},
        {"properties", 25, {{18, 99}, {27, 5}, {57, 3}}, "Received buddy for unknown group, BuddyID: 99", {}},
        {"machine state", 33, {{26, 99}, {39, 3}}, "ReceivedChangedOnlineState: ChangeMachineState failed", {}},
        {"group sharing", 70, {{17, 99}, {57, 3}}, "GetItemForConnectionProperty: item with ID not found: 0", {}},
        {"group shared", 86, {{17, 99}}, "ReceivedGroupShared: group not found: 99", {"GroupShared 99"}},
        {"group permission", 87, {{17, 99}, {76, 4}}, "ChangeSharedGroupPermission: Group not found 99", {}},
    };
    const std::string before = Describe(*root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto command = Command(c.type);
        for (const auto& [id, value] : c.u32)
            command->SetParamU32(id, value);
        Receive::ProcessCommand(command);
        EXPECT_EQ(Logged(c.logged), 1);
        EXPECT_EQ(Take(), c.events);
        EXPECT_EQ(Describe(*root), before);
    }
    auto sharing = Command(70);
    sharing->SetParamU32(17, 99);
    sharing->SetParamBool(79, true);
    Receive::ProcessCommand(sharing);
    EXPECT_EQ(Logged("ReceivedGroupSharingProperties: group not found: 99"), 1);
    EXPECT_EQ(Take(), (std::vector<std::string>{"GroupShared 99"}));
    EXPECT_EQ(Describe(*root), before);
}

} // namespace
} // namespace listchangecommandstest
