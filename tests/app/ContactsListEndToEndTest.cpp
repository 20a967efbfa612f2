// The contacts list end to end: the program online through the fake router, whose account server
// (the fake master's) holds an account with a group, a computer and a contact on a machine, its
// protected fields enciphered with the group's key, and a group of computers enough to need the
// list cut into several transport commands. A GUI-side process with the list links to the
// program as the account's session: the list it asks for arrives through the network side and
// the tree holds the items with the deciphered password and note; a rename and an added computer
// are answered by their numbers and change the tree; a refused rename shows the server's text;
// while the server stays silent the request times out and the list is asked for again; and a
// change the server pushes reaches the tree. Requests of another session are refused.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/SRP.h"
#include "gui/buddy/CBListRoot.h"
#include "support/FakeAccountServer.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_BUDDY_GUI_PATH)

namespace contactslistendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::FakeAccountServer;
using rdtest::RecordLines;
using rdtest::RecordShows;

constexpr uint32_t kAccountId = 4711;
constexpr uint32_t kSessionId = 77;
constexpr const char* kToken = "0a0b0c0d0e0f1011";
constexpr const wchar_t* kPassword = L"account password";
constexpr uint32_t kGroupId = 1;
constexpr uint32_t kComputerId = 10;
constexpr uint32_t kContactId = 11;
constexpr const char* kRefusedText = "That name is taken";
// A second group of so many computers that the list comes in several transport commands.
constexpr uint32_t kFleetGroupId = 2;
constexpr uint32_t kFleetSize = 300;

std::vector<uint8_t> Bytes(const rdhelper::ByteBuffer& buffer)
{
    const rdhelper::ByteArrayTuple tuple = buffer.GetTuple();
    return {tuple.data.get(), tuple.data.get() + tuple.length};
}

rdhelper::ByteArrayTuple Tuple(const rdhelper::ByteBuffer& buffer) { return buffer.GetTuple(); }

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (const uint8_t b : bytes) {
        static const char digits[] = "0123456789abcdef";
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The account as the server keeps it, enciphered with the product's own encryption; the key the
// password wraps goes to the GUI-side process too, as a sign-in would give it.
struct Book {
    FakeAccountServer::Account account;
    std::string accountKey;
};

Book MakeBook()
{
    Book book;
    const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(kPassword, 0);
    rdencrypt::BuddyDataEncryption server(kPassword);
    server.SetAccountKey(keys.accountKeyByPassword);
    book.accountKey = Hex(Bytes(keys.accountKeyByPassword));

    FakeAccountServer::Account& a = book.account;
    a.id = kAccountId;
    a.name = L"jo@example.test";
    a.flags = rdgui::CBListRoot::kAccountFlagGroupKeys;
    const rdhelper::ByteBuffer salt = rdencrypt::SRP::CreateSalt();
    a.srpSalt = Bytes(salt);
    a.srpVerifier = Bytes(rdencrypt::SRP::CreatePasswordVerifier(salt, a.name, kPassword));
    a.wrappedAccountKey = Bytes(keys.accountKeyByPassword);
    a.sessionId = kSessionId;
    const std::string token = rdtest::FromHex(kToken);
    a.token.assign(token.begin(), token.end());

    rdgui::tGroupRecord group;
    group.groupId = kGroupId;
    group.name = L"Friends";
    group.groupKey = Tuple(server.CreateGroupKey(kGroupId));
    a.groups.push_back(group);

    rdgui::tBuddyRecord computer;
    computer.BuddyId = kComputerId;
    computer.GroupId = kGroupId;
    computer.HalvornId = 300000101;
    computer.BuddyAlias = L"Printer";
    computer.EncryptedWithGroupKey = true;
    computer.Password = Tuple(server.EncryptString(kGroupId, L"printer-secret"));
    computer.Note = Tuple(server.EncryptString(kGroupId, L"in-the-hall"));
    a.buddies.push_back(computer);

    rdgui::tBuddyRecord contact;
    contact.BuddyId = kContactId;
    contact.GroupId = kGroupId;
    contact.AccountId = 5000;
    contact.BuddyAlias = L"Ada";
    a.buddies.push_back(contact);
    rdgui::tMachineRecord machine;
    machine.BuddyId = kContactId;
    machine.HalvornId = 300000102;
    machine.BuddySessionId = 9;
    machine.OnlineState = 1;
    a.machines.push_back(machine);

    rdgui::tGroupRecord fleet;
    fleet.groupId = kFleetGroupId;
    fleet.name = L"Fleet";
    fleet.groupKey = Tuple(server.CreateGroupKey(kFleetGroupId));
    a.groups.push_back(fleet);
    for (uint32_t i = 0; i < kFleetSize; ++i) {
        rdgui::tBuddyRecord member;
        member.BuddyId = 1000 + i;
        member.GroupId = kFleetGroupId;
        member.HalvornId = 310000000 + i;
        member.BuddyAlias = L"Fleet computer " + std::to_wstring(i) + L" in the long row of the machine hall";
        member.EncryptedWithGroupKey = true;
        member.Note = Tuple(server.EncryptString(kFleetGroupId, L"fleet-note-" + std::to_wstring(i)));
        a.buddies.push_back(member);
    }
    a.refusals.push_back({13, 7, rdhelper::Utf8ToWString(kRefusedText), L"Forbidden"});
    a.pushes.push_back({13, kContactId, L"Ada Lovelace"});
    return book;
}

class Commands {
public:
    explicit Commands(fs::path file) : m_file(std::move(file)) { std::ofstream touch(m_file); }
    const fs::path& File() const { return m_file; }
    void Send(const std::string& line) const { std::ofstream(m_file, std::ios::app) << line << std::endl; }

private:
    fs::path m_file;
};

// The number of the request the record says was sent last with that kind.
uint32_t LastSent(const fs::path& record, const std::string& kind)
{
    const std::vector<std::string> lines = RecordLines(record, "sent " + kind + " number=");
    return lines.empty() ? 0 : uint32_t(std::stoul(lines.back().substr(lines.back().find('=') + 1)));
}

bool SentAgain(const fs::path& record, const std::string& kind, std::size_t before)
{
    return rdtest::Eventually([&] { return RecordLines(record, "sent " + kind + " ").size() > before; },
                              rdtest::ProgramProcess::kWaitLimit);
}

// The record's last tree, once one was asked for and written whole.
std::vector<std::string> Tree(const fs::path& record, const Commands& commands)
{
    const std::size_t before = RecordLines(record, "tree end").size();
    commands.Send("tree");
    if (!rdtest::Eventually([&] { return RecordLines(record, "tree end").size() > before; },
                            rdtest::ProgramProcess::kWaitLimit))
        return {};
    std::vector<std::string> tree;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        if (line == "tree begin")
            tree.clear();
        else if (line != "tree end")
            tree.push_back(line);
    }
    std::vector<std::string> items;
    for (const std::string& line : tree)
        for (const char* kind : {"group ", "computer ", "contact ", "machine "})
            if (line.rfind(kind, 0) == 0)
                items.push_back(line);
    return items;
}

bool TreeShows(const fs::path& record, const Commands& commands, const std::string& line)
{
    return rdtest::Eventually(
        [&] {
            const std::vector<std::string> tree = Tree(record, commands);
            return std::find(tree.begin(), tree.end(), line) != tree.end();
        },
        rdtest::ProgramProcess::kWaitLimit);
}

void TheListArrivesAndChangesGoToTheServer(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const rdtest::ScratchFolder scratch;
    const Book book = MakeBook();
    const fs::path bookFile = scratch.Path() / "accounts.json";
    std::ofstream(bookFile) << FakeAccountServer::WriteBook({book.account});
    const fs::path requests = scratch.Path() / "requests";
    rdtest::RoutedPeers peers({}, {"--accounts", bookFile.string(), "--request-log", requests.string()});
    rdtest::SessionProgram machine = peers.Machine("5940");
    ASSERT_TRUE(rdtest::RoutedOnline(machine)) << machine.Program().Output() << machine.Log();

    const Commands commands(machine.Home() / "buddy-commands");
    ASSERT_TRUE(machine.StartGuiProgram(RD_BUDDY_GUI_PATH,
                                        {"--account", std::to_string(kAccountId), "--session",
                                         std::to_string(kSessionId), "--token", kToken, "--flags",
                                         std::to_string(rdgui::CBListRoot::kAccountFlagGroupKeys), "--password",
                                         rdhelper::WStringToUtf8(kPassword), "--account-key", book.accountKey},
                                        commands.File()));
    const fs::path record = machine.Record();
    ASSERT_TRUE(RecordShows(record, "initialised")) << rdtest::FileText(record) << machine.Gui().Output();
    const auto asked = [&](const std::string& line) {
        return rdtest::Eventually([&] { return rdtest::FileText(requests).find(line) != std::string::npos; },
                                  rdtest::ProgramProcess::kWaitLimit);
    };

    // The list, asked for through the network side, fills the tree with the deciphered fields.
    commands.Send("list");
    ASSERT_TRUE(RecordShows(record, "event RefreshMRU"))
        << rdtest::FileText(record) << rdtest::FileText(requests) << rdtest::FileText(peers.router.Log())
        << machine.Log();
    const std::vector<std::string> tree = Tree(record, commands);
    std::vector<std::string> friends;
    std::size_t fleet = 0;
    for (const std::string& line : tree) {
        if (line.find(" group=2 ") == std::string::npos)
            friends.push_back(line);
        else if (line.find(" note=fleet-note-") != std::string::npos)
            ++fleet;
    }
    EXPECT_EQ(fleet, kFleetSize) << rdtest::FileText(record);
    EXPECT_NE(machine.Log().find("Deserialize BCommand split into several CCommands"), std::string::npos)
        << "the list came in one transport command";
    EXPECT_EQ(friends,
              (std::vector<std::string>{
                  "group id=1 name=Friends",
                  "computer id=10 group=1 halvorn=300000101 alias=Printer password=printer-secret note=in-the-hall "
                  "state=0",
                  "contact id=11 group=1 account=5000 alias=Ada state=1",
                  "machine contact=11 halvorn=300000102 session=9 state=1",
                  "group id=2 name=Fleet",
              }))
        << rdtest::FileText(record);

    // A rename is answered by its number and changes the tree.
    commands.Send("rename 10 Office printer");
    ASSERT_TRUE(SentAgain(record, "rename", 0));
    const uint32_t rename = LastSent(record, "rename");
    ASSERT_NE(rename, 0u) << rdtest::FileText(record);
    EXPECT_TRUE(asked("account request type=13 number=" + std::to_string(rename) + " outcome=answered 0"))
        << rdtest::FileText(requests);
    EXPECT_TRUE(RecordShows(record, "event AccountResponse number=" + std::to_string(rename) + " error=0"))
        << rdtest::FileText(record);
    EXPECT_TRUE(TreeShows(record, commands,
                          "computer id=10 group=1 halvorn=300000101 alias=Office printer password=printer-secret "
                          "note=in-the-hall state=0"))
        << rdtest::FileText(record);

    // So is an added computer, its password and note enciphered with the group's key on the way.
    commands.Send("add-computer 300000103 1 laptop-secret on-the-desk Laptop");
    ASSERT_TRUE(SentAgain(record, "add", 0));
    const uint32_t add = LastSent(record, "add");
    ASSERT_NE(add, 0u) << rdtest::FileText(record);
    EXPECT_TRUE(asked("account request type=6 number=" + std::to_string(add) + " outcome=answered 0"))
        << rdtest::FileText(requests);
    EXPECT_TRUE(RecordShows(record, "event AccountResponse number=" + std::to_string(add) + " error=0"))
        << rdtest::FileText(record);
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            for (const std::string& line : Tree(record, commands))
                if (line.find(" halvorn=300000103 alias=Laptop password=laptop-secret note=on-the-desk ") !=
                    std::string::npos)
                    return true;
            return false;
        },
        rdtest::ProgramProcess::kWaitLimit))
        << rdtest::FileText(record);

    // A refused rename shows the server's text and leaves the tree.
    commands.Send("rename 10 Forbidden");
    ASSERT_TRUE(SentAgain(record, "rename", 1));
    const uint32_t refused = LastSent(record, "rename");
    EXPECT_TRUE(RecordShows(record, " message=" + std::string(kRefusedText)))
        << rdtest::FileText(record);
    EXPECT_TRUE(asked("account request type=13 number=" + std::to_string(refused) + " outcome=refused 7"))
        << rdtest::FileText(requests);
    EXPECT_TRUE(TreeShows(record, commands,
                          "computer id=10 group=1 halvorn=300000101 alias=Office printer password=printer-secret "
                          "note=in-the-hall state=0"));

    // The refusal asked for the list again, so that the tree follows the server.
    // The account's own list requests, not those of the program's own interface, signed in to none.
    const auto lists = [&] {
        std::size_t count = 0;
        for (const std::string& line : RecordLines(requests, "account request type=18 "))
            count += line.find("outcome=unknown account") == std::string::npos;
        return count;
    };
    EXPECT_TRUE(rdtest::Eventually([&] { return lists() == 2; }, rdtest::ProgramProcess::kWaitLimit))
        << rdtest::FileText(requests);

    // Silent, the server lets the rename time out (10 s), and the list is asked for again.
    ASSERT_TRUE(peers.master.Signal(SIGUSR1));
    const std::size_t listsBefore = lists();
    commands.Send("rename 10 Quiet");
    ASSERT_TRUE(SentAgain(record, "rename", 2));
    const uint32_t quiet = LastSent(record, "rename");
    EXPECT_TRUE(asked("account request type=13 number=" + std::to_string(quiet) + " outcome=silent"))
        << rdtest::FileText(requests);
    EXPECT_TRUE(rdtest::Eventually([&] { return lists() > listsBefore; }, rdtest::ProgramProcess::kWaitLimit))
        << rdtest::FileText(requests) << rdtest::FileText(record);
    EXPECT_TRUE(RecordLines(record, "event AccountResponse number=" + std::to_string(quiet)).empty());

    // A change the server pushes of its own accord reaches the tree.
    ASSERT_TRUE(peers.master.Signal(SIGUSR2));
    ASSERT_TRUE(peers.master.Signal(SIGHUP));
    EXPECT_TRUE(RecordShows(record, "event Rename id=11 name=Ada Lovelace")) << rdtest::FileText(record);
    EXPECT_TRUE(TreeShows(record, commands, "contact id=11 group=1 account=5000 alias=Ada Lovelace state=1"));

    // Requests of a session the server did not give are refused.
    commands.Send("session 78 0a0b0c0d0e0f1011");
    commands.Send("list");
    ASSERT_TRUE(SentAgain(record, "list", 1));
    EXPECT_TRUE(asked("account request type=18 number=" + std::to_string(LastSent(record, "list")) +
                      " outcome=no session"))
        << rdtest::FileText(requests);

    commands.Send("quit");
    machine.StopAndExpectCleanExits();
}

TEST(ContactsListEndToEndTest, TheAccountsListArrivesAndItsChangesAreAnsweredByNumberOrTimeOut)
{
    rdtest::RunInOwnNetworkNamespace(TheListArrivesAndChangesGoToTheServer);
}

} // namespace
} // namespace contactslistendtoendtest

#endif
