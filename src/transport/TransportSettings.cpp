#include "transport/TransportSettings.h"

#include "transport/AsioSettings.h"

#include <mutex>

namespace rdasiolib {

namespace {

struct Instance {
    std::mutex lock;
    std::shared_ptr<AsioSettings> settings;
};

Instance& GetInstance()
{
    static Instance instance;
    return instance;
}

} // namespace

std::shared_ptr<AsioSettings> GetTransportSettings()
{
    Instance& instance = GetInstance();
    std::lock_guard held(instance.lock);
    return instance.settings;
}

void SetTransportSettings(std::shared_ptr<AsioSettings> settings)
{
    std::shared_ptr<AsioSettings> previous;
    Instance& instance = GetInstance();
    std::lock_guard held(instance.lock);
    previous.swap(instance.settings);
    instance.settings = std::move(settings);
}

} // namespace rdasiolib
