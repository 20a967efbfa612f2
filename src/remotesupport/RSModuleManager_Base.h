// The modules of one remote-support session and what surrounds them: the types this side
// supports with their feature flags, those the partner also named, those kept from creation by
// the connection's feature mask or the access control, the modules themselves (one per type),
// the listeners that follow their run states, and the session. It routes the session's
// remote-support (class 12) and partner (class 4) commands to its derived class's handlers.
#pragma once

#include "remotesupport/RSModuleTypeHelper.h"

#include <boost/thread/shared_mutex.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

namespace rdclientbase {
class RCAccessControl;
}

namespace rdhelper {
class BCommand;
}

namespace rdremotesupport {

class IModuleStateListener;
class IRSModuleFactory;
class IRSModuleSession;
class RSModule;

class RSModuleManager_Base {
public:
    using Session = std::shared_ptr<IRSModuleSession>;

    // Access values of a module type, as the access control's.
    static constexpr int32_t kAccessAllowed = 0;
    static constexpr int32_t kAccessAfterConfirmation = 1;
    static constexpr int32_t kAccessDenied = 2;

    explicit RSModuleManager_Base(uint32_t sessionId);
    virtual ~RSModuleManager_Base();
    RSModuleManager_Base(const RSModuleManager_Base&) = delete;
    RSModuleManager_Base& operator=(const RSModuleManager_Base&) = delete;

    // Adds the types this side supports in a session of the kind; true when it supports any.
    virtual bool InitSupportedModules(uint32_t supportKind) = 0;
    // Stops the modules and lets go of them, of the session and of the listeners.
    virtual void Shutdown();
    virtual bool ProcessRSCommand(const rdhelper::BCommand& command, const Session& session) = 0;
    virtual bool ProcessRDCommand(const rdhelper::BCommand& command, const Session& session) = 0;
    // True when the derived class fixes the type's access value itself.
    virtual bool GetAccessOverride(uint32_t moduleType, const rdclientbase::RCAccessControl& accessControl,
                                   int32_t& access) = 0;
    // The access subject of a type the base does not map; false for none.
    virtual bool GetAccessSubject(uint32_t moduleType, int32_t& subject) = 0;
    virtual void TryCreateModule(uint32_t moduleType, IRSModuleFactory& factory) = 0;

    uint32_t GetSessionId() const { return m_sessionId; }
    void SetSession(Session session);
    Session GetSession() const;

    // By the command class (parameter 254): 12 to ProcessRSCommand, 4 to ProcessRDCommand; any
    // other class is logged and refused.
    bool ProcessCommand(const rdhelper::BCommand& command, const Session& session);
    std::shared_ptr<RSModule> GetModule(uint32_t moduleType) const;
    // Offers the remote-support command to the modules whose run state is in the mask, in
    // ascending type order; true once one took it. The handlers run on a copy of the module list,
    // without any of the manager's locks held, so they may call back into the manager.
    bool ForwardToModules(const rdhelper::BCommand& command, const Session& session, uint32_t stateMask) const;
    // The same for a session command (class 4), to the modules' session-command handlers.
    bool ForwardSessionCommandToModules(const rdhelper::BCommand& command, const Session& session,
                                        uint32_t stateMask) const;
    // For each supported type: filtered when the feature mask or the access control keeps it from
    // creation, else created when it is common.
    void CreateModules(uint32_t featureMask, IRSModuleFactory& factory);
    bool IsFiltered(uint32_t moduleType) const;
    int32_t GetModuleAccess(uint32_t moduleType);
    bool IsDeniedByAccessControl(uint32_t moduleType);
    static bool IsModuleTypePermitted(uint32_t featureMask, uint32_t moduleType);

    std::map<uint32_t, uint64_t> GetSupportedModules() const { return m_supportedModules; }
    std::map<uint32_t, uint64_t> GetCommonModules() const { return m_commonModules; }
    std::set<uint32_t> GetFilteredModules() const { return m_filteredModules; }
    std::size_t GetModuleCount() const;

    // Kept weakly, in registration order.
    void AddModuleStateListener(std::weak_ptr<IModuleStateListener> listener);
    // Tells the live listeners, without any of the manager's locks held; drops the expired ones.
    void NotifyModuleStateListeners(uint32_t moduleType, uint32_t runState, std::optional<uint32_t> detail);

protected:
    using ModuleMap = std::map<uint32_t, std::shared_ptr<RSModule>>;

    using ModuleList = std::vector<std::shared_ptr<RSModule>>;

    // Publishes the module map to the routing path; called with m_moduleLock held exclusively
    // after every change of the map.
    void PublishModules();
    // The one forwarding path of both kinds of command.
    bool Forward(const rdhelper::BCommand& command, const Session& session, uint32_t stateMask,
                 bool sessionCommand) const;

    // Guards the module map: shared to read, upgrade to check and create, exclusive to store.
    mutable boost::upgrade_mutex m_moduleLock;
    ModuleMap m_modules;
    // Filled and read only from the session's command handling.
    std::map<uint32_t, uint64_t> m_supportedModules;
    std::map<uint32_t, uint64_t> m_commonModules;
    std::set<uint32_t> m_filteredModules;

private:
    // The modules in type order as routing sees them: replaced whole on a change, read by copying
    // the pointer, so a command's walk holds no lock while module code runs. Each slot holds the
    // list under its own lock and reference count, on its own cache lines, and a routing thread
    // keeps to one slot: threads routing at once then write no line in common, where one lock and
    // one count would move between their cores on every command.
    struct alignas(64) RoutingSlot {
        mutable std::shared_mutex lock;
        std::shared_ptr<const ModuleList> modules;
    };
    static constexpr std::size_t kRoutingSlots = 8;
    const RoutingSlot& ThreadRoutingSlot() const;
    std::array<RoutingSlot, kRoutingSlots> m_routingSlots;
    const uint32_t m_sessionId;
    mutable std::mutex m_sessionLock;
    Session m_session;
    std::mutex m_listenerLock;
    std::vector<std::weak_ptr<IModuleStateListener>> m_listeners;
};

} // namespace rdremotesupport
