// Meeting commands (class 6) as the service sends them for a session: the registry's changes of
// type 11 (distributed, so their state is not 1), stream registrations, subscriptions, closes,
// removals and the end of a full synchronisation. Each carries the error code 0 unless a test
// takes it away.
#pragma once

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdtest::meeting {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

// The type handed to each command. A parameter number has a meaning only together with it: 101 is
// the state in a registry change, a single byte in a stream registration and the participant's ID
// in a removal.
constexpr uint8_t kRegisterStream = 1;
constexpr uint8_t kCloseStream = 2;
constexpr uint8_t kSubscription = 3;
constexpr uint8_t kRemoveParticipant = 5;
constexpr uint8_t kRestartCachedStream = 10;
constexpr uint8_t kRegistryChange = 11;
constexpr uint8_t kSynchronisationComplete = 13;
constexpr uint8_t kResetCachedStream = 14;
// The state of a change that the service distributes.
constexpr uint32_t kDistributed = 2;

// Base of all the builders below. Parameter 4 is set here, as a 32-bit zero, so they add only
// their own parameters.
inline std::shared_ptr<BCommand> Command(uint8_t type)
{
    auto command = std::make_shared<BCommand>(type, BCommand::ClassMeeting);
    command->SetParamU32(4, 0);
    return command;
}

// Lays a registry change over Command: the state in 101, the kind of change in the 8-bit 100. The
// builders for single subtypes pass no state, so theirs is 2; a test that needs another state
// calls this directly and adds the parameters itself.
inline std::shared_ptr<BCommand> Change(uint8_t subtype, uint32_t state = kDistributed)
{
    auto command = Command(kRegistryChange);
    command->SetParamU32(101, state);
    command->SetParamU8(100, subtype);
    return command;
}

// Fills 120 to 125 but leaves 122 unset. 123 and 125 are fixed, so callers vary only identity,
// roles and name.
inline std::shared_ptr<BCommand> Participant(const ParticipantIdentifier& id, uint32_t roles, const std::wstring& name)
{
    auto command = Change(252);
    command->SetParamBuffer(120, id.ToBuffer());
    command->SetParamU32(121, roles);
    command->SetParamBool(123, false);
    command->SetParamString(124, name);
    command->SetParamU32(125, 2);
    return command;
}

// The participant's ID goes into 113 here, against 120 in change 252 and 150 in change 247: each
// subtype has its own range of numbers.
inline std::shared_ptr<BCommand> Rights(const ParticipantIdentifier& id, uint32_t category, uint32_t bits)
{
    auto command = Change(254);
    command->SetParamBuffer(113, id.ToBuffer());
    command->SetParamU32(110, category);
    command->SetParamU32(111, bits);
    return command;
}

// Unlike Flag, this names no participant.
inline std::shared_ptr<BCommand> Switch(uint32_t number, bool value)
{
    auto command = Change(245);
    command->SetParamU32(160, number);
    command->SetParamBool(161, value);
    return command;
}

inline std::shared_ptr<BCommand> Flag(const ParticipantIdentifier& id, uint32_t number, bool value)
{
    auto command = Change(247);
    command->SetParamBuffer(150, id.ToBuffer());
    command->SetParamU32(151, number);
    command->SetParamBool(152, value);
    return command;
}

// The caller picks the stream ID. The type is a 32-bit value in 100, the number under which Change
// and Subscription put a single byte.
inline std::shared_ptr<BCommand> RegisterStream(const ParticipantIdentifier& source, uint32_t streamId, uint32_t type)
{
    auto command = Command(kRegisterStream);
    command->SetParamBuffer(1, source.ToBuffer());
    command->SetParamU32(3, streamId);
    command->SetParamU32(100, type);
    command->SetParamU8(101, 64);
    command->SetParamUInt64(107, 1);
    return command;
}

// Names the subscriber in 2 and leaves 1 unset, so the stream's source is not stated.
inline std::shared_ptr<BCommand> Subscription(uint32_t streamId, const ParticipantIdentifier& subscriber, bool on)
{
    auto command = Command(kSubscription);
    command->SetParamBuffer(2, subscriber.ToBuffer());
    command->SetParamU32(3, streamId);
    command->SetParamU8(100, on ? 1 : 0);
    return command;
}

inline std::shared_ptr<BCommand> CloseStream(uint32_t streamId)
{
    auto command = Command(kCloseStream);
    command->SetParamU32(3, streamId);
    return command;
}

inline std::shared_ptr<BCommand> RemoveParticipant(const ParticipantIdentifier& id)
{
    auto command = Command(kRemoveParticipant);
    command->SetParamBuffer(101, id.ToBuffer());
    return command;
}

inline std::shared_ptr<BCommand> Complete()
{
    return Command(kSynchronisationComplete);
}

} // namespace rdtest::meeting
