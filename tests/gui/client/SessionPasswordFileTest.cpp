// The session password file: only a regular file of this user that nobody else may read or write
// gives a password, its first line; every refusal names the file and why, never the password.
#include "gui/client/SessionPasswordFile.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace sessionpasswordfiletest {
namespace {

using rdgui::ReadSessionPasswordFile;

enum class Kind { File, Missing, Directory, Symlink };

struct Case {
    const char* name;
    Kind kind;
    std::string content;
    mode_t mode;
    std::optional<std::wstring> password; // nothing: refused
    std::string why;                      // part of the refusal line
};

TEST(SessionPasswordFileTest, OnlyAPrivateFileOfThisUserGivesThePassword)
{
    const std::string secret = "p4ss w\xc3\xb6rd";
    const Case cases[] = {
        {"0600, first line", Kind::File, secret + "\nsecond line\n", 0600, L"p4ss w\u00f6rd", ""},
        {"0400, no line end", Kind::File, secret, 0400, L"p4ss w\u00f6rd", ""},
        {"CRLF", Kind::File, secret + "\r\n", 0600, L"p4ss w\u00f6rd", ""},
        {"group may read", Kind::File, secret, 0640, std::nullopt, "mode 0600"},
        {"others may read", Kind::File, secret, 0604, std::nullopt, "mode 0600"},
        {"group may write", Kind::File, secret, 0620, std::nullopt, "mode 0600"},
        {"missing", Kind::Missing, "", 0600, std::nullopt, "No such file or directory"},
        {"directory", Kind::Directory, "", 0700, std::nullopt, "not a regular file"},
        {"symbolic link", Kind::Symlink, secret, 0600, std::nullopt, "symbolic links"},
        {"empty", Kind::File, "", 0600, std::nullopt, "empty"},
        {"empty first line", Kind::File, "\n" + secret, 0600, std::nullopt, "first line is empty"},
        {"not UTF-8", Kind::File, "pass\xff", 0600, std::nullopt, "not UTF-8"},
        {"too long", Kind::File, std::string(5000, 'x'), 0600, std::nullopt, "larger than a password"},
    };
    rdtest::ScratchFolder folder;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = folder.Path() / ("password" + std::to_string(index++));
        const std::filesystem::path target = folder.Path() / ("target" + std::to_string(index));
        switch (c.kind) {
        case Kind::File:
            std::ofstream(path, std::ios::binary) << c.content;
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
            break;
        case Kind::Directory:
            std::filesystem::create_directory(path);
            break;
        case Kind::Symlink:
            std::ofstream(target, std::ios::binary) << c.content;
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            std::filesystem::create_symlink(target, path);
            break;
        case Kind::Missing:
            break;
        }
        const rdgui::SessionPasswordFileResult result = ReadSessionPasswordFile(path.string());
        EXPECT_EQ(result.password, c.password);
        if (c.password) {
            EXPECT_TRUE(result.problem.empty()) << result.problem;
            continue;
        }
        EXPECT_NE(result.problem.find(path.string()), std::string::npos) << result.problem;
        EXPECT_NE(result.problem.find(c.why), std::string::npos) << result.problem;
        EXPECT_EQ(result.problem.find("p4ss"), std::string::npos) << result.problem;
    }
}

} // namespace
} // namespace sessionpasswordfiletest
