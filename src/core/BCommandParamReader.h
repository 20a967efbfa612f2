// Optional reads of a command record's parameters: each sets its output and returns true only
// when the parameter is there in the expected form, and leaves the output alone otherwise.
#pragma once

#include "core/BCommand.h"

#include <cstdint>
#include <string>

namespace rdhelper {

class BCommandParamReader {
public:
    // The command is not owned and must outlive the reader.
    explicit BCommandParamReader(const BCommand& command) : m_command(&command) {}

    bool TryGetBuffer(uint8_t id, ByteArrayTuple& out) const;
    bool TryGetBool(uint8_t id, bool& out) const;
    bool TryGetU32(uint8_t id, uint32_t& out) const;
    bool TryGetU32(uint8_t id, int32_t& out) const;
    bool TryGetString(uint8_t id, std::wstring& out) const;

private:
    const BCommand* m_command;
};

} // namespace rdhelper
