// Lists one local folder on a thread of its own for the file transfer window, reporting the
// start, each entry, an error and the end to a CFindFileSignal receiver; it can be stopped
// between two entries. The window client keeps one per table and drops the older one first.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class CThread;
}

namespace rdgui {

class CFindFileSignal;

class CFindFileThread {
public:
    // The receiver may be null (the listing then runs without reports); it must outlive the
    // search, which it does by dropping the object, since the destructor joins. The search
    // starts at once.
    CFindFileThread(CFindFileSignal* receiver, const std::string& folder);
    // Stops and joins the search; inside a report on the search thread it returns at once.
    virtual ~CFindFileThread();
    CFindFileThread(const CFindFileThread&) = delete;
    CFindFileThread& operator=(const CFindFileThread&) = delete;

    // Asks the search to stop after the entry in progress; returns at once.
    void StopSearch();

private:
    void ThreadRun(CFindFileSignal* receiver, const std::string& folder);

    std::shared_ptr<rdhelper::CThread> m_thread;
    // Held while the constructor starts the thread, so that the body finds the handle stored.
    std::mutex m_lock;
};

} // namespace rdgui
