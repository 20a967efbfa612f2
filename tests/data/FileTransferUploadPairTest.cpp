// An upload between the client thread (side A) and the controlled side's server thread (side B)
// over the in-process socket pair: both speak the protocol as they are built, so a tree arrives
// whole with its times, and files already at the partner are skipped, written anew or completed
// as the answers say.
#include "data/FileTransferClientThread.h"
#include "data/FileTransferCommands.h"
#include "data/FileTransferServerThread.h"
#include "data/FileTransferServerThreadLog.h"
#include "session/RCAccessControl.h"

#include "FileTransferClientDownloadFixture.h"
#include "FileTransferServedSideFixture.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace ftuploadpairtest {
namespace {

using namespace ftclienttest;
using namespace rddatatransceiver;
using rdtest::PseudoSocketPair;
namespace fs = std::filesystem;

int64_t ModificationTime(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? int64_t(status.st_mtim.tv_sec) : -1;
}

void SetModificationTime(const fs::path& path, int64_t seconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Side B receives into the folder "in" of the scratch folder without asking its host; the files
// to upload lie in "local".
class ServedUpload : public ClientSession {
public:
    ServedUpload()
    {
        server.Detach();
        fs::create_directories(local);
        fs::create_directories(in);
        fs::create_directories(scratch.Path() / "outside");
        WriteAll(scratch.Path() / "outside/sentinel", "kept");
        m_server.emplace(pair);
    }
    ~ServedUpload()
    {
        Release();
        m_server.reset();
    }

    void OpenServed()
    {
        Start();
        ASSERT_TRUE(rdtest::Eventually([&] { return !window->CallsOf(L"DirectoryReceived").empty(); }));
    }
    // Uploads the names of "local" into "in" and waits for the upload's end (the `count`-th).
    void UploadAndWait(const std::vector<std::string>& names, std::size_t count = 1)
    {
        ASSERT_TRUE(client->Upload(L"", local.string() + "/", in.string(), names));
        ASSERT_TRUE(rdtest::Eventually([&] { return window->CallsOf(L"TransferEnded 2").size() >= count; }));
    }

    // Everything in the scratch folder but "in": path, kind and content.
    std::map<std::string, std::string> Around() const
    {
        std::map<std::string, std::string> found;
        for (auto it = fs::recursive_directory_iterator(scratch.Path()); it != fs::recursive_directory_iterator();
             ++it) {
            const auto relative = fs::relative(it->path(), scratch.Path()).string();
            if (relative == "in" || relative.rfind("in/", 0) == 0)
                continue;
            found[relative] = fs::is_directory(it->symlink_status()) ? "folder" : "file " + ReadAll(it->path());
        }
        return found;
    }

    rdtest::ScratchFolder scratch;
    const fs::path local = scratch.Path() / "local";
    const fs::path in = scratch.Path() / "in";

private:
    std::optional<ServerOnSideB> m_server;
};

TEST(FileTransferUploadPair, ATreeArrivesWholeWithItsTimes)
{
    ServedUpload s;
    fs::create_directories(s.local / "docs/sub/deeper");
    const std::string big = Pattern(3 * kMaxPackageSize + 17, 3);
    WriteAll(s.local / "docs/a.txt", "hello");
    WriteAll(s.local / "docs/sub/big.bin", big);
    WriteAll(s.local / "docs/sub/empty", "");
    WriteAll(s.local / "single", "one");
    const std::map<std::string, int64_t> times = {
        {"docs/a.txt", 1500000000},
        {"docs/sub/big.bin", 1500000100},
        {"docs/sub/empty", 1500000200},
        {"single", 1400000000}};
    for (const auto& [file, time] : times)
        SetModificationTime(s.local / file, time);
    s.OpenServed();
    const auto before = s.Around();
    s.UploadAndWait({"docs", "single"});

    EXPECT_EQ(ReadAll(s.in / "docs/a.txt"), "hello");
    EXPECT_EQ(ReadAll(s.in / "docs/sub/big.bin"), big);
    EXPECT_TRUE(fs::is_regular_file(s.in / "docs/sub/empty"));
    EXPECT_EQ(ReadAll(s.in / "single"), "one");
    // The server makes a folder and sets a file's time as it takes the folder's announcement, the
    // next offer or the end, which may come after the client has reported its end.
    EXPECT_TRUE(rdtest::Eventually([&] { return fs::is_directory(s.in / "docs/sub/deeper"); }))
        << "an empty folder is made too";
    for (const auto& entry : times) {
        const fs::path path = s.in / entry.first;
        EXPECT_TRUE(rdtest::Eventually([&] { return ModificationTime(path) == entry.second; }))
            << entry.first << " " << ModificationTime(path);
    }
    EXPECT_EQ(s.Around(), before);
    EXPECT_EQ(s.window->CallsOf(L"AddLog 0 0 " + TextLead(L"IDS_FT_LOG_UPLOAD_FILE")).size(), times.size());
    EXPECT_EQ(s.window->CallsOf(L"UploadStarted").size(), 1u);
    EXPECT_EQ(s.window->CallsOf(L"AddLog 2").size(), 0u) << "no error on the way";
}

// A file the partner holds already is skipped without a question when its CRC-32 and length are
// the same, completed from its end when it is the start of the local file, and otherwise the
// user's answer decides: write it anew, or leave it.
TEST(FileTransferUploadPair, ExistingFilesAreSkippedCompletedOrDecidedByTheAnswer)
{
    ServedUpload s;
    const std::string content = Pattern(2 * kMaxPackageSize + 5, 4);
    for (const char* name : {"same", "part", "replaced", "kept"})
        WriteAll(s.local / name, content);
    WriteAll(s.in / "same", content);
    WriteAll(s.in / "part", content.substr(0, kMaxPackageSize + 3));
    WriteAll(s.in / "replaced", "old");
    WriteAll(s.in / "kept", "old");
    s.OpenServed();

    s.window->fileExistsAnswer = ResumeType_Replace;
    s.UploadAndWait({"same", "part", "replaced"});
    s.window->fileExistsAnswer = ResumeType_Skip;
    s.UploadAndWait({"kept"}, 2);

    EXPECT_EQ(ReadAll(s.in / "same"), content);
    EXPECT_EQ(ReadAll(s.in / "part"), content);
    EXPECT_EQ(ReadAll(s.in / "replaced"), content);
    EXPECT_EQ(ReadAll(s.in / "kept"), "old");
    EXPECT_EQ(s.window->CallsOf(L"AskFileExists").size(), 2u) << "only the files that differ are asked about";
    EXPECT_EQ(s.window->CallsOf(L"AddLog 0 0 " + TextLead(L"IDS_FT_LOG_UPLOAD_SKIP_IDENTICAL")).size(), 1u);
    EXPECT_EQ(s.window->CallsOf(L"AddLog 0 0 " + TextLead(L"IDS_FT_LOG_RESUME_UPLOAD")).size(), 1u);
}

} // namespace
} // namespace ftuploadpairtest
