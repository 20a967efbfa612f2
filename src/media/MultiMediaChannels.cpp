#include "media/MultiMediaChannels.h"

#include "media/CAudioVideoQoS.h"

namespace rdmultimedia {

MultiMediaChannels::MultiMediaChannels() : m_qos(std::make_shared<CAudioVideoQoS>()) {}

MultiMediaChannels::~MultiMediaChannels() = default;

std::shared_ptr<MultiMediaChannelEntry> MultiMediaChannels::GetOrCreateEntry(
    const rdhelper::ParticipantIdentifier& participant)
{
    std::lock_guard lock(m_lock);
    auto& entry = m_entries[participant];
    if (!entry)
        entry = std::make_shared<MultiMediaChannelEntry>();
    return entry;
}

std::shared_ptr<MultiMediaChannelEntry> MultiMediaChannels::FindEntry(
    const rdhelper::ParticipantIdentifier& participant) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_entries.find(participant);
    return found == m_entries.end() ? nullptr : found->second;
}

void MultiMediaChannels::RemoveEntry(const rdhelper::ParticipantIdentifier& participant)
{
    std::lock_guard lock(m_lock);
    m_entries.erase(participant);
}

void MultiMediaChannels::RemoveAllEntries()
{
    std::lock_guard lock(m_lock);
    m_entries.clear();
}

std::size_t MultiMediaChannels::GetEntryCount() const
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

} // namespace rdmultimedia
