#include "remotesupport/RSModuleManager_Server.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/RSCommandType.h"
#include "core/LittleEndian.h"
#include "session/CPseudoSocket.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/IModuleStateListener.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/RSModule.h"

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

// Feature flags of the modules this side serves.
constexpr uint64_t kSendFileFlags = 1;
constexpr uint64_t kScreenFlags = 1;
constexpr uint64_t kClipboardFlags = 3;
constexpr uint32_t kTypeScreen = 1;
constexpr uint32_t kTypeClipboard = 4;

rdhelper::ByteArrayTuple EncodeU32(uint32_t value)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

rdhelper::ByteArrayTuple EncodeU64(uint64_t value) { return rdhelper::BCommand::SerializeInteger64(int64_t(value)); }

// A vector parameter of u32 or u64 elements; none when it is absent or malformed (logged).
std::vector<uint32_t> U32Vector(const rdhelper::BCommand& command, uint8_t id)
{
    const auto read = command.GetParamVectorOfInt(id);
    return {read.value.begin(), read.value.end()};
}

std::vector<uint64_t> U64Vector(const rdhelper::BCommand& command, uint8_t id)
{
    const auto read = command.GetParamVectorOfINT64(id);
    return {read.value.begin(), read.value.end()};
}

// Present but no element could be read from it.
bool Unreadable(const rdhelper::BCommand& command, uint8_t id, std::size_t elements)
{
    return elements == 0 && command.GetParam(id).length != 0;
}

std::wstring ModuleName(uint32_t moduleType)
{
    switch (moduleType) {
    case kTypeScreen:
        return L"Screen";
    case kTypeClipboard:
        return L"Clipboard";
    case RSModuleType::SendFile:
        return L"SendFile";
    default:
        return {};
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
    // Outside the registry's lock: a stopping module's connector may look managers up.
    removed->Shutdown();
}

RSModuleManager_Server::RSModuleManager_Server(uint32_t sessionId)
    : m_sessionId(sessionId), m_log(std::make_unique<rdhelper::LogRepeatLimiter>([sessionId] {
          return L"RSModuleManager_Server[" + std::to_wstring(sessionId) + L"]";
      }))
{
}

RSModuleManager_Server::~RSModuleManager_Server() = default;

void RSModuleManager_Server::SetSession(std::shared_ptr<CRemoteSupportSession> session)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_session = std::move(session);
}

std::shared_ptr<CRemoteSupportSession> RSModuleManager_Server::GetSession() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_session;
}

bool RSModuleManager_Server::InitSupportedModules(uint32_t supportKind)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (supportKind >= 3 && supportKind <= 6) {
        if (rdhelper::IsFullHostOrOrvatineModule())
            m_supportedModules.try_emplace(RSModuleType::SendFile, rsmanager::kSendFileFlags);
    } else if (supportKind == kSupportKindScreen) {
        m_supportedModules.try_emplace(rsmanager::kTypeScreen, rsmanager::kScreenFlags);
        m_supportedModules.try_emplace(rsmanager::kTypeClipboard, rsmanager::kClipboardFlags);
    }
    return !m_supportedModules.empty();
}

bool RSModuleManager_Server::ProcessCommand(const rdhelper::BCommand& command)
{
    const uint8_t commandClass = command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value;
    if (commandClass == rdhelper::BCommand::ClassRemoteSupport)
        return ProcessRSCommand(command);
    if (commandClass == rdhelper::BCommand::ClassSession)
        return ProcessRDCommand(command);
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"RSModuleManager_Base::ProcessCommand. Received Command with unknown class %1%") %
               uint32_t(commandClass));
    return false;
}

bool RSModuleManager_Server::ProcessRSCommand(const rdhelper::BCommand& command)
{
    switch (command.GetType()) {
    case rdhelper::RSCmdDiscoverModules:
        return Received_DiscoverModules(command);
    case rdhelper::RSCmdSubscribeModules:
        return Received_SubscribeModules(command);
    case rdhelper::RSCmdSubscribeModulesConfirmed:
        return Received_SubscribeModuleConfirm(command);
    case rdhelper::RSCmdUnsubscribeModules:
        return Received_UnsubscribeModule(command);
    default:
        // No module of this side takes remote-support commands of its own.
        return false;
    }
}

void RSModuleManager_Server::CreateModules(IRSModuleFactory& factory)
{
    for (const auto& [type, flags] : GetCommonModules())
        if (!GetModule(type))
            TryCreateModule(type, factory, uint32_t(flags), uint32_t(flags >> 32));
}

std::map<uint32_t, uint64_t> RSModuleManager_Server::GetCommonModules() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_commonModules;
}

void RSModuleManager_Server::TryAddCommonModule(uint32_t moduleType)
{
    std::wstring name = rsmanager::ModuleName(moduleType);
    if (name.empty()) {
        RD_LOG_LIMITED(*m_log, L"unknown module", rdhelper::LogLevel::Error,
                       boost::wformat(L"RSModuleManager_Server::TryAddCommonModule: Unknown Module with RSModuleType %1%") %
                           moduleType);
        name = std::to_wstring(moduleType);
    }
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto supported = m_supportedModules.find(moduleType);
    if (supported == m_supportedModules.end()) {
        RD_LOG_LIMITED(*m_log, L"module not supported locally", rdhelper::LogLevel::Warning,
                       boost::wformat(L"RSModuleManager_Server::TryAddCommonModule: Module '%1%' is not supported locally!") %
                           name);
        return;
    }
    m_commonModules.try_emplace(moduleType, supported->second);
}

bool RSModuleManager_Server::Received_DiscoverModules(const rdhelper::BCommand& command)
{
    const std::vector<uint32_t> types = rsmanager::U32Vector(command, 1);
    if (rsmanager::Unreadable(command, 1, types.size())) {
        RD_LOG(rdhelper::LogLevel::Error, L"RSModuleManager_Server::Received_DiscoverModules: wrong content");
        return false;
    }
    if (types == std::vector<uint32_t>{kAllModules}) {
        const std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [type, flags] : m_supportedModules)
            m_commonModules.try_emplace(type, flags);
    } else if (types.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"RSModuleManager_Server::Received_DiscoverModules: empty modules vector");
        return false;
    } else {
        for (const uint32_t type : types)
            TryAddCommonModule(type);
    }
    std::vector<uint32_t> commonTypes;
    std::vector<uint64_t> commonFlags;
    for (const auto& [type, flags] : GetCommonModules()) {
        commonTypes.push_back(type);
        commonFlags.push_back(flags);
    }
    if (commonTypes.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"RSModuleManager_Server::Received_DiscoverModules: no common modules could "
                                          L"be determined, returning empty data!");
        commonTypes = {0};
        commonFlags = {0};
    }
    rdhelper::BCommand answer(rdhelper::RSCmdDiscoverModulesResponse, rdhelper::BCommand::ClassRemoteSupport);
    answer.AddParamVector(1, commonTypes, rsmanager::EncodeU32);
    answer.AddParamVector(2, commonFlags, rsmanager::EncodeU64);
    SendAnswer(answer);
    return true;
}

bool RSModuleManager_Server::Received_SubscribeModules(const rdhelper::BCommand& command)
{
    std::vector<uint32_t> types = rsmanager::U32Vector(command, 1);
    std::vector<uint64_t> requested = rsmanager::U64Vector(command, 2);
    if (types.empty() || requested.empty() || types.size() != requested.size())
        return false;
    if (types == std::vector<uint32_t>{kAllModules}) {
        const uint64_t all = requested.front();
        types.clear();
        requested.clear();
        const std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [type, entry] : m_modules) {
            types.push_back(type);
            requested.push_back(all);
        }
    }
    std::vector<uint32_t> answerTypes;
    std::vector<uint64_t> answerFlags;
    std::vector<uint32_t> answerStates;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const uint32_t type = types[i];
        if (type == 0) {
            RD_LOG_LIMITED(*m_log, L"subscribe: undefined module type", rdhelper::LogLevel::Error,
                           L"RSModuleManager_Server::Received_SubscribeModules: undefined module type received");
            continue;
        }
        uint64_t granted = 0;
        uint64_t supported = 0;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            const auto found = m_modules.find(type);
            if (found == m_modules.end()) {
                RD_LOG_LIMITED(*m_log, L"subscribe: module not found", rdhelper::LogLevel::Error,
                               boost::wformat(L"RSModuleManager_Server::Received_SubscribeModules: Module not found: %1%") %
                                   type);
                continue;
            }
            supported = found->second.supportedFlags;
            granted = requested[i] & supported;
            if (granted != 0)
                found->second.activeFlags = granted;
        }
        if (granted == 0) {
            RD_LOG_LIMITED(*m_log, L"subscribe: feature not supported", rdhelper::LogLevel::Warning,
                           boost::wformat(L"RSModuleManager_Server::Received_SubscribeModules: Module Feature not "
                                          L"supported: %1% %2%") %
                               supported % requested[i]);
            continue;
        }
        // Only a module that is not running (or failed) is initialised again.
        const uint32_t before = GetModuleRunState(type);
        const bool restartable = before == ModuleRunState::Undefined || before == ModuleRunState::Stopped ||
                                 before == ModuleRunState::Error;
        if (restartable)
            SetModuleRunState(type, ModuleRunState::Initialized);
        const uint32_t now = GetModuleRunState(type);
        if (!restartable || (before == now && before != ModuleRunState::Error)) {
            RD_LOG_LIMITED(*m_log, L"subscribe: init module failed", rdhelper::LogLevel::Error,
                           boost::wformat(L"RSModuleManager_Server::Received_SubscribeModules: Init Module failed: "
                                          L"%1% - %2%") %
                               type % before);
            continue;
        }
        answerTypes.push_back(type);
        answerFlags.push_back(granted);
        answerStates.push_back(now);
    }
    const bool appended = !answerTypes.empty();
    if (!appended) {
        RD_LOG(rdhelper::LogLevel::Warning,
               L"RSModuleManager_Server::Received_SubscribeModules: Could not find matching modules");
        answerTypes = {0};
        answerFlags = {0};
        answerStates = {0};
    }
    rdhelper::BCommand answer(rdhelper::RSCmdSubscribeModulesResponse, rdhelper::BCommand::ClassRemoteSupport);
    answer.AddParamVector(1, answerTypes, rsmanager::EncodeU32);
    answer.AddParamVector(2, answerFlags, rsmanager::EncodeU64);
    answer.AddParamVector(3, answerStates, rsmanager::EncodeU32);
    SendAnswer(answer);
    return appended;
}

bool RSModuleManager_Server::Received_SubscribeModuleConfirm(const rdhelper::BCommand& command)
{
    const std::vector<uint32_t> types = rsmanager::U32Vector(command, 1);
    if (types.empty())
        RD_LOG(rdhelper::LogLevel::Error,
               L"RSModuleManager_Server::Received_SubscribeModuleConfirm: no modules where started on client side");
    bool found = false;
    std::vector<uint32_t> started;
    std::vector<uint32_t> states;
    for (const uint32_t type : types) {
        if (type == 0 || !GetSession()) {
            RD_LOG_LIMITED(*m_log, L"confirm: unknown module type", rdhelper::LogLevel::Error,
                           boost::wformat(L"RSModuleManager_Server::Received_SubscribeModuleConfirm: unknown module "
                                          L"type received: %1%") %
                               type);
            continue;
        }
        if (!GetModule(type)) {
            RD_LOG_LIMITED(*m_log, L"confirm: module not found", rdhelper::LogLevel::Error,
                           boost::wformat(L"RSModuleManager_Server::Received_SubscribeModuleConfirm: module not found: "
                                          L"%1%") %
                               type);
            continue;
        }
        found = true;
        // The serving session has no setup conversation of its own: once it has a session, a
        // subscribed module runs. Any other is answered with the state it stays in, so that a
        // partner cannot skip the subscription, which grants the module its features.
        if (GetModuleRunState(type) == ModuleRunState::Initialized)
            SetModuleRunState(type, ModuleRunState::Started);
        started.push_back(type);
        states.push_back(GetModuleRunState(type));
    }
    rdhelper::BCommand answer(rdhelper::RSCmdSubscribeModulesConfirmedResponse,
                              rdhelper::BCommand::ClassRemoteSupport);
    answer.AddParamVector(1, started, rsmanager::EncodeU32);
    answer.AddParamVector(2, states, rsmanager::EncodeU32);
    SendAnswer(answer);
    return found;
}

bool RSModuleManager_Server::Received_UnsubscribeModule(const rdhelper::BCommand& command)
{
    const std::vector<uint32_t> types = rsmanager::U32Vector(command, 1);
    if (types.empty())
        RD_LOG(rdhelper::LogLevel::Warning,
               L"RSModuleManager_Server::Received_UnsubscribeModules: remote module id list is empty!");
    std::vector<uint32_t> stopped;
    for (const uint32_t type : types) {
        if (type == 0) {
            RD_LOG_LIMITED(*m_log, L"unsubscribe: unknown module type", rdhelper::LogLevel::Error,
                           L"RSModuleManager_Server::Received_UnsubscribeModule: unknown module type received");
            continue;
        }
        if (!GetModule(type)) {
            RD_LOG_LIMITED(*m_log, L"unsubscribe: module not found", rdhelper::LogLevel::Error,
                           boost::wformat(L"RSModuleManager_Server::Received_UnsubscribeModule: module not found: %1%") %
                               type);
            continue;
        }
        // Only a started module stops.
        if (GetModuleRunState(type) == ModuleRunState::Started)
            SetModuleRunState(type, ModuleRunState::Stopped);
        stopped.push_back(type);
    }
    const bool appended = !stopped.empty();
    if (!appended) {
        RD_LOG(rdhelper::LogLevel::Warning,
               L"RSModuleManager_Server::Received_UnsubscribeModule: could not find matching modules");
        stopped = {0};
    }
    rdhelper::BCommand answer(rdhelper::RSCmdUnsubscribeModulesResponse, rdhelper::BCommand::ClassRemoteSupport);
    answer.AddParamVector(1, stopped, rsmanager::EncodeU32);
    SendAnswer(answer);
    return appended;
}

void RSModuleManager_Server::SendAnswer(rdhelper::BCommand& answer) const
{
    const auto session = GetSession();
    const auto socket = session ? session->GetSocket() : nullptr;
    if (!socket)
        return;
    socket->Send(answer, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

void RSModuleManager_Server::TryCreateModule(uint32_t moduleType, IRSModuleFactory& factory, uint32_t value1,
                                             uint32_t value2)
{
    if (GetModule(moduleType)) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"RSModuleManager_Server::TryCreateModule: Module %1% already exists.") % moduleType);
        return;
    }
    std::shared_ptr<RSModule> module = factory.CreateModule(moduleType, value1, value2, GetSession());
    if (!module)
        return;
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto common = m_commonModules.find(moduleType);
    const uint64_t supported =
        common != m_commonModules.end() ? common->second : (uint64_t(value2) << 32 | uint64_t(value1));
    m_modules.try_emplace(moduleType, Entry{std::move(module), ModuleRunState::Undefined, supported, 0});
}

std::shared_ptr<RSModule> RSModuleManager_Server::GetModule(uint32_t moduleType) const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_modules.find(moduleType);
    return found != m_modules.end() ? found->second.module : nullptr;
}

uint64_t RSModuleManager_Server::GetModuleFeatureFlags(uint32_t moduleType) const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_modules.find(moduleType);
    return found != m_modules.end() ? found->second.activeFlags : 0;
}

uint32_t RSModuleManager_Server::GetModuleRunState(uint32_t moduleType) const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_modules.find(moduleType);
    return found != m_modules.end() ? found->second.runState : ModuleRunState::Undefined;
}

uint32_t RSModuleManager_Server::SetModuleRunState(uint32_t moduleType, uint32_t runState)
{
    uint32_t before = ModuleRunState::Undefined;
    std::shared_ptr<RSModule> stopped;
    std::shared_ptr<RSModule> started;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_modules.find(moduleType);
        if (found == m_modules.end())
            return before;
        before = found->second.runState;
        if (before == runState)
            return before;
        found->second.runState = runState;
        if (before == ModuleRunState::Started)
            stopped = found->second.module;
        else if (runState == ModuleRunState::Started)
            started = found->second.module;
    }
    // Outside the lock: a stopping module tells its receiver.
    if (stopped)
        stopped->OnStopped();
    if (started)
        started->OnStarted();
    NotifyModuleStateListeners(moduleType, runState, std::nullopt);
    return before;
}

bool RSModuleManager_Server::ProcessRDCommand(const rdhelper::BCommand& command)
{
    std::vector<std::shared_ptr<RSModule>> started;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [type, entry] : m_modules)
            if (entry.runState == ModuleRunState::Started)
                started.push_back(entry.module);
    }
    for (const auto& module : started)
        if (module->ProcessRDCommand(command))
            return true;
    return false;
}

void RSModuleManager_Server::AddModuleStateListener(std::weak_ptr<IModuleStateListener> listener)
{
    const std::lock_guard<std::mutex> lock(m_listenerLock);
    m_listeners.push_back(std::move(listener));
}

void RSModuleManager_Server::NotifyModuleStateListeners(uint32_t moduleType, uint32_t runState,
                                                        std::optional<uint32_t> value)
{
    std::vector<std::shared_ptr<IModuleStateListener>> listeners;
    {
        const std::lock_guard<std::mutex> lock(m_listenerLock);
        std::erase_if(m_listeners, [](const auto& listener) { return listener.expired(); });
        for (const auto& weak : m_listeners)
            if (auto listener = weak.lock())
                listeners.push_back(std::move(listener));
    }
    // Called without the lock: a listener may look the module up or register another listener.
    for (const auto& listener : listeners)
        listener->OnModuleStateChanged(moduleType, runState, value);
}

void RSModuleManager_Server::Shutdown()
{
    std::map<uint32_t, Entry> modules;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        modules.swap(m_modules);
        m_session.reset();
    }
    for (const auto& [type, entry] : modules)
        if (entry.runState == ModuleRunState::Started)
            entry.module->OnStopped();
    const std::lock_guard<std::mutex> lock(m_listenerLock);
    m_listeners.clear();
}

} // namespace rdremotesupport
