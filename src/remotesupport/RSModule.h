// The base of a remote-support session's modules, such as the send-file module: made by the
// session's module factory, kept by its module manager and driven by the partner's subscription
// commands. It holds what every module shares: its type, the features it supports and those the
// partner was granted, and its run state with the hooks a concrete module overrides; it tells the
// manager's listeners of each state change and sends module commands only while it is started.
#pragma once

#include "remotesupport/RSModuleTypeHelper.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
}

namespace rdremotesupport {

class IRSModuleSession;
class RSModuleManager_Base;

// The result of TrySendModuleCommand; 4 is not used.
enum class ModuleCommandResult : uint8_t { Sent = 0, NotStarted = 1, Stopped = 2, Disabled = 3, Failed = 5 };

class RSModule : public std::enable_shared_from_this<RSModule> {
public:
    using Session = std::shared_ptr<IRSModuleSession>;

    // The supported features as their low and high 32-bit halves.
    RSModule(uint32_t moduleType, uint32_t supportedLow, uint32_t supportedHigh,
             std::weak_ptr<RSModuleManager_Base> manager);
    virtual ~RSModule();
    RSModule(const RSModule&) = delete;
    RSModule& operator=(const RSModule&) = delete;

    uint32_t GetModuleType() const { return m_moduleType; }
    uint64_t GetSupportedFeatures() const { return m_supportedFeatures; }
    // 0 until setFeatureFlags accepts a value.
    uint64_t GetRequestedFeatures() const { return m_requestedFeatures.load(); }
    // Read from any thread (the module's transfer threads ask whether it still runs).
    uint32_t GetRunState() const { return m_runState.load(); }

    // A partner command (class 4) or a remote-support command (class 12) the manager offers;
    // true when the module took it.
    virtual bool ProcessRDCommand(const rdhelper::BCommand& command, const Session& session);
    virtual bool ProcessRSCommand(const rdhelper::BCommand& command, const Session& session);

    // Hooks of the run-state moves; the base's succeed and do nothing.
    virtual bool init(const Session& session);
    virtual bool OnInitialized(const Session& session);
    virtual bool Start(const Session& session);
    virtual bool OnStarted(const Session& session);
    virtual void OnStopped();
    virtual void OnError();
    virtual bool Stop(const Session& session);

    // Moves the module towards the requested state, from the states that allow it (others are
    // ignored), running the move's hooks; returns the state it had before. Listeners hear of a
    // change after the move, without the module's lock held.
    uint32_t setRunState(uint32_t requested, const Session& session);
    // Only while Undefined or Stopped, and only features the module supports.
    bool setFeatureFlags(uint32_t requestedLow, uint32_t requestedHigh);
    // Sent only while started; tracked commands are answers the session waits for. A refused
    // command is not kept.
    ModuleCommandResult TrySendModuleCommand(rdhelper::BCommand& command, uint32_t streamType, bool tracked = false);
    // The manager's session; empty once the manager is gone or shut down.
    Session GetSession() const;

protected:
    void NotifyRSModuleManager(uint32_t runState);

private:
    // Sets the state; true when it changed (the caller then notifies).
    bool EnterState(uint32_t runState);
    std::wstring Name() const;

    const uint32_t m_moduleType;
    const uint64_t m_supportedFeatures;
    std::atomic<uint64_t> m_requestedFeatures{0};
    std::atomic<uint32_t> m_runState{ModuleRunState::Undefined};
    const std::weak_ptr<RSModuleManager_Base> m_manager;
    // One move at a time: the partner's commands and the manager's shutdown can drive the module
    // from different threads.
    std::mutex m_driveLock;
    // The partner's subscriptions drive the moves and the module's sending: their lines repeat as
    // often as the partner likes.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdremotesupport
