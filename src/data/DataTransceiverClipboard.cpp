#include "data/DataTransceiverClipboard.h"

#include "core/BCommand.h"
#include "data/DataTransceiverInstancePrivateStream.h"
#include "data/ParticipantOptionsClipboard.h"
#include "session/CConnectParam.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <utility>

namespace rddatatransceiver {

namespace {

bool ClipboardSyncOn()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(rdshared::UserSettingsKeys::ClipboardSync);
}

bool ClipboardRunsInMode(uint32_t mode)
{
    return mode == rdshared::CConnectParam::ModeRemoteControl || mode == rdshared::CConnectParam::ModeMeeting ||
           mode == rdshared::CConnectParam::ModeRemoteSupport;
}

} // namespace

DataTransceiverClipboard::DataTransceiverClipboard() = default;

void DataTransceiverClipboard::SetInstanceMaker(InstanceMaker maker)
{
    std::lock_guard lock(m_lock);
    m_maker = std::move(maker);
}

DataTransceiverClipboard::~DataTransceiverClipboard() = default;

bool DataTransceiverClipboard::StartParticipant(const std::shared_ptr<ParticipantOptionsClipboard>& options,
                                                const rdclientbase::RCAccessControl&)
{
    if (!options)
        return false;
    const rdhelper::ParticipantIdentifier participant = options->GetParticipantId();
    if (participant == rdhelper::ParticipantIdentifier() || !ClipboardSyncOn())
        return false;
    const auto params = options->GetConnectParam().lock();
    if (!params || !ClipboardRunsInMode(params->GetConnectionMode()))
        return false;
    std::shared_ptr<DataTransceiverInstancePrivateStream> instance;
    {
        std::lock_guard lock(m_lock);
        if (!m_maker || m_instances.count(participant))
            return false;
        instance = m_maker(options);
        if (!instance)
            return false;
        m_instances.emplace(participant, instance);
    }
    instance->Init();
    return true;
}

void DataTransceiverClipboard::StopParticipant(const rdhelper::ParticipantIdentifier& participant)
{
    std::shared_ptr<DataTransceiverInstancePrivateStream> gone;
    {
        std::lock_guard lock(m_lock);
        const auto found = m_instances.find(participant);
        if (found == m_instances.end())
            return;
        gone = std::move(found->second);
        m_instances.erase(found);
    }
    // Destroyed outside the lock: its stream's removal goes out through the socket.
}

bool DataTransceiverClipboard::HasInstance(const rdhelper::ParticipantIdentifier& participant) const
{
    return Find(participant) != nullptr;
}

std::size_t DataTransceiverClipboard::InstanceCount() const
{
    std::lock_guard lock(m_lock);
    return m_instances.size();
}

bool DataTransceiverClipboard::ReceivedChunks(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command)
        return false;
    const auto instance = Find(command->GetParticipantId());
    if (!instance)
        return false;
    instance->ReceivedPacket(command);
    return true;
}

bool DataTransceiverClipboard::ReceivedLegacyCommand(const std::shared_ptr<rdhelper::BCommand>&) { return false; }

std::shared_ptr<DataTransceiverInstancePrivateStream>
DataTransceiverClipboard::Find(const rdhelper::ParticipantIdentifier& participant) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_instances.find(participant);
    return found == m_instances.end() ? nullptr : found->second;
}

} // namespace rddatatransceiver
