#include "platform/PowerNotifications.h"

namespace rdplatform {

std::unique_ptr<PowerNotifications> RegisterForSystemPower(PowerNotifications::Callback)
{
    return nullptr;
}

} // namespace rdplatform
