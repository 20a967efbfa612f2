// The host's file-transfer log between built programs: A, whose file transfer asks its person
// first, shows its windows on P; B, on S, opens the file transfer window in a remote-control
// session with A, and the person at P allows the file transfer. B copies a file from A, which A's
// person allows in the box; A's log window comes up on P with each operation's line. B's upload of
// a file whose name holds a line break and a direction mark is put to P in a box as tall as the
// box for a plain name, one line a path; nobody answers it, and after 8 seconds it is refused and
// nothing arrives. The next upload answered "Allow all" arrives, and so does every further one,
// without a box.
#include "app/FileTransferWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace filetransferserverlogendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::Eventually;
using rdtest::ProgramProcess;
using rdtest::RemoteControlRun;
using rdtest::WindowNamed;
using Window = rdtest::FileTransferWindowAtDisplay;

constexpr const char* kPassword = "files e2e server log";
constexpr int kWidthP = 800, kHeightP = 600;
constexpr const char* kScreenS = "1280x1024x24";

// In both homes these sort after everything the programs keep there, in this order.
constexpr const char* kFromA = "zz-0-from-a.bin";
constexpr const char* kForged = "zz-1-a\nb\u202ec.bin";
constexpr const char* kPlain = "zz-2-plain.bin";
constexpr const char* kMore = "zz-3-more.bin";
constexpr std::size_t kSize = 300000;

// A's question on P and its buttons left to right: Allow all, Deny, Allow.
constexpr const char* kQuestion = "Confirmation$";
constexpr std::size_t kButtons = 3, kAllowAll = 0, kAllow = 2;
// A's box for the partner's wish to transfer files: Deny, Allow.
constexpr const char* kAccessQuestion = "Confirmation for ";
constexpr std::size_t kAccessButtons = 2, kAccessAllow = 1;

void GiveToPrograms(const fs::path& path)
{
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(path.c_str(), rdtest::SessionProgram::User(), rdtest::SessionProgram::User()), 0) << path;
}

bool Whole(const fs::path& copy, const fs::path& original)
{
    return fs::exists(copy) && fs::file_size(copy) == kSize && rdtest::Sha256Of(copy) == rdtest::Sha256Of(original);
}

class ServerLogRun {
public:
    ServerLogRun(RemoteControlRun& run, Window& window, Window& atP) : m_run(run), m_window(window), m_atP(atP) {}

    // The row `up` rows above the last one of a table, selected with the keys and dragged onto the
    // other table until A asks: a drag whose selection a late listing cleared carries nothing.
    std::optional<Box> DragUntilAsked(bool left, int up)
    {
        std::vector<std::string> keys{"ctrl+End", "ctrl+End", "Home"};
        keys.insert(keys.end(), std::size_t(up), "Up");
        std::optional<Box> asked;
        Eventually(
            [&] {
                const auto rows = m_window.SelectWithKeys(left, keys, [](const auto& rows) { return rows.size() == 1; });
                if (rows.size() != 1)
                    return false;
                m_window.Drag(left, (rows[0].first + rows[0].second) / 2);
                return Eventually([&] { return bool(asked = WindowNamed(m_atP.Display(), kQuestion)); },
                                  std::chrono::seconds(20));
            },
            ProgramProcess::kWaitLimit);
        return asked;
    }

    bool QuestionGone() const
    {
        return Eventually([&] { return !WindowNamed(m_atP.Display(), kQuestion); }, ProgramProcess::kWaitLimit);
    }
    bool NoProgress() const
    {
        return Eventually([&] { return !WindowNamed(m_window.Display(), "Copying files "); }, ProgramProcess::kWaitLimit);
    }

private:
    RemoteControlRun& m_run;
    Window& m_window;
    Window& m_atP;
};

void TheServerLogAsksAndLogs(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    RemoteControlRun run(p, s, kPassword,
                         {"-AccessControl\\AC_Server_AccessControlType", "3",
                          "-AccessControl\\AC_Server_Custom_FileTransferAccess", "1"},
                         true);
    const fs::path a = run.HomeOfA(), b = run.HomeOfB();
    rdtest::WritePatternFile(a / kFromA, kSize, 1);
    ASSERT_NO_FATAL_FAILURE(GiveToPrograms(a / kFromA));
    for (const char* name : {kForged, kPlain, kMore})
        rdtest::WritePatternFile(b / name, kSize, unsigned(name[3]));

    Window window(s.Name(), pictures.Path());
    Window atP(p.Name(), pictures.Path());
    // The person at P allows the file transfer that B's toolbar entry asks for.
    auto allowed = std::async(std::launch::async,
                              [&] { return atP.ClickDialogButton(kAccessQuestion, kAccessButtons, kAccessAllow); });
    ASSERT_NO_FATAL_FAILURE(window.OpenInSession(run, kWidthP, kHeightP));
    ASSERT_TRUE(allowed.get()) << "see " << pictures.Path() << "\n" << run.Logs();
    ASSERT_TRUE(run.A().WaitForLog("CFileTransferThreadServer started.")) << run.Logs();
    ASSERT_NO_FATAL_FAILURE(window.OpenHomes());
    ServerLogRun steps(run, window, atP);

    // A download, allowed once; A's log window shows the session and the file.
    ASSERT_TRUE(steps.DragUntilAsked(false, 0)) << "see " << pictures.Path() << "\n" << run.Logs();
    ASSERT_TRUE(atP.ClickDialogButton(kQuestion, kButtons, kAllow)) << "see " << pictures.Path();
    EXPECT_TRUE(Eventually([&] { return Whole(b / kFromA, a / kFromA); }, ProgramProcess::kWaitLimit)) << run.Logs();
    EXPECT_TRUE(run.A().WaitForLog("- Sending " + (a / kFromA).string() + ".")) << run.LogOfA();
    std::optional<Box> log;
    ASSERT_TRUE(Eventually([&] { return bool(log = WindowNamed(p.Name(), "File transfer log")); },
                           ProgramProcess::kWaitLimit))
        << "see " << pictures.Path() << "\n" << run.Logs();
    const auto shot = atP.Shot("log.ppm");
    ASSERT_TRUE(shot);
    EXPECT_GE(Window::ColoursIn(*shot, Box{log->x + 8, log->y + 8, log->width - 16, log->height / 2}), 8u)
        << "the log window shows no lines; see " << pictures.Path();
    ASSERT_TRUE(steps.NoProgress()) << run.Logs();

    // The forged name's upload: nobody answers, the box denies it after 8 seconds.
    const auto forged = steps.DragUntilAsked(true, 2);
    ASSERT_TRUE(forged) << "see " << pictures.Path() << "\n" << run.Logs();
    atP.Shot("forged-question.ppm");
    ASSERT_TRUE(steps.QuestionGone()) << "see " << pictures.Path();
    ASSERT_TRUE(steps.NoProgress()) << run.Logs();
    EXPECT_FALSE(fs::exists(a / kForged));

    // A plain name's upload, answered Allow all: its box is as tall, one line a path.
    const auto plain = steps.DragUntilAsked(true, 1);
    ASSERT_TRUE(plain) << "see " << pictures.Path() << "\n" << run.Logs();
    atP.Shot("plain-question.ppm");
    EXPECT_EQ(forged->height, plain->height) << "see " << pictures.Path();
    ASSERT_TRUE(atP.ClickDialogButton(kQuestion, kButtons, kAllowAll)) << "see " << pictures.Path();
    EXPECT_TRUE(Eventually([&] { return Whole(a / kPlain, b / kPlain); }, ProgramProcess::kWaitLimit)) << run.Logs();
    ASSERT_TRUE(steps.NoProgress()) << run.Logs();

    // Every further upload goes through without a box.
    bool asked = false;
    const auto more = window.SelectWithKeys(true, {"ctrl+End", "ctrl+End", "Home"}, [](const auto& rows) { return rows.size() == 1; });
    ASSERT_EQ(more.size(), 1u) << "see " << pictures.Path();
    ASSERT_NO_FATAL_FAILURE(window.Drag(true, (more[0].first + more[0].second) / 2));
    EXPECT_TRUE(Eventually(
        [&] {
            asked = asked || WindowNamed(p.Name(), kQuestion).has_value();
            return Whole(a / kMore, b / kMore);
        },
        ProgramProcess::kWaitLimit))
        << run.Logs();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(run.A().WaitForLog("- Receiving " + (a / kMore).string() + ".")) << run.LogOfA();
    EXPECT_FALSE(fs::exists(a / kForged));

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    run.StopA();
}

TEST(FileTransferServerLogEndToEndTest, TheHostAllowsInTheBoxAnUnansweredUploadIsDeniedAfterEightSecondsAndAllowAllLetsTheRestThrough)
{
    rdtest::RunInOwnNetworkNamespace(TheServerLogAsksAndLogs);
}

} // namespace
} // namespace filetransferserverlogendtoendtest

#endif
