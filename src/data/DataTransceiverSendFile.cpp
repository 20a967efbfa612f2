#include "data/DataTransceiverSendFile.h"

#include "data/DataTransceiverInstanceSendFile.h"
#include "data/DataTransceiverManager.h"

#include <utility>

namespace rddatatransceiver {

DataTransceiverSendFile::DataTransceiverSendFile(std::weak_ptr<DataTransceiverManager> manager)
    : m_manager(std::move(manager))
{
}

DataTransceiverSendFile::~DataTransceiverSendFile() = default;

std::shared_ptr<IDataTransceiverInstanceSendFile> DataTransceiverSendFile::GetInstance() const
{
    std::lock_guard lock(m_lock);
    return m_instance;
}

bool DataTransceiverSendFile::CreateInstance(int32_t mode, const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                             const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                             uint64_t maxFileSize, FileEventCallback callback)
{
    std::shared_ptr<IDataTransceiverInstanceSendFile> replaced;
    std::lock_guard lock(m_lock);
    const auto manager = m_manager.lock();
    if (!manager || mode != kMode)
        return false;
    if (m_transceiverId == 0)
        m_transceiverId = manager->CreateTransceiverId();
    const auto instance = std::make_shared<DataTransceiverInstanceSendFile>(
        m_transceiverId, socket, std::move(callback), DataTransceiverInstanceRDStreams::kKindSendFile, mode,
        connectParam, maxFileSize);
    // The earlier instance goes once its last user lets go, after the lock here.
    replaced = std::exchange(m_instance, instance);
    instance->SetWeakSelf(instance);
    manager->RegisterTransceiver(m_transceiverId, DataTransceiverManager::kFeatureSendFile);
    return true;
}

void DataTransceiverSendFile::SetDataTransceiverID(uint32_t id)
{
    std::lock_guard lock(m_lock);
    const auto manager = m_manager.lock();
    if (!manager)
        return;
    const uint32_t current = m_instance ? m_instance->GetDataTransceiverID() : m_transceiverId;
    if (current == id)
        return;
    manager->UnregisterTransceiver(current);
    if (m_instance)
        m_instance->SetDataTransceiverID(id);
    // Kept also while an instance exists: an instance made later keeps the partner's identifier.
    m_transceiverId = id;
    manager->RegisterTransceiver(id, DataTransceiverManager::kFeatureSendFile);
}

uint32_t DataTransceiverSendFile::GetDataTransceiverID() const
{
    std::lock_guard lock(m_lock);
    return m_instance ? m_instance->GetDataTransceiverID() : m_transceiverId;
}

void DataTransceiverSendFile::ReceivedInfos(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (const auto instance = GetInstance(); instance && command)
        instance->ProcessInfosCommand(*command);
}

void DataTransceiverSendFile::ReceivedChunks(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (const auto instance = GetInstance(); instance && command)
        instance->ReceivedChunksCommand(*command);
}

} // namespace rddatatransceiver
