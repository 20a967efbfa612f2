#include "ipc/ProcessHandle.h"

#include "support/LogCapture.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>

using namespace rdhelper;
namespace fs = std::filesystem;

TEST(ProcessHandle, AttachKeepsTheProcessId)
{
    ProcessHandle process;
    EXPECT_EQ(process.GetProcessId(), 0);
    EXPECT_FALSE(process.WasStartedByService());
    EXPECT_EQ(process.Attach(0, false, 4321), 4321);
    EXPECT_EQ(process.GetProcessId(), 4321);
}

TEST(ProcessHandle, StartsWithTheArgumentsAsGiven)
{
    rdtest::ScratchFolder folder;
    const fs::path script = folder.Path() / "program";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.argv\"\n";
    fs::permissions(script, fs::perms::owner_all);

    ProcessHandle process;
    ASSERT_TRUE(process.Start(script.wstring(), {L"two words", L"a;b", L"$(x)", L"", L"\u00e9"}));
    ASSERT_GT(process.GetProcessId(), 0);
    int status = 0;
    ASSERT_EQ(waitpid(process.GetProcessId(), &status, 0), process.GetProcessId());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(rdtest::LogFolder::ReadFile(script.string() + ".argv"), std::string("two words\0a;b\0$(x)\0\0\xc3\xa9\0", 23));

    EXPECT_FALSE(process.Start(L"program", {}));
    EXPECT_EQ(process.LastError(), EINVAL) << "no search of PATH";
    EXPECT_FALSE(process.Start((folder.Path() / "missing").wstring(), {}));
    EXPECT_EQ(process.LastError(), ENOENT);
    EXPECT_GT(process.GetProcessId(), 0) << "a failed start keeps the ID";
}

// An argument cannot carry a NUL to the program: cut there it would be another argument.
TEST(ProcessHandle, AnArgumentWithANulIsRefused)
{
    ProcessHandle process;
    EXPECT_FALSE(process.Start(L"/bin/true", {L"fine", std::wstring(L"keep\0dropped", 12)}));
    EXPECT_EQ(process.LastError(), EINVAL);
    EXPECT_EQ(process.GetProcessId(), 0);
}
