#include "data/DataTransmissionSource.h"

#include "core/Logging.h"
#include "data/DataSender.h"
#include "data/DataTransceiverBaseParticipantOptions.h"
#include "data/DataTransceiverPackets.h"

#include <boost/format.hpp>

#include <vector>

namespace rddatatransceiver {

DataTransmissionSource::DataTransmissionSource(std::shared_ptr<DataTransceiverBaseParticipantOptions> options,
                                               uint8_t tag)
    : m_options(std::move(options)), m_tag(tag), m_log([] { return std::wstring(L"DataTransmissionSource"); })
{
}

DataTransmissionSource::~DataTransmissionSource() = default;

void DataTransmissionSource::HandlePacket(const rdhelper::BCommand& packet)
{
    if (!m_options)
        return;
    const auto read = ReadSourcePacket(packet, &m_log);
    if (!read)
        return;
    switch (read->kind) {
    case SourcePacket::Kind::Finished:
        PartnerEnded(read->transmission, read->code);
        return;
    case SourcePacket::Kind::Acknowledgement:
        AckTransmission(read->transmission);
        return;
    case SourcePacket::Kind::DataRequest:
        RequestTransmission(read->transmission, read->format, read->index);
        return;
    case SourcePacket::Kind::Ignored:
        return;
    }
}

void DataTransmissionSource::FinishTransmission(TransmissionID id, CompletionCode code)
{
    const std::shared_ptr<DataSender> sender = FindSender(id);
    if (!sender)
        return;
    sender->Finish(id, code);
    RemoveSender(id);
}

void DataTransmissionSource::AckTransmission(TransmissionID id)
{
    if (const auto sender = FindSender(id))
        sender->SenderAck(id);
}

bool DataTransmissionSource::AddSender(TransmissionID id, std::shared_ptr<DataSender> sender)
{
    if (!sender)
        return false;
    std::shared_ptr<DataSender> replaced; // dropped once the lock is given back
    std::lock_guard lock(m_lock);
    const auto found = m_senders.find(id);
    if (found != m_senders.end()) {
        replaced = std::move(found->second);
        found->second = std::move(sender);
        return true;
    }
    if (m_senders.size() >= kMaxTransmissions)
        return false;
    m_senders.emplace(id, std::move(sender));
    return true;
}

void DataTransmissionSource::RemoveSender(TransmissionID id)
{
    std::shared_ptr<DataSender> removed;
    std::lock_guard lock(m_lock);
    const auto found = m_senders.find(id);
    if (found == m_senders.end())
        return;
    removed = std::move(found->second);
    m_senders.erase(found);
}

std::shared_ptr<DataSender> DataTransmissionSource::FindSender(TransmissionID id) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_senders.find(id);
    return found == m_senders.end() ? nullptr : found->second;
}

bool DataTransmissionSource::HasSender(TransmissionID id) const
{
    std::lock_guard lock(m_lock);
    return m_senders.count(id) != 0;
}

bool DataTransmissionSource::IsTransmissionActive(TransmissionID id) const
{
    const auto sender = FindSender(id);
    return sender && sender->IsActive();
}

bool DataTransmissionSource::HasActiveTransmissions() const
{
    std::map<TransmissionID, std::shared_ptr<DataSender>> senders;
    {
        std::lock_guard lock(m_lock);
        senders = m_senders;
    }
    for (const auto& [id, sender] : senders)
        if (sender->IsActive())
            return true;
    return false;
}

void DataTransmissionSource::AbortAll()
{
    // Finished outside the lock: an ending transmission gives its slot to a waiting request,
    // which may belong to another source.
    std::map<TransmissionID, std::shared_ptr<DataSender>> senders;
    {
        std::lock_guard lock(m_lock);
        senders.swap(m_senders);
    }
    for (const auto& [id, sender] : senders)
        sender->Finish(id, CompletionCode::Aborted);
}

std::size_t DataTransmissionSource::SenderCount() const
{
    std::lock_guard lock(m_lock);
    return m_senders.size();
}

void DataTransmissionSource::RequestTransmission(TransmissionID id, uint32_t format, uint32_t index)
{
    const std::shared_ptr<DataSender> sender = FindSender(id);
    if (!sender)
        return;
    const std::shared_ptr<TransmitterSlots> slots = m_options->GetTransmitterSlots();
    if (!slots) {
        SourceRequestData(id, format, index);
        return;
    }
    const std::weak_ptr<DataTransmissionSource> weak = weak_from_this();
    const auto result = slots->Request([weak, id, format, index](std::shared_ptr<TransmitterSlots::Slot> slot) {
        if (const auto self = weak.lock())
            self->StartRequest(id, format, index, std::move(slot));
    });
    if (result != TransmitterSlots::Result::Refused)
        return;
    RD_LOG_LIMITED(m_log, L"DataTransmissionSource: request refused", rdhelper::LogLevel::Error,
                   boost::wformat(L"DataTransmissionSource: Too many transmissions waiting, refusing transmission: %1%") %
                       id);
    sender->SenderRefuse(id);
}

void DataTransmissionSource::StartRequest(TransmissionID id, uint32_t format, uint32_t index,
                                          std::shared_ptr<TransmitterSlots::Slot> slot)
{
    // The slot of a transmission this request supersedes goes to the next request only once
    // this one has started.
    const TransmitterSlots::DeferredStarts deferred;
    const std::shared_ptr<DataSender> sender = FindSender(id);
    if (!sender)
        return;
    sender->HoldSlot(std::move(slot));
    SourceRequestData(id, format, index);
    sender->ReleaseSlotUnlessActive();
}

} // namespace rddatatransceiver
