#include "data/DataTransmissionSink.h"

#include "core/Logging.h"
#include "data/DataReceiver.h"
#include "data/DataTransceiverBaseParticipantOptions.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

DataTransmissionSink::DataTransmissionSink(std::shared_ptr<DataTransceiverBaseParticipantOptions> options, uint8_t tag)
    : m_options(std::move(options)), m_tag(tag), m_log([] { return std::wstring(L"DataTransmissionSink"); })
{
}

DataTransmissionSink::~DataTransmissionSink() = default;

void DataTransmissionSink::HandlePacket(const rdhelper::BCommand& packet)
{
    if (!m_options)
        return;
    const auto read = ReadSinkPacket(packet, &m_log);
    if (!read)
        return;
    switch (read->kind) {
    case SinkPacket::Kind::Package:
        SinkQueue(read->transmission, read->data, read->items);
        return;
    case SinkPacket::Kind::Finished:
        SinkSignalFileCompletion(read->transmission, read->code);
        return;
    case SinkPacket::Kind::Aborted:
        AbortReception(read->transmission);
        return;
    case SinkPacket::Kind::Ignored:
        return;
    }
}

void DataTransmissionSink::SinkQueue(TransmissionID id, const rdhelper::ByteArrayTuple& data,
                                     const std::vector<ExtendedData>& items)
{
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"DataTransmissionSink::SinkQueue: Transmission: %1%, packet size: %2% ") % id % data.length);
    if (const auto receiver = FindReceiver(id))
        receiver->ReceiverQueue(id, data, items);
}

void DataTransmissionSink::SinkSignalFileCompletion(TransmissionID id, CompletionCode code)
{
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"DataTransmissionSink::SinkSignalFileCompletion: Transmission: %1%, completion code: %2% ") %
               id % uint32_t(code));
    if (const auto receiver = FindReceiver(id))
        receiver->ReceiverSignalFileCompletion(id, code);
}

void DataTransmissionSink::AbortReception(TransmissionID id)
{
    std::shared_ptr<DataReceiver> removed; // dropped once the lock is given back
    std::lock_guard lock(m_lock);
    const auto found = m_receivers.find(id);
    if (found == m_receivers.end())
        return;
    found->second->Abort(id);
    removed = std::move(found->second);
    m_receivers.erase(found);
}

bool DataTransmissionSink::AddReceiver(TransmissionID id, std::shared_ptr<DataReceiver> receiver)
{
    if (!receiver)
        return false;
    std::shared_ptr<DataReceiver> replaced;
    std::lock_guard lock(m_lock);
    const auto found = m_receivers.find(id);
    if (found != m_receivers.end()) {
        replaced = std::move(found->second);
        found->second = std::move(receiver);
        return true;
    }
    if (m_receivers.size() >= kMaxTransmissions)
        return false;
    m_receivers.emplace(id, std::move(receiver));
    return true;
}

void DataTransmissionSink::RemoveReceiver(TransmissionID id)
{
    std::shared_ptr<DataReceiver> removed;
    std::lock_guard lock(m_lock);
    const auto found = m_receivers.find(id);
    if (found == m_receivers.end())
        return;
    removed = std::move(found->second);
    m_receivers.erase(found);
}

std::shared_ptr<DataReceiver> DataTransmissionSink::FindReceiver(TransmissionID id) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_receivers.find(id);
    return found == m_receivers.end() ? nullptr : found->second;
}

bool DataTransmissionSink::HasReceiver(TransmissionID id) const
{
    std::lock_guard lock(m_lock);
    return m_receivers.count(id) != 0;
}

bool DataTransmissionSink::IsTransmissionActive(TransmissionID id) const
{
    const auto receiver = FindReceiver(id);
    return receiver && receiver->IsActive();
}

bool DataTransmissionSink::HasActiveTransmissions() const
{
    std::map<TransmissionID, std::shared_ptr<DataReceiver>> receivers;
    {
        std::lock_guard lock(m_lock);
        receivers = m_receivers;
    }
    for (const auto& [id, receiver] : receivers)
        if (receiver->IsActive())
            return true;
    return false;
}

void DataTransmissionSink::AbortAll()
{
    std::map<TransmissionID, std::shared_ptr<DataReceiver>> receivers;
    std::lock_guard lock(m_lock);
    for (const auto& [id, receiver] : m_receivers)
        receiver->Abort(id);
    receivers.swap(m_receivers);
}

std::size_t DataTransmissionSink::ReceiverCount() const
{
    std::lock_guard lock(m_lock);
    return m_receivers.size();
}

} // namespace rddatatransceiver
