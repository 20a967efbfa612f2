// The file transfer window's folders and its end, as a person meets them: B, in a remote-control
// session with A, opens the window from the toolbar. F7 asks a name and makes a folder on the side
// last worked in, A's or B's own; Delete asks first and removes the selected folder. Closing the
// remote-control window closes the file transfer window with it and ends both once; SIGTERM with
// the window open after a copy ends every program in order and without a leak.
#include "app/FileTransferWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace filetransferwindowfoldersendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::ProgramProcess;
using rdtest::RemoteControlRun;
using Window = rdtest::FileTransferWindowAtDisplay;

constexpr const char* kPassword = "files e2e folders 7";
constexpr int kWidthP = 800, kHeightP = 600;
constexpr const char* kScreenS = "1280x1024x24";

constexpr const char* kSentFile = "zz-from-b.bin";
constexpr std::size_t kSentSize = 150000;

std::size_t LinesWith(const std::vector<std::string>& lines, const std::string& text)
{
    return std::size_t(std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Two displays, both programs online, B in a session with A and its remote-control window shown,
// the file transfer window opened from its toolbar and both tables in their homes.
class WindowRun {
public:
    explicit WindowRun(rdtest::NetworkNamespace& ns)
        : m_p(std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"), m_s(kScreenS),
          m_pictures(fs::temp_directory_path())
    {
        if (!ns.Ip("link set lo up"))
            m_problem = "no loopback";
        else if (!m_p.Available() || !m_s.Available())
            m_problem = "no X server for the test: " + m_p.Problem() + m_s.Problem();
    }
    const std::string& Problem() const { return m_problem; }

    void Open(const std::function<void(RemoteControlRun&)>& before = {})
    {
        m_run.emplace(m_p, m_s, kPassword);
        if (before)
            before(*m_run);
        m_window.emplace(m_s.Name(), m_pictures.Path());
        ASSERT_NO_FATAL_FAILURE(m_window->OpenInSession(*m_run, kWidthP, kHeightP));
        ASSERT_TRUE(m_run->A().WaitForLog("CFileTransferThreadServer started.")) << m_run->Logs();
        ASSERT_NO_FATAL_FAILURE(m_window->OpenHomes());
    }

    RemoteControlRun& Run() { return *m_run; }
    Window& FileWindow() { return *m_window; }
    const Box& View() const { return m_window->RemoteView(); }
    std::string See() { return "see " + m_pictures.Path().string() + "\n" + m_run->Logs(); }

private:
    rdtest::XvfbServer m_p;
    rdtest::XvfbServer m_s;
    rdtest::ScratchFolder m_pictures;
    std::string m_problem;
    std::optional<RemoteControlRun> m_run;
    std::optional<Window> m_window;
};

// F7 in one table, a name typed into the question, Return: the folder is made in that side's
// home and shown as a row; selected, Delete asks, and Return (the dialog's default, delete)
// removes it from the disk and the table.
void MakeAndDeleteFolder(WindowRun& run, bool left, const fs::path& home, const std::string& name)
{
    Window& window = run.FileWindow();
    const std::string side = left ? "B's own table: " : "A's table: ";
    ASSERT_TRUE(window.KeysTo(left, {"F7"}));
    ASSERT_TRUE(window.WaitForDialog(true)) << side << "no name asked; " << run.See();
    ASSERT_TRUE(window.AnswerDialog(name));
    ASSERT_TRUE(window.WaitForDialog(false)) << side << run.See();
    EXPECT_TRUE(rdtest::Eventually([&] { return fs::is_directory(home / name); }, ProgramProcess::kWaitLimit))
        << side << run.See();
    ASSERT_TRUE(rdtest::Eventually([&] { return window.ShowsRowNamed(left, name) == true; },
                                   ProgramProcess::kWaitLimit))
        << side << "no row of the new folder; " << run.See();

    // The type-ahead search left the folder's row selected.
    ASSERT_TRUE(rdtest::RunOnDisplay({"xdotool", "key", "Delete"}, window.Display()) == 0);
    ASSERT_TRUE(window.WaitForDialog(true)) << side << "nothing asked before the delete; " << run.See();
    EXPECT_TRUE(fs::is_directory(home / name)) << side << "deleted before the answer";
    ASSERT_TRUE(window.AnswerDialog(""));
    ASSERT_TRUE(window.WaitForDialog(false)) << side << run.See();
    EXPECT_TRUE(rdtest::Eventually([&] { return !fs::exists(home / name); }, ProgramProcess::kWaitLimit))
        << side << run.See();
    EXPECT_TRUE(rdtest::Eventually([&] { return window.ShowsRowNamed(left, name) == false; },
                                   ProgramProcess::kWaitLimit))
        << side << "the deleted folder's row stayed; " << run.See();
}

// SIGTERM was sent: the program ends with 0 and nothing from the sanitizers, and took the signal
// and ran each stage of its end once, in order.
void ExpectOrderedEnd(ProgramProcess& program)
{
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output() << rdtest::FileText(program.LogFile());
    EXPECT_EQ(program.SanitizerReport(), "");
    const std::vector<std::string> own = rdtest::OwnLines(program);
    std::size_t from = 0;
    for (const char* step : {"Rondelmark received SIGTERM", "applicationWillTerminate", "ShutDownOnce",
                             "TerminateOnce", "rondelmark: shutting down"}) {
        EXPECT_EQ(LinesWith(own, step), 1u) << step;
        const auto at = std::find_if(own.begin() + std::ptrdiff_t(from), own.end(),
                                     [&](const std::string& line) { return line.find(step) != std::string::npos; });
        EXPECT_NE(at, own.end()) << step << " after line " << from;
        if (at != own.end())
            from = std::size_t(at - own.begin()) + 1;
    }
    rdtest::ExpectLastLine(program, "rondelmark: shutting down", rdtest::FileText(program.LogFile()));
}

void FoldersOnBothSidesThenSigtermWithTheWindowOpen(rdtest::NetworkNamespace& ns)
{
    WindowRun run(ns);
    if (!run.Problem().empty())
        return ns.Skip(run.Problem());
    ASSERT_NO_FATAL_FAILURE(run.Open(
        [](RemoteControlRun& programs) { rdtest::WritePatternFile(programs.HomeOfB() / kSentFile, kSentSize); }));
    RemoteControlRun& programs = run.Run();
    Window& window = run.FileWindow();

    // A copy first, so the end below comes after one: B's file, last in its home, dragged onto A.
    const Box& shown = window.Window();
    ASSERT_TRUE(window.MoveAway());
    const auto selected = window.SelectWithKeys(true, {"ctrl+End", "ctrl+End", "Home"}, [&](const auto& rows) {
        return !rows.empty() && rows.back().first > shown.y + shown.height * 2 / 5;
    });
    ASSERT_FALSE(selected.empty()) << run.See();
    ASSERT_NO_FATAL_FAILURE(window.Drag(true, (selected.back().first + selected.back().second) / 2));
    const fs::path arrived = programs.HomeOfA() / kSentFile;
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return fs::exists(arrived) && fs::file_size(arrived) == kSentSize; }, ProgramProcess::kWaitLimit))
        << run.See();
    // The copy's progress dialog, window-modal, takes the keys until it has closed.
    ASSERT_TRUE(window.WaitForDialog(false)) << "the progress dialog stayed; " << run.See();

    ASSERT_NO_FATAL_FAILURE(MakeAndDeleteFolder(run, false, programs.HomeOfA(), "ftw-made-on-a"));
    ASSERT_NO_FATAL_FAILURE(MakeAndDeleteFolder(run, true, programs.HomeOfB(), "ftw-made-on-b"));

    // Both programs take SIGTERM at once, the window still open and the engine running at both
    // ends; A's desktop process goes with A.
    ASSERT_TRUE(rdtest::WindowNamed(window.Display(), "File transfer"));
    const std::optional<rdtest::StartedDesktop> desktop = programs.Desktop();
    ASSERT_TRUE(desktop) << run.See();
    ASSERT_EQ(::kill(programs.B().Pid(), SIGTERM), 0);
    ASSERT_EQ(::kill(programs.A().Pid(), SIGTERM), 0);
    ExpectOrderedEnd(programs.B());
    ExpectOrderedEnd(programs.A());
    ASSERT_TRUE(desktop->WaitForExit()) << programs.LogOfA();
    rdtest::ExpectLastLine(*desktop, "rondelmark-desktop: shutting down", programs.LogOfA());
    // The desktop process writes to A's output: a leak it reports at its exit shows there.
    EXPECT_EQ(programs.A().SanitizerReport(), "");
}

TEST(FileTransferWindowFoldersEndToEndTest, F7MakesAndDeleteRemovesAFolderOnEitherSideAndSigtermEndsAllInOrder)
{
    rdtest::RunInOwnNetworkNamespace(FoldersOnBothSidesThenSigtermWithTheWindowOpen);
}

void ClosingTheRemoteControlWindowClosesTheFileTransfer(rdtest::NetworkNamespace& ns)
{
    WindowRun run(ns);
    if (!run.Problem().empty())
        return ns.Skip(run.Problem());
    ASSERT_NO_FATAL_FAILURE(run.Open());
    RemoteControlRun& programs = run.Run();
    Window& window = run.FileWindow();

    // A corner of the remote-control window that the file transfer window leaves free.
    const Box& view = run.View();
    const Box& files = window.Window();
    const auto inFiles = [&](int x, int y) {
        return x >= files.x && x < files.x + files.width && y >= files.y && y < files.y + files.height;
    };
    std::optional<Window::Point> free;
    for (const Window::Point corner : {Window::Point{view.x + 4, view.y + 4},
                                       Window::Point{view.x + view.width - 5, view.y + 4},
                                       Window::Point{view.x + 4, view.y + view.height - 5},
                                       Window::Point{view.x + view.width - 5, view.y + view.height - 5}})
        if (!inFiles(corner.x, corner.y)) {
            free = corner;
            break;
        }
    ASSERT_TRUE(free) << "the file transfer window covers the remote-control window; " << run.See();
    ASSERT_TRUE(Window::Screen::CloseWindowAt(window.Display(), *free)) << run.See();

    ASSERT_NO_FATAL_FAILURE(programs.ExpectEnded());
    EXPECT_TRUE(rdtest::Eventually([&] { return !rdtest::WindowNamed(window.Display(), "File transfer"); },
                                   ProgramProcess::kWaitLimit))
        << run.See();
    EXPECT_TRUE(programs.B().WaitForLog("The Clientthread has ended.")) << run.See();
    EXPECT_TRUE(programs.A().WaitForLog("The CFileTransferThreadServer has ended.")) << run.See();
    // Once each, and neither program has gone.
    const std::vector<std::string> a = rdtest::OwnLines(programs.A()), b = rdtest::OwnLines(programs.B());
    EXPECT_EQ(LinesWith(b, "The Clientthread has ended."), 1u) << run.See();
    EXPECT_EQ(LinesWith(a, "The CFileTransferThreadServer has ended."), 1u) << run.See();
    EXPECT_EQ(LinesWith(b, "SessionManagerClient: session " + programs.Session() + " ended"), 1u) << run.See();
    EXPECT_EQ(LinesWith(a, "SessionManagerServer: session "), 1u) << run.See();
    EXPECT_TRUE(programs.A().Running()) << run.See();
    EXPECT_TRUE(programs.B().Running()) << run.See();

    programs.StopB();
    programs.StopA();
}

TEST(FileTransferWindowFoldersEndToEndTest, ClosingTheRemoteControlWindowClosesTheFileTransferWindowAndEndsBothOnce)
{
    rdtest::RunInOwnNetworkNamespace(ClosingTheRemoteControlWindowClosesTheFileTransfer);
}

} // namespace
} // namespace filetransferwindowfoldersendtoendtest

#endif
