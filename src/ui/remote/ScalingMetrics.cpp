/*
 * Holds the registered metrics behind a mutex and hands out a shared all-zero stand-by while none
 * are registered.
 */
#include "ui/remote/ScalingMetrics.h"

#include <mutex>

namespace rdgui {
namespace {

class NoScalingMetrics : public ScalingMetrics {
public:
    NSSize LocalScreenVisibleSize() const override { return {}; }
    float ScrollerWidth() const override { return 0; }
};

std::mutex registryMutex;
std::shared_ptr<ScalingMetrics> registered;

} // namespace

// Passing null withdraws the registration, after which Get returns the zero metrics; holders of
// the earlier object keep it alive.
void ScalingMetrics::Register(std::shared_ptr<ScalingMetrics> metrics)
{
    std::lock_guard lock(registryMutex);
    registered = std::move(metrics);
}

std::shared_ptr<ScalingMetrics> ScalingMetrics::Get()
{
    std::lock_guard lock(registryMutex);
    if (registered)
        return registered;
    static const auto none = std::make_shared<NoScalingMetrics>();
    return none;
}

} // namespace rdgui
