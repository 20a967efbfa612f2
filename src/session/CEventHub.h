// The GUI process's one publish-and-subscribe hub: session and meeting objects raise numbered
// events with a bag of typed values, and every handler registered for that number receives it at
// once on the raising thread. Handlers are held weakly; plain functions can be connected too.
#pragma once

#include "session/CEventProperties.h"
#include "session/EventType.h"

#include <boost/signals2/connection.hpp>

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>

namespace rdshared {

class CEventHub;

class IEventHandler {
public:
    IEventHandler();
    // Removes every registration of this handler.
    virtual ~IEventHandler();
    IEventHandler(const IEventHandler&) = delete;
    IEventHandler& operator=(const IEventHandler&) = delete;

    virtual void HandleEvent(eEventType type, const std::shared_ptr<CEventProperties>& properties) = 0;

protected:
    const std::shared_ptr<CEventHub>& Hub() const { return m_hub; }

private:
    // Keeps the hub alive for as long as any handler may unregister.
    std::shared_ptr<CEventHub> m_hub;
};

class CEventHub {
public:
    using EventFunction = std::function<void(eEventType, const std::shared_ptr<CEventProperties>&)>;

    CEventHub();
    ~CEventHub();
    CEventHub(const CEventHub&) = delete;
    CEventHub& operator=(const CEventHub&) = delete;

    // The process-wide hub, made by the first call.
    static std::shared_ptr<CEventHub> GetInstance();

    // False when the handler is already registered for the type.
    bool RegisterEvent(eEventType type, const std::shared_ptr<IEventHandler>& handler);
    // Logs when there was no such registration.
    void UnregisterEvent(eEventType type, const std::shared_ptr<IEventHandler>& handler);
    bool TryUnregisterEvent(eEventType type, const IEventHandler* handler);
    bool IsEventRegistered(eEventType type, const std::shared_ptr<IEventHandler>& handler) const;
    void UnregisterAllEvents(const IEventHandler* handler);

    // The hub keeps no record of a connected function; the caller keeps the connection.
    boost::signals2::connection Connect(eEventType type, const EventFunction& function);
    void Disconnect(eEventType type, const boost::signals2::connection& connection);

    // Calls every slot of the type in the order of connection before it returns; the properties
    // may be null.
    void RaiseEvent(eEventType type, const std::shared_ptr<CEventProperties>& properties) const;

private:
    struct Signal;
    using Connections = std::map<eEventType, boost::signals2::connection>;

    // Under the exclusive lock.
    Signal& SignalOf(eEventType type);

    mutable std::shared_mutex m_lock;
    std::map<eEventType, std::shared_ptr<Signal>> m_signals;
    std::map<const IEventHandler*, Connections> m_registrations;
};

} // namespace rdshared
