// Holds back the reading of a session's links while what they bring cannot be passed on (a local
// process that reads its IPC link more slowly than the partner sends): a link that finds the gate
// held parks its next read, and the last release restarts every parked read. The kernel's buffers
// and the sender's congestion handling then slow the partner instead of this process holding
// everything. Holds and releases are counted, so a release that comes before its own hold (the
// process drained at once) leaves the gate open. Safe from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace rdasiolib {

class ReadGate {
public:
    using Resume = std::function<void()>;

    void Hold()
    {
        std::lock_guard held(m_Lock);
        ++m_Holds;
    }

    void Release()
    {
        std::vector<Resume> resumes;
        {
            std::lock_guard held(m_Lock);
            if (--m_Holds > 0)
                return;
            resumes.swap(m_Parked);
        }
        // Outside the lock: a resumed read may find the gate held again and park anew.
        for (const Resume& resume : resumes)
            resume();
    }

    bool IsHeld() const
    {
        std::lock_guard held(m_Lock);
        return m_Holds > 0;
    }

    // False, keeping nothing, when the gate is open: the caller reads on. Otherwise `resume` runs
    // once, when the gate opens.
    bool Park(Resume resume)
    {
        std::lock_guard held(m_Lock);
        if (m_Holds <= 0)
            return false;
        m_Parked.push_back(std::move(resume));
        return true;
    }

private:
    mutable std::mutex m_Lock;
    int m_Holds = 0;
    std::vector<Resume> m_Parked;
};

} // namespace rdasiolib
