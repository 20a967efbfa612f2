// Handle of a process that the program started or watches. The per-user process management asks
// it for the process ID and whether the service started the process; the platform half attaches
// to a running process or starts one.
#pragma once

#include <cstdint>

namespace rdhelper {

class ProcessBase {
public:
    virtual ~ProcessBase() = default;

    // Takes on the running process processId and returns its ID.
    virtual int32_t Attach(int32_t kind, bool flag, int32_t processId) = 0;

    int32_t GetProcessId() const { return m_processId; }
    bool WasStartedByService() const { return m_startedByService; }

protected:
    int32_t m_processId = 0;
    bool m_startedByService = false;
};

} // namespace rdhelper
