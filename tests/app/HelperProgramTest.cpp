// rondelmark-helper started by hand: its usage, its refusals and its server's clean stop, as the
// terminal shows them and as the exit code says.
#include "app/ProgramRun.h"
#include "ipc/HelperInstallation.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace helperprogramtest {
namespace {

bool IsSocket(const fs::path& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

// Asked for, the usage is the answer on stdout; without arguments it goes to stderr with status 2.
TEST(HelperProgramTest, UsageOnStdoutWhenAskedFor)
{
    for (const char* word : {"--help", "-h", ""}) {
        const bool asked = *word != '\0';
        rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
        rdtest::ProgramRun helper(RD_HELPER_PATH, home.Path(),
                                  asked ? std::vector<std::string>{word} : std::vector<std::string>{});
        EXPECT_EQ(helper.WaitForExit(), asked ? 0 : 2) << word;
        const std::string& usage = asked ? helper.Stdout() : helper.Stderr();
        EXPECT_EQ(usage.rfind("usage: rondelmark-helper --serve\n", 0), 0u) << helper.Output();
        EXPECT_NE(usage.find("-BundlePath"), std::string::npos);
        EXPECT_EQ(asked ? helper.Stderr() : helper.Stdout(), "") << word;
    }
}

// Each refusal: the reason, then where to look, on stderr, and exit code 2.
TEST(HelperProgramTest, ArgumentsThatFormNoRequestAreRefusedWithTheReason)
{
    const struct {
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {{"-Uninstall"}, "-Uninstall has no value"},
        {{"-Uninstall", "maybe"}, "-Uninstall takes YES or NO, not \"maybe\""},
        {{"-Bogus", "YES"}, "unknown option -Bogus"},
        {{"serve"}, "\"serve\" is no -Option"},
        {{"--serve", "now"}, "unknown option --serve"},
    };
    for (const auto& c : cases) {
        rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
        rdtest::ProgramRun helper(RD_HELPER_PATH, home.Path(), c.arguments);
        EXPECT_EQ(helper.WaitForExit(), 2) << c.reason;
        EXPECT_EQ(helper.StderrLines(), (std::vector<std::string>{"rondelmark-helper: " + c.reason,
                                                                  "try: rondelmark-helper --help"}))
            << helper.Output();
    }
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::ProgramRun bare(RD_HELPER_PATH, home.Path(), {});
    EXPECT_EQ(bare.WaitForExit(), 2);
    EXPECT_EQ(bare.Stderr().rfind("usage: rondelmark-helper --serve\n", 0), 0u) << bare.Output();
}

TEST(HelperProgramTest, ServingAsAUserIsRefusedOnStderr)
{
    if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "as root the helper runs as nobody through setpriv, which is missing";
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::ProgramRun helper(RD_HELPER_PATH, home.Path(), {"--serve"});
    EXPECT_EQ(helper.WaitForExit(), 1);
    EXPECT_EQ(helper.StderrLines(), std::vector<std::string>{"rondelmark-helper: --serve needs root; this process "
                                                             "runs as user " + std::to_string(helper.Uid())})
        << helper.Output();
}

// The socket's folder is below RONDELMARK_ROOT, but only root may serve.
TEST(HelperProgramTest, TheServerRemovesItsSocketOnSigterm)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may run the helper's server";
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::RunOptions root;
    root.keepRoot = true;
    rdtest::ProgramRun helper(RD_HELPER_PATH, home.Path(), {"--serve"}, root);
    const fs::path socket = home.Path() / "root" / "run" / "rondelmark-helper" / rdhelper::HelperInstallation::kSocketName;
    ASSERT_TRUE(rdtest::Eventually([&] { return IsSocket(socket) || !helper.Running(); },
                                   rdtest::ProgramProcess::kWaitLimit));
    ASSERT_TRUE(IsSocket(socket)) << helper.Output();
    EXPECT_EQ(helper.Stop(SIGTERM), 0) << helper.Output();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << "the socket is gone";
    EXPECT_EQ(helper.Stderr(), "");
}

} // namespace helperprogramtest
