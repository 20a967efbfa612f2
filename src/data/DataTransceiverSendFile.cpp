#include "data/DataTransceiverSendFile.h"

#include "data/DataTransceiverInstanceSendFile.h"
#include "data/DataTransceiverManager.h"

#include <utility>

namespace rddatatransceiver {

DataTransceiverSendFile::DataTransceiverSendFile(std::weak_ptr<DataTransceiverManager> manager)
    : DataTransceiverFeature(std::move(manager), DataTransceiverManager::kFeatureSendFile)
{
}

DataTransceiverSendFile::~DataTransceiverSendFile() = default;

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

} // namespace rddatatransceiver
