// The process's history of connections, one per process. Until the history is built it records
// nothing; its accessor logs each call.
#pragma once

#include <memory>

namespace rdgui {

class CConnectionHistoryManager {
public:
    // Made on first use.
    static std::shared_ptr<CConnectionHistoryManager> GetInstance();

private:
    CConnectionHistoryManager() = default;
};

} // namespace rdgui
