// The bridge from the event hub to the interface: registered with the hub for a fixed list of
// event types, it posts each event it receives as a named notification on the default
// NamedNotificationCenter, with a user-info map built from the event's values. It runs on the
// raising thread and keeps no state; it must be owned by a shared pointer to register.
#pragma once

#include "session/CEventHub.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace rdgui {

class NamedNotificationCenter;

class RDEventHandler : public rdshared::IEventHandler, public std::enable_shared_from_this<RDEventHandler> {
public:
    // Posts on the default centre, or on the given one (which must outlive the handler).
    explicit RDEventHandler(NamedNotificationCenter* center = nullptr);
    ~RDEventHandler() override;

    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

    // Throws std::bad_weak_ptr when the handler is not owned by a shared pointer.
    void RegisterEvent(rdshared::eEventType type);
    // The subscribed types, in this order; UnregisterEvents removes them in the same order.
    void RegisterEvents();
    void UnregisterEvents();

    static const std::vector<rdshared::eEventType>& SubscribedEvents();
    // The user-info key of an event parameter, nothing for a parameter without one.
    static std::optional<QString> UserInfoKeyForParameter(int32_t parameter);

private:
    NamedNotificationCenter& m_center;
};

// Adds the parameter's value under its user-info key, as the kind it is stored as; a parameter
// without a key or without a value adds nothing.
void AddParameterToUserInfo(QVariantMap& userInfo, const rdshared::CEventProperties* properties, int32_t parameter);

} // namespace rdgui
