// A menu entry of the toolbar above B's remote-control view, picked with the pointer and keys on
// B's display, reaches A as its command: the speed quality mode picked in the view menu becomes
// the mode A's desktop process codes P's screen at, and the menu's mark follows the session to it.
#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "support/ScreenSessionRun.h"
#include "support/DisplayTool.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace toolbarmenuendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;
using Window = rdtest::MainWindowAtDisplay;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kPassword = "menu e2e 3";
constexpr uint32_t kIdB = 300000787;
constexpr uint32_t kIcB = 55667797;
// B's display: room for its main window and for a window that shows all of P's screen unscaled.
constexpr const char* kScreenS = "1024x768x24";


// The last line a process wrote to the log it shares.
template <class Process>
void ExpectLastLine(const Process& process, const std::string& text)
{
    const std::vector<std::string> own = OwnLines(process);
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own.back().find(text), std::string::npos) << own.back();
}

// The two programs and their peers, from both online to the session started by B's window.
class RemoteControlRun {
public:
    RemoteControlRun(const rdtest::XvfbServer& p, const rdtest::XvfbServer& s)
        : m_peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)}),
          m_a(Joined(rdtest::RoutedOnlineArguments(m_peers.master.Port(), "5940"), {"-Module", "OV"}),
              [](const fs::path& home) {
                  rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
              },
              p.Name()),
          m_b(Joined(rdtest::RoutedOnlineArguments(m_peers.master.Port(), "5941"),
                     {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB)}),
              nullptr, s.Name(), true),
          m_s(s.Name())
    {
    }

    // Both online, B's main window shown, and A's ID and password typed into it.
    void Connect()
    {
        ASSERT_TRUE(rdtest::RoutedOnline(m_a)) << A().Output() << m_a.Log();
        m_idA = A().ComputerId();
        ASSERT_TRUE(A().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << m_a.Log();
        ASSERT_TRUE(rdtest::Eventually(
            [&] { return B().Output().find("rondelmark: online") != std::string::npos; }, ProgramProcess::kWaitLimit))
            << B().Output() << m_b.Log();
        ASSERT_TRUE(Window::Shown(m_s)) << m_b.Log();
        ASSERT_NO_FATAL_FAILURE(Window::Type(m_s, std::to_string(m_idA), kPassword));
    }

    // A's desktop process logged B in and B holds the session, whatever P's screen shows.
    void ExpectSessionUp()
    {
        ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(A(), m_desktop));
        ASSERT_TRUE(B().WaitForLog("SessionManagerClient: session ")) << m_b.Log();
        m_session = rdtest::TextAfter(B().LogLines(), "SessionManagerClient: session ").value_or("");
        m_session = m_session.substr(0, m_session.find(' '));
    }

    // The session has ended on both sides, and with it A's desktop process.
    void ExpectEnded()
    {
        EXPECT_EQ(rdtest::TerminalLines(A(), PartnerOfA(), 3, 2),
                  std::vector<std::string>{"rondelmark: " + PartnerOfA() + " left"})
            << A().Output();
        EXPECT_TRUE(A().WaitForLog("SessionManagerServer: session ")) << m_a.Log();
        EXPECT_TRUE(B().WaitForLog("SessionManagerClient: session " + m_session + " ended")) << m_b.Log();
        ASSERT_TRUE(m_desktop);
        EXPECT_TRUE(m_desktop->WaitForExit()) << m_a.Log();
        ExpectLastLine(*m_desktop, "rondelmark-desktop: shutting down");
    }

    // SIGTERM to one program: it ends with 0, its log in order.
    void StopB()
    {
        EXPECT_EQ(B().Stop(), 0) << B().Output();
        EXPECT_EQ(B().SanitizerReport(), "");
        ExpectLastLine(B(), "rondelmark: shutting down");
    }
    void StopA()
    {
        EXPECT_EQ(A().Stop(), 0) << A().Output();
        EXPECT_EQ(A().SanitizerReport(), "");
        ExpectLastLine(A(), "rondelmark: shutting down");
    }

    // B's session, as its session manager names it.
    const std::string& Session() const { return m_session; }
    // How A's terminal names B.
    static std::string PartnerOfA() { return "partner " + std::to_string(kIdB); }
    ProgramProcess& A() { return m_a.Program(); }
    ProgramProcess& B() { return m_b.Program(); }
    std::string Logs() { return rdtest::BothLogs(A(), B()); }
private:
    static std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
    {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    }

    rdtest::RoutedPeers m_peers;
    SessionProgram m_a;
    SessionProgram m_b;
    std::string m_s;
    uint32_t m_idA = 0;
    std::string m_session;
    std::optional<rdtest::StartedDesktop> m_desktop;
};


// What a command run on the display wrote to its standard output; empty when it failed.
std::string OutputOnDisplay(const std::string& command, const std::string& display)
{
    std::string output;
    if (FILE* pipe = ::popen(("DISPLAY=" + display + " " + command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        if (::pclose(pipe) != 0)
            output.clear();
    }
    return output;
}

// With RD_KEEP_PICTURES naming a folder, the screenshot is copied there for a look.
void KeepPicture(const fs::path& file)
{
    if (const char* keep = std::getenv("RD_KEEP_PICTURES")) {
        std::error_code ec;
        fs::copy(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing, ec);
    }
}

// A rectangle of the screen.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// The top-level window at the point, as the window tool names it ("WIDTH HEIGHT at X Y").
std::optional<Box> WindowAt(const std::string& display, Screen::Point at)
{
    std::istringstream words(OutputOnDisplay(Screen::WindowTool().string() + " --display " + display + " --at " +
                                                 std::to_string(at.x) + " " + std::to_string(at.y) + " --size",
                                             display));
    Box box;
    std::string atWord;
    if (!(words >> box.width >> box.height >> atWord >> box.x >> box.y))
        return std::nullopt;
    return box;
}

// The framed buttons on the toolbar's band of the screenshot, left to right: on the first row that
// differs from the background, the buttons' top edges, each pair of neighbours apart by their
// rounded corners.
std::vector<Box> ButtonsOfBand(const rdtest::PpmPicture& shot, int left, int right, int top, int bottom,
                               uint32_t background)
{
    for (int y = top; y < bottom; ++y) {
        std::vector<Box> buttons;
        for (int x = left; x < right; ++x) {
            if (shot.Rgb(x, y) == background)
                continue;
            if (!buttons.empty() && buttons.back().x + buttons.back().width == x)
                ++buttons.back().width;
            else
                buttons.push_back(Box{x, y, 1, bottom - y});
        }
        if (!buttons.empty())
            return buttons;
    }
    return {};
}

// The rows of the area below the button whose pixels differ between the two screenshots.
std::vector<int> DifferingRows(const rdtest::PpmPicture& a, const rdtest::PpmPicture& b, const Box& below)
{
    std::vector<int> rows;
    for (int y = below.y; y < std::min({below.y + below.height, a.height, b.height}); ++y)
        for (int x = below.x; x < std::min({below.x + below.width, a.width, b.width}); ++x)
            if (a.Rgb(x, y) != b.Rgb(x, y)) {
                rows.push_back(y);
                break;
            }
    return rows;
}

void ASpeedQualityPickedInBsViewMenuReachesA(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    // P's screen is wide enough for all of the toolbar above B's view of it.
    constexpr int kWidthP = 800, kHeightP = 600;
    rdtest::XvfbServer p{std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    RemoteControlRun run(p, s);
    ASSERT_NO_FATAL_FAILURE(run.Connect());
    ASSERT_NO_FATAL_FAILURE(run.ExpectSessionUp());
    EXPECT_TRUE(run.A().WaitForLog("DesktopScreenSender: quality mode 0, quality 100")) << run.Logs();
    std::optional<Box> window;
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return (window = WindowAt(s.Name(), {4, 4})) && window->width == kWidthP; }, ProgramProcess::kWaitLimit))
        << (window ? std::to_string(window->width) : std::string("no window")) << "\n" << run.Logs();

    const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "toolbar.ppm");
    KeepPicture(pictures.Path() / "toolbar.ppm");
    ASSERT_TRUE(shot);
    // The toolbar's band lies between the tab bar and the view, in the background seen at its
    // right edge; with one monitor and no update its last buttons are the tools item's segments
    // "View", "Audio/Video" and "Extras".
    const int edge = window->x + window->width - 2;
    const int toolbarEnd = window->y + window->height - kHeightP;
    const uint32_t background = shot->Rgb(edge, toolbarEnd - 2);
    int toolbarTop = toolbarEnd - 2;
    while (toolbarTop > window->y && shot->Rgb(edge, toolbarTop - 1) == background)
        --toolbarTop;
    const std::vector<Box> buttons =
        ButtonsOfBand(*shot, window->x, window->x + window->width, toolbarTop, toolbarEnd, background);
    ASSERT_GE(buttons.size(), 3u) << "see " << pictures.Path();
    const Box view = buttons[buttons.size() - 3];
    const Screen::Point at{view.x + view.width / 2, view.y + view.height / 3};
    // The menu as it opens, marked at the session's mode: first with the automatic mode.
    const auto menuShot = [&](const char* name) {
        // Without the move's sync, which waits on a pointer that is already there.
        EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click",
                                        "1", "sleep", "0.3"},
                                       s.Name()),
                  0);
        const auto picture = Screen::Screenshot(s.Name(), pictures.Path() / name);
        KeepPicture(pictures.Path() / name);
        return picture;
    };
    const Box below{view.x, view.y + view.height, 300, 200};
    std::optional<rdtest::PpmPicture> automatic;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            automatic = menuShot("menu-auto.ppm");
            // Open when it covers the view below the button; else the click closed it.
            if (automatic && DifferingRows(*shot, *automatic, below).size() >= std::size_t(below.height) * 3 / 4)
                return true;
            rdtest::RunOnDisplay({"xdotool", "key", "Escape"}, s.Name());
            return false;
        },
        ProgramProcess::kWaitLimit))
        << "see " << pictures.Path();
    // The view menu's first entries are the automatic, quality and speed modes.
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Down", "Down", "Down", "Return"}, s.Name()), 0);

    EXPECT_TRUE(run.A().WaitForLog("DesktopScreenSender: quality mode 2,"))
        << "clicked at " << view.x + view.width / 2 << "," << view.y + view.height / 3 << "; see " << pictures.Path()
        << "\n" << run.Logs();
    // Opened again, the menu's mark has left the first entry for the third, further down.
    std::vector<int> moved;
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto speed = menuShot("menu-speed.ppm");
            rdtest::RunOnDisplay({"xdotool", "key", "Escape"}, s.Name());
            moved = speed ? DifferingRows(*automatic, *speed, below) : std::vector<int>{};
            // Two bands of rows: the mark gone from one entry and come to another.
            for (std::size_t i = 1; i < moved.size(); ++i)
                if (moved[i] - moved[i - 1] > 4)
                    return true;
            return false;
        },
        ProgramProcess::kWaitLimit))
        << moved.size() << " rows differ; see " << pictures.Path();

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    run.StopA();
}

TEST(ToolbarMenuEndToEndTest, ASpeedQualityPickedInBsViewMenuReachesAsDesktopProcess)
{
    rdtest::RunInOwnNetworkNamespace(ASpeedQualityPickedInBsViewMenuReachesA);
}

} // namespace
} // namespace toolbarmenuendtoendtest

#endif
