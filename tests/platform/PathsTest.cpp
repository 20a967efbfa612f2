#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

using rdplatform::Paths;

namespace {

// Sets environment variables for one test and restores them afterwards.
class PathsTest : public testing::Test {
protected:
    void Set(const std::string& name, const std::optional<std::string>& value)
    {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

    void SetUp() override
    {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                                 "RONDELMARK_ROOT", "TMPDIR"})
            Set(name, std::nullopt);
        Set("HOME", "/home/tester");
    }

    void TearDown() override
    {
        for (const auto& [name, value] : m_saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

} // namespace

TEST_F(PathsTest, UserFoldersDefaultBelowHome)
{
    EXPECT_EQ(Paths::HomeFolder(), "/home/tester/");
    EXPECT_EQ(Paths::UserConfigFolder(), "/home/tester/.config/rondelmark/");
    EXPECT_EQ(Paths::UserStateFolder(), "/home/tester/.local/state/rondelmark/");
    EXPECT_EQ(Paths::UserCacheFolder(), "/home/tester/.cache/rondelmark/");
    EXPECT_EQ(Paths::UserDataFolder(), "/home/tester/.local/share/rondelmark/");
    EXPECT_EQ(Paths::DownloadsFolder(), "/home/tester/Downloads/");
    EXPECT_EQ(Paths::RuntimeFolder(), "");
    EXPECT_EQ(Paths::TemporaryFolder(), "/tmp/");
}

TEST_F(PathsTest, EnvironmentIsReadAtEachCall)
{
    Set("HOME", "/h/");
    Set("XDG_CONFIG_HOME", "/x/config");
    Set("XDG_STATE_HOME", "/x/state/");
    Set("XDG_CACHE_HOME", "/x/cache");
    Set("XDG_DATA_HOME", "/x/data");
    Set("XDG_RUNTIME_DIR", "/run/user/1000");
    Set("TMPDIR", "/var/tmp");
    EXPECT_EQ(Paths::HomeFolder(), "/h/");
    EXPECT_EQ(Paths::UserConfigFolder(), "/x/config/rondelmark/");
    EXPECT_EQ(Paths::UserStateFolder(), "/x/state/rondelmark/");
    EXPECT_EQ(Paths::UserCacheFolder(), "/x/cache/rondelmark/");
    EXPECT_EQ(Paths::UserDataFolder(), "/x/data/rondelmark/");
    EXPECT_EQ(Paths::RuntimeFolder(), "/run/user/1000/");
    EXPECT_EQ(Paths::TemporaryFolder(), "/var/tmp/");

    // Relative or empty XDG values are ignored.
    Set("XDG_CONFIG_HOME", "relative/config");
    Set("XDG_STATE_HOME", "");
    Set("XDG_RUNTIME_DIR", "run");
    EXPECT_EQ(Paths::UserConfigFolder(), "/h/.config/rondelmark/");
    EXPECT_EQ(Paths::UserStateFolder(), "/h/.local/state/rondelmark/");
    EXPECT_EQ(Paths::RuntimeFolder(), "");
}

TEST_F(PathsTest, HomeFallsBackToTheUserDatabase)
{
    Set("HOME", std::nullopt);
    EXPECT_TRUE(Paths::HomeFolder().is_absolute());
    Set("HOME", "");
    EXPECT_TRUE(Paths::HomeFolder().is_absolute());
}

TEST_F(PathsTest, MachineFoldersTakeTheRootPrefix)
{
    EXPECT_EQ(Paths::MachineConfigFolder(), "/etc/rondelmark/");
    EXPECT_EQ(Paths::MachineLogFolder(), "/var/log/rondelmark/");
    EXPECT_EQ(Paths::MachineRunFolder(), "/run/rondelmark/");
    EXPECT_EQ(Paths::MachineHelperFolder(), "/run/rondelmark-helper/");
    Set("RONDELMARK_ROOT", "/scratch/root");
    EXPECT_EQ(Paths::MachineConfigFolder(), "/scratch/root/etc/rondelmark/");
    EXPECT_EQ(Paths::MachineLogFolder(), "/scratch/root/var/log/rondelmark/");
    EXPECT_EQ(Paths::MachineRunFolder(), "/scratch/root/run/rondelmark/");
    EXPECT_EQ(Paths::MachineHelperFolder(), "/scratch/root/run/rondelmark-helper/");
    EXPECT_EQ(Paths::MachineLockFolder(), "/scratch/root/run/lock/");
    EXPECT_EQ(Paths::SystemUnitFolder(), "/scratch/root/etc/systemd/system/");
    EXPECT_EQ(Paths::UserUnitFolder(), "/scratch/root/etc/systemd/user/");
    Set("RONDELMARK_ROOT", "/scratch/root/");
    EXPECT_EQ(Paths::MachineConfigFolder(), "/scratch/root/etc/rondelmark/");
}

TEST_F(PathsTest, DownloadsFromUserDirs)
{
    const std::filesystem::path config = std::filesystem::temp_directory_path() / ("rd-paths-" + std::to_string(getpid()));
    std::filesystem::create_directories(config);
    Set("XDG_CONFIG_HOME", config.string());
    const auto write = [&](const std::string& text) { std::ofstream(config / "user-dirs.dirs") << text; };

    write("# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(Paths::DownloadsFolder(), "/home/tester/Fetched/");
    write("XDG_DOWNLOAD_DIR=\"/data/dl\"\n");
    EXPECT_EQ(Paths::DownloadsFolder(), "/data/dl/");
    write("XDG_DOWNLOAD_DIR=\"relative\"\n");
    EXPECT_EQ(Paths::DownloadsFolder(), "/home/tester/Downloads/");
    write("XDG_DOWNLOAD_DIR=\"$HOMEWARD/x\"\n");
    EXPECT_EQ(Paths::DownloadsFolder(), "/home/tester/Downloads/");

    std::filesystem::remove_all(config);
}

TEST(Paths, PlainFilePaths)
{
    EXPECT_TRUE(Paths::IsPlainFilePath("/var/cache/rondelmark/update.deb"));
    EXPECT_TRUE(Paths::IsPlainFilePath("/a b/c;d'e"));
    for (const char* path : {"", "update.deb", "./update.deb", "/var/cache/", "/var/../etc/shadow", "/var/./x",
                             "/var/cache/.."})
        EXPECT_FALSE(Paths::IsPlainFilePath(path)) << path;
}
