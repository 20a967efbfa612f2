// The program started beside a settings file it cannot read: the product's log says so (not
// only the system log, which may not exist), the file is kept for a repair, and a lock file left
// beside it is taken up again rather than piling up or blocking the start.
#include "app/ProgramRun.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace settingsfilefaulttest {
namespace {

ino_t Inode(const fs::path& file)
{
    struct stat st {};
    return lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(SettingsFileFaultTest, ACorruptFileIsNamedInTheLogAndItsLeftOverLockIsReused)
{
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    const fs::path folder = home.Path() / "config" / "rondelmark";
    const fs::path settings = folder / "com.rondelmark.Rondelmark10.plist";
    const fs::path lock = folder / "com.rondelmark.Rondelmark10.plist.lock";
    fs::create_directories(folder);
    const std::string corrupt = "<plist><dict><key>Log_Level</key><integer>2";
    std::ofstream(settings) << corrupt;
    std::ofstream{lock};
    const ino_t lockInode = Inode(lock);

    // Stand-alone, the start-up changes settings, which takes the lock.
    rdtest::ProgramRun program(RD_PROGRAM_PATH, home.Path(), {});
    const fs::path logFile = home.Path() / "state" / "rondelmark" / "Rondelmark10_Logfile.log";
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::FileText(logFile).find("Rondelmark is going online!") != std::string::npos; },
                                   rdtest::ProgramProcess::kWaitLimit))
        << program.Output();
    ASSERT_EQ(program.Stop(), 0) << program.Output();

    const std::string log = rdtest::FileText(logFile);
    const std::string named = "PreferenceStore: " + settings.string() + " holds no readable property list";
    EXPECT_NE(log.find(named + "; the settings in it are not used"), std::string::npos) << log;
    EXPECT_NE(log.find(named + "; it is kept and the change is not written"), std::string::npos)
        << "the change got as far as the lock";
    EXPECT_NE(log.find("Loglevel:           Info (100)"), std::string::npos) << "the start goes on with the defaults";
    EXPECT_EQ(rdtest::FileText(settings), corrupt) << "kept for a repair";
    EXPECT_EQ(Inode(lock), lockInode) << "the lock left behind is the one used";
    EXPECT_EQ(fs::file_size(lock), 0u);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"com.rondelmark.Rondelmark10.plist",
                                                       "com.rondelmark.Rondelmark10.plist.lock"}));
}

} // namespace settingsfilefaulttest
