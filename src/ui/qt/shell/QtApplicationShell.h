// The application shell over the QApplication: the loop goes on without windows, ends through
// QCoreApplication::exit with the first status asked for, and runs the about-to-quit function from
// the application's aboutToQuit. Made on the main thread once the QApplication exists; while it
// lives, the notification pool presents through the desktop's service or our own windows.
#pragma once

#include "gui/shell/IApplicationShell.h"

#include <memory>

namespace rdgui {

class QtApplicationShell : public IApplicationShell {
public:
    QtApplicationShell();
    ~QtApplicationShell() override;

    void Terminate(int exitStatus) override;
    void SetQuitOnLastWindowClosed(bool quit) override;
    void PostToLoop(std::function<void()> function) override;
    void SetAboutToQuit(std::function<void()> function) override;

    // Runs the loop (QApplication::exec) and returns its exit status.
    int Run();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace rdgui
