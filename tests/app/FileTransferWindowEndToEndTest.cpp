// The file transfer window as a person reaches it: B, in a remote-control session with A, opens
// the file menu of its toolbar and picks its file-transfer entry; the window comes up on B's
// display, its engine starts at both ends, and both of its tables fill, B's own folders on the
// left and A's roots on the right. Each side then opens its home folder from the keyboard, and a
// file dragged with the pointer from B's table onto A's arrives whole in A's home.
#include "app/FileTransferWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace filetransferwindowendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::ProgramProcess;
using rdtest::RemoteControlRun;
using Window = rdtest::FileTransferWindowAtDisplay;

constexpr const char* kPassword = "files e2e 5";
constexpr int kWidthP = 800, kHeightP = 600;
// Room for the remote-control window and the file transfer window beside or over it.
constexpr const char* kScreenS = "1280x1024x24";

constexpr const char* kSentFile = "zz-from-b.bin";
constexpr std::size_t kSentSize = 200000;

void TheToolbarsEntryOpensTheWindowAndADraggedFileArrives(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    RemoteControlRun run(p, s, kPassword);
    rdtest::WritePatternFile(run.HomeOfB() / kSentFile, kSentSize);
    Window window(s.Name(), pictures.Path());
    ASSERT_NO_FATAL_FAILURE(window.OpenInSession(run, kWidthP, kHeightP));
    EXPECT_TRUE(run.B().WaitForLog("File transfer client started.")) << run.Logs();
    EXPECT_TRUE(run.A().WaitForLog("CFileTransferThreadServer started.")) << run.Logs();
    ASSERT_NO_FATAL_FAILURE(window.OpenHomes());

    // In B's home the file sorts last; Ctrl+End and Home select its name once the home is listed.
    // The roots show three rows; in B's home its program's folders come before the file, whose
    // row lies below all of those.
    const Box& shown = window.Window();
    const auto selected = window.SelectWithKeys(true, {"ctrl+End", "ctrl+End", "Home"}, [&](const auto& rows) {
        return !rows.empty() && rows.back().first > shown.y + shown.height * 2 / 5;
    });
    ASSERT_FALSE(selected.empty()) << "see " << pictures.Path() << "\n" << run.Logs();
    ASSERT_GT(selected.back().first, shown.y + shown.height * 2 / 5) << "see " << pictures.Path() << "\n" << run.Logs();
    ASSERT_NO_FATAL_FAILURE(window.Drag(true, (selected.back().first + selected.back().second) / 2));

    const fs::path arrived = run.HomeOfA() / kSentFile;
    const std::string sent = rdtest::Sha256Of(run.HomeOfB() / kSentFile);
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return fs::exists(arrived) && fs::file_size(arrived) == kSentSize && rdtest::Sha256Of(arrived) == sent; },
        ProgramProcess::kWaitLimit))
        << "see " << pictures.Path() << "\n" << run.Logs();

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    run.StopA();
}

TEST(FileTransferWindowEndToEndTest, TheToolbarsEntryOpensTheWindowWithBothSidesAndAFileDraggedToAArrivesWhole)
{
    rdtest::RunInOwnNetworkNamespace(TheToolbarsEntryOpensTheWindowAndADraggedFileArrives);
}

} // namespace
} // namespace filetransferwindowendtoendtest

#endif
