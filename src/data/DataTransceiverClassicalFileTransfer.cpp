#include "data/DataTransceiverClassicalFileTransfer.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "data/DataTransceiverParticipantOptions.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferClientThread.h"
#include "data/FileTransferCommands.h"
#include "data/FileTransferServerThread.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"

#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace rddatatransceiver {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

namespace {

// The host's confirmations that name a participant are kept for at most this many of them; a
// session has far fewer partners.
constexpr std::size_t kMaxConfirmedParticipants = 256;

} // namespace

// ---- client instance -------------------------------------------------------------------------

DataTransceiverClientInstanceClassicalFileTransfer::DataTransceiverClientInstanceClassicalFileTransfer(
    const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options)
    : m_Thread(CFileTransferThreadClient::Create(options))
{
    if (m_Thread)
        m_Thread->Start();
}

DataTransceiverClientInstanceClassicalFileTransfer::~DataTransceiverClientInstanceClassicalFileTransfer() = default;

bool DataTransceiverClientInstanceClassicalFileTransfer::HandleCommand(const std::shared_ptr<BCommand>& command)
{
    return m_Thread && m_Thread->PostCommand(command);
}

std::shared_ptr<IClassicalFileTransferOperationHandlerClient>
DataTransceiverClientInstanceClassicalFileTransfer::GetThread() const
{
    return m_Thread;
}

// ---- server instance -------------------------------------------------------------------------

namespace {

class ServerInstance : public IClassicalFileTransferServerInstance {
public:
    explicit ServerInstance(const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options)
        : m_Instance(options)
    {
    }
    bool HandleCommand(const std::shared_ptr<BCommand>& command) override { return m_Instance.HandleCommand(command); }
    bool IsActive() const override { return m_Instance.IsActive(); }
    void SetMultipleSessions(bool multiple) override { m_Instance.SetMultipleSessions(multiple); }

private:
    DataTransceiverServerInstanceClassicalFileTransfer m_Instance;
};

} // namespace

std::shared_ptr<IClassicalFileTransferServerInstance> DataTransceiverClassicalFileTransfer::MakeServerInstance(
    const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options)
{
    return std::make_shared<ServerInstance>(options);
}

// ---- feature ---------------------------------------------------------------------------------

DataTransceiverClassicalFileTransfer::DataTransceiverClassicalFileTransfer(
    std::weak_ptr<IClassicalFileTransferManager> manager, ServerInstanceFactory serverFactory,
    ClientInstanceFactory clientFactory, ErrorReplySender errorReply)
    : m_Manager(std::move(manager)),
      m_ServerFactory(serverFactory ? std::move(serverFactory) : ServerInstanceFactory(
                                                                    [](const auto& options) {
                                                                        return MakeServerInstance(options);
                                                                    })),
      m_ClientFactory(clientFactory ? std::move(clientFactory) : ClientInstanceFactory([](const auto& options) {
          return std::make_shared<DataTransceiverClientInstanceClassicalFileTransfer>(options);
      })),
      m_ErrorReply(errorReply ? std::move(errorReply) : ErrorReplySender([](const auto& socket) {
          CFileTransferThreadServer::SendSessionStartFailedReply(socket);
      })),
      m_PartnerLog([] { return std::wstring(L"DataTransceiverClassicalFileTransfer"); })
{
}

DataTransceiverClassicalFileTransfer::~DataTransceiverClassicalFileTransfer()
{
    // The instances end their threads as they go; none is destroyed under a lock of ours.
    std::shared_ptr<DataTransceiverClientInstanceClassicalFileTransfer> client;
    InstanceMap servers;
    {
        std::lock_guard lock(m_ClientLock);
        client.swap(m_ClientInstance);
    }
    {
        std::unique_lock lock(m_InstancesLock);
        servers.swap(m_ServerInstances);
    }
}

std::shared_ptr<IClassicalFileTransferOperationHandlerClient> DataTransceiverClassicalFileTransfer::CreateClientInstance(
    const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options)
{
    std::shared_ptr<DataTransceiverClientInstanceClassicalFileTransfer> instance = m_ClientFactory(options);
    {
        std::lock_guard lock(m_ClientLock);
        m_ClientInstance.swap(instance);
    }
    // `instance` now holds the old one, released (and its thread ended) outside the lock.
    instance.reset();
    std::lock_guard lock(m_ClientLock);
    return m_ClientInstance ? m_ClientInstance->GetThread() : nullptr;
}

void DataTransceiverClassicalFileTransfer::ResetClientInstance()
{
    std::shared_ptr<DataTransceiverClientInstanceClassicalFileTransfer> old;
    std::lock_guard lock(m_ClientLock);
    old.swap(m_ClientInstance);
    // Released after the lock: `old` is declared before the guard.
}

bool DataTransceiverClassicalFileTransfer::HasClientInstance() const
{
    std::lock_guard lock(m_ClientLock);
    return m_ClientInstance != nullptr;
}

void DataTransceiverClassicalFileTransfer::ReceivedLegacyCommand(const std::shared_ptr<BCommand>& command,
                                                                 int32_t recipientKind)
{
    if (!command)
        return;
    if (recipientKind == kRecipientSession) {
        ReceivedLegacySessionCommand(command);
        return;
    }
    const uint8_t type = command->GetType();
    if (type < kFirstCommandType) {
        RD_LOG_LIMITED(m_PartnerLog, L"ReceivedLegacyCommand: Unexpected CommandType", rdhelper::LogLevel::Warning,
                       boost::wformat(L"DataTransceiverClassicalFileTransfer::ReceivedLegacyCommand: Unexpected "
                                      L"CommandType %1%") %
                           uint32_t(type));
        return;
    }
    if (recipientKind == kRecipientServer)
        ReceivedLegacyServerCommand(command);
    else if (recipientKind == kRecipientClient)
        ReceivedLegacyClientCommand(command);
}

void DataTransceiverClassicalFileTransfer::ReceivedLegacySessionCommand(const std::shared_ptr<BCommand>& command)
{
    if (!GetServerInstanceOptions()) {
        rdhelper::Log(L"DataTransceiverClassicalFileTransfer::ReceivedLegacySessionCommand: serverInstanceOptions not set",
                      rdhelper::LogLevel::Warning);
        return;
    }
    if (command->GetType() != kTypeTransceiverControl)
        return;
    // The host's confirmation comes only from the local session-control path (class 2, relayed
    // by the network side from the host's own answer); a partner's command never carries it.
    if (command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSessionControl)
        return;
    const auto confirmed = command->GetParamBool(kParamConfirmed);
    if (!confirmed.length)
        return;
    const ParticipantIdentifier participant = command->GetParticipantId();
    std::lock_guard lock(m_OptionsLock);
    if (participant == ParticipantIdentifier()) {
        m_FileTransferConfirmed = confirmed.value;
        return;
    }
    if (m_ConfirmedParticipants.size() >= kMaxConfirmedParticipants && !m_ConfirmedParticipants.count(participant))
        return;
    m_ConfirmedParticipants[participant] = confirmed.value;
}

void DataTransceiverClassicalFileTransfer::ReceivedLegacyClientCommand(const std::shared_ptr<BCommand>& command)
{
    std::shared_ptr<DataTransceiverClientInstanceClassicalFileTransfer> instance;
    {
        std::lock_guard lock(m_ClientLock);
        instance = m_ClientInstance;
    }
    const uint8_t type = command->GetType();
    const bool handled = instance ? instance->HandleCommand(command) : type == kTypeEndSession;
    if (!handled)
        RD_LOG_LIMITED(m_PartnerLog, L"ReceivedLegacyClientCommand: Recipient not found", rdhelper::LogLevel::Warning,
                       boost::wformat(L"DataTransceiverClassicalFileTransfer::ReceivedLegacyClientCommand: Recipient "
                                      L"not found. CommandType %1%") %
                           uint32_t(type));
}

void DataTransceiverClassicalFileTransfer::ReceivedLegacyServerCommand(const std::shared_ptr<BCommand>& command)
{
    const ParticipantIdentifier sender = command->GetParticipantId();
    const uint8_t type = command->GetType();
    std::shared_ptr<IClassicalFileTransferServerInstance> instance;
    // Ended instances taken out of the map; their threads are joined after the lock.
    InstanceList ended;
    {
        std::shared_lock lock(m_InstancesLock);
        const auto found = m_ServerInstances.find(sender);
        if (found != m_ServerInstances.end() && found->second && found->second->IsActive())
            instance = found->second;
    }
    if (!instance && type == kTypeRequestSession) {
        // Only the command thread makes instances, so nothing changes the sender's entry between
        // the shared look and this exclusive one; the making pass looks again anyway.
        std::unique_lock lock(m_InstancesLock);
        const auto found = m_ServerInstances.find(sender);
        if (found != m_ServerInstances.end() && found->second && found->second->IsActive())
            instance = found->second;
        else
            instance = SetSessionOptions(sender, lock, ended);
    }
    const bool handled = instance ? instance->HandleCommand(command) : type == kTypeEndSession;
    if (handled)
        return;
    RD_LOG_LIMITED(m_PartnerLog, L"ReceivedLegacyServerCommand: Recipient not found", rdhelper::LogLevel::Warning,
                   boost::wformat(L"DataTransceiverClassicalFileTransfer::ReceivedLegacyServerCommand: Recipient not "
                                  L"found. CommandType %1%") %
                       uint32_t(type));
    if (const auto options = GetServerInstanceOptions())
        m_ErrorReply(options->GetSocket());
}

std::shared_ptr<IClassicalFileTransferServerInstance>
DataTransceiverClassicalFileTransfer::SetSessionOptions(const ParticipantIdentifier& partner,
                                                        std::unique_lock<std::shared_mutex>&, InstanceList& ended)
{
    std::shared_ptr<DataTransceiverSessionOptions> sessionOptions;
    std::shared_ptr<IClassicalFileTransferStatusHandlerBase> statusHandler;
    {
        std::lock_guard lock(m_OptionsLock);
        sessionOptions = m_ServerInstanceOptions;
        statusHandler = m_ServerStatusHandler.lock();
    }
    if (!sessionOptions || !sessionOptions->GetSocket() || sessionOptions->GetConnectionParameters().expired()) {
        rdhelper::Log(L"DataTransceiverClassicalFileTransfer::SetSessionOptions: serverInstanceOptions not set",
                      rdhelper::LogLevel::Warning);
        return nullptr;
    }

    // Ended instances go first.
    for (auto it = m_ServerInstances.begin(); it != m_ServerInstances.end();) {
        if (!it->second || !it->second->IsActive()) {
            ended.push_back(std::move(it->second));
            it = m_ServerInstances.erase(it);
        } else {
            ++it;
        }
    }

    std::shared_ptr<IClassicalFileTransferServerInstance> instance;
    if (const auto manager = m_Manager.lock()) {
        const auto participantOptions = manager->GetParticipantOptions(partner);
        const auto options = participantOptions ? participantOptions->GetClassicalFileTransferOptions() : nullptr;
        if (options) {
            options->SetParticipantId(partner);
            options->SetFileTransferStatusHandler(statusHandler);
            options->SetConfirmationFlag(IsConfirmedFor(partner));
            instance = m_ServerFactory(options);
            if (instance)
                m_ServerInstances[options->GetParticipantId()] = instance;
        }
    }
    const bool multiple = m_ServerInstances.size() > 1;
    for (const auto& entry : m_ServerInstances)
        entry.second->SetMultipleSessions(multiple);
    return instance;
}

bool DataTransceiverClassicalFileTransfer::IsConfirmedFor(const ParticipantIdentifier& partner) const
{
    std::lock_guard lock(m_OptionsLock);
    const auto found = m_ConfirmedParticipants.find(partner);
    return found != m_ConfirmedParticipants.end() ? found->second : m_FileTransferConfirmed;
}

bool DataTransceiverClassicalFileTransfer::HasActiveServerInstance() const
{
    std::shared_lock lock(m_InstancesLock);
    for (const auto& entry : m_ServerInstances)
        if (entry.second && entry.second->IsActive())
            return true;
    return false;
}

std::size_t DataTransceiverClassicalFileTransfer::GetServerInstanceCount() const
{
    std::shared_lock lock(m_InstancesLock);
    return m_ServerInstances.size();
}

void DataTransceiverClassicalFileTransfer::ClearServerInstances()
{
    InstanceMap gone;
    {
        std::unique_lock lock(m_InstancesLock);
        gone.swap(m_ServerInstances);
    }
}

void DataTransceiverClassicalFileTransfer::SetServerInstanceOptions(std::shared_ptr<DataTransceiverSessionOptions> options)
{
    std::lock_guard lock(m_OptionsLock);
    m_ServerInstanceOptions.swap(options);
}

void DataTransceiverClassicalFileTransfer::SetServerStatusHandler(
    std::weak_ptr<IClassicalFileTransferStatusHandlerBase> handler)
{
    std::lock_guard lock(m_OptionsLock);
    m_ServerStatusHandler = std::move(handler);
}

std::shared_ptr<DataTransceiverSessionOptions> DataTransceiverClassicalFileTransfer::GetServerInstanceOptions() const
{
    std::lock_guard lock(m_OptionsLock);
    return m_ServerInstanceOptions;
}

} // namespace rddatatransceiver
