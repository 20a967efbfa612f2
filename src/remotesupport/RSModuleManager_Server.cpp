#include "remotesupport/RSModuleManager_Server.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/RSCommandType.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/IRSModuleSession.h"
#include "remotesupport/RSModule.h"
#include "session/RCAccessControl.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdremotesupport {

namespace rsmanager {

struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<RSModuleManager_Server>> managers;
};

Registry& TheRegistry()
{
    // Never destroyed: sessions may end while the process exits.
    static auto* const registry = new Registry;
    return *registry;
}

// The access subject of the send-file module where the edition gives no override; the base
// denies it.
constexpr int32_t kSendFileSubject = 9;

rdhelper::ByteArrayTuple EncodeU32(uint32_t value)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

rdhelper::ByteArrayTuple EncodeU64(uint64_t value) { return rdhelper::BCommand::SerializeInteger64(int64_t(value)); }

// A list parameter whose elements are each exactly sizeof(T) bytes. An absent parameter reads as
// an empty list; false when its lengths run past the parameter or an element has another size.
template <class T>
bool ReadList(const rdhelper::BCommand& command, uint8_t id, std::vector<T>& list)
{
    list.clear();
    try {
        list = command
                   .GetParamVector(id,
                                   [](const rdhelper::ByteArrayTuple& bytes) {
                                       if (bytes.length != sizeof(T))
                                           throw rdhelper::CException("list element of the wrong size");
                                       return rdhelper::ReadLittleEndian<T>(bytes.data.get());
                                   })
                   .value;
        return true;
    } catch (const rdhelper::CException&) {
        list.clear();
        return false;
    }
}

} // namespace rsmanager

std::shared_ptr<RSModuleManager_Server> RSModuleManager_Server::getInstance(uint32_t sessionId)
{
    rsmanager::Registry& registry = rsmanager::TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.lock);
    for (const auto& manager : registry.managers)
        if (manager->GetSessionId() == sessionId)
            return manager;
    registry.managers.push_back(std::make_shared<RSModuleManager_Server>(sessionId));
    return registry.managers.back();
}

std::shared_ptr<RSModuleManager_Server> RSModuleManager_Server::FindForSession(uint32_t sessionId)
{
    rsmanager::Registry& registry = rsmanager::TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.lock);
    for (const auto& manager : registry.managers)
        if (manager->GetSessionId() == sessionId)
            return manager;
    return nullptr;
}

void RSModuleManager_Server::removeInstance(uint32_t sessionId)
{
    std::shared_ptr<RSModuleManager_Server> removed;
    {
        rsmanager::Registry& registry = rsmanager::TheRegistry();
        const std::lock_guard<std::mutex> lock(registry.lock);
        const auto found = std::find_if(registry.managers.begin(), registry.managers.end(),
                                        [&](const auto& manager) { return manager->GetSessionId() == sessionId; });
        if (found == registry.managers.end())
            return;
        removed = *found;
        registry.managers.erase(found);
    }
    // Outside the registry's lock: a stopping module's listeners may look managers up.
    removed->Shutdown();
}

RSModuleManager_Server::RSModuleManager_Server(uint32_t sessionId)
    : RSModuleManager_Base(sessionId), m_log(std::make_unique<rdhelper::LogRepeatLimiter>([sessionId] {
          return L"RSModuleManager_Server[" + std::to_wstring(sessionId) + L"]";
      }))
{
}

RSModuleManager_Server::~RSModuleManager_Server() = default;

bool RSModuleManager_Server::InitSupportedModules(uint32_t supportKind)
{
    if (supportKind >= kFirstSendFileKind && supportKind <= kLastSendFileKind) {
        if (rdhelper::IsFullHostOrOrvatineModule())
            m_supportedModules.try_emplace(RSModuleType::SendFile, kSendFileFlags);
    } else if (supportKind == kSupportKindScreen) {
        if (rdhelper::IsRSScreenModuleAvailable())
            m_supportedModules.try_emplace(RSModuleType::Screen, kScreenFlags);
        if (rdhelper::IsRSClipboardModuleAvailable())
            m_supportedModules.try_emplace(RSModuleType::Clipboard, kClipboardFlags);
    }
    return !m_supportedModules.empty();
}

bool RSModuleManager_Server::ProcessRSCommand(const rdhelper::BCommand& command, const Session& session)
{
    switch (command.GetType()) {
    case rdhelper::RSCmdDiscoverModules:
        return Received_DiscoverModules(command, session);
    case rdhelper::RSCmdSubscribeModules:
        return Received_SubscribeModules(command, session);
    case rdhelper::RSCmdSubscribeModulesConfirmed:
        return Received_SubscribeModuleConfirm(command, session);
    case rdhelper::RSCmdUnsubscribeModules:
        return Received_UnsubscribeModule(command, session);
    case rdhelper::RSCmdDiscoverProvidedFeatures:
        Received_DiscoverProvidedFeatures(command, session);
        return true;
    case rdhelper::RSCmdRequestProvidedFeatures:
        return ForwardToModules(command, session, kForwardMaskFeatures);
    default:
        return ForwardToModules(command, session, kForwardMaskRunning);
    }
}

bool RSModuleManager_Server::ProcessRDCommand(const rdhelper::BCommand& command, const Session& session)
{
    return ForwardSessionCommandToModules(command, session, ModuleRunState::Started);
}

bool RSModuleManager_Server::GetAccessOverride(uint32_t moduleType, const rdclientbase::RCAccessControl& accessControl,
                                               int32_t& access)
{
    if (moduleType != RSModuleType::SendFile || !rdhelper::IsFullHostOrOrvatineModule())
        return false;
    access = accessControl.getShareFilesWithMe();
    return true;
}

bool RSModuleManager_Server::GetAccessSubject(uint32_t moduleType, int32_t& subject)
{
    if (moduleType != RSModuleType::SendFile)
        return false;
    subject = rsmanager::kSendFileSubject;
    return true;
}

void RSModuleManager_Server::TryAddCommonModule(uint32_t moduleType)
{
    const std::wstring name = RSModuleTypeHelper::NameOrNumber(moduleType);
    if (moduleType == RSModuleType::Undefined || moduleType > RSModuleType::Count)
        RD_LOG_LIMITED(*m_log, L"discover: unknown module", rdhelper::LogLevel::Error,
                       boost::wformat(L"RSModuleManager_Server::TryAddCommonModule: Unknown Module with RSModuleType %1%") %
                           moduleType);
    const auto supported = m_supportedModules.find(moduleType);
    if (supported == m_supportedModules.end()) {
        RD_LOG_LIMITED(*m_log, L"discover: module not supported locally", rdhelper::LogLevel::Warning,
                       boost::wformat(L"RSModuleManager_Server::TryAddCommonModule: Module '%1%' is not supported locally!") %
                           name);
        return;
    }
    m_commonModules.try_emplace(moduleType, supported->second);
}

bool RSModuleManager_Server::Received_DiscoverModules(const rdhelper::BCommand& command, const Session& session)
{
    std::vector<uint32_t> types;
    if (!rsmanager::ReadList(command, 1, types)) {
        RD_LOG_LIMITED(*m_log, L"discover: wrong content", rdhelper::LogLevel::Error,
                       L"RSModuleManager_Server::Received_DiscoverModules: wrong content");
        return false;
    }
    if (types == std::vector<uint32_t>{kAllModules}) {
        for (const auto& [type, flags] : m_supportedModules)
            m_commonModules.try_emplace(type, flags);
    } else if (types.empty()) {
        RD_LOG_LIMITED(*m_log, L"discover: empty modules vector", rdhelper::LogLevel::Error,
                       L"RSModuleManager_Server::Received_DiscoverModules: empty modules vector");
        return false;
    } else {
        for (const uint32_t type : types)
            TryAddCommonModule(type);
    }
    std::vector<uint32_t> commonTypes;
    std::vector<uint64_t> commonFlags;
    for (const auto& [type, flags] : m_commonModules) {
        commonTypes.push_back(type);
        commonFlags.push_back(flags);
    }
    if (commonTypes.empty()) {
        RD_LOG_LIMITED(*m_log, L"discover: no common modules", rdhelper::LogLevel::Error,
                       L"RSModuleManager_Server::Received_DiscoverModules: no common modules could be determined, "
                       L"returning empty data!");
        commonTypes = {0};
        commonFlags = {0};
    }
    rdhelper::BCommand answer(rdhelper::RSCmdDiscoverModulesResponse, rdhelper::BCommand::ClassRemoteSupport);
    answer.AddParamVector(1, commonTypes, rsmanager::EncodeU32);
    answer.AddParamVector(2, commonFlags, rsmanager::EncodeU64);
    SendAnswer(answer, session);
    return true;
}

bool RSModuleManager_Server::Received_SubscribeModules(const rdhelper::BCommand& command, const Session& session)
{
    std::vector<uint32_t> types;
    std::vector<uint64_t> requested;
    const bool readable = rsmanager::ReadList(command, 1, types) && rsmanager::ReadList(command, 2, requested);
    if (!readable || types.empty() || requested.empty() || types.size() != requested.size())
        return false;
    if (types == std::vector<uint32_t>{kAllModules}) {
        const uint64_t all = requested.front();
        types.clear();
        requested.clear();
        const boost::shared_lock<boost::upgrade_mutex> lock(m_moduleLock);
        for (const auto& [type, module] : m_modules) {
            types.push_back(type);
            requested.push_back(all);
        }
    }
    std::vector<uint32_t> answerTypes;
    std::vector<uint64_t> answerFlags;
    std::vector<uint32_t> answerStates;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const uint32_t type = types[i];
        if (type == RSModuleType::Undefined) {
            RD_LOG_LIMITED(*m_log, L"subscribe: undefined module type", rdhelper::LogLevel::Error,
                           L"RSModuleManager_Server::Received_SubscribeModules: undefined module type received");
            continue;
        }
        const std::shared_ptr<RSModule> module = GetModule(type);
        if (!module) {
            RD_LOG_LIMITED(*m_log, L"subscribe: module not found", rdhelper::LogLevel::Error,
                           boost::wformat(L"RSModuleManager_Server::Received_SubscribeModules: Module not found: %1%") %
                               type);
            continue;
        }
        const uint64_t granted = requested[i] & module->GetSupportedFeatures();
        if (granted == 0) {
            RD_LOG_LIMITED(*m_log, L"subscribe: feature not supported", rdhelper::LogLevel::Warning,
                           boost::wformat(L"RSModuleManager_Server::Received_SubscribeModules: Module Feature not "
                                          L"supported: %1% %2%") %
                               module->GetSupportedFeatures() % requested[i]);
            continue;
        }
        module->setFeatureFlags(uint32_t(granted), uint32_t(granted >> 32));
        const uint32_t before = module->setRunState(ModuleRunState::Initialized, session);
        const uint32_t now = module->GetRunState();
        const bool restartable = before == ModuleRunState::Undefined || before == ModuleRunState::Stopped ||
                                 before == ModuleRunState::Error;
        if (!restartable || (before == now && before != ModuleRunState::Error)) {
            RD_LOG_LIMITED(*m_log, L"subscribe: init module failed", rdhelper::LogLevel::Error,
                           boost::wformat(L"RSModuleManager_Server::Received_SubscribeModules: Init Module failed: "
                                          L"%1% - %2%") %
                               type % before);
            continue;
        }
        answerTypes.push_back(type);
        // What the module holds: after an Error it keeps its former flags, as setFeatureFlags
        // takes new ones only while Undefined or Stopped.
        answerFlags.push_back(module->GetRequestedFeatures());
        answerStates.push_back(now);
    }
    const bool appended = !answerTypes.empty();
    if (!appended) {
        RD_LOG_LIMITED(*m_log, L"subscribe: no matching modules", rdhelper::LogLevel::Warning,
                       L"RSModuleManager_Server::Received_SubscribeModules: Could not find matching modules");
        answerTypes = {0};
        answerFlags = {0};
        answerStates = {0};
    }
    rdhelper::BCommand answer(rdhelper::RSCmdSubscribeModulesResponse, rdhelper::BCommand::ClassRemoteSupport);
    answer.AddParamVector(1, answerTypes, rsmanager::EncodeU32);
    answer.AddParamVector(2, answerFlags, rsmanager::EncodeU64);
    answer.AddParamVector(3, answerStates, rsmanager::EncodeU32);
    SendAnswer(answer, session);
    return appended;
}

bool RSModuleManager_Server::Received_SubscribeModuleConfirm(const rdhelper::BCommand& command, const Session& session)
{
    std::vector<uint32_t> types;
    if (!rsmanager::ReadList(command, 1, types) || types.empty())
        RD_LOG_LIMITED(*m_log, L"confirm: empty list", rdhelper::LogLevel::Error,
                       L"RSModuleManager_Server::Received_SubscribeModuleConfirm: no modules where started on client "
                       L"side");
    bool found = false;
    std::vector<uint32_t> started;
    std::vector<uint32_t> states;
    for (const uint32_t type : types) {
        const Session own = GetSession();
        if (type == RSModuleType::Undefined || !own) {
            RD_LOG_LIMITED(*m_log, L"confirm: unknown module type", rdhelper::LogLevel::Error,
                           boost::wformat(L"RSModuleManager_Server::Received_SubscribeModuleConfirm: unknown module "
                                          L"type received: %1%") %
                               type);
            continue;
        }
        const std::shared_ptr<RSModule> module = GetModule(type);
        if (!module) {
            RD_LOG_LIMITED(*m_log, L"confirm: module not found", rdhelper::LogLevel::Error,
                           boost::wformat(L"RSModuleManager_Server::Received_SubscribeModuleConfirm: module not found: "
                                          L"%1%") %
                               type);
            continue;
        }
        found = true;
        // Modules start only once the session's set-up is complete.
        if (own->getState() != StatefulSessionState::Running)
            continue;
        module->setRunState(ModuleRunState::Started, own);
        started.push_back(type);
        states.push_back(module->GetRunState());
    }
    rdhelper::BCommand answer(rdhelper::RSCmdSubscribeModulesConfirmedResponse,
                              rdhelper::BCommand::ClassRemoteSupport);
    answer.AddParamVector(1, started, rsmanager::EncodeU32);
    answer.AddParamVector(2, states, rsmanager::EncodeU32);
    SendAnswer(answer, session);
    return found;
}

bool RSModuleManager_Server::Received_UnsubscribeModule(const rdhelper::BCommand& command, const Session& session)
{
    std::vector<uint32_t> types;
    if (!rsmanager::ReadList(command, 1, types) || types.empty())
        RD_LOG_LIMITED(*m_log, L"unsubscribe: empty list", rdhelper::LogLevel::Warning,
                       L"RSModuleManager_Server::Received_UnsubscribeModules: remote module id list is empty!");
    std::vector<uint32_t> stopped;
    for (const uint32_t type : types) {
        if (type == RSModuleType::Undefined) {
            RD_LOG_LIMITED(*m_log, L"unsubscribe: unknown module type", rdhelper::LogLevel::Error,
                           L"RSModuleManager_Server::Received_UnsubscribeModule: unknown module type received");
            continue;
        }
        const std::shared_ptr<RSModule> module = GetModule(type);
        if (!module) {
            RD_LOG_LIMITED(*m_log, L"unsubscribe: module not found", rdhelper::LogLevel::Error,
                           boost::wformat(L"RSModuleManager_Server::Received_UnsubscribeModule: module not found: %1%") %
                               type);
            continue;
        }
        module->setRunState(ModuleRunState::Stopped, session);
        stopped.push_back(type);
    }
    const bool appended = !stopped.empty();
    if (!appended) {
        RD_LOG_LIMITED(*m_log, L"unsubscribe: no matching modules", rdhelper::LogLevel::Warning,
                       L"RSModuleManager_Server::Received_UnsubscribeModule: could not find matching modules");
        stopped = {0};
    }
    rdhelper::BCommand answer(rdhelper::RSCmdUnsubscribeModulesResponse, rdhelper::BCommand::ClassRemoteSupport);
    answer.AddParamVector(1, stopped, rsmanager::EncodeU32);
    SendAnswer(answer, session);
    return appended;
}

bool RSModuleManager_Server::Received_DiscoverProvidedFeatures(const rdhelper::BCommand& command,
                                                               const Session& session)
{
    if (ForwardToModules(command, session, kForwardMaskFeatures))
        return true;
    rdhelper::BCommand answer(rdhelper::RSCmdDiscoverProvidedFeaturesResponse, rdhelper::BCommand::ClassRemoteSupport);
    answer.SetParamU32(1, command.GetParamU32(1).value);
    SendAnswer(answer, session);
    return true;
}

void RSModuleManager_Server::SendAnswer(rdhelper::BCommand& answer, const Session& session) const
{
    if (session)
        session->SendCommandOnStream(answer, RSStreamType::Control);
}

void RSModuleManager_Server::TryCreateModule(uint32_t moduleType, IRSModuleFactory& factory)
{
    // One module per known type at most, whatever was made common.
    if (moduleType == RSModuleType::Undefined || moduleType > RSModuleType::Count) {
        RD_LOG_LIMITED(*m_log, L"create: unknown type", rdhelper::LogLevel::Error,
                       boost::wformat(L"RSModuleManager_Server::TryCreateModule: Unknown ModuleType %1%") % moduleType);
        return;
    }
    const auto common = m_commonModules.find(moduleType);
    if (common == m_commonModules.end()) {
        RD_LOG_LIMITED(*m_log, L"create: no common module", rdhelper::LogLevel::Error,
                       boost::wformat(L"RSModuleManager_Server::TryCreateModule: Module %1% is no common module.") %
                           moduleType);
        return;
    }
    if (IsFiltered(moduleType)) {
        RD_LOG_LIMITED(*m_log, L"create: filtered", rdhelper::LogLevel::Error,
                       boost::wformat(L"RSModuleManager_Server::TryCreateModule: Module %1% is filtered.") % moduleType);
        return;
    }
    // Upgrade mode: readers go on while the factory runs; a second creator waits.
    boost::upgrade_lock<boost::upgrade_mutex> check(m_moduleLock);
    if (m_modules.count(moduleType) != 0) {
        RD_LOG_LIMITED(*m_log, L"create: already exists", rdhelper::LogLevel::Warning,
                       boost::wformat(L"RSModuleManager_Server::TryCreateModule: Module %1% already exists.") %
                           moduleType);
        return;
    }
    std::shared_ptr<RSModule> module = factory.CreateModule(moduleType, common->second, shared_from_this());
    if (!module)
        return;
    const boost::upgrade_to_unique_lock<boost::upgrade_mutex> store(check);
    m_modules.emplace(moduleType, std::move(module));
    PublishModules();
}

} // namespace rdremotesupport
