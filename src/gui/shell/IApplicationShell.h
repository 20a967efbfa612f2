// What the start-up and shut-down code needs of the application object that runs the main loop,
// without its toolkit: the program hands the delegate the Qt one (ui/qt/QtApplicationShell), tests a
// fake.
#pragma once

#include <functional>
#include <memory>

namespace rdgui {

class IApplicationShell {
public:
    virtual ~IApplicationShell() = default;

    // Asks the main loop to end with this exit status. Callable from any thread, also before the
    // loop has started: the request is posted and taken once the loop runs. The first request's
    // status is the one the loop returns.
    virtual void Terminate(int exitStatus) = 0;
    // Whether closing the last window ends the loop; the program keeps running without a window.
    // On the main thread.
    virtual void SetQuitOnLastWindowClosed(bool quit) = 0;
    // Queues the function for the main loop; it runs once the loop runs (the last launch stage is
    // posted this way before the loop starts). Callable from any thread.
    virtual void PostToLoop(std::function<void()> function) = 0;
    // The function runs on the main thread when the loop is about to end, before it returns.
    virtual void SetAboutToQuit(std::function<void()> function) = 0;
};

} // namespace rdgui
