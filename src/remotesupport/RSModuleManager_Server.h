// The receiving side's module manager of one remote-support session: the module types this side
// supports, those the partner found common (discover), its modules by type with their run states
// (subscribe initialises, the confirmation starts what was initialised, unsubscribe stops), and the listeners that follow
// those states. One manager per session ID lives in a process-wide list from the session's creation
// until its end; the interface's module connectors find it there by session ID.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
}

namespace rdremotesupport {

class CRemoteSupportSession;
class IModuleStateListener;
class IRSModuleFactory;
class RSModule;

class RSModuleManager_Server : public std::enable_shared_from_this<RSModuleManager_Server> {
public:
    // The manager of the session ID, made and listed when there is none yet.
    static std::shared_ptr<RSModuleManager_Server> getInstance(uint32_t sessionId);
    // The listed manager of the session ID; empty when none.
    static std::shared_ptr<RSModuleManager_Server> FindForSession(uint32_t sessionId);
    // Shuts the session's manager down and takes it off the list; nothing for an unknown ID.
    static void removeInstance(uint32_t sessionId);

    explicit RSModuleManager_Server(uint32_t sessionId);
    ~RSModuleManager_Server();
    RSModuleManager_Server(const RSModuleManager_Server&) = delete;
    RSModuleManager_Server& operator=(const RSModuleManager_Server&) = delete;

    // Support kinds of a session (the partner's request and the edition decide).
    static constexpr uint32_t kSupportKindScreen = 2;
    // The single vector element that stands for every type.
    static constexpr uint32_t kAllModules = 0xFFFFFFFFu;

    uint32_t GetSessionId() const { return m_sessionId; }
    // Adds the modules this side supports in a session of the kind; true when it supports any.
    bool InitSupportedModules(uint32_t supportKind);
    // A command of the partner: class 12 (the module negotiation), class 4 (to the started
    // modules); true when handled. Answers go to the partner on the session's socket.
    bool ProcessCommand(const rdhelper::BCommand& command);
    bool ProcessRSCommand(const rdhelper::BCommand& command);
    // Creates every common module that has none yet.
    void CreateModules(IRSModuleFactory& factory);
    // The common modules with this side's feature flags, by type.
    std::map<uint32_t, uint64_t> GetCommonModules() const;
    void SetSession(std::shared_ptr<CRemoteSupportSession> session);
    std::shared_ptr<CRemoteSupportSession> GetSession() const;

    // Asks the factory for a module of the type, in run state Undefined; a type that has a module
    // already keeps it.
    void TryCreateModule(uint32_t moduleType, IRSModuleFactory& factory, uint32_t value1 = 0, uint32_t value2 = 0);
    std::shared_ptr<RSModule> GetModule(uint32_t moduleType) const;
    // The features the partner's subscription granted the module; 0 before.
    uint64_t GetModuleFeatureFlags(uint32_t moduleType) const;
    // Undefined for a type without a module.
    uint32_t GetModuleRunState(uint32_t moduleType) const;
    // Moves a module to the run state and tells the listeners when it changed; the run state it
    // had before (Undefined without a module). A started module that leaves Started is stopped.
    uint32_t SetModuleRunState(uint32_t moduleType, uint32_t runState);
    // Offers a partner command to the started modules in ascending type order; true once one took it.
    bool ProcessRDCommand(const rdhelper::BCommand& command);

    // Kept weakly, in registration order.
    void AddModuleStateListener(std::weak_ptr<IModuleStateListener> listener);
    void NotifyModuleStateListeners(uint32_t moduleType, uint32_t runState, std::optional<uint32_t> value);
    // Stops the started modules and lets go of all modules and listeners.
    void Shutdown();

private:
    struct Entry {
        std::shared_ptr<RSModule> module;
        uint32_t runState;
        // This side's features of the type, and those the partner was granted.
        uint64_t supportedFlags = 0;
        uint64_t activeFlags = 0;
    };

    bool Received_DiscoverModules(const rdhelper::BCommand& command);
    bool Received_SubscribeModules(const rdhelper::BCommand& command);
    bool Received_SubscribeModuleConfirm(const rdhelper::BCommand& command);
    bool Received_UnsubscribeModule(const rdhelper::BCommand& command);
    void TryAddCommonModule(uint32_t moduleType);
    void SendAnswer(rdhelper::BCommand& answer) const;

    const uint32_t m_sessionId;
    // The lines each element of a partner's negotiation list can write.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
    mutable std::mutex m_lock;
    std::shared_ptr<CRemoteSupportSession> m_session;
    std::map<uint32_t, Entry> m_modules;
    std::map<uint32_t, uint64_t> m_supportedModules;
    std::map<uint32_t, uint64_t> m_commonModules;
    std::mutex m_listenerLock;
    std::vector<std::weak_ptr<IModuleStateListener>> m_listeners;
};

} // namespace rdremotesupport
