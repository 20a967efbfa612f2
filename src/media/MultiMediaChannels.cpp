#include "media/MultiMediaChannels.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "media/CAudioVideoQoS.h"

#include <boost/format.hpp>

namespace rdmultimedia {

MultiMediaChannels::MultiMediaChannels()
    : m_qos(std::make_shared<CAudioVideoQoS>()),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"MultiMediaChannels"); }))
{
}

MultiMediaChannels::~MultiMediaChannels() = default;

std::shared_ptr<MultiMediaChannelEntry> MultiMediaChannels::GetOrCreateEntry(
    const rdhelper::ParticipantIdentifier& participant)
{
    {
        std::lock_guard lock(m_lock);
        if (const auto found = m_entries.find(participant); found != m_entries.end())
            return found->second;
        if (m_entries.size() < kMaxEntries)
            return m_entries.emplace(participant, std::make_shared<MultiMediaChannelEntry>()).first->second;
    }
    RD_LOG_LIMITED(*m_log, L"MultiMediaChannels full", rdhelper::LogLevel::Warning,
                   boost::wformat(L"MultiMediaChannels: no channel entry for %1%, %2% are held") %
                       participant.ToUInt64() % kMaxEntries);
    return nullptr;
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
