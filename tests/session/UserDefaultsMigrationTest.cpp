#include "session/UserDefaultsMigration.h"

#include "../support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace userdefaultsmigrationtest {
namespace {

namespace fs = std::filesystem;
using rdclientbase::UserDefaultsMigration;
using rdplatform::PreferenceDictionary;
using rdplatform::PreferenceStore;

struct Folders {
    Folders() : migration(scratch.Path() / "config", scratch.Path() / "support")
    {
        fs::create_directories(scratch.Path() / "system");
        fs::create_directories(scratch.Path() / "support");
    }
    fs::path System() const { return scratch.Path() / "system"; }
    fs::path Support(const std::string& name) const { return scratch.Path() / "support" / name; }
    PreferenceStore User(const std::string& domain) const { return PreferenceStore(domain, scratch.Path() / "config"); }

    rdtest::ScratchFolder scratch;
    UserDefaultsMigration migration;
};

TEST(UserDefaultsMigration, ExportedSystemDomainIsImportedIntoTheUserDomainAndItsFileRemoved)
{
    Folders f;
    ASSERT_TRUE(PreferenceStore("com.rondelmark", f.System()).SetValue("ClientIC", int64_t(7)));
    const std::string source = (f.System() / "com.rondelmark").string();

    ASSERT_TRUE(f.migration.replaceDefaultsInDomainWithDefaultsFromDomain("/x/y/com.rondelmark.Machine", source));
    ASSERT_TRUE(fs::exists(f.Support("com.rondelmark.Machine")));

    ASSERT_TRUE(f.migration.importDefaultsWithDomain("com.rondelmark.Machine", std::nullopt, false));
    EXPECT_EQ(f.User("com.rondelmark.Machine").CopyAll(), (PreferenceDictionary{{"ClientIC", int64_t(7)}}));
    EXPECT_FALSE(fs::exists(f.Support("com.rondelmark.Machine")));
}

TEST(UserDefaultsMigration, ImportMergesOverTheDomainOnlyWhenAsked)
{
    for (const bool merge : {true, false}) {
        Folders f;
        ASSERT_TRUE(f.User("d").Update([](PreferenceDictionary& d) {
            d = {{"kept", "old"}, {"both", "old"}};
            return true;
        }));
        ASSERT_TRUE(f.migration.replaceDefaultsInDomainWithDefaults("d", PreferenceDictionary{{"both", "new"}, {"added", 1}}));
        ASSERT_TRUE(f.migration.importDefaultsWithDomain("d", std::nullopt, merge));
        const PreferenceDictionary expected = merge
            ? PreferenceDictionary{{"kept", "old"}, {"both", "new"}, {"added", 1}}
            : PreferenceDictionary{{"both", "new"}, {"added", 1}};
        EXPECT_EQ(f.User("d").CopyAll(), expected) << merge;
    }
}

TEST(UserDefaultsMigration, ImportUnderALibraryPathWritesThatFoldersDomain)
{
    Folders f;
    ASSERT_TRUE(f.migration.replaceDefaultsInDomainWithDefaults("d", PreferenceDictionary{{"k", true}}));
    ASSERT_TRUE(f.migration.importDefaultsWithDomain("d", f.System().string(), true));
    EXPECT_EQ(PreferenceStore("d", f.System()).CopyAll(), (PreferenceDictionary{{"k", true}}));
    EXPECT_FALSE(fs::exists(f.scratch.Path() / "config" / "d.plist"));
}

TEST(UserDefaultsMigration, NothingToExportOrImportChangesNoDomain)
{
    Folders f;
    ASSERT_TRUE(f.User("d").SetValue("k", int64_t(1)));
    EXPECT_FALSE(f.migration.replaceDefaultsInDomainWithDefaultsFromDomain("d", (f.System() / "absent").string()));
    EXPECT_FALSE(fs::exists(f.Support("d")));

    EXPECT_FALSE(f.migration.importDefaultsWithDomain("d", std::nullopt, false));
    // An unreadable file is still removed, and a link in its place is removed, not followed.
    std::ofstream(f.Support("d")) << "not a property list";
    EXPECT_FALSE(f.migration.importDefaultsWithDomain("d", std::nullopt, false));
    EXPECT_FALSE(fs::exists(f.Support("d")));
    const fs::path elsewhere = f.scratch.Path() / "elsewhere";
    std::ofstream(elsewhere) << PreferenceStore::Serialize({{"k", int64_t(2)}});
    fs::create_symlink(elsewhere, f.Support("d"));
    EXPECT_FALSE(f.migration.importDefaultsWithDomain("d", std::nullopt, false));
    EXPECT_FALSE(fs::is_symlink(f.Support("d")));
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_EQ(f.User("d").CopyAll(), (PreferenceDictionary{{"k", int64_t(1)}}));

    // Names that would leave the folder name no file.
    EXPECT_FALSE(f.migration.replaceDefaultsInDomainWithDefaults("a/..", PreferenceDictionary{{"k", 1}}));
    EXPECT_FALSE(f.migration.importDefaultsWithDomain("../d", std::nullopt, false));
}

TEST(UserDefaultsMigration, ExportedFileTakesTheOwnerOfTheFolderNotOfTheWriter)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another account needs root";
    Folders f;
    constexpr uid_t kOwner = 4711;
    constexpr gid_t kGroup = 4712;
    ASSERT_EQ(::chown(f.Support("").c_str(), kOwner, kGroup), 0);
    ASSERT_TRUE(f.migration.replaceDefaultsInDomainWithDefaults("d", PreferenceDictionary{{"k", 1}}));
    struct stat status {};
    ASSERT_EQ(::stat(f.Support("d").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kOwner);
    EXPECT_EQ(status.st_gid, kGroup);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// The application-support folder is writable by its user: the export, run by another account,
// writes nowhere a link there points to, and the import takes no file another user put there.
TEST(UserDefaultsMigration, NoExportThroughALinkedFolderAndNoImportOfAnotherUsersFile)
{
    Folders f;
    const fs::path elsewhere = f.scratch.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::remove(f.Support(""));
    fs::create_directory_symlink(elsewhere, f.scratch.Path() / "support");
    EXPECT_FALSE(f.migration.replaceDefaultsInDomainWithDefaults("d", PreferenceDictionary{{"k", 1}}));
    EXPECT_TRUE(fs::is_empty(elsewhere));

    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another account needs root";
    Folders g;
    ASSERT_TRUE(g.migration.replaceDefaultsInDomainWithDefaults("d", PreferenceDictionary{{"k", 1}}));
    ASSERT_EQ(::chown(g.Support("d").c_str(), 4711, 4711), 0);
    EXPECT_FALSE(g.migration.importDefaultsWithDomain("d", std::nullopt, false));
    EXPECT_EQ(g.User("d").CopyAll(), PreferenceDictionary{});
}

// The machine-settings code's export and the application's import over the program's own folders.
TEST(UserDefaultsMigration, MachineDomainTravelsFromTheSystemFolderToTheUsersDomain)
{
    rdtest::ScopedConfigFolders folders;
    rdtest::ScratchFolder data;
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);

    ASSERT_TRUE(PreferenceStore("com.rondelmark", PreferenceStore::Scope::Machine).SetValue("MIDVersion", int64_t(2)));
    rdclientbase::ExportDefaultsDomain(folders.MachineConfig().c_str(), "com.rondelmark", "com.rondelmark.Machine");
    EXPECT_TRUE(fs::exists(data.Path() / "rondelmark" / "com.rondelmark.Machine"));
    EXPECT_TRUE(UserDefaultsMigration::Standard().importDefaultsWithDomain("com.rondelmark.Machine", std::nullopt, false));
    EXPECT_EQ(PreferenceStore("com.rondelmark.Machine", PreferenceStore::Scope::User).CopyAll(),
              (PreferenceDictionary{{"MIDVersion", int64_t(2)}}));

    previous ? ::setenv("XDG_DATA_HOME", previous->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace userdefaultsmigrationtest
