#include "network/DataStreamRouter.h"

#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "network/MeetingControl.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"
#include "network/RoutedCompletion.h"
#include "network/Subscriber.h"
#include "transport/AsioLibError.h"
#include "transport/IStreamReader.h"
#include "transport/PostCompletionHandlers.h"

#include <boost/format.hpp>

#include <limits>
#include <utility>

namespace rdasiolib {

DataStreamRouter::DataStreamRouter(std::weak_ptr<CMeetingControl> meetingControl,
                                   const std::shared_ptr<CParticipantRouter>& owner)
    : m_MeetingControl(std::move(meetingControl)), m_Owner(owner)
{
}

DataStreamRouter::~DataStreamRouter() = default;

void DataStreamRouter::HandleDataStreamPacket(const rdhelper::CCommand& packet, const uint8_t* header, Handler first,
                                              Handler second)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const uint8_t flags = header[kHeaderFlagsOffset];
    if (m_ResetPending) {
        // After a reset only a packet that starts the stream anew is taken.
        if (!(flags & kFlagStreamStart)) {
            PostCompletionHandlers(std::move(first), std::move(second), boost::system::error_code());
            return;
        }
        m_ResetPending = false;
        RestartCache();
    }

    const std::shared_ptr<CMeetingControl> control = m_MeetingControl.lock();
    if (!control) {
        RD_LOG(rdhelper::LogLevel::Error, L"DataStreamRouter::HandleDataStreamPacket(): MeetingControl NULL");
        PostCompletionHandlers(std::move(first), std::move(second), CMeetingControl::Refused());
        return;
    }
    const std::shared_ptr<CPriorizedCommandFactory>& factory = control->GetPriorizedCommandFactory();
    if (!factory) {
        RD_LOG_LIMITED(control->GetLogLimiter(), L"DataStreamRouter::HandleDataStreamPacket(): PriorizedCommandFactory NULL",
                       rdhelper::LogLevel::Error,
                       L"DataStreamRouter::HandleDataStreamPacket(): PriorizedCommandFactory NULL");
        PostCompletionHandlers(std::move(first), std::move(second), CMeetingControl::Refused());
        return;
    }

    // A stream of a pseudo-routed meeting keeps what went to nobody for its first subscriber: the
    // owner's partner may join or subscribe after the owner's first packets, and would wait for
    // them for ever, as they are numbered.
    if (!m_Properties.isCached && m_Subscribers.empty() && control->IsPseudoRouted() && Keep(packet)) {
        PostCompletionHandlers(std::move(first), std::move(second), boost::system::error_code());
        return;
    }

    // The packet's handlers complete once, when the last queue that took the command lets it go:
    // with the failure below when no write carried it, also when no queue took it at all.
    Handler completion =
        RoutedCompletion::Wrap(std::move(first), std::move(second), error::MakeAsioLibError(RoutedCompletion::kNotDelivered));
    const std::shared_ptr<PriorizedCommmand> command =
        factory->Create(packet, m_Properties.priority, control->NextCommandNumber(), m_Properties.flag103,
                        m_Properties.streamId, completion, Handler());
    completion = nullptr;

    const bool cached = m_Properties.isCached;
    for (const auto& [id, subscriber] : m_Subscribers) {
        const std::shared_ptr<CParticipantRouter> router = subscriber->GetParticipantRouter();
        // A subscriber that is still replaying the cache takes this packet from there.
        if (!router || (cached && !subscriber->CheckCaughtUp()))
            continue;
        router->SendPriorizedCommand(command);
    }
    if (cached)
        AppendToCache(packet, header);
}

void DataStreamRouter::AppendToCache(const rdhelper::CCommand& packet, const uint8_t* header)
{
    if (!m_CacheWriter)
        return;
    if (!m_CacheEnded) {
        const uint32_t bytes = packet.GetLength() + kCacheRecordOverhead;
        // A writer that took a longer packet would cut its length, and a replay would read the
        // owner's payload as further records of any command type.
        const bool fits = packet.GetLength() <= kMaxCachedPacketBytes &&
                          m_CachedBytes <= std::numeric_limits<uint32_t>::max() - bytes;
        if (fits && m_CacheWriter->Append(packet)) {
            m_CachedBytes += bytes;
        } else {
            // Nobody may wait for bytes that no store keeps: the cache ends as a reset ends it,
            // and late subscribers take the live packets.
            if (m_CachedBytes != 0)
                RD_LOG(rdhelper::LogLevel::Warning,
                       boost::wformat(L"%1%::HandleDataStreamPacket(): cache store full after %2% bytes, caching ends") %
                           Name() % m_CachedBytes);
            m_CacheWriter->Restart();
            m_CachedBytes = 0;
            m_CacheEnded = true;
        }
    }
    if ((header[kHeaderFlagsOffset] & kFlagLastPacket) && rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info) {
        const std::shared_ptr<CMeetingControl> control = m_MeetingControl.lock();
        const std::wstring text =
            (boost::wformat(L"%1%::HandleDataStreamPacket(): end of cached stream, packet=%2%") % Name() %
             rdhelper::ReadLittleEndian<uint32_t>(header + kHeaderPacketNumberOffset))
                .str();
        if (control)
            RD_LOG_LIMITED(control->GetLogLimiter(), L"DataStreamRouter::HandleDataStreamPacket(): end of cached stream",
                           rdhelper::LogLevel::Info, text);
        else
            RD_LOG(rdhelper::LogLevel::Info, text);
    }
}

void DataStreamRouter::RestartCache()
{
    m_CachedBytes = 0;
    m_CacheEnded = false;
    if (m_CacheWriter)
        m_CacheWriter->Restart();
}

void DataStreamRouter::SetCachedBytes(uint32_t bytes)
{
    if (bytes == 0)
        RestartCache();
    else
        m_CachedBytes = bytes;
}

void DataStreamRouter::ResetCache()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_ResetPending = true;
    RestartCache();
}

bool DataStreamRouter::IsCaching() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Properties.isCached && m_CacheWriter && !m_CacheEnded;
}

void DataStreamRouter::SetCacheWriter(std::shared_ptr<IStreamWriter> writer)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_CacheWriter = std::move(writer);
    m_CacheEnded = false;
}

bool DataStreamRouter::HasCacheWriter() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_CacheWriter != nullptr;
}

bool DataStreamRouter::AddSubscriber(const std::shared_ptr<CSubscriber>& subscriber)
{
    const std::shared_ptr<CParticipantRouter> router = subscriber ? subscriber->GetParticipantRouter() : nullptr;
    if (!router)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Subscribers.emplace(router->GetId(), subscriber).second;
}

bool DataStreamRouter::Keep(const rdhelper::CCommand& packet)
{
    if (!m_Keeping)
        return false;
    if (m_Kept.size() < kMaxKeptPackets && packet.GetLength() <= kMaxKeptBytes - m_KeptBytes) {
        m_Kept.push_back(packet);
        m_KeptBytes += packet.GetLength();
        return true;
    }
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"%1%::HandleDataStreamPacket(): %2% packets (%3% bytes) wait for a first subscriber, "
                          L"none kept any more") %
               Name() % m_Kept.size() % m_KeptBytes);
    m_Kept.clear();
    m_KeptBytes = 0;
    m_Keeping = false;
    return false;
}

void DataStreamRouter::HandOverKeptPackets(const std::shared_ptr<CParticipantRouter>& subscriber)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Keeping = false;
    std::deque<rdhelper::CCommand> kept;
    kept.swap(m_Kept);
    m_KeptBytes = 0;
    const std::shared_ptr<CMeetingControl> control = m_MeetingControl.lock();
    if (kept.empty() || !subscriber || !control || !control->GetPriorizedCommandFactory())
        return;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"%1%::HandOverKeptPackets(): the first subscriber takes %2% packets sent before it") %
               Name() % kept.size());
    // Numbered now, under the lock: ahead of every live packet in the subscriber's queue. Their
    // handlers completed when they were kept.
    for (const rdhelper::CCommand& packet : kept)
        subscriber->SendPriorizedCommand(control->GetPriorizedCommandFactory()->Create(
            packet, m_Properties.priority, control->NextCommandNumber(), m_Properties.flag103, m_Properties.streamId,
            Handler(), Handler()));
}

bool DataStreamRouter::RemoveSubscriber(const rdhelper::ParticipantIdentifier& id)
{
    std::shared_ptr<CSubscriber> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        auto found = m_Subscribers.find(id);
        if (found == m_Subscribers.end())
            return false;
        removed = std::move(found->second);
        m_Subscribers.erase(found);
    }
    removed->EndReplay();
    return true;
}

std::shared_ptr<CSubscriber> DataStreamRouter::GetSubscriber(const rdhelper::ParticipantIdentifier& id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    auto found = m_Subscribers.find(id);
    return found == m_Subscribers.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<CSubscriber>> DataStreamRouter::GetSubscribers() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    std::vector<std::shared_ptr<CSubscriber>> subscribers;
    subscribers.reserve(m_Subscribers.size());
    for (const auto& entry : m_Subscribers)
        subscribers.push_back(entry.second);
    return subscribers;
}

std::vector<rdhelper::ParticipantIdentifier> DataStreamRouter::GetSubscriberIds() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    std::vector<rdhelper::ParticipantIdentifier> ids;
    ids.reserve(m_Subscribers.size());
    for (const auto& entry : m_Subscribers)
        ids.push_back(entry.first);
    return ids;
}

std::size_t DataStreamRouter::GetSubscriberCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Subscribers.size();
}

bool DataStreamRouter::HasSubscriber(const rdhelper::ParticipantIdentifier& id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Subscribers.count(id) != 0;
}

void DataStreamRouter::SendToSubscribers(const rdhelper::CCommand& command)
{
    for (const std::shared_ptr<CSubscriber>& subscriber : GetSubscribers())
        if (const std::shared_ptr<CParticipantRouter> router = subscriber->GetParticipantRouter())
            router->SendCCommand(command);
}

bool DataStreamRouter::SendToOwner(const rdhelper::CCommand& command)
{
    const std::shared_ptr<CParticipantRouter> owner = m_Owner.lock();
    return owner && owner->SendCCommand(command);
}

std::shared_ptr<CMeetingControl> DataStreamRouter::GetMeetingControl() const { return m_MeetingControl.lock(); }

std::shared_ptr<CParticipantRouter> DataStreamRouter::GetOwner() const { return m_Owner.lock(); }

std::wstring DataStreamRouter::Name() const
{
    return L"DataStreamRouter[" + std::to_wstring(m_Properties.streamId) + L"]";
}

} // namespace rdasiolib
