#include "remotesupport/RSModule.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "remotesupport/IRSModuleSession.h"
#include "remotesupport/RSModuleManager_Base.h"

#include <boost/format.hpp>

namespace rdremotesupport {

RSModule::RSModule(uint32_t moduleType, uint32_t supportedLow, uint32_t supportedHigh,
                   std::weak_ptr<RSModuleManager_Base> manager)
    : m_moduleType(moduleType), m_supportedFeatures(uint64_t(supportedHigh) << 32 | supportedLow),
      m_manager(std::move(manager)), m_log(std::make_unique<rdhelper::LogRepeatLimiter>([moduleType] {
          return L"RSModule[" + RSModuleTypeHelper::NameOrNumber(moduleType) + L"]";
      }))
{
}

RSModule::~RSModule() = default;

bool RSModule::ProcessRDCommand(const rdhelper::BCommand&, const Session&) { return false; }
bool RSModule::ProcessRSCommand(const rdhelper::BCommand&, const Session&) { return false; }
bool RSModule::init(const Session&) { return true; }
bool RSModule::OnInitialized(const Session&) { return true; }
bool RSModule::Start(const Session&) { return true; }
bool RSModule::OnStarted(const Session&) { return true; }
void RSModule::OnStopped() {}
void RSModule::OnError() {}
bool RSModule::Stop(const Session&) { return true; }

std::wstring RSModule::Name() const { return RSModuleTypeHelper::NameOrNumber(m_moduleType); }

bool RSModule::EnterState(uint32_t runState)
{
    return m_runState.exchange(runState) != runState;
}

uint32_t RSModule::setRunState(uint32_t requested, const Session& session)
{
    using namespace ModuleRunState;
    const std::lock_guard<std::mutex> lock(m_driveLock);
    const uint32_t previous = m_runState.load();
    // Each move: the states it is acted on from, its hook, the log line on success and failure,
    // and what runs once the state is entered.
    const auto move = [&](uint32_t from, auto&& hook, const wchar_t* succeeded, const wchar_t* failed,
                          auto&& entered) {
        if ((previous & from) == 0)
            return;
        if (!hook()) {
            RD_LOG_LIMITED(*m_log, failed, rdhelper::LogLevel::Error, boost::wformat(failed) % Name());
            if (EnterState(Error))
                NotifyRSModuleManager(Error);
            return;
        }
        RD_LOG_LIMITED(*m_log, succeeded, rdhelper::LogLevel::Info, boost::wformat(succeeded) % Name());
        if (EnterState(requested))
            NotifyRSModuleManager(requested);
        entered();
    };
    switch (requested) {
    case Initialized:
        move(
            Undefined | Stopped | Error, [&] { return init(session); }, L"Module initialized: %1%",
            L"Init Module failed: %1%", [&] { OnInitialized(session); });
        break;
    case Pending:
        if (previous == Initialized && EnterState(Pending))
            NotifyRSModuleManager(Pending);
        break;
    case Started:
        move(
            Initialized | Pending, [&] { return Start(session); }, L"Module started: %1%",
            L"Start Module failed: %1%", [&] { OnStarted(session); });
        break;
    case Stopped:
        move(
            Started, [&] { return Stop(session); }, L"Module stopped: %1%", L"Stop Module failed: %1%",
            [&] { OnStopped(); });
        break;
    case Error:
        if (EnterState(Error))
            NotifyRSModuleManager(Error);
        OnError();
        break;
    default:
        RD_LOG_LIMITED(*m_log, L"unhandled state", rdhelper::LogLevel::Error,
               boost::wformat(L"RSModule::setRunState: Unhandled state: %1% current state: %2%") %
                   ModuleRunStateTypeHelper::NameOrNumber(requested) % ModuleRunStateTypeHelper::NameOrNumber(previous));
        break;
    }
    return previous;
}

bool RSModule::setFeatureFlags(uint32_t requestedLow, uint32_t requestedHigh)
{
    const std::lock_guard<std::mutex> lock(m_driveLock);
    const uint32_t state = m_runState.load();
    if (state != ModuleRunState::Undefined && state != ModuleRunState::Stopped) {
        RD_LOG_LIMITED(*m_log, L"flags in wrong run state", rdhelper::LogLevel::Error,
               boost::wformat(L"RSModule::setFeatureFlags: skipped - wrong runstate %1%") %
                   ModuleRunStateTypeHelper::NameOrNumber(state));
        return false;
    }
    const uint64_t requested = uint64_t(requestedHigh) << 32 | requestedLow;
    if ((requested & ~m_supportedFeatures) != 0) {
        RD_LOG_LIMITED(*m_log, L"flags not supported", rdhelper::LogLevel::Error,
                       L"RSModule::setFeatureFlags: skipped - flags not supported");
        return false;
    }
    m_requestedFeatures.store(requested);
    return true;
}

ModuleCommandResult RSModule::TrySendModuleCommand(rdhelper::BCommand& command, uint32_t streamType, bool tracked)
{
    using namespace ModuleRunState;
    const uint32_t state = m_runState.load();
    ModuleCommandResult result = ModuleCommandResult::Failed;
    switch (state) {
    case Started: {
        const Session session = GetSession();
        if (!session) {
            RD_LOG(rdhelper::LogLevel::Error, L"RSModule::TrySendModuleCommand: pSession is null");
            return ModuleCommandResult::Failed;
        }
        if (tracked)
            session->SendCommandAwaitingResponse(command, streamType);
        else
            session->SendCommandOnStream(command, streamType);
        return ModuleCommandResult::Sent;
    }
    case Undefined:
    case Initialized:
    case Pending:
        result = ModuleCommandResult::NotStarted;
        break;
    case Stopped:
        result = ModuleCommandResult::Stopped;
        break;
    case Disabled:
        result = ModuleCommandResult::Disabled;
        break;
    case Error:
        break;
    default:
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"RSModule::TrySendModuleCommand: Unknown runstate: %1%") % state);
        break;
    }
    RD_LOG_LIMITED(*m_log, L"module command refused", rdhelper::LogLevel::Verbose,
                   boost::wformat(L"RSModule::TrySendModuleCommand: Module %1% is not started yet. Runstate: %2%") %
                       Name() % ModuleRunStateTypeHelper::NameOrNumber(state));
    return result;
}

RSModule::Session RSModule::GetSession() const
{
    const auto manager = m_manager.lock();
    return manager ? manager->GetSession() : nullptr;
}

void RSModule::NotifyRSModuleManager(uint32_t runState)
{
    const auto manager = m_manager.lock();
    if (!manager) {
        RD_LOG(rdhelper::LogLevel::Error, L"RSModule::NotifyRSModuleManager: pModuleManager is null");
        return;
    }
    manager->NotifyModuleStateListeners(m_moduleType, runState, std::nullopt);
}

} // namespace rdremotesupport
