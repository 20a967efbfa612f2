// Uses up the process's file descriptors for a while, so that the next accept fails with EMFILE:
// the soft limit is lowered to at most 4096 and filled with copies of a descriptor the test keeps
// open (say, its log file, so that it can still read the log meanwhile). The destructor frees
// them and puts the limit back.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <vector>

namespace rdtest {

class DescriptorShortage {
public:
    explicit DescriptorShortage(int kept)
    {
        SeeFutureChecks();
        getrlimit(RLIMIT_NOFILE, &m_Saved);
        rlimit low = m_Saved;
        low.rlim_cur = std::min<rlim_t>(m_Saved.rlim_cur, 4096);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = dup(kept)) >= 0;)
            m_Filler.push_back(fd);
    }
    ~DescriptorShortage()
    {
        for (int fd : m_Filler)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_Saved);
    }
    // UBSan needs a pipe to check a virtual call it has not seen before, so a shortage makes it
    // report a sound one. The test helpers' futures may be released by the I/O thread only after
    // the shortage began: their result's destruction is checked once here beforehand.
    static void SeeFutureChecks()
    {
        std::promise<void> done;
        done.set_value();
        done.get_future().get();
    }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

private:
    rlimit m_Saved{};
    std::vector<int> m_Filler;
};

} // namespace rdtest
