// An exclusive advisory lock (flock) on a file that exists only while it is held: the process
// lock's machinery. The file is opened without following a link and without truncating it, so a
// link planted in a shared folder cannot turn the open against another file; the holder removes
// the file before it lets the lock go, and a lock counts only when the path still names the file
// that was locked, so two processes never both hold it.
#pragma once

#include <filesystem>

namespace rdplatform {

class LockFile {
public:
    enum class Step { Locked, Held, Replaced, Failed };

    // The mode is the one a new file gets: kPrivateMode for a lock that only its user opens,
    // kSharedMode for one that every user tests.
    explicit LockFile(std::filesystem::path path, unsigned mode = kPrivateMode) : m_path(std::move(path)), m_mode(mode) {}
    ~LockFile() { Unlock(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Tries once, without waiting for another holder. A file that is held elsewhere stays open
    // until Unlock, as it would after a plain failed try.
    bool TryLock();
    // Removes the file (when held), releases the lock and closes the file.
    void Unlock();

    bool IsLocked() const { return m_locked; }
    int Descriptor() const { return m_fd; }
    const std::filesystem::path& Path() const { return m_path; }

    // The steps of TryLock. Open: the descriptor of a regular file at the path (created with the
    // mode when missing, mode set again when it is ours and has no other name; another user's
    // file, which we may not write, is opened for reading, enough for flock), or -1.
    // LockIfCurrent: flock without waiting, then Replaced when the path no longer names the locked
    // file (its holder removed it meanwhile).
    static int Open(const std::filesystem::path& path, unsigned mode = kPrivateMode);
    static Step LockIfCurrent(int fd, const std::filesystem::path& path);

    static constexpr unsigned kPrivateMode = 0600;
    static constexpr unsigned kSharedMode = 0644;

private:
    std::filesystem::path m_path;
    unsigned m_mode;
    int m_fd = -1;
    bool m_locked = false;
};

} // namespace rdplatform
