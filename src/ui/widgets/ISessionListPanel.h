// The session list's panel as the widget drives it: rows added and removed, the header's parts, the
// lock state and the people waiting. The interface's mediator implements it; every call comes on
// the main thread.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "session/PendingParticipantsList.h"

#include <memory>

namespace rdgui {

class ISessionListParticipantEntry;

class ISessionListPanel {
public:
    virtual ~ISessionListPanel() = default;

    // Taken by value: the list hands over a share of its own, which the panel keeps.
    virtual void AddEntry(std::shared_ptr<ISessionListParticipantEntry> entry) = 0;
    virtual void RemoveEntry(const rdhelper::ParticipantIdentifier& id) = 0;
    virtual void ReloadEntries() = 0;
    virtual void SetMeetingIdShown(bool shown) = 0;
    virtual void SetMeetingPasswordShown(bool shown) = 0;
    virtual void SetInviteButtonShown(bool shown) = 0;
    virtual void SetMeetingLockButtonShown(bool shown) = 0;
    virtual void SetMeetingLocked(bool locked) = 0;
    virtual void TitleDidChange() = 0;
    virtual void AddPendingParticipant(const rdhelper::ParticipantIdentifier& id,
                                       const rdclientbase::PendingParticipant& person) = 0;
    virtual void RemovePendingParticipant(const rdhelper::ParticipantIdentifier& id) = 0;
};

} // namespace rdgui
