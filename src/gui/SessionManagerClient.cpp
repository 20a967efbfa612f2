#include "gui/SessionManagerClient.h"

#include <mutex>
#include <utility>

namespace rdgui {

namespace {

std::mutex& SessionManagerClientLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<SessionManagerClient>& SessionManagerClientInstance()
{
    static std::shared_ptr<SessionManagerClient> instance;
    return instance;
}

} // namespace

std::shared_ptr<SessionManagerClient> SessionManagerClient::getInstance()
{
    const std::lock_guard<std::mutex> guard(SessionManagerClientLock());
    return SessionManagerClientInstance();
}

void SessionManagerClient::SetInstance(std::shared_ptr<SessionManagerClient> manager)
{
    std::shared_ptr<SessionManagerClient> previous;
    {
        const std::lock_guard<std::mutex> guard(SessionManagerClientLock());
        previous = std::exchange(SessionManagerClientInstance(), std::move(manager));
    }
    // The old manager goes outside the lock: its destructor may ask for the instance.
}

bool SessionManagerClient::IsScreenSessionMode(uint32_t connectionMode)
{
    return connectionMode == 1 || connectionMode == 9 || connectionMode == 10;
}

} // namespace rdgui
