#include "ipc/RDProcessLock.h"

#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The user's runtime folder and the machine's lock folder in scratch folders.
class RDProcessLockTest : public testing::Test {
protected:
    RDProcessLockTest()
    {
        setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
        fs::create_directories(MachineLocks());
        fs::permissions(MachineLocks(), fs::perms::all | fs::perms::sticky_bit);
    }
    ~RDProcessLockTest() override { unsetenv("XDG_RUNTIME_DIR"); }

    fs::path MachineLocks() const { return m_log.Root() / "machine" / "run" / "lock"; }

    // isLocked of a lock of the scope taken in another process, which then ends without unlocking.
    static bool LockedInAnotherProcess(int scope)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            RDProcessLock lock(scope, true);
            _exit(lock.isLocked() ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    rdtest::LogCapture m_log;
    rdtest::ScratchFolder m_runtime;
};

} // namespace

TEST_F(RDProcessLockTest, LockPathsPerScope)
{
    EXPECT_EQ(RDProcessLock::LockPath(RDProcessLock::User), m_runtime.Path() / ".Rondelmark.lock");
    EXPECT_EQ(RDProcessLock::LockPath(RDProcessLock::Global), MachineLocks() / ".Rondelmark.lock");
    EXPECT_EQ(RDProcessLock::LockPath(7), MachineLocks() / ".Rondelmark.lock");

    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(RDProcessLock::LockPath(RDProcessLock::User), m_log.Root() / "state" / "rondelmark" / ".Rondelmark.lock");

    // A lock folder that others could change files in is not used.
    fs::permissions(MachineLocks(), fs::perms::all);
    EXPECT_EQ(RDProcessLock::LockPath(RDProcessLock::Global),
              m_log.Root() / "state" / "rondelmark" / ".Rondelmark.machine.lock");
    fs::remove_all(MachineLocks());
    EXPECT_EQ(RDProcessLock::LockPath(RDProcessLock::Global),
              m_log.Root() / "state" / "rondelmark" / ".Rondelmark.machine.lock");
}

TEST_F(RDProcessLockTest, ASecondProcessSeesTheLockHeld)
{
    for (const int scope : {RDProcessLock::User, RDProcessLock::Global}) {
        auto first = scope == RDProcessLock::User ? RDProcessLock::userLock() : RDProcessLock::globalLock();
        ASSERT_TRUE(first->isLocked());
        EXPECT_FALSE(LockedInAnotherProcess(scope));
        struct stat info;
        ASSERT_EQ(stat(first->lockName().c_str(), &info), 0);
        // Only its user opens the user's file; every user tests the global one.
        EXPECT_EQ(info.st_mode & 07777, scope == RDProcessLock::User ? 0600u : 0644u) << "whatever the umask";

        first->unlock();
        EXPECT_FALSE(first->isLocked());
        EXPECT_FALSE(fs::exists(first->lockName())) << "unlock removes the file";
        EXPECT_TRUE(LockedInAnotherProcess(scope));
    }
}

TEST_F(RDProcessLockTest, AStaleFileDoesNotBlock)
{
    ASSERT_TRUE(LockedInAnotherProcess(RDProcessLock::User)) << "the child ends holding it";
    EXPECT_TRUE(fs::exists(RDProcessLock::LockPath(RDProcessLock::User)));
    RDProcessLock lock(RDProcessLock::User, true);
    EXPECT_TRUE(lock.isLocked());
}

TEST_F(RDProcessLockTest, AFailedLockKeepsTheFileUntilUnlock)
{
    RDProcessLock holder(RDProcessLock::User, true);
    RDProcessLock second(RDProcessLock::User, false);
    EXPECT_EQ(second.lockFile(), -1);
    second.lock();
    EXPECT_FALSE(second.isLocked()) << "held by the first, also in the same process";
    EXPECT_GE(second.lockFile(), 0);
    second.unlock();
    EXPECT_EQ(second.lockFile(), -1);
    EXPECT_TRUE(fs::exists(holder.lockName())) << "only the holder removes the file";
}

TEST_F(RDProcessLockTest, ALinkPlantedAtTheNameIsNotFollowed)
{
    const fs::path victim = m_runtime.Path() / "victim";
    std::ofstream(victim) << "keep";
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(victim, MachineLocks() / ".Rondelmark.lock");

    RDProcessLock lock(RDProcessLock::Global, true);
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(rdtest::LogFolder::ReadFile(victim), "keep") << "not truncated";
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write) << "not chmod'ed";
}

// Without a folder of the user's own, the user lock goes to the machine's lock folder under a name
// that holds the uid: never the global lock's file, so the single-instance test (which takes the
// global lock and removes its file again) neither fails on it nor takes the holder's file away.
TEST_F(RDProcessLockTest, TheUserFallbackIsNotTheGlobalLock)
{
    unsetenv("XDG_RUNTIME_DIR");
    std::ofstream(m_log.Root() / "no-folder") << "";
    setenv("XDG_STATE_HOME", (m_log.Root() / "no-folder").c_str(), 1);

    const fs::path user = RDProcessLock::LockPath(RDProcessLock::User);
    EXPECT_EQ(user, MachineLocks() / (".Rondelmark." + std::to_string(geteuid()) + ".lock"));
    EXPECT_NE(user, RDProcessLock::LockPath(RDProcessLock::Global));

    const std::unique_ptr<RDProcessLock> held = RDProcessLock::userLock();
    ASSERT_TRUE(held->isLocked());
    {
        const std::unique_ptr<RDProcessLock> global = RDProcessLock::globalLock();
        EXPECT_TRUE(global->isLocked()) << "the first instance finds itself alone";
    }
    EXPECT_TRUE(fs::exists(user)) << "releasing the global lock left the user's file";
    EXPECT_FALSE(LockedInAnotherProcess(RDProcessLock::User)) << "and the user lock still holds";
    EXPECT_TRUE(LockedInAnotherProcess(RDProcessLock::Global));
}

// The machine's lock folder is open to every user: another one can make the file at this user's
// fall-back name and hold it. That file tells nothing about this user's instances, so it must not
// count as one (the stand-alone start would quit as a second instance).
TEST_F(RDProcessLockTest, AnotherUsersFileAtTheUserFallbackNameIsNotThisUsersInstance)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root";
    unsetenv("XDG_RUNTIME_DIR");
    std::ofstream(m_log.Root() / "no-folder") << "";
    setenv("XDG_STATE_HOME", (m_log.Root() / "no-folder").c_str(), 1);
    const fs::path planted = RDProcessLock::LockPath(RDProcessLock::User);
    ASSERT_EQ(planted.parent_path(), MachineLocks());
    std::ofstream(planted) << "";
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    const int held = open(planted.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0) << "the other user holds it";

    const std::unique_ptr<RDProcessLock> lock = RDProcessLock::userLock();
    EXPECT_FALSE(lock->isLocked());
    EXPECT_EQ(lock->lockFile(), -1) << "not another instance of this user";
    close(held);
}

// The machine's lock folder is open to every user: another user (here nobody, through setpriv) can
// make the global lock's file there and hold it. That file says nothing of an instance and must
// not keep this user's start from running; a file of root's that another user holds still does.
TEST_F(RDProcessLockTest, AnotherUsersFileAtTheGlobalNameIsNoInstance)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a process of another user needs root";
    // The way to the machine's folder, for the other user.
    for (const fs::path& folder : {m_log.Root(), m_log.Root() / "machine", m_log.Root() / "machine" / "run"})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path global = RDProcessLock::LockPath(RDProcessLock::Global);
    ASSERT_EQ(global.parent_path(), MachineLocks());
    for (const bool rootsFile : {false, true}) {
        SCOPED_TRACE(rootsFile ? "root's file" : "nobody's file");
        if (rootsFile)
            std::ofstream(global) << "";
        rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
        rdtest::ProgramProcess::Options root;
        root.keepRoot = true;
        rdtest::ProgramProcess holder(
            "/usr/bin/setpriv", home.Path(),
            {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/perl", "-e",
             "use Fcntl qw(:flock); my $f; open($f, '>>', $ARGV[0]) or open($f, '<', $ARGV[0]) or die \"open: $!\"; "
             "flock($f, LOCK_EX) or die \"flock: $!\"; $| = 1; print \"held\\n\"; sleep;",
             global.string()},
            root);
        ASSERT_TRUE(rdtest::Eventually([&] { return holder.Output().find("held") != std::string::npos || !holder.Running(); },
                                       rdtest::ProgramProcess::kWaitLimit));
        ASSERT_NE(holder.Output().find("held"), std::string::npos) << holder.Output();
        struct stat info;
        ASSERT_EQ(stat(global.c_str(), &info), 0);
        ASSERT_EQ(info.st_uid, rootsFile ? 0u : 65534u);

        const std::unique_ptr<RDProcessLock> lock = RDProcessLock::globalLock();
        EXPECT_FALSE(lock->isLocked());
        EXPECT_EQ(lock->lockFile() >= 0, rootsFile) << "an instance runs";
        lock->unlock();
        EXPECT_TRUE(fs::exists(global)) << "the holder's file stays";
        fs::remove(global);
    }
}
