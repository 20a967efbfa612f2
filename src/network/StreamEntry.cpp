#include "network/StreamEntry.h"

#include "core/BCommand.h"

namespace rdnetwork {

namespace {

// The answer to a command that asked to hear when it went out.
std::shared_ptr<rdhelper::BCommand> MakeSendAcknowledgement(const rdhelper::BCommand& command)
{
    using rdhelper::BCommand;
    auto ack = std::make_shared<BCommand>(command.GetType());
    ack->SetParamU8(BCommand::ParamCommandClass, command.GetParamU8(BCommand::ParamCommandClass).value);
    ack->SetParamU32(BCommand::ParamSessionId, command.GetParamU32(BCommand::ParamSessionId).value);
    ack->SetParamU32(BCommand::ParamSendClass, command.GetParamU32(BCommand::ParamSendClass).value);
    for (const uint8_t id : {BCommand::ParamStreamId, uint8_t{3}})
        if (const uint32_t value = command.GetParamU32(id).value; value != 0)
            ack->SetParamU32(id, value);
    ack->SetParamU32(BCommand::ParamAnsweredRequest, command.GetParamU32(BCommand::ParamRequestId).value);
    return ack;
}

} // namespace

StreamEntry MakeStreamEntry(rdhelper::BCommand& command)
{
    using rdhelper::BCommand;
    StreamEntry entry;
    entry.Flags = command.GetParamU16(BCommand::ParamStreamMarker).value;
    entry.Level = command.GetParamU32(BCommand::ParamStreamPacketValue).value;
    if (command.GetParamBool(BCommand::ParamHasReplyHandler).value) {
        entry.Acknowledgement = MakeSendAcknowledgement(command);
        entry.AckProcesses = command.GetParamU32(BCommand::ParamSenderProcessMask).value;
        const auto session = command.GetParamInt32(BCommand::ParamSenderUserId);
        entry.AckSession = session.length ? session.value : -1;
    }
    command.RemoveRoutingParams();
    entry.Data = command.Serialize();
    entry.Length = entry.Data.length;
    return entry;
}

} // namespace rdnetwork
