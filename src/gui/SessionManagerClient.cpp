#include "gui/SessionManagerClient.h"

#include <mutex>
#include <utility>

namespace rdgui {

namespace {

std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<SessionManagerClient>& Instance()
{
    static std::shared_ptr<SessionManagerClient> instance;
    return instance;
}

} // namespace

std::shared_ptr<SessionManagerClient> SessionManagerClient::getInstance()
{
    const std::lock_guard<std::mutex> guard(InstanceLock());
    return Instance();
}

void SessionManagerClient::SetInstance(std::shared_ptr<SessionManagerClient> manager)
{
    std::shared_ptr<SessionManagerClient> previous;
    {
        const std::lock_guard<std::mutex> guard(InstanceLock());
        previous = std::exchange(Instance(), std::move(manager));
    }
    // The old manager goes outside the lock: its destructor may ask for the instance.
}

bool SessionManagerClient::IsScreenSessionMode(uint32_t connectionMode)
{
    return connectionMode == 1 || connectionMode == 9 || connectionMode == 10;
}

} // namespace rdgui
