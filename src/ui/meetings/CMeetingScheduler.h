// The scheduler of planned meetings, one per process. Until meetings are built it plans nothing;
// its accessor logs each call.
#pragma once

#include <memory>

namespace rdgui {

class CMeetingScheduler {
public:
    // Made on first use.
    static std::shared_ptr<CMeetingScheduler> GetInstance();

private:
    CMeetingScheduler() = default;
};

} // namespace rdgui
