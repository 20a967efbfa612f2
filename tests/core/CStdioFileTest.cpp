/*
 * Exercises a file wrapper built on C stream modes: how mode numbers become mode texts, how
 * opening, writing, seeking and closing report success, and which paths it refuses to write to. A
 * single object is opened and closed repeatedly, so each step relies on the Close() before it. The
 * last test puts links and special files at the path and checks that a neighbouring file keeps its
 * content.
 */
#include "core/CStdioFile.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace rdhelper;
namespace fs = std::filesystem;

TEST(CStdioFile, ModeTexts)
{
    // Flag bit 1 appends "b" after any "+", so mode 5 with flags 3 gives "a+b"; bit 2 adds nothing
    // to the text. A mode above 5 contributes no text, which leaves "" or a lone "b".
    const struct {
        uint32_t mode;
        uint16_t flags;
        const char* text;
    } cases[] = {
        {0, 0, "r"}, {1, 0, "r+"}, {2, 0, "w"}, {3, 0, "w+"}, {4, 0, "a"}, {5, 0, "a+"},
        {0, 1, "rb"}, {5, 3, "a+b"}, {4, 2, "a"}, {6, 0, ""}, {6, 1, "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeFileModeText(c.mode, c.flags), c.text) << c.mode << "/" << c.flags;
}

TEST(CStdioFile, AppendsTellsAndCloses)
{
    rdtest::LogFolder folder;
    const fs::path path = folder.Root() / "f.txt";
    CStdioFile file;
    EXPECT_TRUE(file.Close()) << "nothing open";
    EXPECT_FALSE(file.Write("x"));
    EXPECT_EQ(file.Tell(), 0);

    ASSERT_TRUE(file.Open(path.wstring(), CStdioFile::ModeAppend, 0));
    EXPECT_FALSE(file.Open(path.wstring(), CStdioFile::ModeAppend, 0)) << "already open";
    EXPECT_EQ(file.Path(), path.string());
    // Writing an empty text counts as a failure even on an open file.
    EXPECT_FALSE(file.Write(""));
    EXPECT_TRUE(file.Write("abc"));
    EXPECT_TRUE(file.Flush());
    EXPECT_TRUE(file.SeekToEnd());
    EXPECT_EQ(file.Tell(), 3);
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(file.Path().empty());

    ASSERT_TRUE(file.Open(path.wstring(), CStdioFile::ModeAppend, 0));
    file.Write("de");
    file.Close();
    EXPECT_EQ(rdtest::LogFolder::ReadFile(path), "abcde");

    ASSERT_TRUE(file.Open(path.wstring(), CStdioFile::ModeWrite, 0));
    file.Close();
    EXPECT_EQ(fs::file_size(path), 0u) << "\"w\" truncates";

    EXPECT_FALSE(file.Open((folder.Root() / "missing").wstring(), CStdioFile::ModeRead, 0));
    EXPECT_EQ(file.LastError(), ENOENT);
    EXPECT_FALSE(file.IsOpen());

    const std::wstring wide = folder.Root().wstring() + L"/caf\u00e9.txt";
    ASSERT_TRUE(file.Open(wide, CStdioFile::ModeAppend, 0));
    EXPECT_EQ(file.Path(), folder.Root().string() + "/caf\xc3\xa9.txt") << "file-system text is UTF-8";
    file.Close();

    // Mode 6 has no mode text, so it is reported as an invalid argument even though the path
    // exists.
    EXPECT_FALSE(file.Open(path.wstring(), 6, 0));
    EXPECT_EQ(file.LastError(), EINVAL);
    // Append mode creates a missing file but not a missing folder.
    EXPECT_FALSE(file.Open((folder.Root() / "missing/f").wstring(), CStdioFile::ModeAppend, 0));
    EXPECT_EQ(file.LastError(), ENOENT);
}

// Whatever stands at the path, a write never reaches another file through a link.
TEST(CStdioFile, RefusesLinksAndFilesThatAreNotOurOwn)
{
    rdtest::LogFolder folder;
    const fs::path victim = folder.Root() / "victim";
    const fs::path path = folder.Root() / "log";
    const auto plant = [&](const std::string& kind) {
        fs::remove(path);
        // The temporary stream closes at the end of this statement, so "keep" is on disk before a
        // link to it is made.
        std::ofstream(victim) << "keep";
        if (kind == "symlink")
            fs::create_symlink(victim, path);
        else if (kind == "hardlink")
            fs::create_hard_link(victim, path);
        else if (kind == "fifo")
            mkfifo(path.c_str(), 0600);
        else if (kind == "directory")
            fs::create_directory(path);
    };
    for (const std::string kind : {"symlink", "hardlink", "fifo", "directory"}) {
        for (uint32_t mode : {CStdioFile::ModeAppend, CStdioFile::ModeWrite}) {
            plant(kind);
            CStdioFile file;
            EXPECT_FALSE(file.Open(path.wstring(), mode, 0)) << kind << " mode " << mode;
            EXPECT_NE(file.LastError(), 0);
            // Write mode truncates, so a followed link would already show here as an empty victim,
            // without any Write() call.
            EXPECT_EQ(rdtest::LogFolder::ReadFile(victim), "keep") << kind;
            fs::remove_all(path);
        }
    }
    // Giving a file to another user needs root, so this part runs only then.
    if (geteuid() == 0) {
        std::ofstream(path) << "foreign";
        ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
        CStdioFile file;
        EXPECT_FALSE(file.Open(path.wstring(), CStdioFile::ModeAppend, 0));
        EXPECT_EQ(file.LastError(), EPERM);
        EXPECT_TRUE(file.Open(path.wstring(), CStdioFile::ModeRead, 0)) << "reading a foreign file is fine";
    }
}
