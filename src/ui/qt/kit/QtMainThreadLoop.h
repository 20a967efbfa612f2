// The main-thread loop of the program: the Qt event loop of the QApplication. Functions posted
// from any thread wait in our own queue, behind our own lock, and one wake-up of the Qt loop (a
// descriptor it watches) drains it, so that the order of the hand-over is visible to the thread
// checker (the Qt library is not instrumented). Made on the main thread once the QApplication
// exists.
#pragma once

#include "ui/kit/CMainThreadCall.h"

#include <memory>

namespace rdgui {

class QtMainThreadLoop : public IMainThreadLoop {
public:
    QtMainThreadLoop();
    // On the main thread; functions still queued are destroyed without running.
    ~QtMainThreadLoop() override;

    void Post(std::function<void()> function) override;
    bool IsLoopThread() const override;
    std::optional<std::thread::id> FixedLoopThread() const override;
    // From the loop's first turn (QApplication::exec) until the application is about to quit.
    bool IsRunning() const override;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace rdgui
