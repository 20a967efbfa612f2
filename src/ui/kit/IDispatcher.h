// A thread that runs posted work in the order of posting. The account back end posts every
// result to one so that callers never hear of it on the thread where it was noticed.
#pragma once

#include <functional>

namespace rdclientbase {

class IDispatcher {
public:
    virtual ~IDispatcher() = default;
    // Queues the function and returns at once; never runs it inside the call.
    virtual void Post(std::function<void()> function) = 0;
};

} // namespace rdclientbase
