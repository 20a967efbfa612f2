// Two programs signed in to two accounts that hold each other as contacts, online through the fake
// router and the fake master's account server: when B signs in, A's list hears B's machine come
// online, and when the server ends B's session, go; a local process of A's asks A for the names of
// B's ID and hears B's contact name and the computer A's list holds for it.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/CBListRoot.h"
#include "support/FakeAccountServer.h"
#include "support/FakeMaster.h"
#include "support/ScreenSessionRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_IPC_PEER_PATH)

namespace contactswindowendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::FakeAccountServer;
using rdtest::FileText;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;

constexpr uint32_t kOneId = 4711;
constexpr const char* kOneName = "one@example.test";
constexpr const wchar_t* kOnePassword = L"first account's password";
constexpr uint32_t kTwoId = 4712;
constexpr const char* kTwoName = "two@example.test";
constexpr const wchar_t* kTwoPassword = L"second account's password";
// Long enough that no number of a log is taken for it.
constexpr uint32_t kTwoCode = 583920174;
// The fake master numbers new computers in the order they register: A first, then B.
constexpr uint32_t kIdOfA = rdtest::FakeMaster::kFirstNewID;
constexpr uint32_t kIdOfB = rdtest::FakeMaster::kFirstNewID + 1;
// Each account's group, and its buddy of the other account; B's computer in A's list.
constexpr uint32_t kOneGroupId = 1;
constexpr uint32_t kOneContactId = 11;
constexpr uint32_t kOneComputerId = 12;
constexpr const wchar_t* kContactTwo = L"Two";
constexpr const wchar_t* kComputerOfTwo = L"Two's desk";
constexpr uint32_t kTwoGroupId = 2;
constexpr uint32_t kTwoContactId = 21;

std::vector<uint8_t> Bytes(const rdhelper::ByteBuffer& buffer)
{
    const rdhelper::ByteArrayTuple tuple = buffer.GetTuple();
    return {tuple.data.get(), tuple.data.get() + tuple.length};
}

std::string Utf8(const std::wstring& text) { return rdhelper::WStringToUtf8(text); }

// A V2 account with a group (its key made with the account's own encryption) holding the other
// account as a contact.
FakeAccountServer::Account MakeAccount(uint32_t id, const char* name, const std::wstring& password, uint32_t groupId,
                                       const std::wstring& groupName, uint32_t contactId, uint32_t contactAccount,
                                       const std::wstring& contactName)
{
    FakeAccountServer::Account a;
    a.id = id;
    a.name = rdhelper::Utf8ToWString(name);
    a.flags = rdgui::CBListRoot::kAccountFlagGroupKeys;
    FakeAccountServer::SetPassword(a, password);
    const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(password, 0);
    a.wrappedAccountKey = Bytes(keys.accountKeyByPassword);
    rdencrypt::BuddyDataEncryption encryption(password);
    encryption.SetAccountKey(keys.accountKeyByPassword);
    rdgui::tGroupRecord group;
    group.groupId = groupId;
    group.name = groupName;
    group.groupKey = encryption.CreateGroupKey(groupId).GetTuple();
    a.groups.push_back(group);
    rdgui::tBuddyRecord contact;
    contact.BuddyId = contactId;
    contact.GroupId = groupId;
    contact.AccountId = contactAccount;
    contact.BuddyAlias = contactName;
    a.buddies.push_back(contact);
    return a;
}

std::vector<FakeAccountServer::Account> MakeBook()
{
    FakeAccountServer::Account one =
        MakeAccount(kOneId, kOneName, kOnePassword, kOneGroupId, L"Friends", kOneContactId, kTwoId, kContactTwo);
    rdgui::tBuddyRecord computer;
    computer.BuddyId = kOneComputerId;
    computer.GroupId = kOneGroupId;
    computer.HalvornId = kIdOfB;
    computer.BuddyAlias = kComputerOfTwo;
    computer.EncryptedWithGroupKey = true;
    one.buddies.push_back(computer);
    // Each SIGHUP sends one push of each signed-in account: A's list stays as it is while the
    // server ends B's session.
    FakeAccountServer::Push nothing;
    nothing.type = FakeAccountServer::kTypeNothing;
    one.pushes.push_back(nothing);

    FakeAccountServer::Account two =
        MakeAccount(kTwoId, kTwoName, kTwoPassword, kTwoGroupId, L"Team", kTwoContactId, kOneId, L"One");
    two.tfaCode = kTwoCode;
    FakeAccountServer::Push ended;
    ended.type = FakeAccountServer::kTypeSessionEnded;
    two.pushes.push_back(ended);
    return {one, two};
}

std::vector<std::string> SignInArguments(const rdtest::RoutedPeers& peers, const char* lanPort, const char* name,
                                         const std::vector<std::string>& files)
{
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), lanPort);
    // The most detailed log: it names each buddy command the list takes.
    arguments.insert(arguments.end(), {"-Log_Level", "0", "-AccountLoginName", name});
    arguments.insert(arguments.end(), files.begin(), files.end());
    return arguments;
}

bool Says(ProgramProcess& program, const std::string& line)
{
    return rdtest::Eventually(
        [&] { return program.Output().find(line + "\n") != std::string::npos || !program.Running(); },
        ProgramProcess::kWaitLimit) &&
           program.Output().find(line + "\n") != std::string::npos;
}

// How often the program's log names a computer-state push that reached it.
std::size_t StatePushes(ProgramProcess& program)
{
    const std::string log = FileText(program.LogFile());
    const std::string line = "::ReceivedCmdBuddy(): CC=3 CT=9\n";
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++count;
    return count;
}

void ContactsFollowEachOther(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const rdtest::ScratchFolder scratch;
    const fs::path bookFile = scratch.Path() / "accounts.json";
    std::ofstream(bookFile) << FakeAccountServer::WriteBook(MakeBook());
    const fs::path requests = scratch.Path() / "requests";
    rdtest::RoutedPeers peers({}, {"--accounts", bookFile.string(), "--request-log", requests.string()});
    const uid_t user = SessionProgram::User();
    const rdtest::SessionPasswordFile onePassword(Utf8(kOnePassword), user);
    const rdtest::SessionPasswordFile twoPassword(Utf8(kTwoPassword), user);
    const rdtest::SessionPasswordFile twoCode(std::to_string(kTwoCode), user);

    // A signs in to account one; B, online after it, to account two with its two-factor code.
    SessionProgram a(SignInArguments(peers, "5940", kOneName, {"-AccountPasswordFile", onePassword.Path().string()}));
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    ASSERT_EQ(a.Program().ComputerId(), kIdOfA);
    ASSERT_TRUE(Says(a.Program(), std::string("rondelmark: account: logged in as ") + kOneName))
        << a.Program().Output() << FileText(requests);
    const std::size_t before = StatePushes(a.Program());
    SessionProgram b(SignInArguments(peers, "5941", kTwoName,
                                     {"-AccountPasswordFile", twoPassword.Path().string(), "-AccountCodeFile",
                                      twoCode.Path().string()}));
    ASSERT_TRUE(rdtest::RoutedOnline(b)) << b.Program().Output() << b.Log();
    ASSERT_EQ(b.Program().ComputerId(), kIdOfB) << "the book's computer of A's list is B";
    ASSERT_TRUE(Says(b.Program(), std::string("rondelmark: account: logged in as ") + kTwoName))
        << b.Program().Output() << FileText(requests);

    // B's machine comes online in A's list: a local process of A's that asks for the names of B's
    // ID hears B's contact name beside the computer's (A's list held no machine of B's before).
    EXPECT_TRUE(rdtest::Eventually([&] { return StatePushes(a.Program()) == before + 1; }, ProgramProcess::kWaitLimit))
        << a.Log();
    ASSERT_TRUE(a.StartGuiProgram(RD_IPC_PEER_PATH, {"--type", "4", "--name-request", std::to_string(kIdOfB)}));
    EXPECT_TRUE(rdtest::RecordShows(a.Record(), "names id=" + std::to_string(kIdOfB) + " contact=" + Utf8(kContactTwo) +
                                                    " computer=" + Utf8(kComputerOfTwo)))
        << FileText(a.Record()) << a.Gui().Output();

    // The server ends B's session: B is signed out, and A hears its machine go.
    ASSERT_TRUE(peers.master.Signal(SIGHUP));
    EXPECT_TRUE(Says(b.Program(), "rondelmark: account: logged out")) << b.Program().Output();
    EXPECT_TRUE(rdtest::Eventually([&] { return StatePushes(a.Program()) == before + 2; }, ProgramProcess::kWaitLimit))
        << a.Log();

    b.StopAndExpectCleanExits();
    a.StopAndExpectCleanExits();
}

TEST(ContactsWindowEndToEndTest, ContactsHearEachOthersMachinesAndNames)
{
    rdtest::RunInOwnNetworkNamespace(ContactsFollowEachOther);
}

} // namespace
} // namespace contactswindowendtoendtest

#endif
