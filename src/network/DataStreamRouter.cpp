#include "network/DataStreamRouter.h"

#include "core/CCommand.h"
#include "network/MeetingControl.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"
#include "network/RoutedCompletion.h"
#include "network/Subscriber.h"
#include "transport/AsioLibError.h"
#include "transport/IStreamReader.h"
#include "transport/PostCompletionHandlers.h"

namespace rdasiolib {

DataStreamRouter::DataStreamRouter(std::weak_ptr<CMeetingControl> meetingControl,
                                   const std::shared_ptr<CParticipantRouter>& owner)
    : m_MeetingControl(std::move(meetingControl)), m_Owner(owner)
{
}

DataStreamRouter::~DataStreamRouter() = default;

// Interim form without the cache; the stream's own author replaces it.
void DataStreamRouter::HandleDataStreamPacket(const rdhelper::CCommand& packet, const uint8_t*, Handler first,
                                              Handler second)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const auto control = m_MeetingControl.lock();
    const auto factory = control ? control->GetPriorizedCommandFactory() : nullptr;
    if (!factory) {
        PostCompletionHandlers(std::move(first), std::move(second),
                               boost::system::error_code(14, boost::system::system_category()));
        return;
    }
    const auto completion =
        RoutedCompletion::Wrap(std::move(first), std::move(second),
                               error::MakeAsioLibError(RoutedCompletion::kNotDelivered));
    const auto command = factory->Create(packet, m_Properties.priority, control->NextCommandNumber(),
                                         m_Properties.flag103, m_Properties.streamId, completion, {});
    for (const auto& entry : m_Subscribers)
        if (const auto router = entry.second->GetParticipantRouter())
            router->SendPriorizedCommand(command);
}

bool DataStreamRouter::AddSubscriber(const std::shared_ptr<CSubscriber>& subscriber)
{
    const auto router = subscriber ? subscriber->GetParticipantRouter() : nullptr;
    if (!router)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Subscribers.emplace(router->GetId(), subscriber).second;
}

bool DataStreamRouter::RemoveSubscriber(const rdhelper::ParticipantIdentifier& id)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Subscribers.erase(id) != 0;
}

std::vector<std::shared_ptr<CSubscriber>> DataStreamRouter::GetSubscribers() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    std::vector<std::shared_ptr<CSubscriber>> subscribers;
    for (const auto& entry : m_Subscribers)
        subscribers.push_back(entry.second);
    return subscribers;
}

std::vector<rdhelper::ParticipantIdentifier> DataStreamRouter::GetSubscriberIds() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    std::vector<rdhelper::ParticipantIdentifier> ids;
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
    for (const auto& subscriber : GetSubscribers())
        if (const auto router = subscriber->GetParticipantRouter())
            router->SendCCommand(command);
}

bool DataStreamRouter::SendToOwner(const rdhelper::CCommand& command)
{
    const auto owner = m_Owner.lock();
    return owner && owner->SendCCommand(command);
}

std::shared_ptr<CMeetingControl> DataStreamRouter::GetMeetingControl() const
{
    return m_MeetingControl.lock();
}

std::shared_ptr<CParticipantRouter> DataStreamRouter::GetOwner() const
{
    return m_Owner.lock();
}

void DataStreamRouter::SetCacheWriter(std::shared_ptr<IStreamWriter> writer)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_CacheWriter = std::move(writer);
}

bool DataStreamRouter::HasCacheWriter() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_CacheWriter != nullptr;
}

} // namespace rdasiolib
