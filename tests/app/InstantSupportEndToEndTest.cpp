// Instant support from the customer's side, end to end: C, the quick-support edition with a custom
// configuration that names its custom account, a login token of it and the group of its session
// codes, starts online through the fake router on an Xvfb of its own. It signs in to the custom
// account with the token, finds the group missing and has it made, gets a session code made in it
// (the account server's log shows the lookup, the group, then the code) and registers with the
// routing network as that code's provider; a caller the test plays through the router reaches it.
// Restarted while the code is open, C registers it again and takes the server's record of it; once
// the code has expired (the record, and the routing network, which refuses its registration), the
// next start gets a new one. A record of another session that the server pushes changes nothing on
// C. A supporter's program signed in to the account hears of C's record as it is made and changed.
// No token appears in any log or output, and SIGTERM ends every process with 0.
#include "app/AccountWindowsAtDisplay.h"
#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/SRP.h"
#include "support/FakeAccountServer.h"
#include "support/FakeConfigurationServer.h"
#include "support/FakeMasterClient.h"
#include "support/FakeRegistrationService.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/ScriptedPartner.h"
#include "support/XvfbServer.h"
#include "transport/IdentifyRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_PROGRAM_PATH)

namespace instantsupportendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::FakeAccountServer;
using rdtest::FileText;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;

constexpr uint32_t kAccountId = 5150;
constexpr const char* kAccountName = "desk@acme.example.test";
constexpr const wchar_t* kPassword = L"support desk password";
constexpr uint32_t kTokenId = 41;
constexpr const char* kToken = "customer-token-7fQ2x9Lw";
constexpr const char* kGroup = "Acme customers";
constexpr uint32_t kForeignNumber = 99887766;
constexpr uint32_t kOtherAccountId = 6160;
constexpr uint32_t kOtherAccountsCode = 11112222;
// The account's logout request.
constexpr uint8_t kTypeLogout = 5;

std::string Configuration()
{
    return std::string("{\"module\": \"Orvatine\", \"id\": \"acme\", \"revision\": 1, \"partnerlist\": {\"account\": ") +
           std::to_string(kAccountId) + ", \"tokenid\": " + std::to_string(kTokenId) + ", \"token\": \"" + kToken +
           "\", \"group\": \"" + kGroup + "\", \"groupisservicequeue\": true}}";
}

// The supporters' account: no groups yet, a login token for the customers' program, and a push of
// another session's record.
std::vector<FakeAccountServer::Account> Book()
{
    FakeAccountServer::Account account;
    account.id = kAccountId;
    account.name = rdhelper::Utf8ToWString(kAccountName);
    account.flags = rdgui::CBListRoot::kAccountFlagGroupKeys;
    FakeAccountServer::SetPassword(account, kPassword);
    const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(kPassword, 0);
    account.wrappedAccountKey = rdtest::accountwindows::Bytes(keys.accountKeyByPassword);
    rdencrypt::BuddyDataEncryption encryption(kPassword);
    encryption.SetAccountKey(keys.accountKeyByPassword);
    const std::wstring token = rdhelper::Utf8ToWString(kToken);
    FakeAccountServer::LoginToken login;
    login.id = kTokenId;
    const rdhelper::ByteBuffer salt = rdencrypt::SRP::CreateSalt();
    login.salt = rdtest::accountwindows::Bytes(salt);
    login.verifier = rdtest::accountwindows::Bytes(rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(kAccountId), token));
    login.wrappedAccountKey = rdtest::accountwindows::Bytes(encryption.ExportAccountKey(token));
    account.loginTokens.push_back(login);
    FakeAccountServer::Push foreign;
    foreign.type = FakeAccountServer::kTypeSupportCasePush;
    foreign.buddyId = kForeignNumber;
    foreign.name = L"Mallory";
    foreign.text = L"Not this session";
    account.pushes.push_back(foreign);
    // Another company's account with an open session of its own customer.
    FakeAccountServer::Account other;
    other.id = kOtherAccountId;
    other.name = L"desk@other.example.test";
    other.flags = rdgui::CBListRoot::kAccountFlagGroupKeys;
    FakeAccountServer::SupportCase theirs;
    theirs.number = kOtherAccountsCode;
    theirs.name = L"Their customer";
    theirs.expiry = L"20990101T000000";
    theirs.secret = L"their secret";
    other.supportCases.push_back(theirs);
    return {account, other};
}

// The account server's lines of the request type, in order, each its outcome.
std::vector<std::string> Requests(const fs::path& log, uint8_t type)
{
    std::vector<std::string> outcomes;
    std::ifstream in(log);
    const std::string prefix = "account request type=" + std::to_string(type) + " ";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            outcomes.push_back(line.substr(line.find(" outcome=") + 9));
    return outcomes;
}

std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string Success(uint32_t number)
{
    return "RequestInstantSupportSessionForCOVLogic::FinishSuccess: InstantSupport-Session " + std::to_string(number) +
           " successfully requested";
}

// The calling side's request through the router: no partner, the instant-support kind.
rdhelper::CCommand CallerRequestConnect(uint32_t callerId)
{
    std::array<uint8_t, rdtest::ScriptedPartner::kRequestSize> payload{};
    rdhelper::WriteLittleEndian(payload.data(), callerId);
    payload[43] = 5;
    return rdhelper::CCommand(rdhelper::CMD_REQUESTCONNECT, payload.data(), uint32_t(payload.size()));
}

// C: online through the fake master, its edition's configuration from the configuration server.
std::vector<std::string> CustomerArguments(const rdtest::RoutedPeers& peers,
                                           const rdtest::FakeConfigurationServer& configurations)
{
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), "5940");
    arguments.insert(arguments.end(), {"-Log_Level", "0", "-CustomConfigurationServer", configurations.Base(),
                                       "-CustomConfigurationServerCertificates",
                                       configurations.AuthorityFile().string()});
    return arguments;
}

// The customised quick-support edition, as its installation names it.
void InstallCustomerEdition(const fs::path& home)
{
    const fs::path library = home / "root/usr/lib/rondelmark/Library";
    fs::create_directories(library);
    std::ofstream(library / "idcacme");
}

void CustomerGetsReusesAndRenewsItsSessionCode(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    ASSERT_TRUE(rdtest::MoveIOWorkerToThisNamespace());
    rdtest::XvfbServer display{"1024x768x24"};
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    const rdtest::ScratchFolder scratch;
    const fs::path bookFile = scratch.Path() / "accounts.json";
    std::ofstream(bookFile) << FakeAccountServer::WriteBook(Book());
    const fs::path requests = scratch.Path() / "requests";
    rdtest::RoutedPeers peers({}, {"--accounts", bookFile.string(), "--request-log", requests.string()});
    rdtest::FakeConfigurationServer configurations;
    configurations.SetRevision("acme", 200, "1\n");
    configurations.SetArchive("acme", rdtest::SignedConfigurationArchive({{"Rondelmark.json", Configuration()}}));

    // A supporter signed in to the account on a computer of its own.
    rdtest::XvfbServer supporterDisplay{"1024x768x24"};
    if (!supporterDisplay.Available())
        GTEST_SKIP() << supporterDisplay.Problem();
    const rdtest::SessionPasswordFile password(rdhelper::WStringToUtf8(kPassword), SessionProgram::User());
    std::vector<std::string> supporterArguments = rdtest::accountwindows::SignInArguments(
        peers, "5941", kAccountName, {"-AccountPasswordFile", password.Path().string()});
    supporterArguments.insert(supporterArguments.end(), {"-Module", "Full"});
    SessionProgram supporter(supporterArguments, nullptr, supporterDisplay.Name(), true, false, {});
    ASSERT_TRUE(rdtest::RoutedOnline(supporter)) << supporter.Program().Output() << supporter.Log();
    ASSERT_TRUE(rdtest::accountwindows::Says(supporter.Program(),
                                             std::string("rondelmark: account: logged in as ") + kAccountName))
        << supporter.Program().Output() << FileText(requests);

    const std::vector<std::string> arguments = CustomerArguments(peers, configurations);
    SessionProgram customer(arguments, InstallCustomerEdition, display.Name(), true, false, {});
    ProgramProcess& program = customer.Program();
    ASSERT_TRUE(rdtest::RoutedOnline(customer)) << program.Output() << customer.Log();
    const uint32_t id = program.ComputerId();

    // The group is looked up, missing, made; then the code is made in it.
    const uint32_t first = FakeAccountServer::kFirstSupportCaseNumber;
    ASSERT_TRUE(program.WaitForLog(Success(first))) << customer.Log() << FileText(requests);
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return Requests(requests, FakeAccountServer::kTypeCreateSupportCase).size() == 1; },
        ProgramProcess::kWaitLimit));
    EXPECT_EQ(Requests(requests, FakeAccountServer::kTypeGroupByName), std::vector<std::string>{"answered 0"});
    EXPECT_EQ(Requests(requests, FakeAccountServer::kTypeAddGroup), std::vector<std::string>{"answered 0"});
    EXPECT_EQ(Requests(requests, FakeAccountServer::kTypeCreateSupportCase), std::vector<std::string>{"answered 0"});
    EXPECT_TRUE(Requests(requests, FakeAccountServer::kTypeQuerySupportCase).empty()) << "no code to reuse yet";
    const std::string requestLog = FileText(requests);
    EXPECT_LT(requestLog.find("type=156 "), requestLog.find("type=10 "));
    EXPECT_LT(requestLog.find("type=10 "), requestLog.find("type=129 "));

    // The server holds the record, open, in the group it made, with the customer's name that C
    // sent it (the user's, as nobody typed one).
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return Requests(requests, FakeAccountServer::kTypeModifySupportCase).size() >= 1; },
        ProgramProcess::kWaitLimit));
    const std::optional<FakeAccountServer::Account> held =
        rdtest::accountwindows::HeldAccount(peers, bookFile, kAccountId);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->groups.size(), 1u);
    EXPECT_EQ(held->groups[0].name, rdhelper::Utf8ToWString(kGroup));
    ASSERT_EQ(held->supportCases.size(), 1u);
    const FakeAccountServer::SupportCase& record = held->supportCases[0];
    EXPECT_EQ(record.number, first);
    EXPECT_EQ(record.groupId, held->groups[0].groupId);
    EXPECT_EQ(record.state, 1u);
    EXPECT_FALSE(record.name.empty());
    EXPECT_FALSE(record.encryptedSecret.empty()) << "the case's secret goes sealed for its group too";

    // The supporter signed in to the account hears of the new record and of its changes.
    EXPECT_TRUE(supporter.Program().WaitForLog("::ReceivedCmdBuddy(): CC=3 CT=141")) << supporter.Log();

    // Registered as the code's provider, it is met by a caller of the code.
    const std::string registered = "provider " + std::to_string(id) + " registered code " + std::to_string(first);
    ASSERT_TRUE(rdtest::Eventually([&] { return FileText(peers.router.Log()).find(registered) != std::string::npos; },
                                   ProgramProcess::kWaitLimit))
        << FileText(peers.router.Log()) << customer.Log();
    ASSERT_TRUE(peers.router.Signal(SIGHUP));
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return FileText(peers.router.Log()).find("announced 1 callers") != std::string::npos; },
        ProgramProcess::kWaitLimit))
        << FileText(peers.router.Log());
    {
        rdtest::ScriptedPartner caller(rdtest::kRoutedRouterPort, rdtest::FakeRegistrationService::kCallerID);
        caller.Send(CallerRequestConnect(rdtest::FakeRegistrationService::kCallerID));
        const std::optional<rdhelper::CCommand> identify = caller.Next(rdhelper::CMD_IDENTIFY);
        ASSERT_TRUE(identify) << customer.Log();
        rdasiolib::IdentifyRecord identified;
        ASSERT_TRUE(rdasiolib::IdentifyRecord::Parse(identify->GetData(), identify->GetLength(), identified));
        EXPECT_EQ(identified.clientId, id);
        caller.Close();
    }

    // A record of another session, pushed: C neither renames nor drops its case, nor logs out.
    const std::size_t logoutsBefore = Requests(requests, kTypeLogout).size();
    ASSERT_TRUE(peers.master.Signal(SIGHUP));
    ASSERT_TRUE(program.WaitForLog("::ReceivedCmdBuddy(): CC=3 CT=141")) << customer.Log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(Requests(requests, kTypeLogout).size(), logoutsBefore);
    EXPECT_EQ(FileText(peers.router.Log()).find("provider " + std::to_string(id) + " unregistered"), std::string::npos);
    EXPECT_EQ(customer.Log().find("Mallory"), std::string::npos);

    // Restarted while the code is open: C registers it again and takes the server's record of it;
    // nothing is made anew.
    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
    const auto registrations = [&](uint32_t number) {
        return CountOf(FileText(peers.router.Log()), " registered code " + std::to_string(number) + "\n");
    };
    const std::size_t firstRun = registrations(first);
    customer.StartAgain(arguments);
    ASSERT_TRUE(rdtest::RoutedOnline(customer)) << customer.Program().Output();
    ASSERT_TRUE(rdtest::Eventually([&] { return registrations(first) > firstRun; }, ProgramProcess::kWaitLimit))
        << FileText(peers.router.Log()) << customer.Log();
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return Requests(requests, FakeAccountServer::kTypeQuerySupportCase).size() == 1; },
        ProgramProcess::kWaitLimit))
        << FileText(requests);
    EXPECT_EQ(Requests(requests, FakeAccountServer::kTypeQuerySupportCase), std::vector<std::string>{"answered 0"});
    EXPECT_EQ(Requests(requests, FakeAccountServer::kTypeCreateSupportCase).size(), 1u);

    // The code expires: the server's record says so, and the routing network refuses the code.
    // The next start's registration is refused, and C gets a new code, registered in its place.
    ASSERT_TRUE(peers.master.Signal(SIGRTMIN + 4));
    ASSERT_TRUE(peers.router.Signal(SIGRTMIN + 18));
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return FileText(peers.router.Log()).find("invalidated 1 codes") != std::string::npos; },
        ProgramProcess::kWaitLimit));
    const std::size_t beforeExpiry = registrations(first);
    EXPECT_EQ(customer.Program().Stop(), 0) << customer.Program().Output();
    EXPECT_EQ(customer.Program().SanitizerReport(), "");
    customer.StartAgain(arguments);
    ASSERT_TRUE(rdtest::RoutedOnline(customer)) << customer.Program().Output();
    ASSERT_TRUE(rdtest::Eventually([&] { return CountOf(customer.Log(), Success(first + 1)) == 1; },
                                   ProgramProcess::kWaitLimit))
        << customer.Log() << FileText(requests) << FileText(peers.router.Log());
    EXPECT_TRUE(rdtest::Eventually([&] { return registrations(first + 1) == 1; }, ProgramProcess::kWaitLimit))
        << FileText(peers.router.Log());
    EXPECT_EQ(registrations(first), beforeExpiry) << "the refused registration is not kept";
    EXPECT_EQ(Requests(requests, FakeAccountServer::kTypeCreateSupportCase).size(), 2u);

    // The token shows nowhere.
    for (const std::string& text : {customer.Log(), customer.Program().Output(), supporter.Log(),
                                    supporter.Program().Output(), FileText(peers.router.Log()), FileText(requests)})
        EXPECT_EQ(text.find(kToken), std::string::npos);
    supporter.StopAndExpectCleanExits();
    EXPECT_EQ(customer.Program().Stop(), 0) << customer.Program().Output();
    EXPECT_EQ(customer.Program().SanitizerReport(), "");
}

TEST(InstantSupportEndToEndTest, TheCustomerGetsReusesAndRenewsItsSessionCodeAndACallerReachesIt)
{
    rdtest::RunInOwnNetworkNamespace(CustomerGetsReusesAndRenewsItsSessionCode);
}

// The supporter's side through its main window: S, the full edition signed in to the account,
// types a code that no session has, with a password, and is refused with the master's reason
// while nothing reaches C; then it types C's code (shown grouped as it is typed) with the case's
// password: its waiting room shows while C's person is asked, and S's person closing it aborts
// the connection once, and C's question goes; typed again, C's person allows it, S sees C's screen and the waiting room
// closes. No token or password shows in any log or output.
void SupporterConnectsToTheCodeAndAStrangersCodeIsRefused(rdtest::NetworkNamespace& ns)
{
    using namespace rdtest::accountwindows;
    using MainWindow = rdtest::MainWindowAtDisplay;
    ASSERT_TRUE(ns.Ip("link set lo up"));
    ASSERT_TRUE(rdtest::MoveIOWorkerToThisNamespace());
    rdtest::XvfbServer customerDisplay{"1024x768x24"};
    rdtest::XvfbServer supporterDisplay{"1024x768x24"};
    if (!customerDisplay.Available() || !supporterDisplay.Available())
        GTEST_SKIP() << customerDisplay.Problem() << supporterDisplay.Problem();
    const rdtest::ScratchFolder scratch;
    const fs::path bookFile = scratch.Path() / "accounts.json";
    std::ofstream(bookFile) << FakeAccountServer::WriteBook(Book());
    const fs::path requests = scratch.Path() / "requests";
    rdtest::RoutedPeers peers({}, {"--accounts", bookFile.string(), "--request-log", requests.string()});
    rdtest::FakeConfigurationServer configurations;
    configurations.SetRevision("acme", 200, "1\n");
    configurations.SetArchive("acme", rdtest::SignedConfigurationArchive({{"Rondelmark.json", Configuration()}}));

    // C's questions count down for five minutes: one that goes within a minute went with its call.
    std::vector<std::string> customerArguments = CustomerArguments(peers, configurations);
    customerArguments.insert(customerArguments.end(), {"-MsgBoxDefaultTimeout", "300"});
    SessionProgram customer(customerArguments, InstallCustomerEdition, customerDisplay.Name(), true, false, {});
    ASSERT_TRUE(rdtest::RoutedOnline(customer)) << customer.Program().Output() << customer.Log();
    const uint32_t first = FakeAccountServer::kFirstSupportCaseNumber;
    const std::string registered = "registered code " + std::to_string(first);
    ASSERT_TRUE(rdtest::Eventually([&] { return FileText(peers.router.Log()).find(registered) != std::string::npos; },
                                   ProgramProcess::kWaitLimit))
        << FileText(peers.router.Log()) << customer.Log();
    const std::optional<FakeAccountServer::SupportCase> record =
        [&]() -> std::optional<FakeAccountServer::SupportCase> {
        const auto held = HeldAccount(peers, bookFile, kAccountId);
        if (!held || held->supportCases.empty())
            return std::nullopt;
        return held->supportCases[0];
    }();
    ASSERT_TRUE(record) << FileText(requests);
    // What the supporter learns of the case beside its code: the server's secret of it.
    const std::string casePassword = Utf8(record->secret);
    ASSERT_FALSE(casePassword.empty());

    const rdtest::SessionPasswordFile password(rdhelper::WStringToUtf8(kPassword), SessionProgram::User());
    std::vector<std::string> supporterArguments = SignInArguments(
        peers, "5941", kAccountName, {"-AccountPasswordFile", password.Path().string()});
    supporterArguments.insert(supporterArguments.end(), {"-Module", "Full", "-Log_Level", "0"});
    SessionProgram supporter(supporterArguments, nullptr, supporterDisplay.Name(), true, false, {});
    ProgramProcess& s = supporter.Program();
    ASSERT_TRUE(rdtest::RoutedOnline(supporter)) << s.Output() << supporter.Log();
    ASSERT_TRUE(Says(s, std::string("rondelmark: account: logged in as ") + kAccountName)) << s.Output();
    ASSERT_TRUE(MainWindow::Shown(supporterDisplay.Name())) << supporter.Log();
    const std::string display = supporterDisplay.Name();

    // A code that no session has, and the open code of another account's customer: each is
    // refused with the master's reason, in the box's words; nobody is sent for.
    const std::string refusal = Localized("IDS_UNABLE_TO_CONNECT");
    const std::string findRefusal = "xdotool search --onlyvisible --name '^" + refusal + "$' | head -n 1";
    const struct {
        uint32_t code;
        const char* grouped;
        const char* text;
    } strangers[] = {{55667788, "s55-667-788", "No connection to the partner: The support session is not known."},
                     {kOtherAccountsCode, "s11-112-222", "No connection to the partner: The supporter ID is not valid."}};
    for (const auto& stranger : strangers) {
        SCOPED_TRACE(stranger.grouped);
        ASSERT_NO_FATAL_FAILURE(MainWindow::Type(display, "s" + std::to_string(stranger.code), "a guess"));
        ASSERT_TRUE(WindowShown(display, refusal)) << supporter.Log();
        EXPECT_EQ(CopiedBoxText(display, findRefusal, scratch.Path()), stranger.text);
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Return"}, display), 0);
        EXPECT_TRUE(WindowGone(display, refusal));
        EXPECT_NE(FileText(requests).find(std::string(" supportsessionid=") + stranger.grouped), std::string::npos)
            << FileText(requests);
    }
    EXPECT_EQ(FileText(peers.router.Log()).find("caller of code"), std::string::npos) << FileText(peers.router.Log());
    const char* const announced = "InstantSupportCommandHandler::Received RequestConnection()";
    EXPECT_EQ(customer.Log().find(announced), std::string::npos) << customer.Log();

    // C's code, grouped as the person types it, with the case's password.
    const std::string code = "s" + std::to_string(first);
    ASSERT_NO_FATAL_FAILURE(MainWindow::TypePartner(display, code));
    // The pointer rests on the field: a synchronous move there would wait for it to move.
    const auto pointerAway = [&] { ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", "0", "0"}, display), 0); };
    ASSERT_NO_FATAL_FAILURE(pointerAway());
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name",
                                    std::string("^") + MainWindow::kTitle + "$", "mousemove", "--window", "%1",
                                    "--sync", std::to_string(MainWindow::kPartnerFieldX),
                                    std::to_string(MainWindow::kPartnerFieldY), "click", "--repeat", "3", "--delay",
                                    "60", "1"},
                                   display),
              0);
    EXPECT_TRUE(rdtest::Eventually([&] { return SelectionText(display, scratch.Path(), false) == "s12-345-678"; }))
        << SelectionText(display, scratch.Path(), false);
    ASSERT_NO_FATAL_FAILURE(pointerAway());
    ASSERT_NO_FATAL_FAILURE(MainWindow::Type(display, code, casePassword));

    // S waits in its waiting room while C's person is asked; C's provider was sent for. S's
    // person closes the room before C's answers: the connection is aborted, once.
    const std::string waitingRoom = Localized("IDS_WAITING_FOR_PARTNER");
    const std::string callerAnnounced = "caller of code " + std::to_string(first) + " announced to its provider";
    ASSERT_TRUE(WindowShown(display, waitingRoom)) << supporter.Log();
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return CountOf(FileText(peers.router.Log()), callerAnnounced) == 1; }, ProgramProcess::kWaitLimit))
        << FileText(peers.router.Log());
    EXPECT_TRUE(customer.Program().WaitForLog(announced)) << customer.Log();
    const std::string question = "^Remote control request from";
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", question},
                                        customerDisplay.Name()) == 0;
        },
        ProgramProcess::kWaitLimit))
        << customer.Log();
    ASSERT_EQ(rdtest::RunOnDisplay({MainWindow::BuiltTool("window_picture").string(), "--display", display, "--name",
                                    waitingRoom, "--close"},
                                   display),
              0);
    const char* const aborted = "InstantSupportWaitingRoom: closed by the user, the connection is aborted";
    ASSERT_TRUE(s.WaitForLog(aborted)) << supporter.Log();
    EXPECT_TRUE(WindowGone(display, waitingRoom)) << supporter.Log();
    EXPECT_EQ(CountOf(supporter.Log(), aborted), 1u);
    EXPECT_EQ(supporter.Log().find("Decoded frame 1: "), std::string::npos);

    // C's question of the abandoned call goes with it, long before its own time-out; once more,
    // and C's person allows it.
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", question},
                                        customerDisplay.Name()) != 0;
        },
        ProgramProcess::kWaitLimit))
        << customer.Log();
    ASSERT_NO_FATAL_FAILURE(pointerAway());
    ASSERT_NO_FATAL_FAILURE(MainWindow::Type(display, code, casePassword));
    ASSERT_TRUE(WindowShown(display, waitingRoom)) << supporter.Log();
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return CountOf(FileText(peers.router.Log()), callerAnnounced) == 2; }, ProgramProcess::kWaitLimit))
        << FileText(peers.router.Log());
    ASSERT_EQ(rdtest::ClickLastButtonOf(question, customerDisplay.Name()), 0) << customer.Log();

    // S sees C's screen; its waiting room has closed.
    ASSERT_TRUE(s.WaitForLog("Decoded frame 1: ")) << supporter.Log() << customer.Log();
    EXPECT_TRUE(WindowGone(display, waitingRoom)) << supporter.Log();
    EXPECT_EQ(CountOf(supporter.Log(), aborted), 1u) << "the room's release after the login aborts nothing";

    for (const std::string& text : {customer.Log(), customer.Program().Output(), supporter.Log(), s.Output(),
                                    FileText(peers.router.Log()), FileText(requests)}) {
        EXPECT_EQ(text.find(kToken), std::string::npos);
        EXPECT_EQ(text.find(casePassword), std::string::npos) << "the case's password in a log or output";
    }
    supporter.StopAndExpectCleanExits();
    EXPECT_EQ(customer.Program().Stop(), 0) << customer.Program().Output();
    EXPECT_EQ(customer.Program().SanitizerReport(), "");
}

TEST(InstantSupportEndToEndTest, ASupporterConnectsToTheCodeFromItsMainWindowAndAStrangersCodeIsRefused)
{
    rdtest::RunInOwnNetworkNamespace(SupporterConnectsToTheCodeAndAStrangersCodeIsRefused);
}

} // namespace
} // namespace instantsupportendtoendtest

#endif
