// The process's QApplication, made on the main thread before any other Qt object and destroyed
// after all of them. It gets the program's name alone: the command line's "-Key value" words are
// the program's user defaults, and Qt must not take any of them for its own options.
#pragma once

#include <memory>
#include <string>

namespace rdgui {

class QtApplicationRun {
public:
    explicit QtApplicationRun(const char* programName);
    ~QtApplicationRun();
    QtApplicationRun(const QtApplicationRun&) = delete;
    QtApplicationRun& operator=(const QtApplicationRun&) = delete;

    // The platform plugin that runs, e.g. "xcb" or "offscreen".
    std::string PlatformName() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace rdgui
