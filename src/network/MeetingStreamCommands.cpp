// The stream half of the meeting commands: registering, closing, subscribing and unsubscribing.
#include "network/MeetingControl.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "network/DataStreamRouter.h"
#include "network/ParticipantRouter.h"

namespace rdasiolib {

// Interim bodies; the handlers' author replaces them.
void CMeetingControl::Received_MeetingRegisterStream(rdhelper::BCommand&, const SenderPtr&) {}

void CMeetingControl::Received_MeetingCloseStream(rdhelper::BCommand&) {}

void CMeetingControl::Received_MeetingSubscribeStream(rdhelper::BCommand&) {}

uint32_t CMeetingControl::AddSubscriber(const StreamPtr&, const RouterPtr&, const ParticipantIdentifier&)
{
    return ResultSuccess;
}

uint32_t CMeetingControl::RemoveSubscriber(const StreamPtr&, const ParticipantIdentifier&, const ParticipantIdentifier&)
{
    return ResultSuccess;
}

void CMeetingControl::CloseStream(uint32_t, const ParticipantIdentifier&, rdhelper::BCommand) {}

void CMeetingControl::ResetCachedStreams() {}

void CMeetingControl::AnnounceCachedStreamRestart() {}

rdhelper::BCommand CMeetingControl::MakeSubscriptionCommand(uint32_t streamId, const ParticipantIdentifier&,
                                                            const ParticipantIdentifier&, bool)
{
    rdhelper::BCommand command(MeetingSubscribeStream, rdhelper::BCommand::ClassMeeting);
    command.SetParamU32(kParamStreamId, streamId);
    return command;
}

} // namespace rdasiolib
