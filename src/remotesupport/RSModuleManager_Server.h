// The module manager of the side that receives a remote-support session: it answers the
// partner's module negotiation (discover the common types, subscribe them with feature flags,
// confirm what the partner started, unsubscribe), creates modules through the interface's
// factory and passes every other remote-support and partner command on to the modules. A
// process-wide registry holds one manager per session ID, so the interface's module connectors
// reach the session's manager.
#pragma once

#include "remotesupport/RSModuleManager_Base.h"

#include <memory>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdremotesupport {

class RSModuleManager_Server : public RSModuleManager_Base,
                               public std::enable_shared_from_this<RSModuleManager_Server> {
public:
    // The manager of the session ID, made and listed when there is none yet.
    static std::shared_ptr<RSModuleManager_Server> getInstance(uint32_t sessionId);
    // The listed manager of the session ID; empty when none.
    static std::shared_ptr<RSModuleManager_Server> FindForSession(uint32_t sessionId);
    // Shuts the session's manager down and takes it off the list; nothing for an unknown ID.
    static void removeInstance(uint32_t sessionId);

    // Support kinds of a session (the partner's request and the edition decide): 2 offers the
    // screen and the clipboard, 3 to 6 the send-file module.
    static constexpr uint32_t kSupportKindScreen = 2;
    static constexpr uint32_t kFirstSendFileKind = 3;
    static constexpr uint32_t kLastSendFileKind = 6;
    // Feature flags this side offers per type.
    static constexpr uint64_t kSendFileFlags = 1;
    static constexpr uint64_t kScreenFlags = 1;
    static constexpr uint64_t kClipboardFlags = 3;
    // The single list element that stands for every type.
    static constexpr uint32_t kAllModules = RSModuleType::All;
    // The request masks of the commands passed on to the modules.
    static constexpr uint32_t kForwardMaskFeatures = ModuleRunState::NotStopped;
    static constexpr uint32_t kForwardMaskRunning = ModuleRunState::Started;

    explicit RSModuleManager_Server(uint32_t sessionId);
    ~RSModuleManager_Server() override;

    bool InitSupportedModules(uint32_t supportKind) override;
    bool ProcessRSCommand(const rdhelper::BCommand& command, const Session& session) override;
    bool ProcessRDCommand(const rdhelper::BCommand& command, const Session& session) override;
    bool GetAccessOverride(uint32_t moduleType, const rdclientbase::RCAccessControl& accessControl,
                           int32_t& access) override;
    bool GetAccessSubject(uint32_t moduleType, int32_t& subject) override;
    // Only a common type that is not filtered and has no module yet; the module starts Undefined.
    void TryCreateModule(uint32_t moduleType, IRSModuleFactory& factory) override;
    void TryAddCommonModule(uint32_t moduleType);

    bool Received_DiscoverModules(const rdhelper::BCommand& command, const Session& session);
    bool Received_SubscribeModules(const rdhelper::BCommand& command, const Session& session);
    bool Received_SubscribeModuleConfirm(const rdhelper::BCommand& command, const Session& session);
    bool Received_UnsubscribeModule(const rdhelper::BCommand& command, const Session& session);
    bool Received_DiscoverProvidedFeatures(const rdhelper::BCommand& command, const Session& session);

private:
    void SendAnswer(rdhelper::BCommand& answer, const Session& session) const;

    // The lines that each element of a partner's negotiation list, or each repeat of a request,
    // can write.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdremotesupport
