#include "ipc/InterProcessShared.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "ipc/IpcHandshake.h"
#include "ipc/UserIdentity.h"
#include "platform/ScreenLock.h"
#include "session/ClientSettingsKeys.h"
#include "login/SecureNetwork.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/format.hpp>

namespace rdshared {

namespace {

using rdhelper::BCommand;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Info;

constexpr int kConnectorTcp = rdhelper::CProcessConnector::ConnectorTypeTcp;

} // namespace

InterProcessShared::InterProcessShared(uint32_t ownProcessType, std::weak_ptr<rdhelper::ISettings> clientSettings)
    : InterProcessBase(ownProcessType, clientSettings),
      m_ClientSettings(std::move(clientSettings)),
      m_SecureNetwork(SecureNetwork::GetInstance())
{
}

InterProcessShared::~InterProcessShared()
{
    std::lock_guard lock(m_ThreadMutex);
    if (m_IpcThread) {
        RD_LOG(Critical, L"IPC deleted but thread or timer still alive");
        if (m_IpcThread->joinable())
            m_IpcThread->detach();
    }
}

void InterProcessShared::SetIpcThread(std::shared_ptr<std::thread> thread)
{
    std::lock_guard lock(m_ThreadMutex);
    m_IpcThread = std::move(thread);
}

void InterProcessShared::SetPseudoSocketTable(std::weak_ptr<IPseudoSocketTable> table)
{
    m_PseudoSockets = std::move(table);
}

void InterProcessShared::StopCommunication(uint32_t reason)
{
    std::shared_ptr<std::thread> thread;
    {
        std::lock_guard lock(m_ThreadMutex);
        thread = std::move(m_IpcThread);
    }
    if (thread && thread->joinable())
        thread->join();
    InterProcessBase::StopCommunication(reason);
}

void InterProcessShared::ShowMessage(const std::wstring& text, const std::wstring& title)
{
    BCommand command(ControlShowMessage, BCommand::ClassIpcControl);
    command.SetParamString(3, text);
    command.SetParamString(2, title);
    SendCommand(command, ProcessTypeGUI, {}, 0, false);
}

void InterProcessShared::ProcessControlCommand(const std::shared_ptr<BCommand>& command)
{
    switch (command->GetType()) {
    case rdinterprocessbase::IpcControl::InitIPCResponse:
        ReceivedInitIpcResponse(*command);
        return;
    case ControlSettings:
        // Settings of this process are the service's to change, not another process's.
        if (IsFromService(*command))
            if (const auto settings = m_ClientSettings.lock())
                settings->ApplySettingsCommand(*command);
        return;
    case 24:
        OnControl24(*command);
        return;
    case 39:
        OnControl39(*command);
        return;
    case 44:
        OnControl44(*command);
        return;
    case ControlLockScreen:
        if (IsFromService(*command))
            Received_LockScreen();
        return;
    // Only the service holds secure connections: what claims to come from elsewhere is dropped.
    case SecureNetwork::ControlAck:
        if (IsFromService(*command))
            m_SecureNetwork->HandleAcknowledge(*command);
        return;
    case SecureNetwork::ControlDelivery:
        if (IsFromService(*command))
            SecureNetwork::GetInstance()->HandleBCmdCallback(command);
        return;
    default:
        InterProcessBase::ProcessControlCommand(command);
    }
}

void InterProcessShared::Received_LockScreen()
{
    RD_LOG(Info,
           boost::wformat(L"InterProcessShared::Received_LockScreen sessionID: %1%") % rdhelper::GetCurrentUserID());
    LockScreen();
    if (const auto settings = m_ClientSettings.lock())
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kAutoLockOnSessionEnd, false, false,
                              rdhelper::ChangedByLogic);
}

void InterProcessShared::LockScreen()
{
    rdplatform::StartScreenLock(rdplatform::SystemSessionTool());
}

void InterProcessShared::ProcessSocketCommand(const std::shared_ptr<BCommand>& command)
{
    if (command->GetType() == SocketStateChanged)
        UpdatePseudoSocketState(*command, command->GetParamU32(ParamSocketId).value);
}

void InterProcessShared::UpdatePseudoSocketState(const BCommand& command, uint32_t socketId)
{
    if (const auto table = m_PseudoSockets.lock())
        table->MarkClosed(socketId, command.GetParamBool(1).value);
}

void InterProcessShared::ProcessPartnerCommand(const std::shared_ptr<BCommand>& command)
{
    if (const auto table = m_PseudoSockets.lock())
        table->ReceiveCommand(command->GetParamU32(ParamSocketId).value, *command);
}

void InterProcessShared::ProcessWakeupCommand(const std::shared_ptr<BCommand>& command)
{
    if (rdhelper::IsOrvatineModule() || rdhelper::IsPelloquinModule())
        return;
    if (command->GetType() != WakeupRequest) {
        RD_LOG(Info, boost::wformat(L"Unknown WakeupCommand received: %1%") % unsigned(command->GetType()));
        return;
    }
    BCommand wakeup(ControlWakeup, BCommand::ClassIpcControl);
    for (const uint8_t id : {1, 2, 3}) {
        const rdhelper::ByteArrayTuple value = command->GetParam(id);
        if (value.length)
            wakeup.SetParamBuffer(id, value);
    }
    SendCommand(wakeup, ProcessTypeService, {}, 0, false);
}

void InterProcessShared::OnIpcInitialized()
{
    const auto connector = GetNetworkConnector();
    if (!connector || connector->GetConnectorType() != kConnectorTcp)
        return;
    const auto settings = m_ClientSettings.lock();
    if (!settings)
        return;
    using rdhelper::Settings;
    rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
    logging.SetLogDirectory(settings->GetString(Settings::kLogDirectory));
    logging.SetMaxLogFileSize(rdhelper::CLogging::MaxLogFileSizeFromMiB(settings->GetInt(Settings::kMaxLogFileSize)));
    logging.SetLogLevel(settings->GetInt(Settings::kLogLevel));
    logging.SetPaused(settings->GetBool(Settings::kLoggingIsPaused));
    logging.SetState(settings->GetBool(Settings::kLogging));
    settings->LoadAll();
}

} // namespace rdshared
