// The incoming side's connector of the send-file module of one remote-support session: what the
// files a partner sends reach this computer through.
#pragma once

#include <cstdint>

namespace rdgui {

class CSendFileModuleConnector_Server {
public:
    explicit CSendFileModuleConnector_Server(uint32_t sessionId) : m_sessionId(sessionId) {}
    virtual ~CSendFileModuleConnector_Server() = default;
    CSendFileModuleConnector_Server(const CSendFileModuleConnector_Server&) = delete;
    CSendFileModuleConnector_Server& operator=(const CSendFileModuleConnector_Server&) = delete;

    uint32_t GetSessionId() const { return m_sessionId; }

private:
    uint32_t m_sessionId;
};

} // namespace rdgui
