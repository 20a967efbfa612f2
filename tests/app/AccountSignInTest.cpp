// The program signs in to an account end to end: online through the fake router, whose account
// server (the fake master's) holds two accounts, the first with a group, a computer and a contact
// on a machine, the second with a two-factor code. Started with the first account's login name
// and its password in a private file, the program signs in by SRP (the server's log shows the
// steps in order), the login response's list reaches the tree, and a login token is asked for.
// The server's re-login command ends the session, and the program signs in again with that token
// (no further token is asked for); the session-ended command signs it out. This edition keeps no
// account settings, so a start without the password file finds nothing stored. A wrong password
// shows the server's text and ends logged out; the second account signs in with its code file,
// and a wrong code is refused. SIGTERM ends every run in order. No password, code, login token or
// its secret appears in any output or log.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/CBListRoot.h"
#include "support/FakeAccountServer.h"
#include "support/ScreenSessionRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace accountsignintest {
namespace {

namespace fs = std::filesystem;
using rdtest::FakeAccountServer;
using rdtest::FileText;
using rdtest::ProgramProcess;
using rdtest::RecordLines;
using rdtest::SessionProgram;

constexpr uint32_t kFirstId = 4711;
constexpr const char* kFirstName = "jo@example.test";
constexpr const wchar_t* kFirstPassword = L"correct h\u00f6rse battery";
constexpr uint32_t kSecondId = 4712;
constexpr const char* kSecondName = "max@example.test";
constexpr const wchar_t* kSecondPassword = L"max's own password";
// Long enough that no number of a log is taken for it.
constexpr uint32_t kSecondCode = 583920174;
constexpr uint32_t kWrongCode = 583920175;
constexpr const char* kWrongPassword = "correct horse battery staple";

std::vector<uint8_t> Bytes(const rdhelper::ByteBuffer& buffer)
{
    const rdhelper::ByteArrayTuple tuple = buffer.GetTuple();
    return {tuple.data.get(), tuple.data.get() + tuple.length};
}

std::string Utf8(const std::wstring& text) { return rdhelper::WStringToUtf8(text); }

// A V2 account: its password as the server keeps it, the account key that password wraps, and
// the encryption that makes its group keys and protected fields.
struct Signed {
    FakeAccountServer::Account account;
    std::unique_ptr<rdencrypt::BuddyDataEncryption> encryption;
};

Signed MakeAccount(uint32_t id, const char* name, const std::wstring& password)
{
    Signed made;
    FakeAccountServer::Account& a = made.account;
    a.id = id;
    a.name = rdhelper::Utf8ToWString(name);
    a.flags = rdgui::CBListRoot::kAccountFlagGroupKeys;
    FakeAccountServer::SetPassword(a, password);
    const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(password, 0);
    a.wrappedAccountKey = Bytes(keys.accountKeyByPassword);
    made.encryption = std::make_unique<rdencrypt::BuddyDataEncryption>(password);
    made.encryption->SetAccountKey(keys.accountKeyByPassword);
    return made;
}

std::vector<FakeAccountServer::Account> MakeBook()
{
    Signed first = MakeAccount(kFirstId, kFirstName, kFirstPassword);
    rdencrypt::BuddyDataEncryption& server = *first.encryption;
    rdgui::tGroupRecord group;
    group.groupId = 1;
    group.name = L"Friends";
    group.groupKey = server.CreateGroupKey(1).GetTuple();
    first.account.groups.push_back(group);
    rdgui::tBuddyRecord computer;
    computer.BuddyId = 10;
    computer.GroupId = 1;
    computer.HalvornId = 300000101;
    computer.BuddyAlias = L"Printer";
    computer.EncryptedWithGroupKey = true;
    computer.Password = server.EncryptString(1, L"printer-secret").GetTuple();
    first.account.buddies.push_back(computer);
    rdgui::tBuddyRecord contact;
    contact.BuddyId = 11;
    contact.GroupId = 1;
    contact.AccountId = 5000;
    contact.BuddyAlias = L"Ada";
    first.account.buddies.push_back(contact);
    rdgui::tMachineRecord machine;
    machine.BuddyId = 11;
    machine.HalvornId = 300000102;
    machine.BuddySessionId = 9;
    machine.OnlineState = 1;
    first.account.machines.push_back(machine);

    Signed second = MakeAccount(kSecondId, kSecondName, kSecondPassword);
    second.account.tfaCode = kSecondCode;
    rdgui::tGroupRecord team;
    team.groupId = 2;
    team.name = L"Team";
    team.groupKey = second.encryption->CreateGroupKey(2).GetTuple();
    second.account.groups.push_back(team);
    return {first.account, second.account};
}

// The outcomes of the sign-in steps (type 4), the logouts (5) and the login-token requests (97) in
// the server's log, in order; the program's own interface asks for lists too, signed in to none.
std::vector<std::string> Outcomes(const fs::path& requests)
{
    std::vector<std::string> outcomes;
    const std::regex line(R"(account request type=(4|5|97) number=[0-9]+ outcome=(.*))");
    for (const std::string& text : RecordLines(requests, "account request ")) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            outcomes.push_back(m[1].str() == "4" ? m[2].str() : "type " + m[1].str() + " " + m[2].str());
    }
    return outcomes;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    return std::size_t(std::count(lines.begin(), lines.end(), line));
}

// The program's terminal lines of the account.
std::vector<std::string> AccountLines(ProgramProcess& program)
{
    std::vector<std::string> lines;
    std::istringstream in(program.Output());
    for (std::string line; std::getline(in, line);)
        if (line.rfind("rondelmark: account: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

bool Says(ProgramProcess& program, const std::string& line)
{
    return rdtest::Eventually(
        [&] {
            const std::vector<std::string> lines = AccountLines(program);
            return std::find(lines.begin(), lines.end(), line) != lines.end() || !program.Running();
        },
        ProgramProcess::kWaitLimit) &&
           Count(AccountLines(program), line) > 0;
}

std::vector<std::string> SignInArguments(const rdtest::RoutedPeers& peers, const char* lanPort, const char* name,
                                         const std::vector<std::string>& files)
{
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), lanPort);
    // The most detailed log: what is searched for secrets at the end.
    arguments.insert(arguments.end(), {"-Log_Level", "0", "-AccountLoginName", name});
    arguments.insert(arguments.end(), files.begin(), files.end());
    return arguments;
}

void SignsInAndOut(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const rdtest::ScratchFolder scratch;
    const fs::path bookFile = scratch.Path() / "accounts.json";
    std::ofstream(bookFile) << FakeAccountServer::WriteBook(MakeBook());
    const fs::path requests = scratch.Path() / "requests";
    rdtest::RoutedPeers peers({}, {"--accounts", bookFile.string(), "--request-log", requests.string()});
    const uid_t user = SessionProgram::User();
    const rdtest::SessionPasswordFile firstPassword(Utf8(kFirstPassword), user);
    const rdtest::SessionPasswordFile wrongPassword(kWrongPassword, user);
    const rdtest::SessionPasswordFile secondPassword(Utf8(kSecondPassword), user);
    const rdtest::SessionPasswordFile secondCode(std::to_string(kSecondCode), user);
    const rdtest::SessionPasswordFile wrongCode(std::to_string(kWrongCode), user);
    // Every output and log of every run, searched for the secrets at the end.
    std::string seen;

    // The first account by SRP with its password: the steps in order, the list, a login token.
    const std::string loggedInFirst = std::string("rondelmark: account: logged in as ") + kFirstName;
    SessionProgram machine(
        SignInArguments(peers, "5940", kFirstName, {"-AccountPasswordFile", firstPassword.Path().string()}));
    ASSERT_TRUE(rdtest::RoutedOnline(machine)) << machine.Program().Output() << machine.Log();
    ASSERT_TRUE(Says(machine.Program(), loggedInFirst))
        << machine.Program().Output() << FileText(requests) << machine.Log();
    EXPECT_TRUE(machine.Program().WaitForLog(
        "rondelmark: the account's list holds 1 groups, 1 computers, 1 contacts and 1 machines"))
        << machine.Log();
    EXPECT_TRUE(rdtest::Eventually([&] { return Count(Outcomes(requests), "type 97 answered 0") == 1; },
                                   ProgramProcess::kWaitLimit))
        << FileText(requests);
    EXPECT_EQ(Outcomes(requests), (std::vector<std::string>{"login 1 challenge", "login 2 authenticated",
                                                            "type 97 answered 0"}))
        << FileText(requests);
    // The log is at its most detailed (the secret's storage writes at level 70).
    EXPECT_TRUE(machine.Program().WaitForLog("LoginKeyStorage::SaveToStorage: saving login secret")) << machine.Log();
    // The sign-in's user defaults are known to the program's check of the command line.
    EXPECT_EQ(machine.Program().Output().find("no setting of this name"), std::string::npos)
        << machine.Program().Output();
    // Whether it waited for the network first depends on how soon the program was online.
    std::vector<std::string> lines = AccountLines(machine.Program());
    if (!lines.empty() && lines.front() == "rondelmark: account: waiting for the network")
        lines.erase(lines.begin());
    EXPECT_EQ(lines, (std::vector<std::string>{"rondelmark: account: logging in", loggedInFirst}))
        << machine.Program().Output();

    // The server asks for a new sign-in: the session ends, and the key, which now holds the login
    // token, signs in again; a token sign-in asks for no further token.
    const std::size_t before = Outcomes(requests).size();
    ASSERT_TRUE(peers.master.Signal(SIGRTMIN));
    EXPECT_TRUE(rdtest::Eventually([&] { return Count(AccountLines(machine.Program()), loggedInFirst) == 2; },
                                   ProgramProcess::kWaitLimit))
        << machine.Program().Output() << FileText(requests);
    const std::vector<std::string> all = Outcomes(requests);
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()),
              (std::vector<std::string>{"type 5 answered 0", "login 1 challenge", "login 2 authenticated"}))
        << FileText(requests);
    lines = AccountLines(machine.Program());
    ASSERT_GE(lines.size(), 3u) << machine.Program().Output();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"rondelmark: account: logged out", "rondelmark: account: logging in",
                                        loggedInFirst}))
        << machine.Program().Output();

    // The server ends the session: the account is signed out, and the program goes on online.
    ASSERT_TRUE(peers.master.Signal(SIGRTMIN + 1));
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return Count(AccountLines(machine.Program()), "rondelmark: account: logged out") == 2; },
        ProgramProcess::kWaitLimit))
        << machine.Program().Output();
    EXPECT_TRUE(machine.Program().Running());
    machine.StopAndExpectCleanExits();
    seen += machine.Program().Output() + machine.Log();

    // Started again without the file: nothing of the account was stored, so nothing signs in.
    machine.StartAgain(SignInArguments(peers, "5940", kFirstName, {}));
    ASSERT_TRUE(rdtest::RoutedOnline(machine)) << machine.Program().Output();
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            return machine.Program().Output().find(std::string("rondelmark: no stored sign-in for ") + kFirstName) !=
                   std::string::npos;
        },
        ProgramProcess::kWaitLimit))
        << machine.Program().Output();
    EXPECT_TRUE(AccountLines(machine.Program()).empty()) << machine.Program().Output();
    machine.StopAndExpectCleanExits();
    seen += machine.Program().Output() + machine.Log();

    // A wrong password: the server's text, and logged out.
    {
        SessionProgram wrong(
            SignInArguments(peers, "5941", kFirstName, {"-AccountPasswordFile", wrongPassword.Path().string()}));
        const std::string failed =
            "rondelmark: account: sign-in failed: " + Utf8(FakeAccountServer::kWrongPasswordText);
        ASSERT_TRUE(Says(wrong.Program(), failed)) << wrong.Program().Output() << FileText(requests);
        EXPECT_TRUE(Says(wrong.Program(), "rondelmark: account: logged out")) << wrong.Program().Output();
        EXPECT_EQ(Count(AccountLines(wrong.Program()), loggedInFirst), 0u);
        EXPECT_EQ(Outcomes(requests).back(), "login 2 refused " + std::to_string(FakeAccountServer::kMessageWrongPassword))
            << FileText(requests);
        wrong.StopAndExpectCleanExits();
        seen += wrong.Program().Output() + wrong.Log();
    }

    // The second account asks for its two-factor code, which the code file gives.
    {
        SessionProgram second(SignInArguments(peers, "5942", kSecondName,
                                              {"-AccountPasswordFile", secondPassword.Path().string(),
                                               "-AccountCodeFile", secondCode.Path().string()}));
        ASSERT_TRUE(Says(second.Program(), std::string("rondelmark: account: logged in as ") + kSecondName))
            << second.Program().Output() << FileText(requests) << second.Log();
        const std::vector<std::string> outcomes = Outcomes(requests);
        EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), "login 2 two-factor"), outcomes.end())
            << FileText(requests);
        // Its login token is answered before the stop.
        EXPECT_TRUE(rdtest::Eventually([&] { return Count(Outcomes(requests), "type 97 answered 0") == 2; },
                                       ProgramProcess::kWaitLimit))
            << FileText(requests);
        second.StopAndExpectCleanExits();
        seen += second.Program().Output() + second.Log();
    }
    // A wrong code is refused.
    {
        SessionProgram second(SignInArguments(peers, "5943", kSecondName,
                                              {"-AccountPasswordFile", secondPassword.Path().string(),
                                               "-AccountCodeFile", wrongCode.Path().string()}));
        const std::string failed = "rondelmark: account: sign-in failed: " + Utf8(FakeAccountServer::kWrongCodeText);
        ASSERT_TRUE(Says(second.Program(), failed)) << second.Program().Output() << FileText(requests);
        EXPECT_TRUE(Says(second.Program(), "rondelmark: account: logged out")) << second.Program().Output();
        second.StopAndExpectCleanExits();
        seen += second.Program().Output() + second.Log();
    }

    seen += FileText(peers.router.Log()) + FileText(requests);
    std::vector<std::string> secrets = {Utf8(kFirstPassword), Utf8(kSecondPassword), kWrongPassword,
                                        std::to_string(kSecondCode), std::to_string(kWrongCode)};
    for (const std::string& secret : secrets)
        EXPECT_EQ(seen.find(secret), std::string::npos) << "a secret in an output or log: " << secret;
}

TEST(AccountSignInTest, SignsInByPasswordAgainByTokenWithTwoFactorCodesAndIsSignedOutByTheServer)
{
    rdtest::RunInOwnNetworkNamespace(SignsInAndOut);
}

// The command line's help names the sign-in's user defaults.
TEST(AccountSignInTest, TheHelpNamesTheSignInsUserDefaults)
{
    const rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    rdtest::ProgramRun help(RD_PROGRAM_PATH, home.Path(), {"--help"});
    EXPECT_EQ(help.WaitForExit(), 0) << help.Output();
    for (const char* option : {"-AccountLoginName NAME", "-AccountPasswordFile F", "-AccountCodeFile F"})
        EXPECT_NE(help.Stdout().find(option), std::string::npos) << option << "\n" << help.Stdout();
}

} // namespace
} // namespace accountsignintest

#endif
