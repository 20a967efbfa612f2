/*
 * Turns stream ids, packets and identifiers into commands, and reads the answer to a stream
 * registration. The functions share no state and send nothing; the caller sends what they return.
 * An id of 0 from ReadStreamRegistration stands for no stream.
 */
#include "media/remoteaudio/RemoteAudioCommands.h"

#include "core/BCommand.h"
#include "media/audio/CEncodedAudioData.h"

namespace rdmultimedia::RemoteAudioCommands {

using rdhelper::BCommand;

std::shared_ptr<BCommand> MakeInitCommand()
{
    return std::make_shared<BCommand>(kTypeInit, rdhelper::StreamSelector{BCommand::StreamSelectorPrivate});
}

BCommand PersonalisedInitCommand(const BCommand& stored, const rdhelper::ParticipantIdentifier& receiver)
{
    BCommand copy(stored);
    copy.SetParamBuffer(BCommand::ParamTargetParticipant, receiver.ToBuffer());
    return copy;
}

BCommand MakeDataCommand(uint32_t dataStreamId, uint32_t packetId, CEncodedAudioData& frames, int64_t timeStampMs)
{
    BCommand command(kTypeData, uint8_t(BCommand::ClassSession));
    // The stream goes into BCommand's ParamStreamId here, not into kParamStreamId as in the
    // management commands below: that one is 3, which in a data command is the time stamp.
    command.SetParamU32(BCommand::ParamStreamId, dataStreamId);
    command.SetParamU32(kParamPacketId, packetId);
    frames.WriteToCommand(command, kParamPayload);
    command.SetParamInt64(kParamTimeStamp, timeStampMs);
    return command;
}

BCommand MakeRemoveStreamCommand(uint32_t streamId)
{
    BCommand command(kTypeRemoveStream, uint8_t(BCommand::ClassMeeting));
    command.SetParamU32(kParamZero, 0);
    command.SetParamU32(kParamStreamId, streamId);
    return command;
}

BCommand MakeSubscriptionCommand(uint32_t streamId, bool subscribe)
{
    BCommand command(kTypeSubscribe, uint8_t(BCommand::ClassMeeting));
    command.SetParamU32(kParamStreamId, streamId);
    command.SetParamU32(kParamZero, 0);
    command.SetParamU8(kParamSubscribe, subscribe ? 1 : 0);
    return command;
}

uint32_t ReadStreamRegistration(const BCommand& answer, const rdhelper::ParticipantIdentifier& own, bool& failed)
{
    failed = false;
    const auto participant = answer.GetParam(kParamAnswerParticipant);
    const auto id = participant.length == rdhelper::ParticipantIdentifier::BufferSize
                        ? rdhelper::ParticipantIdentifier::FromBytes(participant.begin(), participant.length)
                        : rdhelper::ParticipantIdentifier();
    // A participant field that is missing or of the wrong size became a default identifier above.
    // The second test is for an own identifier that is itself still default: without it the two
    // would match and the answer would be taken as ours.
    if (id != own || own == rdhelper::ParticipantIdentifier())
        return 0;
    const auto error = answer.GetParamU32(kParamAnswerError);
    // An error field that is absent or not four bytes long counts as no error.
    if (error.length == 4 && error.value != 0) {
        failed = true;
        return 0;
    }
    const auto stream = answer.GetParamU32(kParamAnswerStreamId);
    return stream.length == 4 ? stream.value : 0;
}

} // namespace rdmultimedia::RemoteAudioCommands
