#include "ui/kit/CGUIStateManager.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ui/kit/CGUIState.h"
#include "ui/remote/CStatusTextState.h"

#include <boost/format.hpp>

namespace rdgui {

CGUIStateManager::CGUIStateManager() : m_statusText(CStatusTextState::Create())
{
    m_states.push_back({m_statusText, false});
}

std::shared_ptr<CGUIStateManager> CGUIStateManager::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::Create");
    // The factory's deleter: the link's dispatcher then calls the manager without touching its
    // ownership count on every command.
    std::shared_ptr<CGUIStateManager> manager(new CGUIStateManager, rdinterprocessbase::IpcHandlerDeleter{});
    if (link)
        RegisterForCommands(manager, link);
    return manager;
}

void CGUIStateManager::AddState(const std::shared_ptr<CGUIState>& state)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::AddState");
    if (!state)
        return;
    std::lock_guard lock(m_lock);
    m_states.push_back({state, false});
}

void CGUIStateManager::AnnounceStates()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::AnnounceStates");
    std::vector<std::shared_ptr<CGUIState>> starting;
    {
        std::lock_guard lock(m_lock);
        for (HeldState& held : m_states)
            if (!std::exchange(held.started, true))
                starting.push_back(held.state);
    }
    // Outside the lock: each registers back with the manager.
    const std::shared_ptr<CGUIStateManager> self = shared_from_this();
    for (const auto& state : starting)
        state->Init(self);
}

void CGUIStateManager::RemoveStates()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::RemoveStates");
    std::vector<HeldState> states;
    {
        std::lock_guard lock(m_lock);
        states.swap(m_states);
        m_handlers.clear();
    }
    for (const HeldState& held : states)
        if (held.started)
            held.state->Stop();
}

void CGUIStateManager::RegisterStateHandler(int32_t stateId, const std::weak_ptr<CGUIState>& handler)
{
    std::lock_guard lock(m_lock);
    m_handlers[stateId].push_back(handler);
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
        ReceivedGuiState(*command);
        return true;
    case kTypeStatusMessage:
        m_statusText->SetStatusMessage(command->GetParamInt32(kParamStatusLevel).value,
                                       command->GetParamString(kParamStatusKey).value,
                                       command->GetParamString(kParamStatusFirst).value,
                                       command->GetParamString(kParamStatusSecond).value);
        // The window's own status line of an outgoing connection reads it too.
        return false;
    default:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CGUIStateManager::HandleIPCCommand: Registered command %1% of class %2% without a handler") %
                   unsigned(command->GetType()) % unsigned(command->GetParamU8(rdhelper::BCommand::ParamCommandClass).value));
        return false;
    }
}

void CGUIStateManager::ReceivedGuiState(const rdhelper::BCommand& command)
{
    const int32_t stateId = command.GetParamInt32(kParamStateId).value;
    const bool active = command.GetParamBool(kParamStateActive).value;
    const int32_t value = command.GetParamInt32(kParamStateValue).value;
    std::vector<std::weak_ptr<CGUIState>> handlers;
    {
        std::lock_guard lock(m_lock);
        uint32_t& count = m_activeCounts[stateId];
        const bool wasActive = count > 0;
        if (active)
            ++count;
        else if (count > 0)
            --count;
        if (wasActive == (count > 0))
            return;
        if (const auto found = m_handlers.find(stateId); found != m_handlers.end())
            handlers = found->second;
    }
    for (const auto& weak : handlers)
        if (const auto handler = weak.lock())
            handler->SetState(stateId, value, active);
}

} // namespace rdgui
