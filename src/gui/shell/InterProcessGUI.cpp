#include "gui/shell/InterProcessGUI.h"

#include "core/BCommand.h"
#include "gui/shell/IpcControlCommandDispatcher.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/DefaultIpcCommandHandler.h"
#include "ipc/IpcCommandDispatcher.h"
#include "ipc/IpcHandshake.h"
#include "network/CInterProcessNetwork.h"
#include "network/NetworkSingletons.h"
#include "session/CPseudoSocket.h"

namespace rdgui {

struct InterProcessGUI::Impl {
    std::map<uint8_t, std::shared_ptr<rdinterprocessbase::IpcCommandDispatcher>> dispatchers;
    std::shared_ptr<IpcControlCommandDispatcher> control;
    std::shared_ptr<rdinterprocessbase::DefaultIpcCommandHandler> defaultHandler;
    std::mutex terminateLock;
    TerminateHandler terminate;
};

std::shared_ptr<InterProcessGUI> InterProcessGUI::Create()
{
    auto link = std::make_shared<InterProcessGUI>();
    link->m_impl->defaultHandler = rdinterprocessbase::CreateDefaultIpcCommandHandler(link);
    return link;
}

InterProcessGUI::InterProcessGUI() : InterProcessShared(ProcessTypeGUI, {}), m_impl(std::make_unique<Impl>())
{
    SetPseudoSocketTable(rdshared::CPseudoSocket::Table());
    m_impl->control = std::make_shared<IpcControlCommandDispatcher>(*this);
    m_impl->dispatchers[rdhelper::BCommand::ClassIpcControl] = m_impl->control;
    for (const uint8_t commandClass : {rdhelper::BCommand::ClassSessionControl, rdhelper::BCommand::ClassAccount,
                                       rdhelper::BCommand::ClassMeeting})
        m_impl->dispatchers[commandClass] = std::make_shared<rdinterprocessbase::IpcCommandDispatcher>();
}

InterProcessGUI::~InterProcessGUI() = default;

bool InterProcessGUI::StartTcpCommunication(uint16_t port, bool waitForService)
{
    return StartCommunication(port, waitForService);
}

bool InterProcessGUI::StartIntraProcessConnection(std::chrono::milliseconds limit)
{
    const auto network = rdnetwork::InterProcessNetworkInstance.Get();
    if (!network)
        return false;
    return ConnectInProcess(*network, limit);
}

bool InterProcessGUI::StartIntraProcessConnection(const InProcessJoin& join, std::chrono::milliseconds limit)
{
    m_inProcess.store(true);
    const auto guiEnd = rdhelper::CIntraProcessConnector::Create(MakeEventFunction());
    StartWithConnector(guiEnd);
    join(guiEnd);
    if (GetState() == Connecting)
        StartIPCAuthentication();
    std::unique_lock lock(m_lock);
    const bool initialized = m_changed.wait_for(lock, limit, [this] { return m_initialized; });
    if (initialized)
        ProcessQueuedCommands(true);
    return initialized;
}

bool InterProcessGUI::ConnectInProcess(rdnetwork::CInterProcessNetwork& network, std::chrono::milliseconds limit)
{
    return StartIntraProcessConnection(
        [&network](const std::shared_ptr<rdhelper::CIntraProcessConnector>& guiEnd) { network.ConnectInProcess(guiEnd); },
        limit);
}

void InterProcessGUI::DisconnectInProcess()
{
    if (const auto connector = GetNetworkConnector())
        connector->Stop();
    DropNetworkConnector();
}

void InterProcessGUI::MarkStarted() {}

void InterProcessGUI::SetTerminateHandler(TerminateHandler handler)
{
    std::lock_guard lock(m_impl->terminateLock);
    m_impl->terminate = std::move(handler);
}

void InterProcessGUI::SetQuitHandler(QuitHandler handler)
{
    m_impl->control->SetActions({.quit = std::move(handler)});
}

void InterProcessGUI::SetSystemActions(SystemActions actions)
{
    m_impl->control->SetActions(
        {.runsAsAgent = std::move(actions.runsAsAgent), .launchPrivilegedHelper = std::move(actions.launchPrivilegedHelper)});
}

void InterProcessGUI::SetSessionEndListener(SessionEndListener listener)
{
    std::lock_guard lock(m_lock);
    m_sessionEnded = std::move(listener);
}

void InterProcessGUI::RegisterCommandHandler(uint8_t commandClass, const std::set<uint8_t>& commandTypes,
                                             const rdinterprocessbase::IpcHandlerRegistration& registration)
{
    if (const auto found = m_impl->dispatchers.find(commandClass); found != m_impl->dispatchers.end())
        found->second->RegisterHandlerForCommand(commandTypes, registration);
}

void InterProcessGUI::StopCommunication(uint32_t reason)
{
    InterProcessShared::StopCommunication(reason);
}

void InterProcessGUI::RetryCommunication()
{
    if (m_inProcess.load())
        return;
    InterProcessShared::RetryCommunication();
}

bool InterProcessGUI::IsTrustedServiceCommand(const rdhelper::BCommand& command) const
{
    return IsFromService(command);
}

void InterProcessGUI::ProcessControlCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    InterProcessShared::ProcessControlCommand(command);
}

void InterProcessGUI::ProcessSocketCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    InterProcessShared::ProcessSocketCommand(command);
}

void InterProcessGUI::ProcessMeetingCommand(const std::shared_ptr<rdhelper::BCommand>&) {}
void InterProcessGUI::ProcessBuddyCommand(const std::shared_ptr<rdhelper::BCommand>&) {}

void InterProcessGUI::FillInitIpcCommand(rdhelper::BCommand& command)
{
    InterProcessShared::FillInitIpcCommand(command);
}

void InterProcessGUI::OnServiceInitialized() {}
void InterProcessGUI::OnDesktopProcessConnected() {}

void InterProcessGUI::OnIpcInitialized()
{
    InterProcessShared::OnIpcInitialized();
    std::lock_guard lock(m_lock);
    m_initialized = true;
    m_changed.notify_all();
}

void InterProcessGUI::EventConnectFailed() {}
void InterProcessGUI::EventReadFailed() {}
void InterProcessGUI::TerminateProcess() {}
void InterProcessGUI::HandleDisconnectIpc(const rdhelper::BCommand&) {}
void InterProcessGUI::HandleSessionTerminate(const std::shared_ptr<rdhelper::BCommand>&) {}
void InterProcessGUI::EndProcess(const wchar_t*) {}

void InterProcessGUI::UpdatePseudoSocketState(const rdhelper::BCommand& command, uint32_t socketId)
{
    SessionEndListener listener;
    {
        std::lock_guard lock(m_lock);
        listener = m_sessionEnded;
    }
    // Told first, so that whoever the closed socket wakes finds why.
    if (listener)
        listener(socketId, command);
    InterProcessShared::UpdatePseudoSocketState(command, socketId);
}

} // namespace rdgui
