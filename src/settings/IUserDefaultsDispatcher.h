// Where the user-defaults bridge delivers its key-value notifications. The interface installs
// one that runs the work on the interface's thread, so that observers never run on the back-end
// thread that changed a setting.
#pragma once

#include <functional>

namespace rdhelper {

class IUserDefaultsDispatcher {
public:
    virtual ~IUserDefaultsDispatcher() = default;
    // Runs the work on the interface's thread, in the order posted; it may run at once when the
    // caller is on that thread already.
    virtual void Post(std::function<void()> work) = 0;
};

} // namespace rdhelper
