#include "data/DataTransceiverFeature.h"

#include "core/Logging.h"

#include "data/DataTransceiverManager.h"
#include "data/IDataTransceiverInstanceFileBox.h"
#include "data/IDataTransceiverInstanceSendFile.h"

#include <boost/format.hpp>

#include <utility>

namespace rddatatransceiver {

template <class Instance>
DataTransceiverFeature<Instance>::DataTransceiverFeature(std::weak_ptr<DataTransceiverManager> manager,
                                                         int32_t feature)
    : m_manager(std::move(manager)), m_feature(feature), m_log([] { return std::wstring(L"DataTransceiverFeature"); })
{
}

template <class Instance>
DataTransceiverFeature<Instance>::~DataTransceiverFeature() = default;

template <class Instance>
std::shared_ptr<Instance> DataTransceiverFeature<Instance>::GetInstance() const
{
    std::lock_guard lock(m_lock);
    return m_instance;
}

template <class Instance>
uint32_t DataTransceiverFeature<Instance>::GetDataTransceiverID() const
{
    std::lock_guard lock(m_lock);
    return m_instance ? m_instance->GetDataTransceiverID() : m_transceiverId;
}

template <class Instance>
void DataTransceiverFeature<Instance>::SetDataTransceiverID(uint32_t id)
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
    // Kept also while an instance exists, so that an instance made later starts with the settled
    // identifier, not an outdated one nobody announced or a fresh one.
    m_transceiverId = id;
    manager->RegisterTransceiver(id, m_feature);
}

template <class Instance>
bool DataTransceiverFeature<Instance>::AcceptsInitFrom(const rdhelper::ParticipantIdentifier& from, uint32_t id)
{
    std::lock_guard lock(m_lock);
    const uint32_t current = m_instance ? m_instance->GetDataTransceiverID() : m_transceiverId;
    if (m_settledBy == rdhelper::ParticipantIdentifier() || from == m_settledBy || id == current) {
        if (m_settledBy == rdhelper::ParticipantIdentifier())
            m_settledBy = from;
        return true;
    }
    RD_LOG_LIMITED(m_log, L"AcceptsInitFrom other participant", rdhelper::LogLevel::Error,
                   boost::wformat(L"DT: Init of another participant naming identifier %1% refused; %2% is settled") %
                       id % current);
    return false;
}

template <class Instance>
void DataTransceiverFeature<Instance>::ReceivedInfos(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (const auto instance = GetInstance(); instance && command)
        instance->ProcessInfosCommand(*command);
}

template <class Instance>
void DataTransceiverFeature<Instance>::ReceivedChunks(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (const auto instance = GetInstance(); instance && command)
        instance->ReceivedChunksCommand(*command);
}

template class DataTransceiverFeature<IDataTransceiverInstanceFileBox>;
template class DataTransceiverFeature<IDataTransceiverInstanceSendFile>;

} // namespace rddatatransceiver
