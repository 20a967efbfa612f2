#include "session/CEventHub.h"

#include "core/Logging.h"

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <mutex>

namespace rdshared {

struct CEventHub::Signal {
    boost::signals2::signal<void(eEventType, const std::shared_ptr<CEventProperties>&)> signal;
};

IEventHandler::IEventHandler() : m_hub(CEventHub::GetInstance()) {}

IEventHandler::~IEventHandler()
{
    m_hub->UnregisterAllEvents(this);
}

CEventHub::CEventHub() = default;
CEventHub::~CEventHub() = default;

std::shared_ptr<CEventHub> CEventHub::GetInstance()
{
    static std::once_flag made;
    static std::shared_ptr<CEventHub> instance;
    std::call_once(made, [] { instance = std::make_shared<CEventHub>(); });
    return instance;
}

CEventHub::Signal& CEventHub::SignalOf(eEventType type)
{
    std::shared_ptr<Signal>& signal = m_signals[type];
    if (!signal)
        signal = std::make_shared<Signal>();
    return *signal;
}

bool CEventHub::RegisterEvent(eEventType type, const std::shared_ptr<IEventHandler>& handler)
{
    if (!handler)
        return false;
    std::unique_lock lock(m_lock);
    Signal& signal = SignalOf(type);
    Connections& connections = m_registrations[handler.get()];
    if (connections.count(type))
        return false;
    // Weak, so that a handler whose last owner has gone is not called even before its destructor
    // has removed the registration.
    std::weak_ptr<IEventHandler> weak = handler;
    connections[type] = signal.signal.connect(
        [weak](eEventType raised, const std::shared_ptr<CEventProperties>& properties) {
            if (const auto alive = weak.lock())
                alive->HandleEvent(raised, properties);
        });
    return true;
}

bool CEventHub::TryUnregisterEvent(eEventType type, const IEventHandler* handler)
{
    boost::signals2::connection connection;
    {
        std::unique_lock lock(m_lock);
        const auto entry = m_registrations.find(handler);
        if (entry == m_registrations.end())
            return false;
        const auto registered = entry->second.find(type);
        if (registered == entry->second.end())
            return false;
        connection = registered->second;
        entry->second.erase(registered);
        if (entry->second.empty())
            m_registrations.erase(entry);
    }
    // Outside the lock: a handler may unregister from inside its own HandleEvent.
    connection.disconnect();
    return true;
}

void CEventHub::UnregisterEvent(eEventType type, const std::shared_ptr<IEventHandler>& handler)
{
    if (!TryUnregisterEvent(type, handler.get()))
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CEventHub::UnregisterEvent: failed, type=%1%") % static_cast<int32_t>(type));
}

bool CEventHub::IsEventRegistered(eEventType type, const std::shared_ptr<IEventHandler>& handler) const
{
    std::shared_lock lock(m_lock);
    const auto entry = m_registrations.find(handler.get());
    return entry != m_registrations.end() && entry->second.count(type) != 0;
}

void CEventHub::UnregisterAllEvents(const IEventHandler* handler)
{
    Connections connections;
    {
        std::unique_lock lock(m_lock);
        const auto entry = m_registrations.find(handler);
        if (entry == m_registrations.end())
            return;
        connections = std::move(entry->second);
        m_registrations.erase(entry);
    }
    for (auto& [type, connection] : connections)
        connection.disconnect();
}

boost::signals2::connection CEventHub::Connect(eEventType type, const EventFunction& function)
{
    if (!function)
        return {};
    std::unique_lock lock(m_lock);
    return SignalOf(type).signal.connect(function);
}

void CEventHub::Disconnect(eEventType, const boost::signals2::connection& connection)
{
    connection.disconnect();
}

void CEventHub::RaiseEvent(eEventType type, const std::shared_ptr<CEventProperties>& properties) const
{
    std::shared_ptr<Signal> signal;
    {
        std::shared_lock lock(m_lock);
        const auto found = m_signals.find(type);
        if (found == m_signals.end())
            return;
        signal = found->second;
    }
    signal->signal(type, properties);
}

} // namespace rdshared
