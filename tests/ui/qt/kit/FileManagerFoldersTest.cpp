// The folders a file manager reports open, read from a test file manager on a bus of the test's
// own: local folders once each, other locations left out; nothing where no file manager answers.
#include "ui/qt/kit/FileManagerFolders.h"

#include "clipboard/PasteboardFilePromise.h"
#include "platform/Paths.h"
#include "support/Eventually.h"
#include "support/PrivateSessionBus.h"
#include "support/ScratchFolder.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace filemanagerfolderstest {
namespace {

namespace fs = std::filesystem;

TEST(FileManagerFoldersTest, TheShownLocalFoldersAreWatchedBesideTheHomeFolder)
{
    rdtest::QtTestApplication::Ensure();
    rdtest::PrivateSessionBus bus;
    EXPECT_TRUE(rdgui::FileManagerFolders::OpenFolders().empty());

    rdtest::ScratchFolder scratch;
    const rdtest::TerminatedChild service(
        RD_FILE_MANAGER_SERVICE_PATH, {(scratch.Path() / "service").string(), "file:///srv/a%20b", "sftp://host/x",
                                       "file:///srv/a%20b", "file:///tmp"});
    ASSERT_TRUE(rdtest::Eventually([&] { return fs::exists(scratch.Path() / "service.ready"); }));
    EXPECT_EQ(rdgui::FileManagerFolders::OpenFolders(), (std::vector<fs::path>{"/srv/a b", "/tmp"}));

    rdgui::FileManagerFolders::WatchForPastes();
    EXPECT_EQ(rddatatransceiver::PasteboardFilePromise::DefaultWatchedFolders(),
              (std::vector<fs::path>{rdplatform::Paths::HomeFolder(), "/srv/a b", "/tmp"}));
    rddatatransceiver::PasteboardFilePromise::SetDefaultWatchedFolders(nullptr);
    EXPECT_EQ(rddatatransceiver::PasteboardFilePromise::DefaultWatchedFolders(),
              std::vector<fs::path>{rdplatform::Paths::HomeFolder()});
}

} // namespace
} // namespace filemanagerfolderstest
