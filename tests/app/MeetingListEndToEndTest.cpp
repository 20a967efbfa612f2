// The account's scheduled meetings as the person at O handles them in the built program, O signed
// in to account one on an Xvfb, online through the fake router and the fake master with its account
// server: My Meetings… from the main window's menu, Ctrl+N, a topic, a password and tomorrow's
// start typed, Return; the account server holds the meeting. Started again, O's list shows it with
// its topic, times and opened password (copied from the window with Ctrl+C). O invites to it from
// the list: in the invite dialog O types a recipient that tries to add a blind copy and presses
// Return, and the mail program (a recording xdg-open) gets one mailto link with the recipient,
// topic and text encoded, the meeting's ID, password and dial-in text, and no session password. O
// starts it from the list and hosts it under its own ID; O deletes it, confirms, and the server
// no longer lists it.
// No password, token or key shows in any log or output, and SIGTERM ends every process with 0.
// Each new meeting asks the master for the account's telephone dial-in data until the dial-in text
// is built: requests timed out while the master is silent do not end it for the run.
#include "app/AccountWindowsAtDisplay.h"
#include "app/MeetingListAtDisplay.h"
#include "app/RecordedMailLinks.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "settings/CountryPhoneData.h"
#include "support/DisplayTool.h"
#include "support/FakeAccountServer.h"
#include "support/LogLines.h"
#include "support/PpmPicture.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"
#include "ui/qt/shell/QtMainWindowView.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace meetinglistendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::FakeAccountServer;
using rdtest::FileText;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;
using namespace rdtest::accountwindows;
using namespace rdtest::meetinglist;

constexpr const char* kTopic = "Quarterly planning";
constexpr const char* kMeetingPassword = "Harbour-Kite7";
// The organizer's own conference call, from the settings of the run that schedules the meeting.
constexpr const char* kDialIn = "Call 555 0100 and enter 4242#";
constexpr const char* kSessionPassword = "Sesame-9183";

// The text's pixels in the band of the list's first row, as the window is drawn now.
std::size_t FirstRowInk(const std::string& display, const fs::path& scratch)
{
    const fs::path shot = scratch / "list.ppm";
    if (rdtest::RunOnDisplay({BuiltTool("window_picture").string(), "--display", display, "--name",
                              Localized("IDS_MEETINGLIST_TITLE"), "--out", shot.string()},
                             display) != 0)
        return ~std::size_t(0);
    const auto picture = rdtest::ReadPpm(shot);
    if (!picture)
        return ~std::size_t(0);
    // Ink is what differs from the band's most common colour, its background, selected or not.
    std::map<uint32_t, std::size_t> colours;
    for (int y = 31; y < 46 && y < picture->height; ++y)
        for (int x = 12; x < picture->width - 12; ++x)
            ++colours[picture->Rgb(x, y)];
    std::size_t all = 0, background = 0;
    for (const auto& [colour, count] : colours) {
        all += count;
        background = std::max(background, count);
    }
    return all - background;
}

std::string Hex(const std::vector<uint8_t>& bytes, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

void TheMeetingIsScheduledKeptStartedAndDeleted(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer screen{"1024x768x24"};
    if (!screen.Available())
        GTEST_SKIP() << screen.Problem();
    const std::string display = screen.Name();
    rdtest::ScratchFolder scratch;
    fs::permissions(scratch.Path(), fs::perms::all, fs::perm_options::add);
    const fs::path book = scratch.Path() / "accounts.json";
    const fs::path requests = scratch.Path() / "requests";
    FakeAccountServer::Account one = MakeAccount(kOneId, kOneName, kOnePassword, 1, L"Friends", 11, kTwoId, L"Two");
    // The server seals the account's meeting passwords under a meeting key its account key wraps.
    one.legacyPassword = kOnePassword;
    std::ofstream(book) << FakeAccountServer::WriteBook(
        {one, MakeAccount(kTwoId, kTwoName, kTwoPassword, 2, L"Team", 21, kOneId, L"One")});
    rdtest::RoutedPeers peers({"--meeting-admission", "1"}, {"--accounts", book.string(), "--request-log", requests.string()});
    const rdtest::SessionPasswordFile password{Utf8(kOnePassword), SessionProgram::User()};
    std::vector<std::string> arguments =
        SignInArguments(peers, "5940", kOneName, {"-AccountPasswordFile", password.Path().string()});
    arguments.insert(arguments.end(), {"-Module", "Full"});
    std::vector<std::string> scheduling = arguments;
    scheduling.insert(scheduling.end(),
                      {"-AudioConference_MainMode", "1", "-ConferenceSelection", "2", "-CustomConferenceText", kDialIn});
    const rdtest::RecordedMailLinks mail(scratch.Path());
    std::string seen;
    const auto signedIn = [&](SessionProgram& program) {
        return rdtest::RoutedOnline(program) &&
               Says(program.Program(), std::string("rondelmark: account: logged in as ") + kOneName) &&
               WindowShown(display, Window::kTitle);
    };
    const auto logs = [&](SessionProgram& program) { return program.Program().Output() + program.Log() + FileText(requests); };

    // Times typed and shown in the program's local time, UTC here.
    SessionProgram o(
        scheduling,
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kSessionPassword), SessionProgram::User());
        },
        display, true, false, {"TZ=UTC", mail.Path()});
    ASSERT_TRUE(signedIn(o)) << logs(o);
    ASSERT_NO_FATAL_FAILURE(OpenMeetingList(display));

    // Ctrl+N: the topic, the password, tomorrow at ten over the whole start field (the end keeps
    // the default half hour), Return.
    const boost::gregorian::date tomorrow = boost::gregorian::day_clock::universal_day() + boost::gregorian::days(1);
    const std::string day = boost::gregorian::to_iso_extended_string(tomorrow);
    const std::string compact = boost::gregorian::to_iso_string(tomorrow);
    ASSERT_NO_FATAL_FAILURE(ScheduleMeeting(display, kTopic, kMeetingPassword, day + " 10:00")) << logs(o);

    // The account server holds it, numbered by the server.
    std::optional<FakeAccountServer::Meeting> held;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            const auto account = HeldAccount(peers, book, kOneId);
            held = account && account->meetings.size() == 1 ? std::optional(account->meetings[0]) : std::nullopt;
            return held.has_value();
        },
        ProgramProcess::kWaitLimit))
        << logs(o);
    EXPECT_EQ(Utf8(held->topic), kTopic);
    EXPECT_EQ(Utf8(held->start), compact + "T100000");
    EXPECT_EQ(Utf8(held->end), compact + "T103000");
    EXPECT_EQ(Utf8(held->password), kMeetingPassword);
    const std::string id = "m310-000-000";
    ASSERT_EQ(held->number, 310000000u);
    const std::string row = id + "\t" + kTopic + "\t" + day + " 10:00\t" + day + " 10:30\t" + kMeetingPassword;
    EXPECT_TRUE(rdtest::Eventually([&] { return CopiedRow(display, scratch.Path()) == row; }, ProgramProcess::kWaitLimit))
        << CopiedRow(display, scratch.Path());

    // Started again, the list shows it from the server with its password opened.
    o.StopAndExpectCleanExits();
    seen += logs(o);
    o.StartAgain(arguments);
    ASSERT_TRUE(signedIn(o)) << logs(o);
    ASSERT_NO_FATAL_FAILURE(OpenMeetingList(display));
    EXPECT_TRUE(rdtest::Eventually([&] { return CopiedRow(display, scratch.Path()) == row; }, ProgramProcess::kWaitLimit))
        << CopiedRow(display, scratch.Path()) << logs(o);

    // Invite: the address stays one recipient, its "?" encoded, and no blind copy is added.
    const std::string link = InviteFromFirstRow(display, mail, "a@b?bcc=c@d");
    const auto parts = rdtest::RecordedMailLinks::Read(link);
    ASSERT_TRUE(parts) << link << logs(o);
    EXPECT_EQ(parts->encodedTo, "a@b%3Fbcc=c@d") << link;
    EXPECT_EQ(parts->to, "a@b?bcc=c@d");
    EXPECT_EQ(parts->subject, kTopic);
    EXPECT_EQ(parts->cc, "");
    EXPECT_EQ(parts->bcc, "");
    for (const std::string& part : {std::string("\"") + kTopic + "\"", id, std::string("https://go.rondelmark.invalid/m310000000"),
                                    std::string("Password: ") + kMeetingPassword, std::string(kDialIn)})
        EXPECT_NE(parts->body.find(part), std::string::npos) << part << " in " << parts->body;
    EXPECT_EQ(parts->body.find("@@"), std::string::npos) << parts->body;
    EXPECT_EQ(link.find("9183"), std::string::npos) << "no session password: " << link;
    Focus(display, Localized("IDS_MAILTO_CAPTION_PARTICIPANT"));
    Run(display, {{"key", "Escape"}});
    EXPECT_TRUE(WindowGone(display, Localized("IDS_MAILTO_CAPTION_PARTICIPANT")));

    StartFromFirstRow(display);
    EXPECT_TRUE(o.Program().WaitForLog("CMainWindow::ConnectToPartner(): hosting the meeting " + id)) << logs(o);
    EXPECT_TRUE(o.Program().WaitForLog("CLoginClient: in the meeting " + id)) << logs(o);

    EXPECT_GT(FirstRowInk(display, scratch.Path()), 20u);

    // Delete, and Yes in the question.
    ASSERT_NO_FATAL_FAILURE(ClickFirstRow(display));
    Run(display, {{"sleep", "0.3", "key", "Delete"}});
    const std::string question = Localized("IDS_MEETINGLIST_DELETE_TITLE");
    ASSERT_TRUE(WindowShown(display, question)) << logs(o);
    Focus(display, question);
    Run(display, {{"sleep", "0.3", "key", "alt+y"}});
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto account = HeldAccount(peers, book, kOneId);
            return account && account->meetings.empty();
        },
        ProgramProcess::kWaitLimit))
        << logs(o);
    // The list shows no row any more.
    EXPECT_TRUE(rdtest::Eventually([&] { return FirstRowInk(display, scratch.Path()) == 0; }, ProgramProcess::kWaitLimit))
        << FirstRowInk(display, scratch.Path());

    // SIGTERM ends them all with 0; no secret in what any of them wrote.
    o.StopAndExpectCleanExits();
    seen += logs(o);
    EXPECT_EQ(peers.master.Stop(), 0);
    EXPECT_EQ(peers.router.Stop(), 0);
    const auto account = FakeAccountServer::ReadBook(FileText(book));
    std::vector<std::string> secrets = {Utf8(kOnePassword), kMeetingPassword, kSessionPassword};
    for (const FakeAccountServer::Account& a : account)
        for (const std::vector<uint8_t>* bytes : {&a.token, &a.wrappedAccountKey})
            if (!bytes->empty())
                for (const bool upper : {false, true})
                    secrets.push_back(Hex(*bytes, upper));
    for (const std::string& secret : secrets)
        EXPECT_EQ(seen.find(secret), std::string::npos) << "a secret in a log or output: " << secret;
}

TEST(MeetingListEndToEndTest, OSchedulesAMeetingInItsListKeepsItOverARestartStartsAndDeletesIt)
{
    rdtest::RunInOwnNetworkNamespace(TheMeetingIsScheduledKeptStartedAndDeleted);
}

// Each new meeting O opens in its list asks for the account's telephone dial-in data until the
// dial-in text is there. The master silent, the first one's two requests time out; answering
// again, the next one's requests are answered and build the text, so that a third asks nothing.
void TheDialInTextComesBackAfterTheMastersSilence(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer screen{"1024x768x24"};
    if (!screen.Available())
        GTEST_SKIP() << screen.Problem();
    const std::string display = screen.Name();
    rdtest::ScratchFolder scratch;
    fs::permissions(scratch.Path(), fs::perms::all, fs::perm_options::add);
    const fs::path book = scratch.Path() / "accounts.json";
    const fs::path requests = scratch.Path() / "requests";
    std::ofstream(book) << FakeAccountServer::WriteBook(
        {MakeAccount(kOneId, kOneName, kOnePassword, 1, L"Friends", 11, kTwoId, L"Two"),
         MakeAccount(kTwoId, kTwoName, kTwoPassword, 2, L"Team", 21, kOneId, L"One")});
    // The master's telephone list: one country.
    const fs::path table = scratch.Path() / "dial-in-table";
    {
        rdhelper::BCommand holder(1);
        holder.AddParamVector(1, std::vector<rdhelper::CountryPhoneData>{{44, {L"UK", L"44", L"+44 20 7946 0000", L"local rate"}, 0}},
                              rdhelper::SerializeCountryPhoneData);
        const rdhelper::ByteArrayTuple bytes = holder.GetParam(1);
        std::ofstream(table, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data.get()), bytes.length);
    }
    rdtest::RoutedPeers peers({"--meeting-admission", "1"},
                              {"--accounts", book.string(), "--request-log", requests.string(), "--dial-in-number",
                               "m12-345-678", "--dial-in-table", table.string(), "--dial-in-silent"});
    const rdtest::SessionPasswordFile password{Utf8(kOnePassword), SessionProgram::User()};
    std::vector<std::string> arguments =
        SignInArguments(peers, "5940", kOneName, {"-AccountPasswordFile", password.Path().string()});
    // The service's telephone conference: a meeting's invitation dials in with the master's data.
    arguments.insert(arguments.end(), {"-Module", "Full", "-AudioConference_MainMode", "1", "-ConferenceSelection", "1"});
    const rdtest::RecordedMailLinks mail(scratch.Path());
    SessionProgram o(arguments, nullptr, display, true, false, {"TZ=UTC", mail.Path()});
    const auto logs = [&] { return o.Program().Output() + o.Log() + FileText(requests); };
    ASSERT_TRUE(rdtest::RoutedOnline(o) && Says(o.Program(), std::string("rondelmark: account: logged in as ") + kOneName) &&
                WindowShown(display, Window::kTitle))
        << logs();
    ASSERT_NO_FATAL_FAILURE(OpenMeetingList(display));

    // The dial-in requests the master has had, by what became of them.
    const auto dialIns = [&](const std::string& outcome) {
        const std::string log = FileText(requests);
        const std::string line = "outcome=dial-in " + outcome;
        std::size_t count = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count;
    };
    // Ctrl+N in the list, and the scheduling window closed again with Escape.
    const std::string scheduleTitle = Localized("IDS_MEETINGLIST_SCHEDULE_TITLE");
    const auto newMeeting = [&] {
        Focus(display, Localized("IDS_MEETINGLIST_TITLE"));
        Run(display, {{"key", "ctrl+n"}});
        ASSERT_TRUE(WindowShown(display, scheduleTitle)) << logs();
        Focus(display, scheduleTitle);
        Run(display, {{"sleep", "0.3", "key", "Escape"}});
        ASSERT_TRUE(WindowGone(display, scheduleTitle)) << logs();
    };

    const std::size_t from = o.Program().LogLines().size();
    ASSERT_NO_FATAL_FAILURE(newMeeting());
    EXPECT_TRUE(rdtest::Eventually([&] { return dialIns("silent") == 2; }, ProgramProcess::kWaitLimit)) << logs();
    for (const char* line : {"ConfCallDataHelper: Session number not received from master Server. Timeout/Canceled",
                             "ConfCallDataHelper: Telephone list not received from master Server. Timeout/Canceled"})
        EXPECT_TRUE(o.Program().WaitForLog(line, from)) << logs();

    ASSERT_TRUE(peers.master.Signal(SIGRTMIN + 6));
    ASSERT_NO_FATAL_FAILURE(newMeeting());
    EXPECT_TRUE(rdtest::Eventually([&] { return dialIns("answered") == 2; }, ProgramProcess::kWaitLimit)) << logs();
    ASSERT_NO_FATAL_FAILURE(newMeeting());
    // A time-out would have come by now had anything been asked.
    usleep(11 * 1000 * 1000);
    EXPECT_EQ(dialIns("answered") + dialIns("silent"), 4u) << logs();
    EXPECT_EQ(rdtest::CountContaining(o.Program().LogLines(), "not received from master Server. Timeout/Canceled"), 2)
        << logs();

    // O schedules a meeting, hosts it from its list and invites from the participants' list. Its
    // audio conference has no dial-in text of its own: the mail dials in with the master's number
    // for the meeting's number.
    const boost::gregorian::date tomorrow = boost::gregorian::day_clock::universal_day() + boost::gregorian::days(1);
    ASSERT_NO_FATAL_FAILURE(
        ScheduleMeeting(display, kTopic, kMeetingPassword, boost::gregorian::to_iso_extended_string(tomorrow) + " 10:00"))
        << logs();
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            const auto account = HeldAccount(peers, book, kOneId);
            return account && account->meetings.size() == 1;
        },
        ProgramProcess::kWaitLimit))
        << logs();
    StartFromFirstRow(display);
    ASSERT_TRUE(o.Program().WaitForLog("CLoginClient: in the meeting m310-000-000")) << logs();
    const std::string panelTitle = Localized("IDS_CLIENT_CONTROL_NAME");
    ASSERT_TRUE(WindowShown(display, panelTitle)) << logs();
    std::optional<rdtest::Box> panel;
    // Once the participants' list shows below the panel's header.
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return (panel = rdtest::WindowNamed(display, panelTitle)).has_value() && panel->height > 200; },
        ProgramProcess::kWaitLimit))
        << logs();
    // The invite button, right of the lock button at the participants' list's header. A panel
    // still settling on a busy machine may take the first click for nothing: the person clicks
    // again while no invitation window came.
    const std::string caption = Localized("IDS_MAILTO_CAPTION_PARTICIPANT");
    const auto invitationShown = [&] {
        return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^" + caption + "$"}, display) == 0;
    };
    for (int attempt = 0; attempt < 3 && !invitationShown(); ++attempt) {
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", "--sync", std::to_string(panel->x + panel->width - 23),
                                        std::to_string(panel->y + 140), "click", "1"},
                                       display),
                  0);
        rdtest::Eventually(invitationShown, std::chrono::seconds(10));
    }
    ASSERT_TRUE(WindowShown(display, caption)) << logs();
    const std::string captionTitle = "^" + caption + "$";
    Run(display, {{"search", "--sync", "--onlyvisible", "--name", captionTitle, "windowfocus", "--sync", "%1"},
                  {"search", "--onlyvisible", "--name", captionTitle, "mousemove", "--window", "%1", "--sync", "120",
                   "22", "click", "1"},
                  {"sleep", "0.3", "type", "--delay", "40", "p@example.org"},
                  {"sleep", "0.3", "key", "Return"}});
    const std::vector<std::string> links = mail.WaitForLinks();
    ASSERT_EQ(links.size(), 1u) << logs();
    const auto parts = rdtest::RecordedMailLinks::Read(links[0]);
    ASSERT_TRUE(parts) << links[0];
    for (const std::string& part : {std::string("+44 20 7946 0000"), std::string("(local rate)"),
                                    Localized("IDS_ENTER_SESSION_NO_TEXT") + " 310000000"})
        EXPECT_NE(parts->body.find(part), std::string::npos) << part << " in " << parts->body;

    o.StopAndExpectCleanExits();
    EXPECT_EQ(peers.master.Stop(), 0);
    EXPECT_EQ(peers.router.Stop(), 0);
}

TEST(MeetingListEndToEndTest, ADialInTextTimedOutWhileTheMasterIsSilentComesBackWithItsNextAnswers)
{
    rdtest::RunInOwnNetworkNamespace(TheDialInTextComesBackAfterTheMastersSilence);
}

} // namespace
} // namespace meetinglistendtoendtest

#endif
