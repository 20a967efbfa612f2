#include "ui/shell/NotificationData.h"

#include "core/Guid.h"
#include "core/TextConversion.h"
#include "settings/RDUserDefaults.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <utility>

namespace rdgui {

NotificationData::Registry& NotificationData::notificationDataPool()
{
    // Never destroyed: data may be discarded from static objects' destructors at exit.
    static Registry* const registry = new Registry;
    return *registry;
}

NotificationData::NotificationData()
    : m_identifier(rdhelper::CreateGuidStringUtf8(rdhelper::GuidDashed)),
      m_notificationTimeout(
          rdhelper::RDUserDefaults::rdUserDefaults()->doubleForKey(rdshared::UserSettingsKeys::BuddyNotificationTimeout) /
          1000.0)
{
}

NotificationData::~NotificationData() = default;

std::shared_ptr<NotificationData> NotificationData::init()
{
    std::shared_ptr<NotificationData> data(new NotificationData);
    Registry& registry = notificationDataPool();
    std::lock_guard guard(registry.lock);
    registry.objects.emplace(data->m_identifier, data);
    return data;
}

std::shared_ptr<NotificationData> NotificationData::decode(const std::string& archive)
{
    Registry& registry = notificationDataPool();
    std::lock_guard guard(registry.lock);
    const auto found = registry.objects.find(archive);
    return found != registry.objects.end() ? found->second : nullptr;
}

void NotificationData::discard()
{
    std::shared_ptr<NotificationData> held;
    Registry& registry = notificationDataPool();
    {
        std::lock_guard guard(registry.lock);
        const auto found = registry.objects.find(m_identifier);
        if (found == registry.objects.end() || found->second.get() != this)
            return;
        // Released outside the lock: the handlers it holds may hold other data.
        held = std::move(found->second);
        registry.objects.erase(found);
    }
}

std::size_t NotificationData::registeredCount()
{
    Registry& registry = notificationDataPool();
    std::lock_guard guard(registry.lock);
    return registry.objects.size();
}

std::string NotificationData::description() const
{
    const auto narrow = [](const std::wstring& text) { return rdhelper::WStringToUtf8(text); };
    return (boost::format("NotificationData %1% identifier %2% title %3% informativeText %4% actionButtonTitle %5% "
                          "continous %6% notificationId %7% flags %8% notificationTimeout %9% notificationType %10%") %
            static_cast<const void*>(this) % m_identifier % narrow(m_title) % narrow(m_informativeText) %
            narrow(m_actionButtonTitle) % m_continous % m_notificationId % m_flags % m_notificationTimeout %
            m_notificationType)
        .str();
}

} // namespace rdgui
