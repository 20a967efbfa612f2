#include "ui/kit/CGUIStateManager.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/InterProcessBase.h"
#include "ui/kit/CGUIState.h"
#include "ui/remote/CStatusTextState.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdgui {

CGUIStateManager::CGUIStateManager()
    : m_statusText(CStatusTextState::Create()),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"CGUIStateManager"); }))
{
    m_states.push_back({m_statusText, false});
}

CGUIStateManager::~CGUIStateManager() = default;

std::shared_ptr<CGUIStateManager> CGUIStateManager::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::Create");
    // The factory's deleter: the link's dispatcher then calls the manager without touching its
    // ownership count on every command.
    std::shared_ptr<CGUIStateManager> manager(new CGUIStateManager, rdinterprocessbase::IpcHandlerDeleter{});
    if (link) {
        RegisterForCommands(manager, link);
        manager->m_linkLost = link->ConnectOnConnectionLost([weak = std::weak_ptr<CGUIStateManager>(manager)] {
            if (const auto held = weak.lock())
                held->ResetCounters();
        });
    }
    return manager;
}

void CGUIStateManager::AddState(const std::shared_ptr<CGUIState>& state)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::AddState");
    if (!state)
        return;
    std::lock_guard lock(m_stateListLock);
    if (std::none_of(m_states.begin(), m_states.end(), [&](const HeldState& held) { return held.state == state; }))
        m_states.push_back({state, false});
}

void CGUIStateManager::RegisterAllStates()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::RegisterAllStates");
    std::vector<std::shared_ptr<CGUIState>> registering;
    {
        std::lock_guard lock(m_stateListLock);
        for (HeldState& held : m_states)
            if (!std::exchange(held.registered, true))
                registering.push_back(held.state);
    }
    // Outside the lock: each registers back with the manager.
    const std::shared_ptr<CGUIStateManager> self = shared_from_this();
    for (const auto& state : registering)
        state->RegisterStates(self);
}

void CGUIStateManager::StopAllStates()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::StopAllStates");
    std::vector<HeldState> states;
    {
        std::lock_guard lock(m_stateListLock);
        states.swap(m_states);
    }
    {
        std::lock_guard lock(m_registryLock);
        m_registry.clear();
    }
    for (const HeldState& held : states)
        if (held.registered)
            held.state->Stop();
}

void CGUIStateManager::RegisterState(int32_t stateId, const std::weak_ptr<CGUIState>& state)
{
    std::lock_guard lock(m_registryLock);
    std::list<std::weak_ptr<CGUIState>>& registered = m_registry[stateId];
    const auto same = [&](const std::weak_ptr<CGUIState>& other) {
        return !other.owner_before(state) && !state.owner_before(other);
    };
    if (std::none_of(registered.begin(), registered.end(), same))
        registered.push_back(state);
}

CGUIStateManager::States CGUIStateManager::RegisteredStates(int32_t stateId)
{
    // Locking a weak pointer takes no lock of a state: the states are called only afterwards.
    States states;
    std::lock_guard lock(m_registryLock);
    if (const auto found = m_registry.find(stateId); found != m_registry.end())
        for (const auto& weak : found->second)
            if (auto state = weak.lock())
                states.push_back(std::move(state));
    return states;
}

void CGUIStateManager::ResetCounters()
{
    std::map<int32_t, int32_t> counters;
    {
        std::lock_guard lock(m_counterLock);
        counters.swap(m_counters);
    }
    RD_LOG(rdhelper::LogLevel::Info, L"CGUIStateManager::ResetCounters: the reporters are gone with the link");
    for (const auto& [stateId, count] : counters)
        if (count > 0)
            for (const auto& state : RegisteredStates(stateId))
                state->SetValue(stateId, 0, false);
}

void CGUIStateManager::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[rdhelper::BCommand::ClassIpcControl][kPriority].insert({kTypeStatusMessage, kTypeGuiState});
}

bool CGUIStateManager::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command)
        return false;
    switch (command->GetType()) {
    case kTypeGuiState:
        HandleGuiState(*command);
        return true;
    case kTypeStatusMessage:
        HandleStatusText(*command);
        // The window's own status line of an outgoing connection reads it too.
        return false;
    default:
        RD_LOG_LIMITED(*m_log, L"registered without a handler", rdhelper::LogLevel::Error,
                       boost::wformat(L"CGUIStateManager::HandleIPCCommand: Registered command %1% of class %2% without a "
                                      L"handler") %
                           unsigned(command->GetType()) %
                           unsigned(command->GetParamU8(rdhelper::BCommand::ParamCommandClass).value));
        return false;
    }
}

void CGUIStateManager::HandleGuiState(const rdhelper::BCommand& command)
{
    const auto stateId = command.GetParamU32(kParamStateId);
    const auto on = command.GetParamBool(kParamStateActive);
    const auto value = command.GetParamU32(kParamStateValue);
    if (!stateId.length || !on.length || !value.length) {
        RD_LOG_LIMITED(*m_log, L"GUI state unreadable", rdhelper::LogLevel::Error,
                       L"CGUIStateManager::HandleIPCCommand: GUI state without its ID, flag or value; ignored");
        return;
    }
    const auto id = static_cast<int32_t>(stateId.value);
    // An ID that no state watches is not counted: the counters stay as many as the states know.
    const States states = RegisteredStates(id);
    if (states.empty()) {
        RD_LOG_LIMITED(*m_log, L"GUI state not watched", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CGUIStateManager::HandleIPCCommand: GUI state %1% is not watched; ignored") %
                           stateId.value);
        return;
    }
    bool changed = false;
    {
        std::lock_guard lock(m_counterLock);
        int32_t& count = m_counters[id];
        const bool wasOn = count > 0;
        if (on.value && count < kMaxReporters)
            ++count;
        else if (!on.value && count > 0)
            --count;
        changed = wasOn != (count > 0);
    }
    if (!changed)
        return;
    for (const auto& state : states)
        state->SetValue(id, static_cast<int32_t>(value.value), on.value);
}

void CGUIStateManager::HandleStatusText(const rdhelper::BCommand& command)
{
    const auto key = command.GetParamString(kParamStatusKey);
    const auto priority = command.GetParamU32(kParamStatusLevel);
    if (!key.length || !priority.length) {
        RD_LOG_LIMITED(*m_log, L"status text unreadable", rdhelper::LogLevel::Error,
                       L"CGUIStateManager::HandleIPCCommand: status text without its key or priority; ignored");
        return;
    }
    // Only texts of our own table: what a peer sends is never shown as it stands.
    const std::wstring text = GetLocalizedWString(key.value);
    if (text == key.value) {
        RD_LOG_LIMITED(*m_log, L"status text unknown", rdhelper::LogLevel::Error,
                       L"CGUIStateManager::HandleIPCCommand: status text of an unknown key; ignored");
        return;
    }
    m_statusText->SetStatusText(static_cast<int32_t>(priority.value), text,
                                command.GetParamString(kParamStatusFirst).value,
                                command.GetParamString(kParamStatusSecond).value);
}

} // namespace rdgui
