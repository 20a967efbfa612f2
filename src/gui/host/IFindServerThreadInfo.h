// Finds an incoming session of the GUI process by its session ID; what the IPC routing of the
// incoming sessions' commands needs of the server-session manager.
#pragma once

#include <cstdint>
#include <memory>

namespace rdgui {

class CServerThreadInfo;

class IFindServerThreadInfo {
public:
    virtual ~IFindServerThreadInfo() = default;
    // Empty when there is no such session.
    virtual std::shared_ptr<CServerThreadInfo> FindServerThreadInfo(uint32_t sessionId) = 0;
};

} // namespace rdgui
