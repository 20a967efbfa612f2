// A reader-writer lock with an upgradeable read mode: any number of shared readers, at most one
// upgradeable reader beside them that can turn into the one writer, and the writer alone.
// Upgraders and writers first take a gate that only one of them holds at a time, so an upgrade
// only has to trade its shared hold for the exclusive one: nobody else can change the data in
// between, and readers that slip in only read. No condition variables and nothing allocated:
// cheap enough for a lock in every small object.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace rdhelper {

class UpgradeMutex {
public:
    UpgradeMutex() = default;
    UpgradeMutex(const UpgradeMutex&) = delete;
    UpgradeMutex& operator=(const UpgradeMutex&) = delete;

    void lock_shared() { m_rw.lock_shared(); }
    bool try_lock_shared() { return m_rw.try_lock_shared(); }
    void unlock_shared() { m_rw.unlock_shared(); }

    void lock_upgrade()
    {
        m_gate.lock();
        m_rw.lock_shared();
    }
    void unlock_upgrade()
    {
        m_rw.unlock_shared();
        m_gate.unlock();
    }
    // Waits for the readers to leave; the gate stays held throughout.
    void unlock_upgrade_and_lock()
    {
        m_rw.unlock_shared();
        m_rw.lock();
    }
    void unlock_and_lock_upgrade()
    {
        m_rw.unlock();
        m_rw.lock_shared();
    }

    void lock()
    {
        m_gate.lock();
        m_rw.lock();
    }
    bool try_lock()
    {
        if (!m_gate.try_lock())
            return false;
        if (m_rw.try_lock())
            return true;
        m_gate.unlock();
        return false;
    }
    void unlock()
    {
        m_rw.unlock();
        m_gate.unlock();
    }

private:
    std::mutex m_gate;
    std::shared_mutex m_rw;
};

// Holds the upgradeable read mode for its scope.
class UpgradeLock {
public:
    explicit UpgradeLock(UpgradeMutex& mutex) : m_mutex(mutex) { m_mutex.lock_upgrade(); }
    UpgradeLock(const UpgradeLock&) = delete;
    UpgradeLock& operator=(const UpgradeLock&) = delete;
    ~UpgradeLock() { m_mutex.unlock_upgrade(); }

private:
    friend class UpgradedLock;
    UpgradeMutex& m_mutex;
};

// Turns a held upgradeable read into the exclusive mode for its scope, and back at its end.
class UpgradedLock {
public:
    explicit UpgradedLock(UpgradeLock& upgrade) : m_mutex(upgrade.m_mutex) { m_mutex.unlock_upgrade_and_lock(); }
    UpgradedLock(const UpgradedLock&) = delete;
    UpgradedLock& operator=(const UpgradedLock&) = delete;
    ~UpgradedLock() { m_mutex.unlock_and_lock_upgrade(); }

private:
    UpgradeMutex& m_mutex;
};

} // namespace rdhelper
