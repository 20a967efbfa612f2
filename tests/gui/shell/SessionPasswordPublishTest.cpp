// The session password's verifier as the program hands it to its desktop process: each new
// password of the run (the window's refresh among them) rewrites it in the user settings file, and
// a file that cannot take it leaves the verifier in memory, where the desktop process reads it.
#include "core/TextConversion.h"
#include "gui/host/CServerGUI.h"
#include "gui/shell/StartupConnection.h"
#include "network/CTerminalServer.h"
#include "settings/CStorageEncrypted.h"
#include "settings/StoragePlist.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace sessionpasswordpublishtest {
namespace {

using rdgui::CServerGUI;

bool Same(const rdhelper::ByteArrayTuple& a, const rdhelper::ByteArrayTuple& b)
{
    return a.length == b.length && (a.length == 0 || std::equal(a.data.get(), a.data.get() + a.length, b.data.get()));
}

class SessionPasswordPublishTest : public testing::Test {
protected:
    rdhelper::ByteArrayTuple Record() const { return settings->GetByteArray(CServerGUI::kSessionPasswordData); }
    rdhelper::PropertyFlags Flags() const { return settings->GetPropertyFlags(CServerGUI::kSessionPasswordData); }
    // What the desktop process reads from the user settings file.
    rdhelper::ByteArrayTuple InTheFile() const
    {
        return rdhelper::CreatePlistStorage(2)
            ->LoadCryptedByteArray(CServerGUI::kSessionPasswordData, Flags())
            .value_or(rdhelper::ByteArrayTuple());
    }

    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    CServerGUI gui{settings};
};

TEST_F(SessionPasswordPublishTest, EachNewPasswordOfTheRunReplacesTheVerifierInTheFile)
{
    gui.UpdateSessionPassword(false);
    ASSERT_TRUE(rdgui::PublishSessionVerifier(settings, true));
    const rdhelper::ByteArrayTuple first = Record();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(Same(InTheFile(), first));

    bool publishing = true;
    std::shared_ptr<void> follower = rdgui::FollowSessionPassword(settings, [&] { return publishing; }, false);
    // The refresh button's new password: the old verifier is gone from the file.
    gui.UpdateSessionPassword(true);
    const rdhelper::ByteArrayTuple second = Record();
    EXPECT_FALSE(Same(second, first));
    EXPECT_TRUE(Same(InTheFile(), second));

    // Once the stop has begun nothing is written again, and a dropped follower writes nothing.
    publishing = false;
    gui.UpdateSessionPassword(true);
    EXPECT_TRUE(Same(InTheFile(), second));
    publishing = true;
    follower.reset();
    gui.UpdateSessionPassword(true);
    EXPECT_TRUE(Same(InTheFile(), second));
    ASSERT_TRUE(rdgui::PublishSessionVerifier(settings, false));
    EXPECT_TRUE(InTheFile().empty());
}

TEST_F(SessionPasswordPublishTest, AFileThatCannotTakeTheVerifierLeavesItInMemoryForTheRun)
{
    // A file where the settings folder would be: nothing can be written there, by root neither.
    std::filesystem::create_directories(folders.UserConfig().parent_path());
    std::ofstream(folders.UserConfig()) << "not a folder";
    gui.UpdateSessionPassword(false);
    EXPECT_FALSE(rdgui::PublishSessionVerifier(settings, true));
    const std::string copy = rdnetwork::CTerminalServer::SessionVerifierCopy();
    ASSERT_FALSE(copy.empty());
    const auto inMemory = [&] {
        std::ifstream in(copy, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto storage = rdhelper::CreatePlistStorage(2);
        return dynamic_cast<rdhelper::CStorageEncrypted&>(*storage)
            .DecryptByteArray(CServerGUI::kSessionPasswordData, rdhelper::ConvertStringToByteArrayTuple(bytes, false),
                              Flags())
            .value_or(rdhelper::ByteArrayTuple());
    };
    EXPECT_TRUE(Same(inMemory(), Record()));
    // Not enciphered, the copy would hold the verifier as it stands.
    {
        std::ifstream in(copy, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const rdhelper::ByteArrayTuple record = Record();
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), record.data.get(), record.data.get() + record.length),
                  bytes.end());
    }

    // A new password replaces the copy; the end of the run empties it.
    const auto follower = rdgui::FollowSessionPassword(settings, [] { return true; }, false);
    const rdhelper::ByteArrayTuple first = Record();
    gui.UpdateSessionPassword(true);
    EXPECT_FALSE(Same(Record(), first));
    EXPECT_TRUE(Same(inMemory(), Record()));
    rdgui::PublishSessionVerifier(settings, false);
    EXPECT_TRUE(inMemory().empty());
}

} // namespace
} // namespace sessionpasswordpublishtest
