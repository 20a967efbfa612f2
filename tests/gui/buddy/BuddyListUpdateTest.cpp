// The list data the account server sends: read record by record into the tree whichever way it
// is split between its two parameters, group keys imported and protected fields decrypted, a
// parse error keeping the earlier records, the bounds of the list, and the mirror to the local
// monitoring service.
#include "gui/buddy/BuddyListReader.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListMachine.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/UpgradeAccount.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/shell/GuiSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListFixture.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace buddylistupdatetest {
namespace {

using namespace rdgui;
using rdhelper::ByteArrayTuple;
using rdtest::BuddyListWriter;
using Receive = CBuddyClientReceive;

constexpr uint32_t kAccountId = 4711;

tGroupRecord Group(uint32_t id, const std::wstring& name)
{
    tGroupRecord group;
    group.groupId = id;
    group.name = name;
    return group;
}

tBuddyRecord Computer(uint32_t id, uint32_t groupId, uint32_t halvornId, const std::wstring& alias)
{
    tBuddyRecord buddy;
    buddy.BuddyId = id;
    buddy.GroupId = groupId;
    buddy.HalvornId = halvornId;
    buddy.BuddyAlias = alias;
    return buddy;
}

tBuddyRecord Contact(uint32_t id, uint32_t groupId, uint32_t accountId, const std::wstring& alias)
{
    tBuddyRecord buddy = Computer(id, groupId, 0, alias);
    buddy.AccountId = accountId;
    return buddy;
}

tMachineRecord Machine(uint32_t contactId, uint32_t halvornId, uint32_t sessionId, std::optional<uint32_t> state)
{
    tMachineRecord machine;
    machine.BuddyId = contactId;
    machine.HalvornId = halvornId;
    machine.BuddySessionId = sessionId;
    machine.OnlineState = state;
    return machine;
}

ByteArrayTuple Bytes(const std::vector<uint8_t>& bytes)
{
    ByteArrayTuple tuple = ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

// Two groups, a contact signed in on one machine and a computer with a display name and rights.
std::vector<uint8_t> SmallList()
{
    tGroupRecord friends = Group(1, L"Friends");
    friends.expandState = 1;
    friends.connectionProperties.values[0] = 5;
    tBuddyRecord anna = Contact(10, 1, 900, L"Anna");
    anna.BuddyLogin = L"anna@example.org";
    anna.DisplayName = L"Anna B.";
    anna.PictureURL = "https://pictures.example/anna";
    tBuddyRecord office = Computer(11, 2, 300000001, L"Office PC");
    office.SmartAccessRightsIncoming = 3;
    office.SmartAccessRightsOutgoing = 4;
    return BuddyListWriter()
        .Group(friends)
        .Group(Group(2, L"Work"))
        .Buddy(anna)
        .Machine(Machine(10, 300000002, 77, 1))
        .Buddy(office)
        .Data();
}

// The tree as text, to compare two loads.
std::string Describe(const CBListRoot& root)
{
    std::string text;
    for (const uint32_t groupId : {1u, 2u, 3u}) {
        const auto group = root.FindGroup(groupId);
        if (!group)
            continue;
        text += "group " + std::to_string(groupId) + " " + rdhelper::WStringToUtf8(group->GetName()) + " expand " +
                std::to_string(group->GetMasterExpandState()) + ";";
    }
    for (const uint32_t buddyId : {10u, 11u, 12u}) {
        if (const auto contact = root.FindContactByBuddyID(buddyId))
            text += "contact " + std::to_string(buddyId) + " " +
                    rdhelper::WStringToUtf8(contact->GetContactDisplayName()) + " state " +
                    std::to_string(contact->GetOnlineState()) + ";";
        if (const auto computer = root.FindComputerByBuddyID(buddyId))
            text += "computer " + std::to_string(buddyId) + " " + rdhelper::WStringToUtf8(computer->GetName()) +
                    " in " + std::to_string(root.GetGroupIDByBuddyID(buddyId)) + ";";
    }
    text += "items " + std::to_string(root.GetItemCount());
    return text;
}

// A link that is initialised, with the peer types the test chooses.
class InitialisedLink : public rdtest::FakeInterProcess {
public:
    explicit InitialisedLink(uint32_t peers) : FakeInterProcess(ProcessTypeGUI, peers) { SetState(Initialized); }
};

class BuddyListUpdateTest : public testing::Test {
protected:
    BuddyListUpdateTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        ListRootInstance.Set(root);
        root->SetLoggedInAccount(kAccountId, 0, 0, L"owner");
        connection = s_BuddyCommandReceived.connect([this](Receive::eCmd event, void* payload) {
            std::string line = std::to_string(int(event));
            if (event == Receive::eBlockRefresh)
                line += *static_cast<bool*>(payload) ? " on" : " off";
            if (event == Receive::eSelectLastBuddy)
                line += " " + std::to_string(*static_cast<uint32_t*>(payload));
            events.push_back(line);
        });
    }
    ~BuddyListUpdateTest() override
    {
        connection.disconnect();
        rdshared::InterProcessSharedInstance.Reset();
        ListRootInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void Load(const std::vector<uint8_t>& list, std::size_t split = SIZE_MAX, uint8_t type = 8)
    {
        Receive::ProcessCommand(BuddyListWriter::ListCommand(type, kAccountId, list, split));
    }

    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }
    bool Saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
    boost::signals2::scoped_connection connection;
    std::vector<std::string> events;
};

TEST_F(BuddyListUpdateTest, LoadsTheTreeWhereverTheListIsSplit)
{
    const std::vector<uint8_t> list = SmallList();
    Load(list);
    const std::string whole = Describe(*root);
    EXPECT_EQ(whole, "group 1 Friends expand 1;group 2 Work expand 2;contact 10 Anna B. state 1;"
                     "computer 11 Office PC in 2;items 5");
    const auto anna = root->FindContactByBuddyID(10);
    EXPECT_EQ(anna->GetBuddyLogin(), L"anna@example.org");
    EXPECT_EQ(anna->GetPictureURL(), "https://pictures.example/anna");
    const auto office = root->FindComputerByBuddyID(11);
    EXPECT_EQ(office->GetSmartAccessRightsIncoming(), 3u);
    EXPECT_EQ(office->GetSmartAccessRightsOutgoing(), 4u);
    EXPECT_EQ(events.front(), std::to_string(Receive::eBlockRefresh) + " on");
    EXPECT_TRUE(Saw(std::to_string(Receive::eRefreshMRU)));

    // Inside a kind byte's record, inside a property's length, inside a value, at the border.
    for (const std::size_t split :
         {std::size_t(1), std::size_t(3), std::size_t(12), list.size() / 2, list.size() - 1}) {
        root->ClearList();
        Load(list, split);
        EXPECT_EQ(Describe(*root), whole) << "split at " << split;
    }
}

TEST_F(BuddyListUpdateTest, ReaderEdgeCases)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::size_t records;
        bool throws;
    };
    const std::vector<Case> cases = {
        {"unknown kind of length 0 is skipped", BuddyListWriter().Unknown(99, {}).Group(Group(1, L"A")).Data(), 1,
         false},
        {"unknown record past the end ends the list", {99, 50, 0, 0, 0, 1, 2}, 0, false},
        {"unknown record without its length", {99, 1, 0}, 0, true},
        {"int of length 3", BuddyListWriter().Group(Group(1, L"A")).Property(65, {1, 0, 0}).Data(), 0, true},
        {"bool of length 2", BuddyListWriter().Group(Group(1, L"A")).Property(79, {1, 0}).Data(), 0, true},
        {"string past the end", {20, 10, 9, 0, 0, 0, 'a', 0}, 0, true},
        {"kind byte alone", {19}, 1, false},
    };
    for (const Case& c : cases) {
        BuddyListReader reader(c.data.data(), c.data.size(), true);
        std::size_t records = 0;
        bool threw = false;
        try {
            while (reader.Next())
                ++records;
        } catch (const rdhelper::CException&) {
            threw = true;
        }
        EXPECT_EQ(records, c.records) << c.name;
        EXPECT_EQ(threw, c.throws) << c.name;
        // The counting pass that guards the bound agrees with the reading one.
        EXPECT_EQ(BuddyListReader::CountRecords(c.data.data(), c.data.size()).Total(), c.records) << c.name;
    }

    // Missing fields: a group collapsed, a machine's features present as 0; a buddy's absent.
    const auto data = BuddyListWriter()
                          .Group(Group(1, L"A"))
                          .Machine(Machine(5, 6, 7, std::nullopt))
                          .Buddy(Computer(8, 1, 9, L"B"))
                          .Data();
    BuddyListReader reader(data.data(), data.size(), true);
    EXPECT_EQ(std::get<tGroupRecord>(*reader.Next()).expandState, 2u);
    const auto machine = std::get<tMachineRecord>(*reader.Next());
    EXPECT_EQ(machine.SupportedFeatures, std::optional<uint32_t>(0));
    EXPECT_TRUE(machine.IsCompleteList);
    EXPECT_FALSE(machine.OnlineState);
    const auto buddy = std::get<tBuddyRecord>(*reader.Next());
    EXPECT_FALSE(buddy.SupportedFeatures);
    EXPECT_FALSE(buddy.DisplayName);
    EXPECT_FALSE(reader.Next());

    // Names beyond the basic plane come in surrogate pairs; a lone surrogate is read leniently.
    for (const std::wstring& name : {std::wstring(L"Gr\u00fc\u00dfe \U0001F600"), std::wstring(L"A\u4e2d\u6587")}) {
        const auto named = BuddyListWriter().Group(Group(1, name)).Data();
        BuddyListReader again(named.data(), named.size(), true);
        EXPECT_EQ(std::get<tGroupRecord>(*again.Next()).name, name);
    }
    const std::vector<uint8_t> lone = {20, 17, 4, 0, 0, 0, 1, 0, 0, 0, 10, 6, 0, 0, 0, 'a', 0, 0x00, 0xD8, 0, 0};
    BuddyListReader loneReader(lone.data(), lone.size(), true);
    EXPECT_EQ(std::get<tGroupRecord>(*loneReader.Next()).name,
              rdhelper::Utf16BufferToWString(lone.data() + 15, 6, true));
}

TEST_F(BuddyListUpdateTest, ConnectionPropertiesGoToTheirFieldsInTheFixedOrder)
{
    // Each property's value is its number plus 1000, so a swapped field shows at once.
    tConnectionProperties properties;
    for (uint8_t id : {57, 68, 69, 58, 59, 60, 61, 62, 70, 63, 64}) {
        const uint32_t value = 1000u + id;
        const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), 0, 0};
        EXPECT_TRUE(ReadConnectionProperty(id, properties, bytes, 4)) << unsigned(id);
    }
    const std::array<int32_t, 11> fieldOrder = {1057, 1058, 1060, 1061, 1062, 1070, 1063, 1064, 1068, 1069, 1059};
    EXPECT_EQ(properties.values, fieldOrder);

    const tConnectionProperties before = properties;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    for (uint8_t id : {0, 56, 65, 66, 67, 71})
        EXPECT_FALSE(ReadConnectionProperty(id, properties, bytes, 4)) << unsigned(id);
    EXPECT_EQ(properties, before);
    EXPECT_THROW(ReadConnectionProperty(57, properties, bytes, 3), rdhelper::CException);

    // The list reader takes them through the same path, for every kind of record.
    const auto data = BuddyListWriter().Group(Group(1, L"A")).Property(70, {7, 0, 0, 0}).Data();
    BuddyListReader reader(data.data(), data.size(), true);
    EXPECT_EQ(std::get<tGroupRecord>(*reader.Next()).connectionProperties.values[5], 7);
}

TEST_F(BuddyListUpdateTest, ATruncatedPropertyKeepsTheEarlierRecords)
{
    std::vector<uint8_t> list = BuddyListWriter()
                                    .Group(Group(1, L"Friends"))
                                    .Buddy(Contact(10, 1, 900, L"Anna"))
                                    .Buddy(Computer(11, 1, 300000001, L"Office PC"))
                                    .Data();
    list.resize(list.size() - 3);
    Load(list);
    EXPECT_TRUE(root->FindContactByBuddyID(10));
    EXPECT_FALSE(root->FindBuddy(11));
    EXPECT_EQ(Logged("CBuddyClientReceive::UpdateBuddyList() Error parsing the buddy list."), 1);
    EXPECT_EQ(events.back(), std::to_string(Receive::eRefreshMRU));
    EXPECT_TRUE(Saw(std::to_string(Receive::eBlockRefresh) + " off"));
}

TEST_F(BuddyListUpdateTest, MachinesSetTheirContactsStateAndPartsSelectTheLastRecord)
{
    Load(BuddyListWriter().Group(Group(1, L"Friends")).Buddy(Contact(10, 1, 900, L"Anna")).Data());
    EXPECT_NE(root->FindContactByBuddyID(10)->GetOnlineState(), 1);

    // A part (type 6) with parameter 74 selects the last record: here the machine's contact.
    auto part = BuddyListWriter::ListCommand(
        6, kAccountId, BuddyListWriter().Machine(Machine(10, 300000002, 77, std::nullopt)).Data());
    part->SetParamBool(Receive::kParamSelectLast, true);
    Receive::ProcessCommand(part);
    EXPECT_EQ(root->FindContactByBuddyID(10)->GetOnlineState(), 1);
    EXPECT_TRUE(Saw(std::to_string(Receive::eAddMachine)));
    EXPECT_EQ(events.back(), std::to_string(Receive::eSelectLastBuddy) + " 10");

    // A machine whose session is unknown cannot change state.
    Load(BuddyListWriter().Machine(Machine(99, 300000003, 0, 2)).Data(), SIZE_MAX, 111);
    EXPECT_EQ(Logged("BuddyClientReceive.UpdateBuddyList: ChangeMachineState failed"), 1);
}

TEST_F(BuddyListUpdateTest, EmptyAndOversizedListsLeaveTheTree)
{
    Load(SmallList());
    const std::string before = Describe(*root);

    Load({});
    EXPECT_EQ(Logged("BuddyClientReceive.UpdateBuddyList: length is 0"), 1);

    // More records than the list may hold: none is loaded.
    auto small = std::make_shared<CBListRoot>(7);
    ListRootInstance.Set(small);
    Load(SmallList());
    ASSERT_EQ(small->GetItemCount(), 5u);
    Load(BuddyListWriter()
             .Group(Group(3, L"A"))
             .Buddy(Computer(12, 3, 300000009, L"B"))
             .Buddy(Computer(13, 3, 300000010, L"C"))
             .Data());
    EXPECT_EQ(small->GetItemCount(), 5u);
    EXPECT_FALSE(small->FindGroup(3));
    EXPECT_EQ(Logged("list of 3 records refused, the list holds at most 7 items"), 1);

    // More data than 64 MiB, split over both parameters.
    ListRootInstance.Set(root);
    std::vector<uint8_t> huge(Receive::kMaxListBytes / 2 + 1, 0);
    Load(huge, huge.size() / 2 + 1);
    auto command = BuddyListWriter::ListCommand(8, kAccountId, huge);
    command->SetParam(Receive::kParamListRest, huge.data(), int32_t(huge.size()));
    Receive::ProcessCommand(command);
    EXPECT_EQ(Logged("bytes refused, at most 67108864"), 1);
    EXPECT_EQ(Describe(*root), before);

    // Without a list the views are blocked and let go again.
    ListRootInstance.Reset();
    events.clear();
    Load(SmallList());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::to_string(Receive::eBlockRefresh) + " off");
}

// RSA generation is the slow step: one account for the file.
const rdencrypt::BuddyDataEncryption::AccountKeys& AccountKeys()
{
    static const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"account password", 0);
    return keys;
}

TEST_F(BuddyListUpdateTest, GroupKeysAreImportedAndProtectedFieldsDecrypted)
{
    // The server's side: the account's encryption wraps a group key and encrypts with it.
    auto server = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    server->SetAccountKey(AccountKeys().accountKeyByPassword);
    const rdhelper::ByteBuffer wrapped = server->CreateGroupKey(1);
    auto toBytes = [](const rdhelper::ByteBuffer& buffer) {
        return ByteArrayTuple(buffer.GetLength(), buffer.GetData());
    };

    tGroupRecord keyed = Group(1, L"Keyed");
    keyed.groupKey = toBytes(wrapped);
    tBuddyRecord office = Computer(11, 1, 300000001, L"Office PC");
    office.Password = toBytes(server->EncryptString(1, L"s3cret"));
    office.Note = toBytes(server->EncryptString(1, L"rack 4"));
    office.EncryptedWithGroupKey = true;
    tBuddyRecord broken = Computer(12, 1, 300000002, L"Broken");
    broken.Password = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});

    auto client = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    client->SetAccountKey(AccountKeys().accountKeyByPassword);
    root->SetLoggedInAccount(kAccountId, 0, CBListRoot::kAccountFlagGroupKeys, L"owner");
    root->SetEncryption(client);
    auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    Load(BuddyListWriter().Group(keyed).Buddy(office).Buddy(broken).Group(Group(2, L"New")).Data());

    EXPECT_EQ(root->DecryptString(root->FindComputerByBuddyID(11)->GetPassword(), 1), L"s3cret");
    EXPECT_EQ(root->FindComputerByBuddyID(11)->GetNote(), L"rack 4");
    // An undecryptable password is left out, the computer is still there.
    EXPECT_EQ(root->FindComputerByBuddyID(12)->GetPassword().length, 0u);
    EXPECT_EQ(Logged("buddy password could not be decrypted"), 1);
    // A group without a key gets a new one, and the server learns it wrapped for the account.
    EXPECT_EQ(root->DecryptString(root->EncryptString(L"x", 2), 2), L"x");
    ASSERT_EQ(link->sent.size(), 1u);
    const rdhelper::BCommand& setKey = link->sent[0].command;
    EXPECT_EQ(setKey.GetType(), 93);
    EXPECT_EQ(setKey.GetParamU32(17).value, 2u);
    const ByteArrayTuple newKey = setKey.GetParam(89);
    server->SetGroupKey(2, rdhelper::ByteBuffer(newKey.data, newKey.length, true));
    EXPECT_EQ(server->DecryptString(2, client->EncryptString(2, L"shared")), L"shared");
    EXPECT_EQ(Receive::GetPendingChanges().size(), 1u);
    Receive::ResetPendingChanges();

    // An account that uses group keys but has no encryption loads nothing and signs out.
    root->ClearList();
    root->SetEncryption(nullptr);
    Load(SmallList());
    EXPECT_EQ(root->GetItemCount(), 0u);
    EXPECT_EQ(Logged("CBuddyClientReceive::UpdateBuddyList: No Encryption Set, logging out!"), 1);
}

// A list whose every record fails writes a few lines of each kind and their counts, not one per
// record.
TEST_F(BuddyListUpdateTest, AListOfBadRecordsLogsAFewLinesOfEachKind)
{
    auto client = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    client->SetAccountKey(AccountKeys().accountKeyByPassword);
    root->SetLoggedInAccount(kAccountId, 0, CBListRoot::kAccountFlagGroupKeys, L"owner");
    root->SetEncryption(client);
    rdshared::InterProcessSharedInstance.Set(std::make_shared<rdtest::FakeInterProcess>());
    tGroupRecord keyed = Group(1, L"Keyed");
    keyed.groupKey = Bytes(std::vector<uint8_t>(16, 7));
    BuddyListWriter writer;
    writer.Group(keyed);
    constexpr uint32_t kRecords = 300;
    for (uint32_t i = 0; i < kRecords; ++i) {
        tBuddyRecord garbled = Computer(100 + i, 1, 300000100 + i, L"Garbled");
        garbled.Password = Bytes(std::vector<uint8_t>(16, uint8_t(i)));
        garbled.Note = Bytes(std::vector<uint8_t>(32, uint8_t(i)));
        garbled.EncryptedWithGroupKey = true;
        writer.Buddy(garbled);
        writer.Buddy(Computer(1000 + i, 99, 300001000 + i, L"Homeless"));
        writer.Machine(Machine(5000 + i, 300005000 + i, 7000 + i, 1));
    }
    const std::size_t before = log.Lines().size();
    Load(writer.Data());
    EXPECT_EQ(root->GetItemCount(), kRecords + 1) << "the good part of each record is kept";
    EXPECT_LT(log.Lines().size() - before, 80u);
    EXPECT_GE(Logged("buddy password could not be decrypted"), 1);
    EXPECT_GE(Logged("more"), 1) << "the rest are counted";
    Receive::ResetPendingChanges();
}

TEST_F(BuddyListUpdateTest, OlderAccountsDecryptWithTheAccountIdAndFeedTheUpgrade)
{
    tBuddyRecord office = Computer(11, 1, 300000001, L"Office PC");
    office.Password = root->EncryptString(L"old", 1);
    ASSERT_GT(office.Password.length, 0u);
    auto encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    encryption->SetAccountKey(AccountKeys().accountKeyByPassword);
    auto upgrade = std::make_shared<UpgradeAccount>(kAccountId, encryption, 0);
    std::vector<rdhelper::BCommand> sent;
    upgrade->SetSendFunction(
        [&](rdhelper::BCommand& command) {
            sent.push_back(command);
            return uint32_t(sent.size());
        },
        nullptr);
    root->SetUpgradeAccount(upgrade);
    Load(BuddyListWriter().Group(Group(1, L"Friends")).Buddy(office).Data());
    EXPECT_EQ(CBListRoot::DecryptStringFromByteArray(root->FindComputerByBuddyID(11)->GetPassword(), kAccountId),
              L"old");
    // The whole list is queued; the job sends once it is started, one request per answer.
    EXPECT_TRUE(sent.empty());
    upgrade->Start();
    upgrade->AnswerReceived({});
    upgrade->AnswerReceived({});
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].GetType(), 104);
    EXPECT_EQ(sent[0].GetParamU32(17).value, 1u);
    EXPECT_EQ(sent[1].GetType(), 103);
    EXPECT_EQ(sent[1].GetParamU32(18).value, 11u);
    const rdhelper::ByteArrayTuple password = sent[1].GetParam(35);
    EXPECT_EQ(encryption->DecryptString(1, rdhelper::ByteBuffer(password.data.get(), password.length)), L"old")
        << "the password moves under the group's new key";
    EXPECT_EQ(sent[2].GetType(), 105);
}

TEST_F(BuddyListUpdateTest, TheMirrorGoesOnlyToAnInitialisedMonitoringService)
{
    settings->SetProperty(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled, true, false,
                          rdhelper::ChangedByLogic);
    tGroupRecord mirrored = Group(1, L"Mirrored");
    mirrored.flag80 = true;
    tBuddyRecord office = Computer(11, 1, 300000001, L"Office PC");
    office.State = 2;
    const auto list = BuddyListWriter()
                          .Group(mirrored)
                          .Buddy(office)
                          .Group(Group(2, L"Kept"))
                          .Buddy(Computer(12, 2, 300000002, L"Not"))
                          .Data();

    // Without an initialised type-16 peer nothing is sent.
    auto lonely = std::make_shared<InitialisedLink>(rdinterprocessbase::InterProcessBase::ProcessTypeService);
    rdshared::InterProcessSharedInstance.Set(lonely);
    Load(list);
    EXPECT_TRUE(lonely->sent.empty());

    root->ClearList();
    auto link = std::make_shared<InitialisedLink>(rdinterprocessbase::InterProcessBase::ProcessTypeService |
                                                  Receive::kProcessTypeMonitoring);
    rdshared::InterProcessSharedInstance.Set(link);
    const int loggedBefore = int(log.Lines().size());
    Load(list);
    ASSERT_EQ(link->sent.size(), 3u);
    std::vector<uint8_t> types;
    for (const auto& sent : link->sent) {
        EXPECT_EQ(sent.destinationMask, Receive::kProcessTypeMonitoring);
        EXPECT_FALSE(sent.hadCallback);
        types.push_back(sent.command.GetType());
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{10, 6, 8}));
    EXPECT_EQ(link->sent[0].command.GetParamString(10).value, L"Mirrored");
    const rdhelper::BCommand& buddy = link->sent[1].command;
    EXPECT_EQ(buddy.GetParamU32(18).value, 11u);
    EXPECT_EQ(buddy.GetParamU32(16).value, 300000001u);
    EXPECT_EQ(buddy.GetParamU32(25).value, 2u);
    // An older account's password does not go with it.
    EXPECT_EQ(buddy.GetParamString(35).value, L"");
    const auto lines = log.Lines();
    for (std::size_t i = std::size_t(loggedBefore); i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find("Office PC"), std::string::npos) << lines[i];
}

} // namespace
} // namespace buddylistupdatetest
