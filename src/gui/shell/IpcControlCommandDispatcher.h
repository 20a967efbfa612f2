// The interface link's dispatcher of IPC control commands (class 1). It carries out three
// commands itself before any registered handler may see them: a setting the service pushes (3),
// the service's stop (110) and the restart after the service (111). Only the service may give
// them, so from anyone else they are claimed, logged and dropped. Name requests and pushes (62,
// 63) of any process are handed to the name cache.
#pragma once

#include "ipc/IpcCommandDispatcher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
class HelperArguments;
} // namespace rdhelper

namespace rdgui {

class InterProcessGUI;

class IpcControlCommandDispatcher : public rdinterprocessbase::IpcCommandDispatcher {
public:
    static constexpr uint8_t kControlSetting = 3;
    static constexpr uint8_t kControlStopService = 110;
    static constexpr uint8_t kControlRestartAfterService = 111;

    // What the three commands do to the system; an empty member is the system's own.
    struct Actions {
        // Whether this process is the agent of an installed service (else stand-alone).
        std::function<bool()> runsAsAgent = nullptr;
        std::function<bool(const rdhelper::HelperArguments& arguments)> launchPrivilegedHelper = nullptr;
        // The stand-alone quit without asking; without one it is only logged.
        std::function<void()> quit = nullptr;
    };

    // Made by the link, which owns it and outlives it.
    explicit IpcControlCommandDispatcher(InterProcessGUI& link);
    ~IpcControlCommandDispatcher() override;

    // Keeps the members of `actions` that are set; the others stay as they were.
    void SetActions(const Actions& actions);

    // 3, 110 and 111 are always claimed (carried out only when they come from the service); 62 and
    // 63 go to the process's name cache; any other type goes to the registered handlers.
    bool DispatchCommandInternal(const std::shared_ptr<rdhelper::BCommand>& command) override;

private:
    void HandleSetting(const rdhelper::BCommand& command);
    void HandleStopService(const rdhelper::BCommand& command);
    void HandleRestartAfterService();
    Actions CurrentActions();

    InterProcessGUI& m_link;
    std::mutex m_actionsLock;
    Actions m_actions;
};

} // namespace rdgui
