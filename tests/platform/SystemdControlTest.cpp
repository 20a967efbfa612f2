// Which systemctl runs: a test's own, that of a relocated machine, or the machine's.
#include "platform/SystemdControl.h"

#include "support/RecordingProgram.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using rdplatform::SystemdControl;

bool IsTheMachinesTool(const std::string& program)
{
    return program.empty() || program == "/usr/bin/systemctl" || program == "/bin/systemctl";
}

// A relocated machine's tool is run only when it is there and may be run, and only below an
// absolute prefix; the tool set for testing comes first all the same.
TEST(SystemdControlProgramTest, ARelocatedMachineRunsItsOwnTool)
{
    rdtest::ScopedConfigFolders folders;
    const fs::path root = folders.MachineConfig().parent_path().parent_path();
    const fs::path tool = root / "usr/bin/systemctl";
    SystemdControl::SetProgramForTesting("");
    EXPECT_TRUE(IsTheMachinesTool(SystemdControl::Program())) << "no tool there yet";

    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\nexit 0\n";
    fs::permissions(tool, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(IsTheMachinesTool(SystemdControl::Program())) << "not executable";

    fs::permissions(tool, fs::perms::owner_all);
    EXPECT_EQ(SystemdControl::Program(), tool.string());
    EXPECT_EQ(SystemdControl::Run(SystemdControl::Manager::User, {"is-active", "x"}), 0);

    // The same prefix named relative to the working folder names no machine.
    const fs::path saved = fs::current_path();
    fs::current_path(root.parent_path());
    ::setenv("RONDELMARK_ROOT", root.filename().c_str(), 1);
    EXPECT_TRUE(IsTheMachinesTool(SystemdControl::Program()));
    fs::current_path(saved);
    ::setenv("RONDELMARK_ROOT", root.c_str(), 1);

    const rdtest::RecordingProgram recorder;
    SystemdControl::SetProgramForTesting(recorder.Program());
    EXPECT_EQ(SystemdControl::Program(), recorder.Program());
    SystemdControl::SetProgramForTesting("");
}

// systemctl's own complaints ("Failed to connect to bus") would land on the person's terminal: the
// tool gets /dev/null for its standard streams, and its status tells.
TEST(SystemdControlProgramTest, TheToolsStreamsAreNotThisProcesss)
{
    rdtest::ScratchFolder folder(fs::temp_directory_path());
    const fs::path tool = folder.Path() / "systemctl";
    std::ofstream(tool) << "#!/bin/sh\necho 'Failed to connect to bus' >&2\n"
                           "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 3; done\n"
                           "exit 0\n";
    fs::permissions(tool, fs::perms::owner_all);
    SystemdControl::SetProgramForTesting(tool.string());
    EXPECT_EQ(SystemdControl::Run(SystemdControl::Manager::User, {"stop", "x"}), 0);
    SystemdControl::SetProgramForTesting("");
}

} // namespace
