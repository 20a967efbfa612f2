#include "gui/shell/InterProcessGUI.h"

#include "ipc/CIntraProcessConnector.h"
#include "ipc/IpcHandshake.h"
#include "network/CInterProcessNetwork.h"
#include "session/CPseudoSocket.h"

namespace rdgui {

InterProcessGUI::InterProcessGUI() : InterProcessShared(ProcessTypeGUI, {})
{
    SetPseudoSocketTable(rdshared::CPseudoSocket::Table());
}

InterProcessGUI::~InterProcessGUI() = default;

bool InterProcessGUI::ConnectInProcess(rdnetwork::CInterProcessNetwork& network, std::chrono::milliseconds limit)
{
    const auto guiEnd = rdhelper::CIntraProcessConnector::Create(MakeEventFunction());
    // The link holds its end before the network side pairs it and the first event comes.
    StartWithConnector(guiEnd);
    network.ConnectInProcess(guiEnd);
    // A pair is joined at once: no connect event comes, so the handshake starts here.
    if (GetState() == Connecting)
        StartIPCAuthentication();
    std::unique_lock lock(m_lock);
    const bool initialized = m_changed.wait_for(lock, limit, [this] { return m_initialized; });
    if (initialized)
        ProcessQueuedCommands(true);
    return initialized;
}

void InterProcessGUI::DisconnectInProcess()
{
    if (const auto connector = GetNetworkConnector())
        connector->Stop();
    DropNetworkConnector();
}

void InterProcessGUI::SetSessionEndListener(SessionEndListener listener)
{
    std::lock_guard lock(m_lock);
    m_sessionEnded = std::move(listener);
}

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

void InterProcessGUI::OnIpcInitialized()
{
    InterProcessShared::OnIpcInitialized();
    std::lock_guard lock(m_lock);
    m_initialized = true;
    m_changed.notify_all();
}

} // namespace rdgui
