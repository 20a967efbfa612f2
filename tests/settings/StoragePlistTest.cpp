#include "settings/StoragePlist.h"

#include "settings/StoragePlistImport.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rdhelper;
using rdplatform::PreferenceData;
using rdplatform::PreferenceDictionary;
using rdplatform::PreferenceStore;
using rdplatform::PreferenceValue;
using Clock = std::chrono::system_clock;

namespace {

const std::string kUser10 = "com.rondelmark.Rondelmark10";
const std::string kMachine10 = "com.rondelmark.Rondelmark10.Machine";
const std::string kUser9 = "com.rondelmark.Rondelmark9";
const std::string kMachine9 = "com.rondelmark.Rondelmark9.Machine";

PreferenceValue PlistInt(int64_t v) { return PreferenceValue(v); }

bool ImportUser10()
{
    return StoragePlistImport::storagePlistImport(kUser10, PreferenceUser::CurrentUser, PreferenceHost::AnyHost, kUser9,
                                                  false);
}

// Whether some open file waits for the flock on `file`: /proc/locks lists a waiter as "->".
bool SomeoneWaitsForTheLock(const std::filesystem::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return false;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(id) != std::string::npos)
            return true;
    return false;
}

class StoragePlistTest : public testing::Test {
protected:
    rdtest::ScopedConfigFolders folders;

    void RunAs(bool machineWide)
    {
        StoragePlist::SetMachineWideTestForTesting([machineWide] { return machineWide; });
    }
    void TearDown() override { StoragePlist::SetMachineWideTestForTesting(nullptr); }

    PreferenceStore User(const std::string& domain) { return PreferenceStore(domain, folders.UserConfig()); }
    PreferenceStore Machine(const std::string& domain) { return PreferenceStore(domain, folders.MachineConfig()); }
    static void Fill(PreferenceStore store, const PreferenceDictionary& contents)
    {
        ASSERT_TRUE(store.Update([&](PreferenceDictionary& all) {
            all = contents;
            return true;
        }));
    }
};

} // namespace

TEST_F(StoragePlistTest, EachKindOfProcessOpensItsDomain)
{
    RunAs(false);
    CreatePlistStorage(2)->WriteInt(L"u", 1);
    CreatePlistStorage(1)->WriteInt(L"m", 2);
    EXPECT_EQ(User(kUser10).CopyKeyList(), std::vector<std::string>{"u"});
    EXPECT_EQ(User(kMachine10).CopyKeyList(), std::vector<std::string>{"m"});
    EXPECT_EQ(CreatePlistStorage(2)->GetScope(), StorageInterface::ScopeCurrentUser);
    EXPECT_EQ(CreatePlistStorage(0)->GetScope(), StorageInterface::ScopeCurrentUser);

    RunAs(true);
    CreatePlistStorage(1)->WriteInt(L"machine", 3);
    EXPECT_EQ(Machine(kUser10).CopyKeyList(), std::vector<std::string>{"machine"});
    EXPECT_EQ(CreatePlistStorage(1)->GetScope(), StorageInterface::ScopeAnyUser);
    EXPECT_EQ(CreatePlistStorage(2)->GetScope(), StorageInterface::ScopeCurrentUser);

    StoragePlist::Create(PreferenceUser::CurrentUser, std::string("org.example.Own"))->WriteInt(L"k", 1);
    EXPECT_EQ(User("org.example.Own").CopyKeyList(), std::vector<std::string>{"k"});
}

TEST_F(StoragePlistTest, AnEmptyDomainImportsThePreviousVersion)
{
    RunAs(false);
    Fill(User(kUser9), {{"Name", PreferenceValue("old")}, {"SecurityPasswordAES", PreferenceValue(PreferenceData{7})}});
    Fill(User(kMachine9), {{"Machine", PlistInt(9)}});

    auto user = CreatePlistStorage(2);
    EXPECT_EQ(user->ReadString(L"Name"), L"old");
    EXPECT_EQ(user->ReadByteArray(L"Temp\\SecurityPasswordExported"), (ByteArrayTuple(1, std::shared_ptr<uint8_t[]>(new uint8_t[1]{7}))));
    EXPECT_FALSE(user->HasValue(L"SecurityPasswordAES"));
    EXPECT_EQ(User(kUser10).CopyKeyList(), (std::vector<std::string>{"Name", "Temp"}));
    EXPECT_EQ(CreatePlistStorage(1)->ReadInt(L"Machine"), 9);
    EXPECT_EQ(User(kUser9).CopyKeyList().size(), 2u) << "the old domain stays as it was";
}

TEST_F(StoragePlistTest, TheImportRespectsFilledDomainsAndAlwaysOnline)
{
    const auto import = [](bool force) {
        return StoragePlistImport::storagePlistImport(kUser10, PreferenceUser::CurrentUser, PreferenceHost::AnyHost,
                                                      kUser9, force);
    };
    Fill(User(kUser9), {{"A", PlistInt(9)}, {"B", PlistInt(9)}});
    Fill(User(kUser10), {{"A", PlistInt(10)}, {"C", PlistInt(10)}});
    EXPECT_FALSE(import(false)) << "two keys: nothing is imported";
    EXPECT_EQ(User(kUser10).CopyValue("A"), PlistInt(10));

    Fill(User(kUser10), {{"A", PlistInt(10)}});
    EXPECT_TRUE(import(false)) << "one key: the import overwrites";
    EXPECT_EQ(User(kUser10).CopyAll(), (PreferenceDictionary{{"A", PlistInt(9)}, {"B", PlistInt(9)}}));

    Fill(User(kUser9), {{"Always_Online", PreferenceValue(true)}, {"B", PlistInt(9)}});
    Fill(User(kUser10), {});
    EXPECT_FALSE(import(false));
    EXPECT_TRUE(User(kUser10).CopyKeyList().empty());
    EXPECT_TRUE(import(true)) << "the machine-wide import is forced";

    EXPECT_TRUE(StoragePlistImport::storagePlistExists(kUser10, PreferenceUser::CurrentUser, PreferenceHost::AnyHost));
    EXPECT_TRUE(StoragePlistImport::hasKey("B", kUser10, PreferenceUser::CurrentUser, PreferenceHost::AnyHost));
    EXPECT_FALSE(StoragePlistImport::hasKey("Z", kUser10, PreferenceUser::CurrentUser, PreferenceHost::AnyHost));
}

TEST_F(StoragePlistTest, TheUserImportSkipsAnAlwaysOnlineDomainButTheMachineImportDoesNot)
{
    RunAs(true);
    Fill(User(kUser9), {{"Always_Online", PreferenceValue(true)}, {"U", PlistInt(1)}});
    Fill(Machine(kUser9), {{"Always_Online", PreferenceValue(true)}, {"M", PlistInt(1)}});
    EXPECT_FALSE(CreatePlistStorage(2)->HasValue(L"U"));
    EXPECT_EQ(CreatePlistStorage(1)->ReadInt(L"M"), 1);
}

TEST_F(StoragePlistTest, TheOldPasswordSurvivesOnlyBesideAFreshDate)
{
    const auto cleanUp = [&](const std::string& date) {
        Fill(Machine(kUser10), {{"Date", PreferenceValue(date)}, {"SecurityPasswordAES", PreferenceValue(PreferenceData{1})}});
        StoragePlistImport::storagePlistMoveOldPWD(kUser10, PreferenceUser::AnyUser, PreferenceHost::CurrentHost,
                                                   Clock::from_time_t(1714571100));  // 2024-05-01 13:45:00 UTC
        return Machine(kUser10).CopyAll();
    };
    EXPECT_EQ(cleanUp("2024-05-01 13:00:00 +0000"),
              (PreferenceDictionary{{"Temp\\SecurityPasswordExported", PreferenceValue(PreferenceData{1})}}));
    EXPECT_EQ(cleanUp("2024-05-01 11:00:00 +0000"), PreferenceDictionary());
    EXPECT_EQ(cleanUp("not a date"), PreferenceDictionary());
}

TEST_F(StoragePlistTest, DatesOfThePreviousVersion)
{
    const auto parse = [](const PreferenceValue& v) -> int64_t {
        auto t = StoragePlistImport::ParseDate(v);
        return t ? static_cast<int64_t>(Clock::to_time_t(*t)) : -1;
    };
    EXPECT_EQ(parse(PreferenceValue("2024-05-01 13:45:00 +0200")), 1714563900);
    EXPECT_EQ(parse(PreferenceValue("2024-05-01 11:45:00 -0000")), 1714563900);
    EXPECT_EQ(parse(PreferenceValue("2024-05-01T11:45:00Z")), 1714563900);
    EXPECT_EQ(parse(PreferenceValue(rdplatform::PreferenceDate{736263900})), 1714571100);
    EXPECT_NE(parse(PreferenceValue("2024-05-01")), -1);
    EXPECT_NE(parse(PreferenceValue("2024-05-01 11:45:00")), -1);
    for (const char* bad : {"", "yesterday", "2024-13-01", "2024-05-01 25:00:00", "2024-05-01 11:45:00 +02", "2024-05-01x"})
        EXPECT_EQ(parse(PreferenceValue(bad)), -1) << bad;
    EXPECT_EQ(parse(PlistInt(5)), -1);
}

TEST_F(StoragePlistTest, AnImportThatIsNotWrittenIsNotReported)
{
    Fill(User(kUser9), {{"A", PlistInt(9)}, {"B", PlistInt(9)}});
    Fill(User(kUser10), {{"Only", PlistInt(10)}});
    // The write of the import fails: files may not grow past a few bytes in this process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(ImportUser10() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed import was reported as done";
    EXPECT_EQ(User(kUser10).CopyAll(), (PreferenceDictionary{{"Only", PlistInt(10)}}));
}

TEST_F(StoragePlistTest, AnImportThatFindsTheDomainFilledUnderTheLockIsNotReported)
{
    Fill(User(kUser9), {{"A", PlistInt(9)}, {"B", PlistInt(9)}});
    const std::filesystem::path file = User(kUser10).FilePath();
    const PreferenceDictionary filled = {{"C", PlistInt(10)}, {"D", PlistInt(10)}};

    // Hold the domain's file lock, so the import looks at the empty domain first and then waits.
    const int lock = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    bool imported = true;
    std::thread importer([&] { imported = ImportUser10(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool waiting = false;
    while (!(waiting = SomeoneWaitsForTheLock(file.string() + ".lock")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(waiting) << "the import never reached the file lock";
    // Another process fills the domain meanwhile (written as it would, through a rename).
    std::ofstream(file.string() + ".new") << PreferenceStore::Serialize(filled);
    std::filesystem::rename(file.string() + ".new", file);
    ::close(lock);
    importer.join();

    EXPECT_FALSE(imported);
    EXPECT_EQ(User(kUser10).CopyAll(), filled);
}
