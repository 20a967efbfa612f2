// The command records the record and stream benchmarks measure: one with a 64 KiB parameter and
// one with the many small parameters a typical control command carries.
#pragma once

#include "core/BCommand.h"

#include <vector>

namespace rdbench {

inline rdhelper::BCommand LargeCommand()
{
    std::vector<uint8_t> bytes(64 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    rdhelper::BCommand command(10, rdhelper::BCommand::ClassSession);
    command.SetParam(1, bytes.data(), int32_t(bytes.size()));
    return command;
}

// 50 parameters of 1 to 16 bytes.
inline rdhelper::BCommand SmallCommand()
{
    rdhelper::BCommand command(20, rdhelper::BCommand::ClassIpcControl);
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int id = 1; id <= 49; ++id)
        command.SetParam(uint8_t(id), bytes, 1 + id % 16);
    return command;
}

} // namespace rdbench
