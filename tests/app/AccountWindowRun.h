// The account window's end-to-end run: A, the quick-support edition on the X display P, signed in
// to account one at its start; B, the full edition on S, online and signed out, for the person at
// S to sign in through its account window. The fake master's account server holds account one
// and account two (a two-factor account), each the other's contact, and two accounts whose lists
// are of the older kind that a sign-in moves into the account (the second refuses the move's
// second step); its request log names every account request. At the master's SIGHUP it tells
// account one that an account of an odd name put it on its black list.
#pragma once

#include "app/AccountWindowsAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "support/FakeAccountServer.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace rdtest::accountwindow {

using namespace rdtest::accountwindows;

// Long enough that no number of a log is taken for it.
constexpr uint32_t kTwoCode = 583920174;
constexpr uint32_t kThreeId = 4713;
constexpr const char* kThreeName = "three@example.test";
constexpr const wchar_t* kThreePassword = L"third account's password";
constexpr uint32_t kFourId = 4714;
constexpr const char* kFourName = "four@example.test";
constexpr const wchar_t* kFourPassword = L"fourth account's password";
// The older lists' rows: two groups, the second empty, and account one as a contact.
constexpr const wchar_t* kOlderGroups[] = {L"Family", L"Work"};
constexpr const wchar_t* kOlderContact = L"One";
// What the server answers the fourth account's first group of the move.
constexpr uint32_t kUpgradeError = 9;
constexpr const wchar_t* kUpgradeRefusalText = L"The group cannot be moved now";
// The name of an account that puts account one on its black list, as the server tells one's
// client: it holds the placeholders of the box's text and the start of a keyword.
constexpr const wchar_t* kBlockingName = L"Eve %s @@CUSTOM_DISPLAY_NAME@@ %1% @@";
constexpr uint32_t kMessageBlocked = 10;
// B's computer, known to the master.
constexpr uint32_t kIdOfB = 300000821;
constexpr uint32_t kIcOfB = 55667831;
constexpr const char* kSessionPasswordOfA = "account window 4711";

// An account whose list is of the older kind: no group keys, and the flags without their bit, so
// that the password sign-in moves it.
inline FakeAccountServer::Account OlderAccount(uint32_t id, const char* name, const std::wstring& password)
{
    FakeAccountServer::Account a;
    a.id = id;
    a.name = rdhelper::Utf8ToWString(name);
    a.flags = 0;
    FakeAccountServer::SetPassword(a, password);
    uint32_t groupId = id * 10;
    for (const wchar_t* name : kOlderGroups) {
        rdgui::tGroupRecord group;
        group.groupId = ++groupId;
        group.name = name;
        a.groups.push_back(group);
    }
    rdgui::tBuddyRecord contact;
    contact.BuddyId = id * 10 + 5;
    contact.GroupId = a.groups.front().groupId;
    contact.AccountId = kOneId;
    contact.BuddyAlias = kOlderContact;
    a.buddies.push_back(contact);
    return a;
}

inline std::vector<FakeAccountServer::Account> Book()
{
    FakeAccountServer::Account two = MakeAccount(kTwoId, kTwoName, kTwoPassword, 2, L"Team", 21, kOneId, L"One");
    two.tfaCode = kTwoCode;
    FakeAccountServer::Account four = OlderAccount(kFourId, kFourName, kFourPassword);
    four.refusals.push_back({104, kUpgradeError, kUpgradeRefusalText, L"", 0, 1});
    FakeAccountServer::Account one = MakeAccount(kOneId, kOneName, kOnePassword, 1, L"Friends", 11, kTwoId, L"Two");
    // Sent at the master's SIGHUP.
    FakeAccountServer::Push blocked;
    blocked.type = FakeAccountServer::kTypeMessage;
    blocked.messageType = kMessageBlocked;
    blocked.name = kBlockingName;
    one.pushes.push_back(blocked);
    return {one, two, OlderAccount(kThreeId, kThreeName, kThreePassword), four};
}

// The account requests of the server's log from line `from` on, each as "TYPE OUTCOME".
inline std::vector<std::string> AccountRequests(const std::filesystem::path& log, std::size_t from = 0)
{
    std::vector<std::string> requests;
    const std::regex line(R"(account request type=([0-9]+) number=[0-9]+ outcome=(.*))");
    std::size_t index = 0;
    for (const std::string& text : RecordLines(log, "account request ")) {
        std::smatch m;
        if (index++ >= from && std::regex_search(text, m, line))
            requests.push_back(m[1].str() + " " + m[2].str());
    }
    return requests;
}

// Only the requests of the list's move (types 102 to 105).
inline std::vector<std::string> MoveRequests(const std::vector<std::string>& requests)
{
    std::vector<std::string> move;
    for (const std::string& request : requests)
        if (request.size() > 4 && request.compare(0, 2, "10") == 0 && request[2] >= '2' && request[2] <= '5' &&
            request[3] == ' ')
            move.push_back(request);
    return move;
}

class AccountWindowRun {
public:
    AccountWindowRun()
        : m_p("800x600x24"), m_s("1024x768x24"), m_book(WriteBook(m_scratch.Path() / "accounts.json")),
          m_peers({}, {"--accounts", m_book.string(), "--request-log", Requests().string(), "--machine",
                       std::to_string(kIdOfB) + ":" + std::to_string(kIcOfB)}),
          m_onePassword(Utf8(kOnePassword), SessionProgram::User())
    {
    }

    std::string Problem() const { return m_p.Available() && m_s.Available() ? "" : m_p.Problem() + m_s.Problem(); }

    // A online and signed in to account one, its contacts window shown on P; B online, its main
    // window shown on S.
    void Start()
    {
        RoutedPairStart start(kIdOfB, kIcOfB, kSessionPasswordOfA);
        start.argumentsOfA = SignedInArguments(kOneName, m_onePassword.Path());
        start.argumentsOfB = {"-Log_Level", "0"};
        uint32_t idA = 0;
        ASSERT_NO_FATAL_FAILURE(StartRoutedPair(m_peers, m_p, m_s, start, m_a, m_b, idA));
        ASSERT_TRUE(Says(A(), std::string("rondelmark: account: logged in as ") + kOneName))
            << A().Output() << FileText(Requests());
        ASSERT_TRUE(WindowShown(P(), Window::kTitle)) << m_a->Log();
        // The pointer in the screen's corner, off every row.
        Run(P(), {{"mousemove", "--sync", "790", "590"}});
    }

    // SIGTERM to B, then A: each ends with 0, its shutdown its log's last line.
    void Stop()
    {
        for (std::optional<SessionProgram>* program : {&m_b, &m_a}) {
            (*program)->StopAndExpectCleanExits();
            ExpectLastLine((*program)->Program(), "rondelmark: shutting down", (*program)->Log());
        }
    }

    // What every process wrote, for the search for secrets.
    std::string Everything()
    {
        return m_a->Program().Output() + m_a->Log() + m_b->Program().Output() + m_b->Log() + FileText(Requests()) +
               FileText(m_peers.router.Log());
    }

    ProgramProcess& A() { return m_a->Program(); }
    ProgramProcess& B() { return m_b->Program(); }
    std::string LogOfB() const { return m_b->Log(); }
    const std::string& P() const { return m_p.Name(); }
    const std::string& S() const { return m_s.Name(); }
    std::filesystem::path Requests() const { return m_scratch.Path() / "requests"; }
    std::filesystem::path Pictures() const { return m_scratch.Path(); }
    RoutedPeers& Peers() { return m_peers; }
    const std::filesystem::path& BookFile() const { return m_book; }

private:
    static std::filesystem::path WriteBook(const std::filesystem::path& file)
    {
        std::ofstream(file) << FakeAccountServer::WriteBook(Book());
        return file;
    }

    XvfbServer m_p;
    XvfbServer m_s;
    ScratchFolder m_scratch;
    std::filesystem::path m_book;
    RoutedPeers m_peers;
    SessionPasswordFile m_onePassword;
    std::optional<SessionProgram> m_a;
    std::optional<SessionProgram> m_b;
};

} // namespace rdtest::accountwindow

#endif
