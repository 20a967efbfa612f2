// Keeps the own participant's account ID and picture address in a session's participant list in
// step with the account signed in to the contacts list: once the list is synchronised, whenever the
// sign-in state changes and whenever that account's picture changes. The GUI session base makes one
// per session over its participant manager.
#pragma once

#include "session/EventType.h"

#include <boost/signals2/connection.hpp>

#include <memory>

namespace rdclientbase {
class CParticipantManagerBase;
}

namespace rdshared {
class CEventProperties;
}

namespace rdgui {

class ParticipantAccountSync {
public:
    // Property 1042 of event 1060: the account whose picture changed.
    static constexpr int32_t PropertyAccountId = 1042;
    // The participant manager's synchronisation state once its list is complete.
    static constexpr uint32_t kListSynchronised = 2;

    // Connects to events 1013 and 1060 and to "BuddyLoginState", then syncs once.
    explicit ParticipantAccountSync(std::weak_ptr<rdclientbase::CParticipantManagerBase> participantManager);
    ~ParticipantAccountSync();
    ParticipantAccountSync(const ParticipantAccountSync&) = delete;
    ParticipantAccountSync& operator=(const ParticipantAccountSync&) = delete;

    // Writes the signed-in account (0 and no picture when signed out) into the own participant,
    // once the participant list is synchronised and the contacts list exists.
    void Sync();
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties);

private:
    // What the slots hold: a slot that is running on another thread while the object goes keeps
    // this alive instead of the object.
    struct Target {
        std::weak_ptr<rdclientbase::CParticipantManagerBase> participantManager;
    };
    static void Sync(const Target& target);
    static void HandleEvent(const Target& target, rdshared::eEventType type,
                            const std::shared_ptr<rdshared::CEventProperties>& properties);

    const std::shared_ptr<const Target> m_target;
    boost::signals2::connection m_settingsConnection;
    boost::signals2::connection m_participantListConnection;
    boost::signals2::connection m_pictureConnection;
};

} // namespace rdgui
