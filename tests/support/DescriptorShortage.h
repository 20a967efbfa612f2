// Uses up the process's file descriptors for a while, so that the next accept fails with EMFILE:
// the soft limit is lowered to at most 4096 and filled with copies of a descriptor the test keeps
// open (say, its log file, so that it can still read the log meanwhile). The destructor frees
// them and puts the limit back.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace rdtest {

class DescriptorShortage {
public:
    explicit DescriptorShortage(int kept)
    {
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
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

private:
    rlimit m_Saved{};
    std::vector<int> m_Filler;
};

} // namespace rdtest
