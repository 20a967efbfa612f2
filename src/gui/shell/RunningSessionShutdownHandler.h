// Asks before the program quits while a session runs, in either direction: "No" keeps the
// program and its sessions running, "Yes" lets the quit go on, which ends them.
#pragma once

#include "ui/kit/ShutdownConfirmationBaseHandler.h"

#include <functional>

namespace rdgui {

class RunningSessionShutdownHandler : public ShutdownConfirmationBaseHandler {
public:
    // Button title types of the question.
    static constexpr int kYesButton = 47;
    static constexpr int kNoButton = 48;

    // Whether a session runs; empty: the session managers' own answer.
    explicit RunningSessionShutdownHandler(std::function<bool()> sessionRunning = {});

    bool needsConfirmation() override;
    bool askForConfirmation() override;

    // An outgoing session or an incoming one.
    static bool AnySessionRunning();

private:
    std::function<bool()> m_sessionRunning;
};

} // namespace rdgui
