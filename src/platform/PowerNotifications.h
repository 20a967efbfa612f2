// System sleep and wake as the watchdog needs them: a notice before the machine sleeps and one
// after it has woken. Sleep is never vetoed, so there is nothing to answer.
#pragma once

#include <functional>
#include <memory>

namespace rdplatform {

enum class PowerEvent { WillSleep, HasPoweredOn };

class PowerNotifications {
public:
    using Callback = std::function<void(PowerEvent)>;
    // No callback runs once this has returned.
    virtual ~PowerNotifications() = default;
};

// Empty where the system's power events cannot be followed; then sleep and wake go unnoticed.
// The Linux form has no source yet: the login manager's signals need a D-Bus client.
std::unique_ptr<PowerNotifications> RegisterForSystemPower(PowerNotifications::Callback callback);

} // namespace rdplatform
