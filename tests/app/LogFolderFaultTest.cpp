// The program started with a log folder it cannot use: what the user reads on the terminal, where
// the log goes instead and the exit code. The agent role is used because it writes its log and
// ends by itself.
#include "app/ProgramRun.h"
#include "support/ServiceProcess.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace logfolderfaulttest {
namespace {

const std::vector<std::string> kAgent = {"-RunAsAgent", "YES"};
constexpr const char* kLogName = "Rondelmark10_Logfile.log";
// The agent runs offscreen here, which its first line says.
constexpr const char* kNoDisplay =
    "rondelmark: no display is named (DISPLAY is not set), so no window is shown and partners cannot be shown this "
    "screen";

// The agent starts its log and then, finding no service at the port of its settings (and no root
// helper), gives up after its attempts with status 1; it stops its unit with the home's recording
// systemctl, never the machine's.
void PrepareAgentWithoutService(const fs::path& home)
{
    rdtest::ServiceProcess::WriteMachineSettings(rdtest::ServiceProcess::MachineSettingsFile(home, false),
                                                 {{"IPC_Port_Service", rdtest::ServiceProcess::FreeLoopbackPort()}});
    rdtest::InstallRecordingSystemctl(home / "root", home / "systemctl-calls");
}

} // namespace

// Each fault: one line on stderr that names the folder and the reason, the log in the private
// fallback folder, and that file (not a folder) printed as the log.
TEST(LogFolderFaultTest, AnUnusableFolderIsSaidOnceAndTheLogGoesToTheFallbackFolder)
{
    const struct {
        const char* name;
        std::function<void(const fs::path& home)> prepare;
        std::string line; // after "rondelmark: ", with FOLDER for the log folder and FALLBACK
        // A folder of someone else's that the program cannot write (and so cannot make its own
        // again). The instance lock would live there too, but an agent takes no part in the
        // single-instance test.
        bool rootOwned = false;
    } cases[] = {
        {"a file in place of the state folder",
         [](const fs::path& home) { std::ofstream(home / "state") << "x"; },
         "the log folder FOLDER cannot be used (Not a directory); logging to FALLBACK"},
        {"a file in place of the log folder",
         [](const fs::path& home) {
             fs::create_directories(home / "state");
             std::ofstream(home / "state" / "rondelmark") << "x";
         },
         "the log folder FOLDER cannot be used (Not a directory); logging to FALLBACK"},
        {"a folder without write permission",
         [](const fs::path& home) {
             fs::create_directories(home / "state" / "rondelmark");
             fs::permissions(home / "state" / "rondelmark", fs::perms(0555));
         },
         "cannot write a log file in FOLDER (Permission denied); logging to FALLBACK instead", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
        c.prepare(home.Path());
        PrepareAgentWithoutService(home.Path());
        rdtest::RunOptions options;
        if (c.rootOwned)
            options.leftToRoot = {"state/rondelmark"};
        rdtest::ProgramRun program(RD_PROGRAM_PATH, home.Path(), kAgent, options);
        ASSERT_EQ(program.WaitForExit(), 1) << program.Output();

        const fs::path fallback = program.FallbackLogFolder();
        std::string line = "rondelmark: " + c.line;
        line.replace(line.find("FOLDER"), 6, (home.Path() / "state" / "rondelmark").string() + "/");
        line.replace(line.find("FALLBACK"), 8, fallback.string() + "/");
        EXPECT_EQ(program.StderrLines(), (std::vector<std::string>{kNoDisplay, line})) << program.Output();
        EXPECT_EQ(program.Stdout(), (fallback / kLogName).string() + "\n");
        EXPECT_NE(rdtest::FileText(fallback / kLogName).find("Rondelmark started as agent"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "nobody else may enter it";
    }
}

// The log file opens but takes no byte more: one line says that lines are lost, and the program
// goes on as before.
TEST(LogFolderFaultTest, AFullDiskIsSaidOnce)
{
    constexpr rlim_t kLimit = 64 * 1024;
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    const fs::path log = home.Path() / "state" / "rondelmark" / kLogName;
    fs::create_directories(log.parent_path());
    std::ofstream(log) << std::string(kLimit, '.');
    PrepareAgentWithoutService(home.Path());

    rdtest::RunOptions full;
    full.fileSizeLimit = kLimit;
    rdtest::ProgramRun program(RD_PROGRAM_PATH, home.Path(), kAgent, full);
    ASSERT_EQ(program.WaitForExit(), 1) << program.Output();
    EXPECT_EQ(program.StderrLines(),
              (std::vector<std::string>{kNoDisplay, "rondelmark: cannot write to the log file " + log.string() +
                                                        " (File too large); log lines are lost"}))
        << program.Output();
    EXPECT_EQ(program.Stdout(), log.string() + "\n");
    EXPECT_EQ(fs::file_size(log), kLimit);
}

} // namespace logfolderfaulttest
