// The dispatcher of the interface's main thread: what the account back end posts runs there, in
// the order it was posted.
#pragma once

#include "ui/kit/IDispatcher.h"

#include <functional>
#include <memory>

namespace rdgui {

class MainThreadDispatcher : public rdclientbase::IDispatcher {
public:
    static std::shared_ptr<MainThreadDispatcher> GetInstance();

    // Dropped, with a line, once the main thread's loop is gone.
    void Post(std::function<void()> function) override;
};

} // namespace rdgui
