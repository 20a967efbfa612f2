// The participant half of the meeting commands: joining, leaving, role changes, the end of the
// meeting and the relay of every other command.
#include "network/MeetingControl.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "network/DataStreamRouter.h"
#include "network/IRemoteSender.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"

namespace rdasiolib {

// Interim bodies; the handlers' author replaces them.
void CMeetingControl::Received_MeetingAddParticipant(rdhelper::BCommand& command, const SenderPtr& sender)
{
    AddParticipant(command, sender);
}

void CMeetingControl::Received_MeetingRemoveParticipant(rdhelper::BCommand&) {}

void CMeetingControl::Received_MeetingChangeRole(rdhelper::BCommand&) {}

void CMeetingControl::Received_MeetingEndSession(rdhelper::BCommand&, const SenderPtr&) {}

void CMeetingControl::Received_MeetingPRRemovePartner(rdhelper::BCommand&, const SenderPtr&) {}

void CMeetingControl::Received_UnknownMeetingCommand(rdhelper::BCommand&) {}

void CMeetingControl::AddParticipant(const rdhelper::BCommand&, const SenderPtr&) {}

void CMeetingControl::RemoveParticipant(const RouterPtr&, bool, uint32_t, bool) {}

CMeetingControl::RouterPtr CMeetingControl::CreateParticipantRouter(const rdhelper::BCommand& command,
                                                                    const SenderPtr& sender)
{
    RouterPtr router = m_RouterFactory ? m_RouterFactory->CreateRouter(command) : nullptr;
    if (router)
        router->SetRemoteSession(sender);
    return router;
}

} // namespace rdasiolib
