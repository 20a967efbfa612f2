#include "remotesupport/RSModuleManager_Base.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "remotesupport/IModuleStateListener.h"
#include "remotesupport/IRSModuleSession.h"
#include "remotesupport/RSModule.h"
#include "session/RCAccessControl.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <utility>

namespace rdremotesupport {

namespace {

// The bit of the connection's feature mask that permits a type; -1 for always, -2 for never.
// SendFile depends on the edition instead.
int PermittingBit(uint32_t moduleType)
{
    switch (moduleType) {
    case RSModuleType::Screen:
        return 8;
    case RSModuleType::Filetransfer:
        return 9;
    case RSModuleType::Chat:
    case RSModuleType::Clipboard:
    case RSModuleType::Monitoring:
    case RSModuleType::Nudge:
    case RSModuleType::PushURL:
        return -1;
    case RSModuleType::WifiConfiguration:
        return 10;
    case RSModuleType::MailConfiguration:
    case RSModuleType::ExchangeConfiguration:
        return 11;
    case RSModuleType::Apps:
        return 13;
    case RSModuleType::Processes:
        return 14;
    case RSModuleType::SystemLog:
        return 15;
    case RSModuleType::Screenshot:
        return 12;
    case RSModuleType::MobileConfiguration:
        return 17;
    default:
        return -2;
    }
}

} // namespace

RSModuleManager_Base::RSModuleManager_Base(uint32_t sessionId) : m_sessionId(sessionId) {}

RSModuleManager_Base::~RSModuleManager_Base() = default;

void RSModuleManager_Base::SetSession(Session session)
{
    const std::lock_guard<std::mutex> lock(m_sessionLock);
    m_session = std::move(session);
}

RSModuleManager_Base::Session RSModuleManager_Base::GetSession() const
{
    const std::lock_guard<std::mutex> lock(m_sessionLock);
    return m_session;
}

bool RSModuleManager_Base::ProcessCommand(const rdhelper::BCommand& command, const Session& session)
{
    const uint8_t commandClass = command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value;
    if (commandClass == rdhelper::BCommand::ClassRemoteSupport)
        return ProcessRSCommand(command, session);
    if (commandClass == rdhelper::BCommand::ClassSession)
        return ProcessRDCommand(command, session);
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"RSModuleManager_Base::ProcessCommand. Received Command with unknown CommandClass: %1%") %
               uint32_t(commandClass));
    return false;
}

std::shared_ptr<RSModule> RSModuleManager_Base::GetModule(uint32_t moduleType) const
{
    const boost::shared_lock<boost::upgrade_mutex> lock(m_moduleLock);
    const auto found = m_modules.find(moduleType);
    return found != m_modules.end() ? found->second : nullptr;
}

std::size_t RSModuleManager_Base::GetModuleCount() const
{
    const boost::shared_lock<boost::upgrade_mutex> lock(m_moduleLock);
    return m_modules.size();
}

bool RSModuleManager_Base::ForwardToModules(const rdhelper::BCommand& command, const Session& session,
                                            uint32_t stateMask) const
{
    return Forward(command, session, stateMask, false);
}

bool RSModuleManager_Base::ForwardSessionCommandToModules(const rdhelper::BCommand& command, const Session& session,
                                                          uint32_t stateMask) const
{
    return Forward(command, session, stateMask, true);
}

bool RSModuleManager_Base::Forward(const rdhelper::BCommand& command, const Session& session, uint32_t stateMask,
                                   bool sessionCommand) const
{
    std::shared_ptr<const ModuleList> modules;
    {
        const RoutingSlot& slot = ThreadRoutingSlot();
        const std::shared_lock<std::shared_mutex> lock(slot.lock);
        modules = slot.modules;
    }
    if (!modules)
        return false;
    for (const auto& module : *modules) {
        if ((module->GetRunState() & stateMask) == 0)
            continue;
        if (sessionCommand ? module->ProcessRDCommand(command, session) : module->ProcessRSCommand(command, session))
            return true;
    }
    return false;
}

const RSModuleManager_Base::RoutingSlot& RSModuleManager_Base::ThreadRoutingSlot() const
{
    static std::atomic<std::size_t> nextThread{0};
    thread_local const std::size_t index = nextThread.fetch_add(1, std::memory_order_relaxed) % kRoutingSlots;
    return m_routingSlots[index];
}

void RSModuleManager_Base::PublishModules()
{
    auto modules = std::make_shared<ModuleList>();
    modules->reserve(m_modules.size());
    for (const auto& [type, module] : m_modules)
        modules->push_back(module);
    const std::shared_ptr<const ModuleList> published = std::move(modules);
    // Each slot's reference has a count of its own, which keeps the one list alive. The lists
    // replaced go once the locks are released: their modules' destructors may run.
    std::array<std::shared_ptr<const ModuleList>, kRoutingSlots> replaced;
    for (std::size_t i = 0; i < kRoutingSlots; ++i)
        replaced[i] = std::shared_ptr<const ModuleList>(std::make_shared<std::shared_ptr<const ModuleList>>(published),
                                                        published.get());
    // Every slot changes at once: a thread that read the new list and hands work to another must
    // not find the old one there. Readers hold one slot at a time, so taking all cannot deadlock.
    std::array<std::unique_lock<std::shared_mutex>, kRoutingSlots> locks;
    for (std::size_t i = 0; i < kRoutingSlots; ++i)
        locks[i] = std::unique_lock<std::shared_mutex>(m_routingSlots[i].lock);
    for (std::size_t i = 0; i < kRoutingSlots; ++i)
        std::swap(m_routingSlots[i].modules, replaced[i]);
    for (auto& lock : locks)
        lock.unlock();
}

bool RSModuleManager_Base::IsModuleTypePermitted(uint32_t featureMask, uint32_t moduleType)
{
    if (moduleType == RSModuleType::SendFile)
        return rdhelper::IsFullHostOrOrvatineModule();
    const int bit = PermittingBit(moduleType);
    if (bit == -1)
        return true;
    if (bit < 0)
        return false;
    return (featureMask & (1u << bit)) != 0;
}

int32_t RSModuleManager_Base::GetModuleAccess(uint32_t moduleType)
{
    using rdclientbase::RCAccessControl;
    const Session session = GetSession();
    // Without a session there is nothing that allows anything.
    if (!session)
        return kAccessDenied;
    const RCAccessControl accessControl = session->GetEffectiveAccessControl();
    if (accessControl.getType() == RCAccessControl::FullAccess)
        return kAccessAllowed;
    int32_t access = kAccessAllowed;
    if (GetAccessOverride(moduleType, accessControl, access))
        return access;
    int32_t subject = 0;
    if (moduleType == RSModuleType::Filetransfer) {
        subject = RCAccessControl::FileTransfer;
    } else if (moduleType == RSModuleType::Screen) {
        subject = (session->GetNegotiatedFlags() & RSNegotiatedFlag::ViewOnly) != 0
                      ? RCAccessControl::AllowPartnerViewDesktop
                      : RCAccessControl::RemoteControl;
    } else if (!GetAccessSubject(moduleType, subject)) {
        return kAccessAllowed;
    }
    switch (subject) {
    case RCAccessControl::FileTransfer:
        return accessControl.getFileTransfer();
    case RCAccessControl::RemoteControl:
        return accessControl.getRemoteControl();
    case RCAccessControl::AllowPartnerViewDesktop:
        return accessControl.getAllowPartnerViewDesktop();
    default:
        return kAccessDenied;
    }
}

bool RSModuleManager_Base::IsDeniedByAccessControl(uint32_t moduleType)
{
    // The view-only flag lets a Screen module that needs confirmation be made: the flag is what
    // turns its subject into "view desktop", whose confirmation the screen path asks for. No other
    // module asks the user before it acts, so for them "after confirmation" stays a refusal
    // whatever the partner negotiated.
    const int32_t access = GetModuleAccess(moduleType);
    const Session session = GetSession();
    if (moduleType == RSModuleType::Screen && session &&
        (session->GetNegotiatedFlags() & RSNegotiatedFlag::ViewOnly) != 0)
        return access != kAccessAllowed && access != kAccessAfterConfirmation;
    return access != kAccessAllowed;
}

void RSModuleManager_Base::CreateModules(uint32_t featureMask, IRSModuleFactory& factory)
{
    for (const auto& [type, flags] : m_supportedModules) {
        if (!IsModuleTypePermitted(featureMask, type) || IsDeniedByAccessControl(type)) {
            m_filteredModules.insert(type);
            continue;
        }
        if (m_commonModules.count(type) != 0)
            TryCreateModule(type, factory);
    }
}

bool RSModuleManager_Base::IsFiltered(uint32_t moduleType) const { return m_filteredModules.count(moduleType) != 0; }

void RSModuleManager_Base::AddModuleStateListener(std::weak_ptr<IModuleStateListener> listener)
{
    const std::lock_guard<std::mutex> lock(m_listenerLock);
    m_listeners.push_back(std::move(listener));
}

void RSModuleManager_Base::NotifyModuleStateListeners(uint32_t moduleType, uint32_t runState,
                                                      std::optional<uint32_t> detail)
{
    std::vector<std::weak_ptr<IModuleStateListener>> copy;
    {
        const std::lock_guard<std::mutex> lock(m_listenerLock);
        copy = m_listeners;
    }
    bool expired = false;
    for (const auto& weak : copy) {
        if (const auto listener = weak.lock())
            listener->OnModuleStateChanged(moduleType, runState, detail);
        else
            expired = true;
    }
    if (expired) {
        const std::lock_guard<std::mutex> lock(m_listenerLock);
        std::erase_if(m_listeners, [](const auto& listener) { return listener.expired(); });
    }
}

void RSModuleManager_Base::Shutdown()
{
    ModuleMap modules;
    {
        const boost::unique_lock<boost::upgrade_mutex> lock(m_moduleLock);
        modules.swap(m_modules);
        PublishModules();
    }
    // Stopped outside the lock: a module's stop tells the listeners, which may look modules up.
    const Session session = GetSession();
    for (const auto& [type, module] : modules)
        module->setRunState(ModuleRunState::Stopped, session);
    modules.clear();
    SetSession(nullptr);
    const std::lock_guard<std::mutex> lock(m_listenerLock);
    m_listeners.clear();
}

} // namespace rdremotesupport
