// The short-lived thread that the launch starts right after the single-instance test: it does
// nothing and ends at once, and the launch never waits for it.
#pragma once

namespace rdgui {

class DummyThread {
public:
    // Starts the detached thread; returns at once.
    static void Start();
    static void DoNothing() {}
};

} // namespace rdgui
