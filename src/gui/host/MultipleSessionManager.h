// The manager of several incoming sessions at once, one per process. Until the incoming side is
// built it manages nothing; its accessor logs each call.
#pragma once

#include <memory>

namespace rdgui {

class MultipleSessionManager {
public:
    // Made on first use.
    static std::shared_ptr<MultipleSessionManager> getInstance();

private:
    MultipleSessionManager() = default;
};

} // namespace rdgui
