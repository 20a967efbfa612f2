// The built program started as a process in an empty home: what it leaves behind.
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
    int exitCode = -1;
    std::string output;
};

// The desktop program runs as an ordinary user; as root (in CI) the test runs it as nobody.
constexpr uid_t kNobody = 65534;

// Where the program's home is made: as root the program runs as nobody, who must be able to reach
// it whatever private temporary folder the test has.
fs::path ProgramHomeParent()
{
    return ::geteuid() == 0 ? fs::path("/tmp") : fs::temp_directory_path();
}

// Runs the program with every folder it writes inside `home`.
ProgramRun RunProgram(const fs::path& home, const std::string& arguments)
{
    std::string asUser;
    fs::path program = RD_PROGRAM_PATH;
    if (::geteuid() == 0) {
        // The build folder may sit where nobody cannot reach; a copy in the home can be run.
        std::error_code ec;
        fs::create_directories(home / "bin", ec);
        fs::copy_file(program, home / "bin" / "rondelmark", fs::copy_options::overwrite_existing, ec);
        if (ec || ::chown(home.c_str(), kNobody, kNobody) != 0)
            return {};
        program = home / "bin" / "rondelmark";
        asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const std::string command = asUser + "env -i PATH=/usr/bin:/bin HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                                (home / "config").string() + "' XDG_STATE_HOME='" + (home / "state").string() +
                                "' RONDELMARK_ROOT='" + (home / "root").string() + "' '" + program.string() + "' " +
                                arguments + " 2>&1";
    ProgramRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        run.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> FileLines(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

std::vector<fs::path> PreferenceFiles(const fs::path& home)
{
    std::vector<fs::path> plists;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home / "config" / "rondelmark", ec))
        if (entry.path().extension() == ".plist")
            plists.push_back(entry.path());
    return plists;
}

TEST(RondelmarkProgramTest, FirstRunWritesItsLogHeaderAndNoDefaults)
{
    rdtest::ScratchFolder home(ProgramHomeParent());
    const ProgramRun run = RunProgram(home.Path(), "-Module Host");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const fs::path log = home.Path() / "state" / "rondelmark" / "Rondelmark10_Logfile.log";
    EXPECT_NE(run.output.find(log.string()), std::string::npos) << run.output;
    const auto lines = FileLines(log);
    EXPECT_TRUE(HasLine(lines, "Version:            10.0.43320 OV")) << "the quick-support edition, whatever -Module says";
    EXPECT_TRUE(HasLine(lines, "Loglevel:           Info (100)")) << "the level of the settings";

    // Every value the start-up sets equals its default, and defaults are never written.
    EXPECT_TRUE(PreferenceFiles(home.Path()).empty());
}

TEST(RondelmarkProgramTest, AgentLogsItsStartAndLeavesTheSettingsAlone)
{
    rdtest::ScratchFolder home(ProgramHomeParent());
    const ProgramRun run = RunProgram(home.Path(), "-RunAsAgent YES");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto lines = FileLines(home.Path() / "state" / "rondelmark" / "Rondelmark10_Logfile.log");
    EXPECT_TRUE(HasLine(lines, "Version:            10.0.43320 OV"));
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("Rondelmark started as agent") != std::string::npos; }),
              lines.end());
    EXPECT_TRUE(PreferenceFiles(home.Path()).empty());
}
