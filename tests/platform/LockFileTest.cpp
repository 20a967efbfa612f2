#include "platform/LockFile.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using rdplatform::LockFile;
namespace fs = std::filesystem;

// One process opened the file, its holder removed it on unlock, and a third made a new one: the
// first one's lock on the old file must not count, or two would hold the lock.
TEST(LockFile, ALockOnAFileThatWasReplacedDoesNotCount)
{
    rdtest::ScratchFolder folder;
    const fs::path path = folder.Path() / "lock";
    const int old = LockFile::Open(path);
    ASSERT_GE(old, 0);
    ::unlink(path.c_str());
    EXPECT_EQ(LockFile::LockIfCurrent(old, path), LockFile::Step::Replaced) << "removed";

    LockFile third(path);
    ASSERT_TRUE(third.TryLock());
    EXPECT_EQ(LockFile::LockIfCurrent(old, path), LockFile::Step::Replaced) << "another file at the name";
    const int current = LockFile::Open(path);
    EXPECT_EQ(LockFile::LockIfCurrent(current, path), LockFile::Step::Held);
    ::close(current);
    ::close(old);

    third.Unlock();
    LockFile fourth(path);
    EXPECT_TRUE(fourth.TryLock());
}

TEST(LockFile, OnlyARegularFileIsOpened)
{
    rdtest::ScratchFolder folder;
    const fs::path fifo = folder.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_EQ(LockFile::Open(fifo), -1) << "without hanging";
    fs::create_directory(folder.Path() / "dir");
    EXPECT_EQ(LockFile::Open(folder.Path() / "dir"), -1);

    const fs::path existing = folder.Path() / "existing";
    std::ofstream(existing) << "content";
    const int fd = LockFile::Open(existing);
    EXPECT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(fs::file_size(existing), 7u) << "not truncated";
}

TEST(LockFile, ANewFileGetsTheModeAskedForWhateverTheUmask)
{
    rdtest::ScratchFolder folder;
    const mode_t umask = ::umask(0);
    for (const unsigned mode : {LockFile::kPrivateMode, LockFile::kSharedMode}) {
        const fs::path path = folder.Path() / ("lock" + std::to_string(mode));
        LockFile lock(path, mode);
        ASSERT_TRUE(lock.TryLock());
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
    ::umask(umask);
}

// Root's lock file of mode 0644, in a shared sticky folder, tried by another user: not writable
// for that user, yet flock needs no more than a descriptor for reading.
TEST(LockFile, AnotherUsersReadOnlyFileCanBeLocked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process of another user needs root";
    rdtest::ScratchFolder folder;
    fs::permissions(folder.Path(), fs::perms::all | fs::perms::sticky_bit);
    const fs::path path = folder.Path() / "lock";
    std::ofstream(path) << "";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // System calls only: the test program has other threads.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, 65534) != 0 ||
            ::syscall(SYS_setuid, 65534) != 0)
            _exit(2);
        const int fd = LockFile::Open(path, LockFile::kSharedMode);
        _exit(fd < 0 ? 3 : LockFile::LockIfCurrent(fd, path) == LockFile::Step::Locked ? 0 : 4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// A lock file that another user left behind in a shared sticky folder is still usable.
TEST(LockFile, AnotherUsersStaleFileInASharedFolderCanBeLocked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root";
    rdtest::ScratchFolder folder;
    fs::permissions(folder.Path(), fs::perms::all | fs::perms::sticky_bit);
    const fs::path path = folder.Path() / "lock";
    std::ofstream(path) << "";
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    LockFile lock(path);
    EXPECT_TRUE(lock.TryLock());
}
