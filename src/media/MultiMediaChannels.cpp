#include "media/MultiMediaChannels.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "media/CAudioVideoQoS.h"
#include "media/CVideoChannel.h"

#include <boost/format.hpp>

#include <utility>

namespace rdmultimedia {

std::shared_ptr<CVideoChannel> VideoChannelSlot::GetChannel() const
{
    std::lock_guard lock(m_lock);
    return m_channel;
}

void VideoChannelSlot::SetChannel(std::shared_ptr<CVideoChannel> channel)
{
    std::shared_ptr<CVideoChannel> previous;
    {
        std::lock_guard lock(m_lock);
        previous = std::exchange(m_channel, std::move(channel));
    }
    // The old channel tells its sink it stopped: not under the slot's lock.
    previous.reset();
}

MultiMediaChannels::MultiMediaChannels()
    : m_qos(std::make_shared<CAudioVideoQoS>()),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"MultiMediaChannels"); }))
{
}

MultiMediaChannels::~MultiMediaChannels() = default;

void MultiMediaChannels::SetRequestedChannels(uint32_t channels, const SessionReference& session)
{
    const uint32_t before = m_requested.exchange(channels);
    if ((before & kVideoChannel) == 0 && (channels & kVideoChannel) != 0) {
        m_qos->ResetReceivers();
        m_qos->SetSessionReceiversEnabled(session, true);
    }
}

void MultiMediaChannels::ResetQoSReceivers() { m_qos->ResetReceivers(); }

std::shared_ptr<VideoChannelSlot> MultiMediaChannels::GetVideoChannelSlot(
    const rdhelper::ParticipantIdentifier& participant)
{
    {
        std::lock_guard lock(m_lock);
        if (const auto found = m_slots.find(participant); found != m_slots.end())
            return found->second;
        if (m_slots.size() < kMaxSlots)
            return m_slots.emplace(participant, std::make_shared<VideoChannelSlot>()).first->second;
    }
    RD_LOG_LIMITED(*m_log, L"MultiMediaChannels full", rdhelper::LogLevel::Warning,
                   boost::wformat(L"MultiMediaChannels: no channel slot for %1%, %2% are held") %
                       participant.ToUInt64() % kMaxSlots);
    return nullptr;
}

std::shared_ptr<VideoChannelSlot> MultiMediaChannels::FindVideoChannelSlot(
    const rdhelper::ParticipantIdentifier& participant) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_slots.find(participant);
    return found == m_slots.end() ? nullptr : found->second;
}

void MultiMediaChannels::Remove(const rdhelper::ParticipantIdentifier& participant)
{
    std::shared_ptr<VideoChannelSlot> removed;
    {
        std::lock_guard lock(m_lock);
        if (const auto found = m_slots.find(participant); found != m_slots.end()) {
            removed = std::move(found->second);
            m_slots.erase(found);
        }
    }
}

void MultiMediaChannels::RemoveAll()
{
    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<VideoChannelSlot>> removed;
    {
        std::lock_guard lock(m_lock);
        removed.swap(m_slots);
    }
}

void MultiMediaChannels::ResetChannel(const rdhelper::ParticipantIdentifier& participant, uint32_t flags)
{
    const auto slot = GetVideoChannelSlot(participant);
    if (!slot || (flags & kVideoChannel) == 0)
        return;
    RD_LOG_LIMITED(*m_log, L"SCB: Reset Vid Channel!", rdhelper::LogLevel::Info, L"SCB: Reset Vid Channel!");
    slot->Reset();
}

std::size_t MultiMediaChannels::GetSlotCount() const
{
    std::lock_guard lock(m_lock);
    return m_slots.size();
}

std::size_t MultiMediaChannels::GetVideoChannelCount() const
{
    std::lock_guard lock(m_lock);
    std::size_t count = 0;
    for (const auto& [participant, slot] : m_slots)
        count += slot->GetChannel() ? 1 : 0;
    return count;
}

} // namespace rdmultimedia
