// What a server that forges its commands can make of a download: paths that would leave the
// target folder, links planted on the way, packages too long or for files not asked for. Nothing
// may appear outside the target folder, and the download goes on with the next file.
#include "data/FileTransferClientThread.h"
#include "data/FileTransferClientThreadTargetFolder.h"
#include "data/FileTransferCommands.h"

#include "FileTransferClientDownloadFixture.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

namespace ftclienttest {
namespace {

using namespace rddatatransceiver;

TEST(FileTransferClientTargetFolder, RefusesComponentsThatLeaveTheFolder)
{
    using Names = std::vector<std::string>;
    using Parts = std::optional<Names>;
    const std::vector<std::pair<std::string, Parts>> cases = {
        {"", Parts(Names{})},
        {"a/b/", Parts(Names{"a", "b"})},
        {"a//b", Parts(Names{"a", "b"})},
        {"a/./b/", Parts()},
        {"../a/", Parts()},
        {"a/../../b/", Parts()},
        {"a/..", Parts()},
        {"/etc/", Parts()},
        {std::string("a\0b/", 4), Parts()},
        {"...", Parts(Names{"..."})},
    };
    for (const auto& [relative, parts] : cases)
        EXPECT_EQ(DownloadTargetFolder::SplitRelative(relative), parts) << relative;

    for (const char* name : {"a.txt", "...", "a\\b", " "})
        EXPECT_TRUE(DownloadTargetFolder::IsPlainName(name)) << name;
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                    std::string("a\0b", 3)})
        EXPECT_FALSE(DownloadTargetFolder::IsPlainName(name)) << name;
}

class FileTransferClientHostileServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Links that a local user left in the target folder, pointing outside it.
        std::filesystem::create_directory_symlink(s.outside, s.target / "link");
        std::filesystem::create_symlink(s.outside / "sentinel", s.target / "filelink");
        s.Begin({"docs"});
        before = s.Around();
    }
    // The next file still arrives: the forged command ended nothing.
    void ExpectTheDownloadGoesOn(uint32_t number)
    {
        s.SendNewFile(number, L"/srv/share/docs/next.txt", "next");
        EXPECT_EQ(ReadAll(s.target / "docs/next.txt"), "next");
        std::filesystem::remove(s.target / "docs/next.txt");
        EXPECT_EQ(s.Around(), before);
        EXPECT_EQ(ReadAll(s.outside / "sentinel"), "kept");
    }

    DownloadSession s;
    std::map<std::string, std::string> before;
};

TEST_F(FileTransferClientHostileServer, SkipsOfferedFilesOutsideTheTargetFolder)
{
    const std::vector<std::wstring> paths = {
        L"/srv/share/../escape.txt",
        L"/srv/share/docs/../../escape.txt",
        L"/srv/share//outside/escape.txt",
        L"..\\..\\escape.txt",
        L"/srv/share/..",
        L"/srv/share/docs/.",
        std::wstring(L"/srv/share/a\0b.txt", 19),
        L"/srv/share/link/escape.txt",
        L"/srv/share/link/sentinel",
        L"/srv/share/filelink",
        L"/srv/share/",
    };
    std::filesystem::create_directory(s.target / "docs");
    uint32_t number = 1;
    for (const std::wstring& path : paths) {
        s.Offer(number, path, 4, Crc("evil"));
        s.ExpectSkip();
        // A package for the refused file is not written anywhere.
        s.Package(number, "evil");
        ++number;
    }
    EXPECT_TRUE(s.window->CallsOf(L"AskFileExists").empty());
    ExpectTheDownloadGoesOn(number);
}

TEST_F(FileTransferClientHostileServer, MakesNoFolderOutsideTheTargetFolder)
{
    const auto logged = s.window->CallsOf(L"AddLog").size();
    for (const wchar_t* path : {L"/srv/share/../made", L"/srv/share/docs/../../made", L"/srv/share//tmp/made",
                                L"/srv/share/link/made", L"..\\made", L"/srv/share/filelink/made"})
        s.Folder(path);
    s.Folder(L"/srv/share/docs");
    ASSERT_TRUE(rdtest::Eventually([&] { return s.window->CallsOf(L"AddLog").size() == logged + 1; }));
    EXPECT_TRUE(std::filesystem::is_directory(s.target / "docs"));
    EXPECT_FALSE(std::filesystem::exists(s.target / "made"));
    EXPECT_FALSE(std::filesystem::exists(s.scratch.Path() / "made"));
    ExpectTheDownloadGoesOn(1);
}

// A file from beyond the base folder lands in the target folder itself, under its own name.
TEST_F(FileTransferClientHostileServer, PutsAFileFromBeyondTheBaseFolderIntoTheTargetFolder)
{
    s.SendNewFile(1, L"/etc/passwd", "not the real one");
    EXPECT_EQ(ReadAll(s.target / "passwd"), "not the real one");
    std::filesystem::remove(s.target / "passwd");
    EXPECT_EQ(s.Around(), before);
}

TEST_F(FileTransferClientHostileServer, SkipsAFileWhosePackageIsTooLong)
{
    std::filesystem::create_directory(s.target / "docs");
    s.Offer(1, L"/srv/share/docs/a.bin", 2 * kMaxPackageSize, 1);
    ASSERT_EQ(s.ExpectAnswer().decision, uint32_t(ResumeType_Resume));
    s.Package(1, std::string(kMaxPackageSize + 1, 'x'));
    s.ExpectSkip();
    EXPECT_EQ(std::filesystem::file_size(s.target / "docs/a.bin"), 0u);
    ExpectTheDownloadGoesOn(2);
}

// A package that would take the file past its announced size is refused like a too long one.
TEST_F(FileTransferClientHostileServer, SkipsAFileWhosePackagesPassTheAnnouncedSize)
{
    std::filesystem::create_directory(s.target / "docs");
    s.Offer(1, L"/srv/share/docs/a.bin", 4, Crc("abcd"));
    ASSERT_EQ(s.ExpectAnswer().decision, uint32_t(ResumeType_Resume));
    s.Package(1, "ab");
    s.ExpectAcknowledgement(1);
    s.Package(1, "cde");
    s.ExpectSkip();
    EXPECT_EQ(ReadAll(s.target / "docs/a.bin"), "ab");
    std::filesystem::remove(s.target / "docs/a.bin");
    ExpectTheDownloadGoesOn(2);
}

TEST_F(FileTransferClientHostileServer, DropsAPackageOfAFileNotAskedFor)
{
    std::filesystem::create_directory(s.target / "docs");
    s.Offer(1, L"/srv/share/docs/a.bin", 8, 1);
    ASSERT_EQ(s.ExpectAnswer().decision, uint32_t(ResumeType_Resume));
    s.Package(9, "forged!!");
    EXPECT_TRUE(s.server.NothingMore());
    EXPECT_EQ(std::filesystem::file_size(s.target / "docs/a.bin"), 0u);
    // The file asked for still completes.
    s.Packages(1, "realdata");
    EXPECT_EQ(ReadAll(s.target / "docs/a.bin"), "realdata");
    std::filesystem::remove(s.target / "docs/a.bin");
    ExpectTheDownloadGoesOn(2);
}

} // namespace
} // namespace ftclienttest
