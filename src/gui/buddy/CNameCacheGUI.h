// The interface process's cache of partner names, one per process. Until the cache is built the
// object holds nothing; its operations log that they were called.
#pragma once

#include <memory>

namespace rdgui {

class CNameCacheGUI {
public:
    // Makes the process's cache when there is none yet.
    static void CreateInstance();
    // Empty until CreateInstance.
    static std::shared_ptr<CNameCacheGUI> GetInstance();

private:
    CNameCacheGUI() = default;
};

} // namespace rdgui
