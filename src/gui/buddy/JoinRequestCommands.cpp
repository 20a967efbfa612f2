#include "gui/buddy/JoinRequestCommands.h"

#include <cstdint>

namespace rdgui {

using rdhelper::BCommand;

std::optional<JoinRequest> JoinRequest::Read(const BCommand& command, uint8_t& missing)
{
    const auto requestId = command.GetParamU32(kParamRequestId);
    const auto kind = command.GetParamU32(kParamKind);
    const auto asker = command.GetParamU32(kParamAskerId);
    missing = 0;
    if (requestId.length == 0)
        missing = kParamRequestId;
    else if (kind.length == 0)
        missing = kParamKind;
    else if (kind.value != kKindWithdrawal && asker.length == 0)
        missing = kParamAskerId;
    if (missing != 0)
        return std::nullopt;

    JoinRequest request;
    request.requestId = requestId.value;
    request.kind = kind.value;
    request.askerId = asker.value;
    request.loginName = command.GetParamString(kParamLoginName).value;
    request.displayName = command.GetParamString(kParamDisplayName).value;
    request.meetingNumber = command.GetParamU32(kParamMeetingNumber).value;
    request.meetingIdText = command.GetParamString(kParamMeetingIdText).value;
    request.ignoreMarker = command.GetParamString(kParamIgnoreMarker).value;
    request.remoteControlId = command.GetParamU32(kParamRemoteControlId).value;
    request.connectText = command.GetParamString(kParamConnectText).value;
    request.connectNumber = command.GetParamU32(kParamConnectNumber).value;
    request.secondConnectText = command.GetParamString(kParamSecondConnectText).value;
    request.compatibility = command.GetParamU32(kParamCompatibility).value;
    if (const auto timeout = command.GetParamU32(kParamTimeout); timeout.length != 0)
        request.timeoutSeconds = timeout.value;
    request.accountId = command.GetParamU32(kParamAccountId).value;
    request.pictureUrl = command.GetParamByteString(kParamPictureUrl).value;
    request.counterInvitation = command.GetParamU8(kParamCounterInvitation).value == 1;
    request.receiverAccountId = command.GetParamU32(kParamReceiverAccountId).value;
    return request;
}

BCommand JoinRequest::ToCommand() const
{
    BCommand command(kType, BCommand::ClassAccount);
    command.SetParamU32(kParamRequestId, requestId);
    command.SetParamU32(kParamKind, kind);
    if (kind == kKindWithdrawal)
        return command;
    command.SetParamString(kParamLoginName, loginName);
    command.SetParamString(kParamDisplayName, displayName);
    command.SetParamU32(kParamMeetingNumber, meetingNumber);
    command.SetParamString(kParamMeetingIdText, meetingIdText);
    command.SetParamU32(kParamAskerId, askerId);
    command.SetParamString(kParamIgnoreMarker, ignoreMarker);
    command.SetParamU32(kParamRemoteControlId, remoteControlId);
    if (remoteControlId != 0) {
        command.SetParamString(kParamConnectText, connectText);
        command.SetParamU32(kParamConnectNumber, connectNumber);
        command.SetParamString(kParamSecondConnectText, secondConnectText);
    }
    command.SetParamU32(kParamCompatibility, compatibility);
    if (timeoutSeconds)
        command.SetParamU32(kParamTimeout, *timeoutSeconds);
    command.SetParamU32(kParamAccountId, accountId);
    command.SetParamByteString(kParamPictureUrl, pictureUrl);
    command.SetParamU8(kParamCounterInvitation, counterInvitation ? 1 : 0);
    command.SetParamU32(kParamReceiverAccountId, receiverAccountId);
    return command;
}

BCommand JoinAnswer::ToCommand() const
{
    BCommand command(kType, BCommand::ClassAccount);
    command.SetParamU32(kParamRequestId, requestId);
    command.SetParamU32(kParamCode, code);
    command.SetParamString(kParamText, text);
    return command;
}

std::optional<JoinAnswer> JoinAnswer::Read(const BCommand& command)
{
    const auto requestId = command.GetParamU32(kParamRequestId);
    const auto code = command.GetParamU32(kParamCode);
    if (command.GetType() != kType || requestId.length == 0 || code.length == 0)
        return std::nullopt;
    return JoinAnswer{requestId.value, code.value, command.GetParamString(kParamText).value};
}

bool JoinAnswerMessage::IsJoinMessage(const BCommand& command)
{
    const auto subType = command.GetParamU32(kParamSubType);
    return command.GetType() == kType && subType.length != 0 && subType.value == kSubTypeJoin;
}

BCommand JoinAnswerMessage::Wrap(const JoinAnswer& answer, uint32_t ownId, uint32_t askerId)
{
    BCommand message(kType, BCommand::ClassAccount);
    message.SetParamU32(kParamSubType, kSubTypeJoin);
    message.SetParamU32(kParamOwnId, ownId);
    message.SetParamU32(kParamAskerId, askerId);
    message.SetParamU32(kParamReserved, 0);
    message.SetParamBuffer(kParamAnswer, answer.ToCommand().Serialize());
    return message;
}

std::optional<JoinAnswer> JoinAnswerMessage::Unwrap(const BCommand& message)
{
    if (!IsJoinMessage(message))
        return std::nullopt;
    const rdhelper::ByteArrayTuple bytes = message.GetParam(kParamAnswer);
    BCommand answer;
    if (bytes.length == 0 || answer.TryDeserialize(bytes.data.get(), int32_t(bytes.length)) != int32_t(bytes.length))
        return std::nullopt;
    return JoinAnswer::Read(answer);
}

BCommand PartnerPacket::Wrap(uint32_t senderClientId, uint32_t senderAccountId, const BCommand& command)
{
    BCommand packet(kType, BCommand::ClassAccount);
    packet.SetParamU32(kParamSenderClientId, senderClientId);
    packet.SetParamU32(kParamSenderAccountId, senderAccountId);
    BCommand inner(command);
    inner.RemoveRoutingParams();
    packet.SetParamBuffer(kParamCommand, inner.Serialize());
    return packet;
}

std::optional<PartnerPacket> PartnerPacket::Read(const BCommand& packet)
{
    const auto client = packet.GetParamU32(kParamSenderClientId);
    if (packet.GetType() != kType || client.length == 0 || client.value == 0)
        return std::nullopt;
    const rdhelper::ByteArrayTuple bytes = packet.GetParam(kParamCommand);
    PartnerPacket read;
    // A tail after the command would be bytes nobody looked at.
    if (bytes.length == 0 || bytes.length > uint32_t(INT32_MAX) ||
        read.command.TryDeserialize(bytes.data.get(), int32_t(bytes.length)) != int32_t(bytes.length))
        return std::nullopt;
    read.command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);
    read.senderClientId = client.value;
    read.senderAccountId = packet.GetParamU32(kParamSenderAccountId).value;
    return read;
}

} // namespace rdgui
