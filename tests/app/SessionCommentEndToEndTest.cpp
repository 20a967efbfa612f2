// The session comment of a remote-control session, as the supporter at B uses it: A, the
// quick-support edition, on the X display P, and B, the full edition signed in to account one
// (whose sessions are logged to the management console) with its windows on S, both online
// through the fake master and router on loopback. Once B controls A, the toolbar above B's view
// offers the comment item (once the account's properties have been read: their window opened and
// closed); its popover shows the management console's comment page for the
// session's connection GUID, which an HTTPS fake under the console's own host serves (the browser
// engine's host rules send that host to loopback, and the test authority is trusted through the
// program's setting). The page closes the popover by going to "about:close", and SIGTERM then ends
// both programs with 0.
#include "app/AccountWindowsAtDisplay.h"
#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "gui/buddy/AccountOptions.h"
#include "support/FakeHttpServer.h"
#include "support/ScratchFolder.h"
#include "support/TestTlsAuthority.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace sessioncommentendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::FakeHttpServer;
using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;
using rdtest::ProgramProcess;
using rdtest::RemoteControlRun;
using rdtest::WindowAt;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kPassword = "comment e2e 3";
constexpr int kWidthP = 800, kHeightP = 600;

// The console's comment page: it says it is shown, and a moment later leaves for the close address.
HttpAnswer ServeConsole(const HttpRequestRecord& request)
{
    HttpAnswer answer;
    answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    if (request.target.rfind("/sessioncomment?", 0) != 0)
        return answer;
    answer.body = "<!doctype html><html><head><title>comment</title></head><body style='background:#2a7'>"
                  "<p>Comment</p><script>fetch('/shown').then(() => setTimeout(() => location.href = 'about:close',"
                  " 10000));</script></body></html>";
    return answer;
}

void ShowsTheCommentPageAndClosesOnTheCloseAddress(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"};
    rdtest::XvfbServer s{"1024x768x24"};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());
    FakeHttpServer console(ServeConsole, rdtest::TestTlsAuthority::Shared().Server());
    // As root the engine's sandbox refuses to start; the engine deletes some of its own objects
    // through a base of another size, which is its own and not ours.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> environment = {
        "QTWEBENGINE_DISABLE_SANDBOX=1",
        "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \"--host-resolver-rules=MAP *.rondelmark.invalid 127.0.0.1:" +
            std::to_string(console.Port()) + "\"",
        "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":new_delete_type_mismatch=0"};
    // Account one logs its sessions to the console.
    using namespace rdtest::accountwindows;
    rdtest::FakeAccountServer::Account one = MakeAccount(kOneId, kOneName, kOnePassword, 1, L"Friends", 11, kTwoId, L"Two");
    one.options = rdbuddytypes::AccountOptions::kLogSessionToConsole;
    const rdtest::ScratchFolder scratch;
    const fs::path book = scratch.Path() / "accounts.json";
    std::ofstream(book) << rdtest::FakeAccountServer::WriteBook(
        {one, MakeAccount(kTwoId, kTwoName, kTwoPassword, 2, L"Team", 21, kOneId, L"One")});
    const rdtest::SessionPasswordFile password(Utf8(kOnePassword), rdtest::SessionProgram::User());
    std::vector<std::string> argumentsOfB = SignedInArguments(kOneName, password.Path());
    argumentsOfB.insert(argumentsOfB.end(), {"-WebCaPath", rdtest::TestTlsAuthority::Shared().AuthorityFile().string()});
    RemoteControlRun run(p, s, kPassword, {}, false, argumentsOfB, environment, {"--accounts", book.string()});
    ASSERT_TRUE(Says(run.B(), std::string("rondelmark: account: logged in as ") + kOneName)) << run.Logs();
    // The account's switches reach the program's account properties when their window opens: the
    // person opens it from the main window's menu (its sixth entry that works) and closes it.
    const std::string main = std::string("^") + rdgui::QtMainWindowView::kTitle + "$";
    ASSERT_TRUE(WindowShown(s.Name(), rdgui::QtMainWindowView::kTitle)) << run.Logs();
    Run(s.Name(), {{"search", "--sync", "--onlyvisible", "--name", main, "windowfocus", "--sync", "%1"},
                   {"search", "--onlyvisible", "--name", main, "mousemove", "--window", "%1", "--sync", "40", "20",
                    "click", "3", "mousemove", "790", "590"}});
    for (const char* key : {"Down", "Down", "Right", "Down", "Down", "Down", "Down", "Down", "Return"})
        Run(s.Name(), {{"sleep", "0.3", "key", key}});
    constexpr const char* kProperties = "Account Properties";
    ASSERT_TRUE(WindowShown(s.Name(), kProperties)) << run.Logs();
    Focus(s.Name(), kProperties);
    Run(s.Name(), {{"sleep", "0.3", "key", "Escape"}});
    ASSERT_TRUE(WindowGone(s.Name(), kProperties)) << run.Logs();
    ASSERT_NO_FATAL_FAILURE(run.Connect());
    ASSERT_NO_FATAL_FAILURE(run.ExpectSessionUp());
    std::optional<Box> window;
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return (window = WindowAt(s.Name(), {4, 4})) && window->width == kWidthP; }, ProgramProcess::kWaitLimit))
        << run.Logs();
    // The toolbar follows the partner's display, which B knows once it has decoded a frame; its
    // last button, the comment item, is read once two screenshots in a row show it alike.
    ASSERT_TRUE(run.B().WaitForLog("Decoded frame 1: ")) << run.Logs();
    const int toolbarEnd = window->y + window->height - kHeightP;
    std::optional<Box> comment, before;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "toolbar.ppm");
            rdtest::KeepPicture(pictures.Path() / "toolbar.ppm");
            if (!shot)
                return false;
            const uint32_t background = shot->Rgb(window->x + window->width - 2, toolbarEnd - 2);
            int top = toolbarEnd - 2;
            while (top > window->y && shot->Rgb(window->x + window->width - 2, top - 1) == background)
                --top;
            const std::vector<Box> buttons =
                rdtest::ButtonsOfBand(*shot, window->x, window->x + window->width, top, toolbarEnd, background);
            before = std::exchange(comment, buttons.empty() ? std::nullopt : std::optional<Box>(buttons.back()));
            return comment && before && comment->x == before->x && comment->width == before->width &&
                   comment->x > window->x + window->width / 2;
        },
        ProgramProcess::kWaitLimit))
        << "no comment item on the toolbar; see " << pictures.Path() << "\n" << run.Logs();

    // The popover hangs below the item and shows the console's page for the session's GUID.
    const Screen::Point item{comment->x + comment->width / 2, comment->y + 8};
    ASSERT_TRUE(Screen::Click(s.Name(), item));
    const Screen::Point inPopover{item.x, toolbarEnd + 100};
    const auto popoverShown = [&] {
        const std::optional<Box> at = WindowAt(s.Name(), inPopover);
        return at && (at->x != window->x || at->y != window->y || at->width != window->width);
    };
    // A click that a busy window took before its toolbar was laid out again opens nothing: it is
    // given again while no popover shows (a popover that is there is seen before the next click).
    auto lastClick = std::chrono::steady_clock::now();
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            if (popoverShown())
                return true;
            if (std::chrono::steady_clock::now() - lastClick > std::chrono::seconds(15)) {
                lastClick = std::chrono::steady_clock::now();
                Screen::Click(s.Name(), item);
            }
            return false;
        },
        ProgramProcess::kWaitLimit))
        << "no popover after a click at " << item.x << "," << item.y << "; see " << pictures.Path() << "\n"
        << run.Logs();
    // The page is the console's for the session's GUID, and it says it is shown.
    const auto requested = [&](const std::string& prefix) {
        for (const HttpRequestRecord& request : console.Requests())
            if (request.target.rfind(prefix, 0) == 0)
                return request.target;
        return std::string();
    };
    ASSERT_TRUE(rdtest::Eventually([&] { return !requested("/shown").empty(); }, ProgramProcess::kWaitLimit))
        << run.Logs();
    const std::string page = requested("/sessioncomment?");
    EXPECT_TRUE(std::regex_match(page, std::regex("/sessioncomment\\?guid=%7B[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}%7D"
                                                  "&lng=[a-z]+&version=[^&]+&platform=[0-9]+&viewtype=Windows")))
        << page;
    // The page's own colour fills the popover while it is shown; a busy machine paints it a moment
    // after the page said so.
    std::optional<rdtest::PpmPicture> shown;
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            shown = Screen::Screenshot(s.Name(), pictures.Path() / "popover.ppm");
            return shown && shown->Rgb(inPopover.x, inPopover.y) == 0x22aa77u;
        },
        std::chrono::seconds(8)))
        << (shown ? shown->Rgb(inPopover.x, inPopover.y) : 0u) << " in the popover; see " << pictures.Path();
    rdtest::KeepPicture(pictures.Path() / "popover.ppm");

    // The page goes to the close address: the popover closes, and B's window is there again.
    EXPECT_TRUE(rdtest::Eventually([&] { return !popoverShown(); }, ProgramProcess::kWaitLimit))
        << "the popover stays; see " << pictures.Path() << "\n" << run.Logs();
    // Loaded once: nothing went back to the page.
    std::size_t pages = 0;
    for (const HttpRequestRecord& request : console.Requests())
        pages += request.target.rfind("/sessioncomment?", 0) == 0 ? 1 : 0;
    EXPECT_EQ(pages, 1u);

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    run.StopA();
}

} // namespace

TEST(SessionCommentEndToEndTest, TheCommentItemShowsTheConsolePageForTheSessionAndClosesOnTheCloseAddress)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { ShowsTheCommentPageAndClosesOnTheCloseAddress(ns); });
}

} // namespace sessioncommentendtoendtest

#endif
