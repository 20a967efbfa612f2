// The client thread against the controlled side's server thread over the in-process socket pair:
// both speak the protocol as they are built, so a download arrives whole and a partial file is
// completed from where it stopped.
#include "data/FileTransferClientThread.h"
#include "data/FileTransferCommands.h"
#include "data/FileTransferServerThread.h"
#include "data/FileTransferServerThreadLog.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/RCAccessControl.h"

#include "FileTransferClientDownloadFixture.h"
#include "FileTransferServedSideFixture.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

namespace ftclienttest {
namespace {

using namespace rddatatransceiver;
using rdtest::PseudoSocketPair;

// Side B serves the files of a folder of the scratch folder, without asking its host.
class ServedDownload : public DownloadSession {
public:
    ServedDownload()
    {
        server.Detach();
        std::filesystem::create_directories(shared);
        m_server.emplace(pair);
    }
    ~ServedDownload()
    {
        Release();
        m_server.reset();
    }

    // Opens the session with the server and waits for the listing of its roots.
    void OpenServed()
    {
        Start();
        ASSERT_TRUE(rdtest::Eventually([&] { return !window->CallsOf(L"DirectoryReceived").empty(); }));
    }

    const std::filesystem::path shared = scratch.Path() / "shared";

private:
    std::optional<ServerOnSideB> m_server;
};

TEST(FileTransferClientWithServer, DownloadsAFolderFromTheServerThread)
{
    ServedDownload s;
    std::filesystem::create_directories(s.shared / "docs/sub");
    const std::string big = Pattern(3 * kMaxPackageSize + 17, 1);
    WriteAll(s.shared / "docs/a.txt", "hello");
    WriteAll(s.shared / "docs/sub/big.bin", big);
    WriteAll(s.shared / "docs/sub/empty", "");
    s.OpenServed();
    const auto before = s.Around();
    ASSERT_TRUE(s.client->Download(L"", s.shared.string() + "/", s.target.string(), {"docs"}));
    ASSERT_TRUE(s.window->EventuallyHas(L"TransferEnded 1"));
    EXPECT_EQ(ReadAll(s.target / "docs/a.txt"), "hello");
    EXPECT_EQ(ReadAll(s.target / "docs/sub/big.bin"), big);
    EXPECT_TRUE(std::filesystem::is_regular_file(s.target / "docs/sub/empty"));
    EXPECT_EQ(s.Around(), before);
}

TEST(FileTransferClientWithServer, CompletesAPartialFileAndSkipsAnIdenticalOne)
{
    ServedDownload s;
    const std::string content = Pattern(2 * kMaxPackageSize + 5, 2);
    WriteAll(s.shared / "part.bin", content);
    WriteAll(s.shared / "same.txt", "same");
    WriteAll(s.target / "part.bin", content.substr(0, 1000));
    WriteAll(s.target / "same.txt", "same");
    s.window->fileExistsAnswer = ResumeType_Replace;
    s.OpenServed();
    ASSERT_TRUE(s.client->Download(L"", s.shared.string() + "/", s.target.string(), {"part.bin", "same.txt"}));
    ASSERT_TRUE(s.window->EventuallyHas(L"TransferEnded 1"));
    EXPECT_EQ(ReadAll(s.target / "part.bin"), content);
    EXPECT_EQ(ReadAll(s.target / "same.txt"), "same");
    EXPECT_EQ(s.window->CallsOf(L"AskFileExists").size(), 1u);
    EXPECT_EQ(s.window->CallsOf(L"AddLog 0 0 " + TextLead(L"IDS_FT_LOG_RESUME_DOWNLOAD")).size(), 1u);
}

} // namespace
} // namespace ftclienttest
