// A remote-support session between built programs through the fake master and the fake router: A
// (incoming, its windows and desktop process on the test's Xvfb) and B, whose interface is the
// test peer rs_peer, the controlling side: it asks for remote control with the remote-support flag,
// which A's login turns into a remote-support session that A's interface serves, logs in with A's
// fixed session password and then speaks only remote-support commands through the session's pseudo
// socket, on the streams of the meeting the router keeps for the session. The set-up exchange
// completes, A's module manager answers B's discovery with the
// send-file module of its edition, B subscribes it and A's module starts; B
// withholds the end of the teardown and A ends the session by its 3-second watchdog. A partner's
// confirmation question of kind 6, where A's access control asks, is put to the person at A, whose
// refusal reaches B. Files B sends arrive whole, A's notification showing their progress and then
// their end; cancelled from A's notification, they leave nothing
// behind. Forged and malformed commands each leave their line in A's log, and A's
// session stays as it was and answers the next well-formed command. Every program ends with 0.
#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/DisplayTool.h"
#include "support/FileSha256.h"
#include "support/PpmPicture.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH) && defined(RD_RS_PEER_PATH)

namespace remotesupportendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;

constexpr const char* kPassword = "remote support 28";

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// The title of A's question for the partner's wish to see the screen, up to the partner's name.
std::string ViewTitle()
{
    const std::string text = rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_REMOTE_CONTROL_PELLOQUIN_TITLE"));
    return "^" + text.substr(0, text.find("%1%"));
}

bool WindowShown(const std::string& display, const std::string& title)
{
    return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", title}, display) == 0;
}

bool Shows(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A with its windows on the Xvfb and the access arguments given, and B online; rs_peer runs as
// B's interface with the steps given.
class SupportRun {
public:
    SupportRun(const rdtest::XvfbServer& xvfb, const std::vector<std::string>& accessOfA)
        : m_display(xvfb.Name()),
          m_a(Joined(rdtest::RoutedOnlineArguments(m_peers.master.Port(), "5940"), accessOfA),
              [](const fs::path& home) {
                  rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
              },
              xvfb.Name(), true),
          m_b(m_peers.Machine("5941"))
    {
    }

    void Start()
    {
        ASSERT_TRUE(rdtest::RoutedOnline(m_a)) << m_a.Program().Output() << m_a.Log();
        ASSERT_TRUE(rdtest::RoutedOnline(m_b)) << m_b.Program().Output() << m_b.Log();
        ASSERT_TRUE(m_a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings"))
            << m_a.Log();
        ASSERT_TRUE(m_b.Program().WaitForLog("local processes connect on 127.0.0.1:")) << m_b.Log();
    }

    void StartPeer(uint32_t session, const std::vector<std::string>& steps)
    {
        std::vector<std::string> arguments = {
            "--port",     std::to_string(m_b.Program().IpcPort()), "--type",      "2",
            "--connect",  std::to_string(m_a.Program().ComputerId()), "--session", std::to_string(session),
            "--password", kPassword, "--client-id", std::to_string(m_b.Program().ComputerId()),
            "--record",   Record().string()};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        ProgramProcess::Options output;
        output.outputName = "rs-peer";
        m_peer = std::make_unique<ProgramProcess>(RD_RS_PEER_PATH, m_b.Home(), arguments, output);
    }

    fs::path Record() const { return m_b.Home() / "rs-peer.txt"; }
    fs::path BHome() const { return m_b.Home(); }
    fs::path ADownloads() { return m_a.Program().Home() / "Downloads"; }
    bool PeerShows(const std::string& text) { return rdtest::RecordShows(Record(), text); }
    std::vector<std::string> PeerLines(const std::string& text) const { return rdtest::RecordLines(Record(), text); }
    bool AShows(const std::string& text)
    {
        return rdtest::Eventually([&] { return Shows(OwnLines(m_a.Program()), text); }, ProgramProcess::kWaitLimit);
    }
    std::string Texts() const
    {
        return rdtest::FileText(Record()) + (m_peer ? m_peer->Output() : "") + "\n---- A\n" + m_a.Log() +
               "\n---- B\n" + m_b.Log();
    }
    const std::string& Display() const { return m_display; }
    ProgramProcess& AProgram() { return m_a.Program(); }
    fs::path ShotFile(const std::string& name) const { return m_b.Home() / (name + ".ppm"); }

    // SIGTERM ends the peer, B and A, each with 0.
    void Stop()
    {
        if (m_peer) {
            EXPECT_EQ(m_peer->Stop(), 0) << m_peer->Output();
            EXPECT_EQ(m_peer->SanitizerReport(), "");
        }
        m_b.StopAndExpectCleanExits();
        m_a.StopAndExpectCleanExits();
    }

private:
    // The router keeps the meeting on whose streams the session's modules speak.
    rdtest::RoutedPeers m_peers{{"--meeting-router", "1"}};
    std::string m_display;
    SessionProgram m_a;
    SessionProgram m_b;
    std::unique_ptr<ProgramProcess> m_peer;
};

// Runs the part with A and B online on an Xvfb of the test's own; a machine without an X server
// skips it.
void WithPrograms(rdtest::NetworkNamespace& ns, const std::vector<std::string>& accessOfA,
                  const std::function<void(SupportRun&)>& part)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);
    SupportRun run(xvfb, accessOfA);
    ASSERT_NO_FATAL_FAILURE(run.Start());
    part(run);
    run.Stop();
}

void SetUpSubscribeAndWithheldTeardown(rdtest::NetworkNamespace& ns)
{
    WithPrograms(ns, {}, [](SupportRun& run) {
        run.StartPeer(717001, {"--version", "2", "--subscribe", "SendFile", "--withhold-teardown", "1"});
        ASSERT_TRUE(run.PeerShows("logged in")) << run.Texts();

        // The set-up: version 2 negotiated (parameter 3), the discovery answered with the send-file
        // module and its flags, and the set-up complete.
        ASSERT_TRUE(run.PeerShows("received type=2 ")) << run.Texts();
        EXPECT_NE(run.PeerLines("received type=2 ").at(0).find(" 3=02000000"), std::string::npos) << run.Texts();
        ASSERT_TRUE(run.PeerShows("received type=4 ")) << run.Texts();
        EXPECT_NE(run.PeerLines("received type=4 ").at(0).find(" 1=0400000010000000 2=080000000100000000000000"),
                  std::string::npos)
            << run.Texts();
        ASSERT_TRUE(run.PeerShows("received type=5 ")) << run.Texts();

        // The subscription: the module initialised (run state 2), then started on the confirmation.
        ASSERT_TRUE(run.PeerShows("received type=8 ")) << run.Texts();
        EXPECT_NE(run.PeerLines("received type=8 ").at(0).find(" 3=0400000002000000"), std::string::npos)
            << run.Texts();
        ASSERT_TRUE(run.PeerShows("received type=50 ")) << run.Texts();
        EXPECT_NE(run.PeerLines("received type=50 ").at(0).find(" 2=0400000008000000"), std::string::npos)
            << run.Texts();

        // A's send-file module runs; its notification shows only once files come, none do here.
        EXPECT_TRUE(run.AShows("Module started: RSModuleType_SendFile")) << run.Texts();

        // B asks for the teardown and, answered, withholds the end: A ends by its watchdog.
        ASSERT_TRUE(run.PeerShows("received type=13 ")) << run.Texts();
        EXPECT_TRUE(run.AShows("CRemoteSupportSession::TimerCallbackSessionEnd: returned from waiting for pending "
                               "commands, set state ended."))
            << run.Texts();
        EXPECT_TRUE(run.AShows("CRemoteSupportSession::setState: new: 32 old: 16")) << run.Texts();
        EXPECT_TRUE(run.PeerLines("sent type=15").empty()) << run.Texts();
    });
}

TEST(RemoteSupportEndToEndTest,
     SetUpCompletesTheSendFileModuleRunsAndAWithheldTeardownEndsByTheWatchdog)
{
    rdtest::RunInOwnNetworkNamespace(SetUpSubscribeAndWithheldTeardown);
}

void ConfirmationDeniedAtTheBox(rdtest::NetworkNamespace& ns)
{
    const std::vector<std::string> asking = {"-AccessControl\\AC_Server_AccessControlType", "3",
                                             "-AccessControl\\AC_Server_Custom_AllowPartnerViewDesktop", "1"};
    WithPrograms(ns, asking, [](SupportRun& run) {
        run.StartPeer(717002, {"--ask-confirmation", "6"});
        ASSERT_TRUE(run.PeerShows("sent type=61")) << run.Texts();
        // The person at A is asked, and refuses.
        const std::string title = ViewTitle();
        ASSERT_TRUE(rdtest::Eventually([&] { return WindowShown(run.Display(), title); }, ProgramProcess::kWaitLimit))
            << "no box \"" << title << "\"\n" << run.Texts();
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--sync", "--onlyvisible", "--name", title, "windowfocus",
                                        "--sync", "%1"},
                                       run.Display()),
                  0);
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Escape"}, run.Display()), 0);
        EXPECT_TRUE(rdtest::Eventually([&] { return !WindowShown(run.Display(), title); }, ProgramProcess::kWaitLimit))
            << run.Texts();
        // The refusal: the kind asked, not granted, parameter 3 = 1.
        ASSERT_TRUE(run.PeerShows("received type=62 ")) << run.Texts();
        EXPECT_NE(run.PeerLines("received type=62 ").at(0).find(" 1=06000000 2=00 3=01000000"), std::string::npos)
            << run.Texts();
    });
}

TEST(RemoteSupportEndToEndTest, AConfirmationOfKindSixIsAskedAtAAndItsRefusalReachesThePartner)
{
    rdtest::RunInOwnNetworkNamespace(ConfirmationDeniedAtTheBox);
}

// The shown windows on the display with the title, by ID (listed through a file of the test's).
std::set<std::string> Windows(const std::string& display, const std::string& title, const fs::path& listing)
{
    std::set<std::string> ids;
    rdtest::RunOnDisplay({"sh", "-c", "xdotool search --onlyvisible --name \"$1\" > \"$2\"", "sh", title,
                          listing.string()},
                         display);
    std::ifstream lines(listing);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty())
            ids.insert(id);
    return ids;
}

// Waits for a window of the title that was not among `before` and presses a button left of the
// focused last one, `stepsBack` steps back (two: the Other button, the first of a row of three),
// with the keyboard. Gives the box's ID, or "" when none came.
std::string PressButtonOfNewBox(const std::string& display, const std::string& title,
                                const std::set<std::string>& before, const fs::path& listing, int stepsBack,
                                std::chrono::seconds limit = ProgramProcess::kWaitLimit)
{
    std::string box;
    if (!rdtest::Eventually(
            [&] {
                for (const std::string& id : Windows(display, title, listing))
                    if (!before.count(id))
                        box = id;
                return !box.empty();
            },
            limit))
        return "";
    std::vector<std::string> command = {"xdotool", "windowfocus", "--sync", box, "key"};
    command.insert(command.end(), std::size_t(stepsBack), "shift+Tab");
    command.push_back("space");
    if (rdtest::RunOnDisplay(command, display) != 0)
        return "";
    return box;
}

std::string PressOtherButtonOfNewBox(const std::string& display, const std::string& title,
                                     const std::set<std::string>& before, const fs::path& listing)
{
    return PressButtonOfNewBox(display, title, before, listing, 2);
}

// Written a piece at a time: the largest file is 1 GiB.
void WriteBytes(const fs::path& path, std::size_t size, uint32_t seed)
{
    std::ofstream out(path, std::ios::binary);
    std::string piece(std::min<std::size_t>(size, 1 << 20), '\0');
    uint32_t value = seed * 2654435761u + 1;
    for (std::size_t left = size; left > 0;) {
        const std::size_t count = std::min(left, piece.size());
        for (std::size_t at = 0; at < count; ++at) {
            value = value * 1103515245u + 12345u;
            piece[at] = char(value >> 24);
        }
        out.write(piece.data(), std::streamsize(count));
        left -= count;
    }
}

// The place of the cancel button in A's notification window, as NotificationWindow lays out its
// fixed-size buttons: a column at the right, the close button at the top, the cancel one below.
constexpr int kNotificationWidth = 320;
constexpr int kNotificationMargin = 8;
constexpr int kNotificationButton = 24;
constexpr int kNotificationSpacing = 6;
constexpr int kCancelX = kNotificationWidth - kNotificationMargin - kNotificationButton / 2;
constexpr int kCancelY = kNotificationMargin + kNotificationButton + kNotificationSpacing + kNotificationButton / 2;

// A's send-file notification as a person sees it: whether its cancel button is drawn, and the
// pixels of its title and text, left of the buttons' column.
struct NotificationSeen {
    bool cancelShown = false;
    std::string texts;
    std::size_t textColours = 0;
};

std::string NotificationTitle() { return rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_BUDDY_SEND_FILE")); }

// What was seen last, for a failure's message.
std::string g_notificationSeen = "nothing looked at";

std::optional<NotificationSeen> SeeNotification(const std::string& display, const fs::path& file)
{
    // The window is found as the person's tools find it; the screen's picture shows what of it is
    // on the screen (the test's screen is small: the window reaches past its left edge).
    const fs::path geometry = fs::path(file).replace_extension(".geometry");
    std::error_code ec;
    fs::remove(geometry, ec);
    const int found = rdtest::RunOnDisplay(
        {"sh", "-c",
         "w=$(xdotool search --onlyvisible --name \"$1\" | tail -n 1) && [ -n \"$w\" ] && "
         "eval \"$(xdotool getwindowgeometry --shell \"$w\")\" && echo \"$X $Y $WIDTH $HEIGHT\" > \"$2\"",
         "sh", "^" + NotificationTitle() + "$", geometry.string()},
        display);
    int left = 0, top = 0, width = 0, height = 0;
    if (found == 0)
        std::ifstream(geometry) >> left >> top >> width >> height;
    if (width != kNotificationWidth || height <= 2 * kNotificationMargin) {
        g_notificationSeen = "no window \"" + NotificationTitle() + "\" of " + std::to_string(kNotificationWidth) +
                             " pixels' width";
        return std::nullopt;
    }
    const std::optional<rdtest::PpmPicture> shot = rdtest::ScreenPictureAtDisplay::Screenshot(display, file);
    if (!shot) {
        g_notificationSeen = "no picture of the screen";
        return std::nullopt;
    }
    g_notificationSeen = "the window at " + std::to_string(left) + "," + std::to_string(top) + ", " +
                         std::to_string(width) + "x" + std::to_string(height);
    // The window's pixels in the box (window coordinates) that lie on the screen.
    const auto pixels = [&](int x0, int y0, int x1, int y1, std::set<uint32_t>& colours, std::string* bytes) {
        for (int y = std::max(y0, -top); y < std::min(y1, shot->height - top); ++y)
            for (int x = std::max(x0, -left); x < std::min(x1, shot->width - left); ++x) {
                colours.insert(shot->Rgb(left + x, top + y));
                if (bytes)
                    bytes->append(reinterpret_cast<const char*>(shot->At(left + x, top + y)), 3);
            }
    };
    NotificationSeen seen;
    std::set<uint32_t> cancel, text;
    const int cancelLeft = kNotificationWidth - kNotificationMargin - kNotificationButton;
    const int cancelTop = kNotificationMargin + kNotificationButton + kNotificationSpacing;
    pixels(cancelLeft, cancelTop, cancelLeft + kNotificationButton, cancelTop + kNotificationButton, cancel, nullptr);
    pixels(kNotificationMargin, kNotificationMargin, cancelLeft - kNotificationSpacing, height - kNotificationMargin,
           text, &seen.texts);
    // A hidden button leaves the window's plain background; a drawn one its icon or glyph.
    seen.cancelShown = cancel.size() > 1;
    seen.textColours = text.size();
    g_notificationSeen += seen.cancelShown ? " with the cancel button" : " without the cancel button";
    return seen;
}

// B offers three files and a folder, then the same name again: the first batch arrives whole
// without a question, the second is asked about (Allow), its name conflicts (Overwrite), and B
// hears the statistics with every ID and then that all files arrived. A's notification shows the
// large file's progress, and then the end.
void SendFileBatchesArriveWhole(rdtest::NetworkNamespace& ns)
{
    WithPrograms(ns, {}, [](SupportRun& run) {
        const fs::path offer = run.BHome() / "offer";
        fs::create_directories(offer / "dir");
        fs::create_directories(offer / "again");
        WriteBytes(offer / "one.txt", 1000, 1);
        WriteBytes(offer / "two.bin", 3 << 20, 2);
        WriteBytes(offer / "big.bin", std::size_t(1) << 30, 3);
        WriteBytes(offer / "again" / "one.txt", 2000, 4);
        const std::string first = (offer / "one.txt").string() + "," + (offer / "two.bin").string() + "," +
                                  (offer / "big.bin").string() + "," + (offer / "dir").string();
        const fs::path listing = run.BHome() / "windows.txt";
        const std::set<std::string> before = Windows(run.Display(), "^Rondelmark$", listing);
        run.StartPeer(717004, {"--subscribe", "SendFile", "--offer", first + ";" + (offer / "again" / "one.txt").string(),
                               "--no-teardown", "1"});
        ASSERT_TRUE(run.PeerShows("offered batch=1 ")) << run.Texts();
        EXPECT_TRUE(run.PeerShows("offer refused path=" + (offer / "dir").string())) << run.Texts();
        ASSERT_TRUE(run.PeerShows("offered batch=2 ")) << run.Texts();
        // The second offer is asked about; it is answered once the first batch's file of the same
        // name is there, so that its name conflicts.
        ASSERT_TRUE(rdtest::Eventually(
            [&] {
                std::error_code ec;
                return fs::file_size(run.ADownloads() / "one.txt", ec) == 1000;
            },
            ProgramProcess::kWaitLimit))
            << run.Texts();
        const std::string question = PressOtherButtonOfNewBox(run.Display(), "^Rondelmark$", before, listing);
        ASSERT_NE(question, "") << "no offer question\n" << run.Texts();
        // The conflict's box may be up before the answered one has gone: only that one is left out.
        std::set<std::string> withOffer = before;
        withOffer.insert(question);
        ASSERT_NE(PressOtherButtonOfNewBox(run.Display(), "^Rondelmark$", withOffer, listing), "")
            << "no conflict question\n" << run.Texts();
        // While the large file still arrives, A's notification offers the cancel button and its
        // text moves on: two different pictures of it are enough. Looked at a few times a second,
        // which keeps the screenshots from slowing the transfer.
        const fs::path picture = run.ShotFile("notification");
        std::set<std::string> progress;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (progress.size() < 2 && run.PeerLines("all files received").empty() &&
               std::chrono::steady_clock::now() < until) {
            if (const auto seen = SeeNotification(run.Display(), picture); seen && seen->cancelShown)
                progress.insert(seen->texts);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_GE(progress.size(), 2u) << "A's notification did not show the transfer going on (last seen: "
                                       << g_notificationSeen << "); see " << picture << "\n" << run.Texts();
        // The 1 GiB file takes its time on a loaded machine.
        ASSERT_TRUE(rdtest::Eventually([&] { return !run.PeerLines("all files received").empty(); },
                                       std::chrono::minutes(10)))
            << run.Texts();
        // The end: the notification stays, without the cancel button, and says something else.
        std::optional<NotificationSeen> end;
        EXPECT_TRUE(rdtest::Eventually(
            [&] {
                end = SeeNotification(run.Display(), picture);
                return end && !end->cancelShown && !progress.count(end->texts);
            },
            ProgramProcess::kWaitLimit))
            << "A's notification did not show the end (last seen: " << g_notificationSeen << "); see "
            << picture << "\n" << run.Texts();
        // Its sentence is drawn: letters bring their shades beside the background.
        EXPECT_GE(end ? end->textColours : 0u, 8u) << "see " << picture;
        const auto statistics = run.PeerLines("statistics ");
        ASSERT_FALSE(statistics.empty());
        EXPECT_EQ(statistics.back().find("skipped= aborted="), statistics.back().size() - 17) << statistics.back();
        const auto received = run.PeerLines("received type=");
        ASSERT_GE(received.size(), 2u);
        EXPECT_NE(received.back().find("type=60 "), std::string::npos) << run.Texts();
        EXPECT_NE(received[received.size() - 2].find("type=59 "), std::string::npos) << run.Texts();

        EXPECT_EQ(rdtest::Sha256Of(run.ADownloads() / "two.bin"), rdtest::Sha256Of(offer / "two.bin"));
        EXPECT_EQ(rdtest::Sha256Of(run.ADownloads() / "big.bin"), rdtest::Sha256Of(offer / "big.bin"));
        EXPECT_EQ(rdtest::Sha256Of(run.ADownloads() / "one.txt"), rdtest::Sha256Of(offer / "again" / "one.txt"));
        EXPECT_FALSE(fs::exists(run.ADownloads() / "dir"));
    });
}

TEST(RemoteSupportEndToEndTest, SendFileBatchesArriveWholeWithTheirQuestionsAndStatistics)
{
    rdtest::RunInOwnNetworkNamespace(SendFileBatchesArriveWhole);
}

// The entries of the folder with their sizes ("name size"); none when it does not exist.
std::set<std::string> Entries(const fs::path& folder)
{
    std::set<std::string> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        const auto size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
        entries.insert(it->path().filename().string() + " " + std::to_string(size));
    }
    return entries;
}

// B offers the 1 GiB file; while it arrives, the person at A presses the cancel button of the
// notification and confirms the abort: B hears the statistics and the teardown, never that every
// file arrived, and A's download folder is as it was.
void SendFileCancelledFromTheNotification(rdtest::NetworkNamespace& ns)
{
    WithPrograms(ns, {}, [](SupportRun& run) {
        const fs::path offer = run.BHome() / "offer";
        fs::create_directories(offer);
        WriteBytes(offer / "big.bin", std::size_t(1) << 30, 3);
        const fs::path listing = run.BHome() / "windows.txt";
        const std::set<std::string> boxes = Windows(run.Display(), "^Rondelmark$", listing);
        const std::set<std::string> before = Entries(run.ADownloads());
        run.StartPeer(717005, {"--subscribe", "SendFile", "--offer", (offer / "big.bin").string(), "--no-teardown", "1"});
        ASSERT_TRUE(run.PeerShows("offered batch=1 ")) << run.Texts();
        // The file is under way: something of it is in A's folder.
        ASSERT_TRUE(rdtest::Eventually(
            [&] {
                for (const std::string& entry : Entries(run.ADownloads()))
                    if (!before.count(entry) && entry.substr(entry.rfind(' ')) != " 0")
                        return true;
                return false;
            },
            ProgramProcess::kWaitLimit))
            << run.Texts();

        const std::string title =
            "^" + rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_BUDDY_SEND_FILE")) + "$";
        // The button shows once the notification reports the running transfer: until the abort
        // question comes, the click is tried again, on the notification shown then.
        std::string question;
        ASSERT_TRUE(rdtest::Eventually(
            [&] {
                const auto shown = Windows(run.Display(), title, listing);
                if (shown.empty())
                    return false;
                if (rdtest::RunOnDisplay({"xdotool", "mousemove", "--sync", "--window", *shown.rbegin(),
                                          std::to_string(kCancelX), std::to_string(kCancelY), "click", "1"},
                                         run.Display()) != 0)
                    return false;
                question = PressButtonOfNewBox(run.Display(), "^Rondelmark$", boxes, listing, 1,
                                               std::chrono::seconds(10));
                return !question.empty();
            },
            ProgramProcess::kWaitLimit))
            << "no abort question\n" << run.Texts();

        // The teardown, and the statistics that name the offered file aborted.
        ASSERT_TRUE(run.PeerShows("received type=12 ")) << run.Texts();
        const std::string offered = run.PeerLines("offered batch=1 ").at(0);
        const std::string id = offered.substr(offered.find("ids=") + 4);
        ASSERT_TRUE(run.PeerShows("statistics succeeded= skipped= aborted=" + id)) << run.Texts();
        EXPECT_FALSE(run.PeerLines("received type=59 ").empty()) << run.Texts();
        EXPECT_TRUE(run.PeerLines("received type=60 ").empty()) << run.Texts();
        EXPECT_TRUE(run.PeerLines("all files received").empty()) << run.Texts();
        EXPECT_TRUE(rdtest::Eventually([&] { return Entries(run.ADownloads()) == before; }, ProgramProcess::kWaitLimit))
            << "left in the download folder: " << Entries(run.ADownloads()).size() << " entries\n" << run.Texts();
    });
}

TEST(RemoteSupportEndToEndTest, SendFileCancelledFromTheNotificationSendsTheStatisticsAndATeardownAndLeavesNoFile)
{
    rdtest::RunInOwnNetworkNamespace(SendFileCancelledFromTheNotification);
}

// Each forged command, the line it leaves in A's log.
struct Forged {
    const char* script;
    const char* line;
};

const Forged kForged[] = {
    // A list whose element length runs past the parameter.
    {"send 7 1=hex:10000000ff 2=hex:08000000", "Command: 7 for module 0 was not handled!"},
    // Two types, one flags element: no answer, the command is not handled.
    {"send 7 1=u32s:16,4 2=u64s:1", "Command: 7 for module "},
    {"send 7 1=u32s:99 2=u64s:1", "RSModuleManager_Server::Received_SubscribeModules: Module not found: 99"},
    // Answers to nothing asked for.
    {"send 13 1=u32:1", "answer 13 matches no pending request"},
    {"send 62 1=u32:6", "answer 62 matches no pending request"},
    // A stream that is not one of the session's: B's chat stream (selector 6), which A takes. What
    // stream a command came on is the receiving network side's word, never the sender's.
    {"send 20 1=u32:1 245=u32:6", "CRemoteSupportSession::ProcessRSCommand: command 20 on stream "},
    // Set-up commands once the session runs.
    {"send 1 1=u32:2 2=u64:0", "set-up command 1 in session state 4, dropped"},
    {"send 6", "set-up command 6 in session state 4, dropped"},
};

void ForgedCommandsLeaveTheSessionAnswering(rdtest::NetworkNamespace& ns)
{
    WithPrograms(ns, {}, [](SupportRun& run) {
        const fs::path script = run.ShotFile("script").replace_extension(".txt");
        {
            std::ofstream out(script);
            for (const Forged& forged : kForged)
                out << forged.script << "\n";
            // The next well-formed command: the features request, answered with its value.
            out << "send 20 1=u32:7\nwait 21\n";
        }
        run.StartPeer(717003, {"--script", script.string()});
        ASSERT_TRUE(run.PeerShows("received type=5 ")) << run.Texts();
        ASSERT_TRUE(run.PeerShows("received type=21 ")) << run.Texts();
        EXPECT_NE(run.PeerLines("received type=21 ").back().find(" 1=07000000"), std::string::npos) << run.Texts();
        for (const Forged& forged : kForged)
            EXPECT_TRUE(run.AShows(forged.line)) << forged.script << "\n" << run.Texts();
        // The session stayed running through them all: the only teardown is B's, which ends it by
        // the exchange, not by a watchdog.
        ASSERT_TRUE(run.PeerShows("received type=13 ")) << run.Texts();
        EXPECT_TRUE(run.PeerShows("sent type=15")) << run.Texts();
        EXPECT_TRUE(run.AShows("CRemoteSupportSession::setState: new: 32 old: 16")) << run.Texts();
        std::size_t teardowns = 0;
        for (const std::string& line : OwnLines(run.AProgram()))
            teardowns += line.find("CRemoteSupportSession::setState: new: 8 old: 4") != std::string::npos;
        EXPECT_EQ(teardowns, 1u) << run.Texts();
        EXPECT_FALSE(Shows(OwnLines(run.AProgram()), "CRemoteSupportSession::TimerCallbackSessionEnd: returned"))
            << run.Texts();
    });
}

TEST(RemoteSupportEndToEndTest, ForgedAndMalformedCommandsAreLoggedAndTheSessionAnswersTheNextOne)
{
    rdtest::RunInOwnNetworkNamespace(ForgedCommandsLeaveTheSessionAnswering);
}

} // namespace
} // namespace remotesupportendtoendtest

#endif
