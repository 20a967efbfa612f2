// The lock that keeps a process the only one of its kind, per user or per machine: the shell
// takes the user lock for its lifetime and tests the global one outside agent mode. The user
// lock lives in the user's runtime folder (else the user's state folder), the global one in the
// machine's root-made, sticky lock folder; neither uses a fixed name in a folder that any user
// could prepare. The user's file is 0600, the global one 0644 (every user opens it). A lock file
// of another user (other than root, for the global lock) is no instance's and is not used.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace rdplatform {
class LockFile;
}

class RDProcessLock {
public:
    enum Scope { Global = 0, User = 1 };
    static constexpr const char* kLockFileName = ".Rondelmark.lock";
    // The global lock's name in the user's folder, when the machine has no lock folder for it.
    static constexpr const char* kMachineFallbackName = ".Rondelmark.machine.lock";
    // The user lock's name in the machine's lock folder, when the user has no folder for it: it
    // holds the uid, so that it is never the global lock's file.
    static std::string UserFallbackName(); // ".Rondelmark.<uid>.lock"

    static std::unique_ptr<RDProcessLock> globalLock(); // already tried to lock
    static std::unique_ptr<RDProcessLock> userLock();

    // Sets lockName for the scope (any other value counts as global) and locks when asked.
    RDProcessLock(int scope, bool lockImmediately);
    ~RDProcessLock();
    RDProcessLock(const RDProcessLock&) = delete;
    RDProcessLock& operator=(const RDProcessLock&) = delete;

    // Tries once without waiting; isLocked tells whether it got the lock.
    void lock();
    // Removes the file when held, then gives the lock up.
    void unlock();
    bool isLocked() const { return m_locked; }
    const std::string& lockName() const { return m_lockName; }
    // The open lock file's descriptor, or -1.
    int lockFile() const;

    // The path for a scope. The global lock needs its folder to be safe to share (root's or
    // ours, sticky when others may write); where it is not, the user's folder holds it under a
    // name of its own. Where the user's folder cannot be made, the user lock goes to the machine's
    // lock folder under UserFallbackName (logged).
    static std::filesystem::path LockPath(int scope);

private:
    bool m_locked = false;
    unsigned m_mode;
    std::string m_lockName;
    std::unique_ptr<rdplatform::LockFile> m_file;
};
