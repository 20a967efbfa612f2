// A meeting command of a type and parameters read from a fuzz input: the parameter numbers are
// the ones the meeting code reads, so that most inputs reach its handlers.
#pragma once

#include "FuzzInput.h"
#include "core/BCommand.h"

#include <cstdint>

namespace rdfuzz {

inline rdhelper::BCommand MeetingCommandFrom(FuzzInput& input)
{
    static constexpr uint8_t kParamIds[] = {1, 2, 3, 4, 5, 6, 100, 101, 102, 103, 104, 105, 106, 107, 250, 255};
    rdhelper::BCommand command(input.Byte(), rdhelper::BCommand::ClassMeeting);
    const uint8_t count = input.Byte() & 15;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t id = kParamIds[input.Byte() & 15];
        const auto bytes = input.Bytes(input.Byte() % 9);
        command.SetParam(id, bytes.data(), int32_t(bytes.size()));
    }
    return command;
}

} // namespace rdfuzz
